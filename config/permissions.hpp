// The permission set of the web user interface: which "plugin:<name>|<command>" keys a page may
// call, from which window and content, and the opener's URL scope.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorin::config {

struct Grant {
  bool local_only = true;
  std::vector<std::string> window_patterns;  // glob patterns on the window label
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope;
};

struct Scope {
  std::vector<nlohmann::json> allow, deny;
};

struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local = false;  // the calling page is the app's own embedded content
};

struct PermissionSet {
  std::map<std::string, std::vector<Grant>> allowed;  // ascending byte order of the key
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;

  // Steps 3-5 of the decision for a "plugin:" key: the grants that match the caller, or the ACL text.
  std::expected<std::vector<const Grant*>, std::string> authorize(std::string_view key, const Caller& caller) const;
  // The scopes named by the kept grants.
  std::vector<const Scope*> scopes_of(const std::vector<const Grant*>& grants) const;
};

PermissionSet build_permission_set();

// Glob match of a whole window or webview label: "*" any run, "?" one character, others literal.
bool glob_match(std::string_view pattern, std::string_view text);
// Match of a whole address against a scope's URL pattern: "*" any run of characters ("/"
// included), every other character (also "?") stands for itself; case significant.
bool url_pattern_match(std::string_view pattern, std::string_view text);

// The opener's decision for an address and an optional application: true when some allow value of
// the scopes admits it and no deny value matches.
bool opener_url_allowed(const std::vector<const Scope*>& scopes, std::string_view url,
                        const std::optional<std::string>& with);

std::string acl_refusal(std::string_view key);
std::string plugin_not_found(std::string_view plugin);
std::string opener_refusal(std::string_view url, const std::optional<std::string>& with);

}  // namespace quorin::config
