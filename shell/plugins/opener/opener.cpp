#include "opener/opener.hpp"

#include "platform/opener.hpp"
#include "support/strict_json.hpp"

namespace quorin::shell::plugins {

std::optional<std::string> OpenerPlugin::page_script() const {
  // Acts on a click only when: primary button without Meta or Alt; not cancelled by the page; on a
  // link with an address; target "_blank" or Ctrl or Shift held; protocol http, https, mailto or tel.
  return R"JS((function () {
  if (window.top !== window || !window.__QUORIN_SHELL__) return;
  var shell = window.__QUORIN_SHELL__;
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var node = e.target;
    var a = node && node.closest ? node.closest("a") : null;
    if (!a || typeof a.href !== "string" || a.href === "") return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    shell.invoke("plugin:opener|open_url", { url: url.href }).catch(function (err) { console.error(err); });
  });
})();)JS";
}

void OpenerPlugin::invoke(PluginCall call) {
  const auto& inv = call.invocation;
  if (call.command != "open_url") {
    unknown_command(call);
    return;
  }
  auto u = inv.payload.find("url");
  if (u == inv.payload.end() || !u->is_string()) {
    inv.responder.reject(u == inv.payload.end()
                             ? "invalid args `url` for command `open_url`: command open_url missing required key url"
                             : "invalid args `url` for command `open_url`: " + json::invalid_type(*u, "a string"));
    return;
  }
  std::string url = u->get<std::string>();
  std::optional<std::string> with;
  if (auto w = inv.payload.find("with"); w != inv.payload.end() && !w->is_null()) {
    if (!w->is_string()) {
      inv.responder.reject("invalid args `with` for command `open_url`: " + json::invalid_type(*w, "a string"));
      return;
    }
    with = w->get<std::string>();
  }
  if (!config::opener_url_allowed(call.scopes, url, with)) {
    inv.responder.reject(config::opener_refusal(url, with));
    return;
  }
  // Launching may wait on D-Bus: on the blocking pool, answered from there.
  AppHandle::spawn_blocking([r = inv.responder, url = std::move(url)] {
    if (auto opened = platform::open_url(url); !opened) {
      r.reject("Failed to open url: " + opened.error());
      return;
    }
    r.resolve(nullptr);
  });
}

}  // namespace quorin::shell::plugins
