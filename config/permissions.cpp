/*
 * Decides which plugin commands a caller may use and which addresses the opener may open.
 * build_permission_set expands a table of commands into keyed grants plus one URL scope. For a
 * call, authorize picks the matching grants, scopes_of looks up their scopes, and
 * opener_url_allowed tests the address against those. Grants and scopes are passed on as pointers
 * into the set, so it must stay alive and unmodified while they are in use.
 */
#include "config/permissions.hpp"

#include <quorin/build_settings.hpp>

namespace quorin::config {
namespace {

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// Built once, on first use. A command added here becomes callable from the "main" window by local
// content, with no further step.
const std::vector<PluginCommands>& granted_commands() {
  static const std::vector<PluginCommands> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "supports_multiple_windows",
        "version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return table;
}

// Ties the open_url grant to its entry in command_scopes. If the two ids differed, scopes_of would
// find nothing and the opener would refuse every address.
constexpr std::uint64_t opener_scope_id = 1;

}  // namespace

namespace {

// "*" is any run of characters ("/" included); with `question_mark`, "?" is any one character.
bool wildcard_match(std::string_view pattern, std::string_view text, bool question_mark) {
  // star is the position of the latest "*" in the pattern, npos while there is none; mark is where
  // in the text its run currently ends.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A "*" in the pattern is kept out of the literal comparison, otherwise a "*" in the text
    // would use it up as an ordinary character.
    if (p < pattern.size() && pattern[p] != '*' && ((question_mark && pattern[p] == '?') || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first matches an empty run; matching goes on with the pattern character after it.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and the rest is retried. With
      // "a*bc" on "abbc", the star is empty at first, "c" fails against the second "b", then the
      // star takes the first "b" and "bc" matches. Earlier stars need no retry.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing, so "main*" matches "main"; any other pattern character left
  // over means the text was too short.
  return p == pattern.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return wildcard_match(pattern, text, true); }

bool url_pattern_match(std::string_view pattern, std::string_view text) {
  return wildcard_match(pattern, text, false);
}

PermissionSet build_permission_set() {
  namespace b = quorin::build;
  PermissionSet set;
  for (const auto& group : granted_commands()) {
    for (auto command : group.commands) {
      Grant g;
      // local_only keeps its default of true and webview_patterns stays empty, so these grants
      // need local content in a window labelled exactly "main".
      g.window_patterns = {"main"};
      if (group.plugin == "opener" && command == "open_url") g.scope = opener_scope_id;
      // Keys look like "plugin:opener|open_url"; authorize compares them whole, without patterns.
      set.allowed["plugin:" + std::string(group.plugin) + "|" + std::string(command)].push_back(g);
    }
  }
  Scope opener;
  // The double braces make an object with a "url" member. Single braces would make a two-element
  // array, which opener_url_allowed does not match.
  auto url = [](std::string pattern) { return nlohmann::json{{"url", std::move(pattern)}}; };
  // The slash ends the host name, so a longer host with the same beginning does not match. The
  // address without any path does not match either.
  opener.allow.push_back(url("https://" + std::string(b::csp_web_domain) + "/*"));
  opener.allow.push_back(url("https://" + std::string(b::store_web_host) + "/*"));
  // The documents service's verification page, which the documents link flow opens.
  std::string verify = std::string(b::documents_base) + "/api/quorin-documents-connector/auth/device/verify";
  opener.allow.push_back(url(verify));
  // "?" is literal in URL patterns, so this admits the same page with a query. One pattern ending
  // in "*" instead of these two would also admit longer paths.
  opener.allow.push_back(url(verify + "?*"));
  set.command_scopes[opener_scope_id] = opener;
  return set;
}

std::expected<std::vector<const Grant*>, std::string> PermissionSet::authorize(std::string_view key,
                                                                               const Caller& caller) const {
  // A grant applies when either label matches one of its patterns; with both lists empty it
  // applies to nobody. A local_only grant also needs a local caller.
  auto matches = [&caller](const Grant& g) {
    bool who = false;
    for (const auto& w : g.window_patterns) who = who || glob_match(w, caller.window_label);
    for (const auto& w : g.webview_patterns) who = who || glob_match(w, caller.webview_label);
    return who && (!g.local_only || caller.local);
  };
  std::string k(key);
  // Denials are checked first, so one that matches the caller refuses the call whatever is
  // allowed.
  if (auto d = denied.find(k); d != denied.end())
    for (const auto& g : d->second)
      if (matches(g)) return std::unexpected(acl_refusal(key));
  std::vector<const Grant*> kept;
  if (auto a = allowed.find(k); a != allowed.end())
    for (const auto& g : a->second)
      if (matches(g)) kept.push_back(&g);
  // An unknown key and a known key called from the wrong window get the same refusal text.
  if (kept.empty()) return std::unexpected(acl_refusal(key));
  return kept;
}

std::vector<const Scope*> PermissionSet::scopes_of(const std::vector<const Grant*>& grants) const {
  // Grants without a scope, or with an id not in the map, add nothing. Two grants sharing a scope
  // list it twice, which does not alter the opener's answer.
  std::vector<const Scope*> out;
  for (const auto* g : grants)
    if (g->scope)
      if (auto it = command_scopes.find(*g->scope); it != command_scopes.end()) out.push_back(&it->second);
  return out;
}

bool opener_url_allowed(const std::vector<const Scope*>& scopes, std::string_view url,
                        const std::optional<std::string>& with) {
  // A value counts only if it is an object with a string "url" matching the whole address. Its
  // "app" must then agree with the request: a value naming an application matches only that one,
  // and a value with none, or null, matches only requests that name none.
  auto value_matches = [&](const nlohmann::json& v) {
    if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) return false;
    if (!url_pattern_match(v["url"].get<std::string>(), url)) return false;
    if (v.contains("app") && !v["app"].is_null()) {
      return with && v["app"].is_string() && v["app"].get<std::string>() == *with;
    }
    return !with.has_value();
  };
  // The deny values of all scopes come before any allow value, so a denial in one scope overrides
  // an allowance in another.
  for (const auto* s : scopes)
    for (const auto& v : s->deny)
      if (value_matches(v)) return false;
  for (const auto* s : scopes)
    for (const auto& v : s->allow)
      if (value_matches(v)) return true;
  // With no scopes at all the answer is also no: a grant without a scope opens nothing.
  return false;
}

std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string plugin_not_found(std::string_view plugin) { return "plugin " + std::string(plugin) + " not found"; }
std::string opener_refusal(std::string_view url, const std::optional<std::string>& with) {
  std::string out = "Not allowed to open url " + std::string(url);
  if (with) out += " with " + *with;
  return out;
}

}  // namespace quorin::config
