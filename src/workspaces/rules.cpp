/*
 * Decides whether a request may be sent at all, by the form of its ids, its method and its path.
 * Workspace paths must lie under the root of one id and identity paths must match a fixed list;
 * both then pass the same scan of the whole path. The checks keep no state, but an id has to be
 * validated before it serves as a path root.
 */
#include <cctype>
#include <vector>

#include "support/encoding.hpp"
#include "support/request_record.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::workspaces {
namespace {

constexpr std::string_view kRoot = "/api/workspaces/v1";
constexpr std::string_view kEndpointMismatch = "Der Workspace-Endpunkt stimmt nicht mit der aktiven Sitzung überein.";
constexpr std::string_view kIdentityRefused = "Der Workspace-Identitätsendpunkt ist nicht erlaubt.";

// Sizes are bytes: "ab" fails, "a-1" passes. The test for c < 0x80 keeps the locale-dependent
// isalnum from admitting bytes beyond ASCII.
bool identifier_chars(std::string_view s) {
  if (s.size() < 3 || s.size() > 256) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c < 0x80 && (std::isalnum(c) != 0 || c == '-' || c == '_'))) return false;
  }
  return true;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// What every caller-chosen path must pass, whatever it names: at most 4096 bytes of visible ASCII,
// no "//", and the scan that all request paths share.
bool path_is_clean(std::string_view path) {
  if (path.size() > kMaxPathBytes) return false;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Excludes space, control bytes, DEL and every byte of a multi-byte UTF-8 character.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return path.find("//") == std::string_view::npos && support::is_clean_request_path(path);
}

// Keeps empty parts: "a//b" gives three, and empty text gives one. The exact count in
// invitation_shape relies on this. The views point into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// "/api/workspaces/v1/{workspace}/invitations/{invitation}/{last}" with both ids checked, nothing after.
bool invitation_shape(std::string_view path, std::string_view last) {
  if (!path.starts_with("/")) return false;
  // Without the leading "/" a matching path has exactly 7 parts. A trailing "/" makes 8, and a
  // query sticks to the last part, so both are refused.
  auto parts = split(path.substr(1), '/');
  return parts.size() == 7 && parts[0] == "api" && parts[1] == "workspaces" && parts[2] == "v1" &&
         identifier_chars(parts[3]) && parts[4] == "invitations" && identifier_chars(parts[5]) && parts[6] == last;
}

}  // namespace

std::expected<std::string, std::string> validate_workspace_identifier(std::string_view value, std::string_view label) {
  std::string_view trimmed = support::trim_unicode(value);
  if (!identifier_chars(trimmed)) return std::unexpected("Die " + std::string(label) + " ist ungültig.");
  return std::string(trimmed);
}

std::expected<std::string, std::string> parse_workspace_api_method(std::string_view method) {
  auto token = support::parse_http_method(method);
  // Text that is no method token and a valid token outside the list get different error texts.
  if (!token) return std::unexpected(std::string("Ungültige Workspace-API-Methode."));
  for (std::string_view allowed : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    if (*token == allowed) return std::move(*token);
  }
  return std::unexpected(std::string("Die Workspace-API-Methode ist nicht erlaubt."));
}

std::expected<void, std::string> check_endpoint_in_workspace(std::string_view workspace_id, std::string_view path) {
  const std::string root = std::string(kRoot) + "/" + std::string(workspace_id);
  // The added "/" ends the prefix at a segment border: for the id "abc",
  // "/api/workspaces/v1/abcd/files" is outside. So is a query placed directly after the id.
  const bool inside = path == root || path.starts_with(root + "/");
  // The session resource is judged on the path without its query, one trailing "/" removed.
  std::string_view resource = path.substr(0, path.find('?'));
  if (resource.ends_with("/")) resource.remove_suffix(1);
  // "/session?x=1" and "/session/" after the id are refused, "/sessions" is not caught by this
  // test. Removing one "/" is enough because path_is_clean refuses "//".
  if (!inside || resource.ends_with("/session") || !path_is_clean(path)) {
    return std::unexpected(std::string(kEndpointMismatch));
  }
  return {};
}

std::expected<void, std::string> check_identity_endpoint(std::string_view path, std::string_view method) {
  const bool post = iequals_ascii(method, "post");
  const bool get = iequals_ascii(method, "get");
  // Creating needs the exact root, and list and search need the "?", so a bare
  // "/api/workspaces/v1/search" is refused. What follows the "?" is judged only by path_is_clean.
  const bool admitted =
      (post && path == kRoot) ||                                  // create a workspace
      (post && invitation_shape(path, "accept")) ||               // accept an invitation
      (get && path.starts_with("/api/workspaces/v1?")) ||         // list
      (get && path.starts_with("/api/workspaces/v1/search?")) ||  // search
      (get && path.starts_with("/api/workspaces/v1/search/unified?")) ||
      (get && invitation_shape(path, "preview"));
  if (!admitted || !path_is_clean(path)) return std::unexpected(std::string(kIdentityRefused));
  return {};
}

}  // namespace quorin::workspaces
