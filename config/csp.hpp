// The content-security policy of the embedded pages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::config {

// The origins under which the shell serves the application and its command channel.
inline constexpr std::string_view app_scheme = "quorin-app";
inline constexpr std::string_view app_origin = "quorin-app://localhost";
// The shell serves its assets from the app origin and carries commands over script messages of
// that same origin, so the policy's asset and IPC origin entries both name it.
inline constexpr std::string_view asset_origin = app_origin;
inline constexpr std::string_view ipc_origin = app_origin;

// The configured policy: six directives from the build settings, in their order.
std::string configured_csp();
// True when host is a subdomain of domain (what a "*.domain" source admits).
bool lies_below(std::string_view host, std::string_view domain);

using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;
CspDirectives parse_csp(std::string_view policy);
std::string serialize_csp(const CspDirectives& directives);

// The header of one page: the configured directives plus "script-src" with 'self' and the hashes
// (created when missing; 'self' added once), and "style-src" likewise when style hashes exist.
std::string page_csp(std::string_view configured, std::span<const std::string> script_hashes,
                     std::span<const std::string> style_hashes = {});

}  // namespace quorin::config
