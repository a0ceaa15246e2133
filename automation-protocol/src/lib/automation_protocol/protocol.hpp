// The automation protocol: strict decoding of one request frame, authorisation against a grant,
// planning into one workspace-API request, and navigation links. Pure: no I/O, clocks or state.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "automation_protocol/field_rules.hpp"
#include "automation_protocol/records.hpp"

namespace quorin::automation_protocol {

// Deepest allowed nesting of arrays and objects in a frame body.
inline constexpr std::size_t kMaxNesting = 127;

// Decoding failures are the reader's own descriptions; they never quote the input.
std::expected<Envelope, std::string> deserialize_envelope(std::string_view body);
std::expected<Capability, std::string> deserialize_capability(const nlohmann::json& value);
nlohmann::json serialize_capability(Capability value);

std::string_view capability_name(Capability value);
std::optional<Capability> capability_from_name(std::string_view name);
std::string_view operation_tag(const Operation& operation);
std::optional<std::size_t> operation_index_from_tag(std::string_view tag);

nlohmann::json serialize_file_access(FileAccess value);
nlohmann::json serialize_invitation_role(InvitationRole value);
nlohmann::json serialize_meeting_visibility(MeetingVisibility value);
std::string_view navigation_area_name(NavigationArea value);
std::string_view meeting_action_name(MeetingAction value);

// One planned workspace-API request; body members are written in ascending byte order of their names.
struct ApiRequestPlan {
  std::string_view method;  // "GET", "PUT", "POST" or "DELETE"
  std::string path;
  std::optional<nlohmann::json> body;
};

// No value: the operation needs no request ("grantGet", "open").
std::expected<std::optional<ApiRequestPlan>, std::string> plan_api_request(const Request& request);

std::expected<Capability, std::string> check_read_path(std::string_view path);
std::expected<Capability, std::string> resolve_required_capability(const Operation& operation);
Check authorize_request(const Request& request, std::string_view grantWorkspaceId,
                        std::span<const Capability> grantedCapabilities);

// "quorin://workspace/{workspaceId}/{area}[/{entityId}]" for "open"; no value for every other operation.
std::expected<std::optional<std::string>, std::string> build_navigation_link(const Request& request);

}  // namespace quorin::automation_protocol
