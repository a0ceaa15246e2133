/*
 * Brings a page's call to the code that answers it. Names starting with "plugin:" pass the
 * permission check, are split into plugin and command, get their long texts filled in and reach
 * the plugin's invoke. Other names go to the single handler, for local pages only, with long-text
 * markers still in place. Refusals are answered here.
 */
#include "shell/router.hpp"

namespace quorin::shell {

void Router::add(std::unique_ptr<Plugin> plugin) {
  Plugin* p = plugin.get();
  owned_.push_back(std::move(plugin));
  add_borrowed(p);
}

// A later plugin with the same name replaces the earlier one in the map. The router does not own
// this pointer, so the plugin must outlive its use here.
void Router::add_borrowed(Plugin* plugin) { plugins_[plugin->name()] = plugin; }

bool Router::split_plugin_key(std::string_view key, std::string& plugin, std::string& command) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return false;
  auto rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  plugin = std::string(rest.substr(0, bar));
  command = std::string(rest.substr(bar + 1));
  return true;
}

void Router::route(Invocation&& inv) {
  if (!inv.command.starts_with("plugin:")) {
    // Own commands skip the permission set only when the page is the app's own content.
    if (!inv.caller.local) {
      inv.responder.reject(config::acl_refusal(inv.command));
      return;
    }
    // Both copies are taken before inv is moved away, because the refusal below still needs them.
    std::string name = inv.command;
    Responder responder = inv.responder;
    if (!handler_ || !handler_(std::move(inv))) responder.reject("Command " + name + " not found");
    return;
  }
  auto grants = permissions_.authorize(inv.command, inv.caller);
  if (!grants) {
    inv.responder.reject(grants.error());
    return;
  }
  PluginCall call;
  if (!split_plugin_key(inv.command, call.plugin, call.command)) {
    inv.responder.reject(config::acl_refusal(inv.command));
    return;
  }
  auto it = plugins_.find(call.plugin);
  if (it == plugins_.end()) {
    inv.responder.reject(config::plugin_not_found(call.plugin));
    return;
  }
  if (!resolve_long_texts(inv)) {
    inv.responder.reject("invalid call");
    return;
  }
  call.scopes = permissions_.scopes_of(*grants);
  call.invocation = std::move(inv);
  it->second->invoke(std::move(call));
}

}  // namespace quorin::shell
