// The automation channel: time-limited grants for local command-line tools, the local credential,
// the loopback server and the execution of authorised requests in the active workspace.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/automation_state.hpp"
#include "automation_protocol/protocol.hpp"

namespace quorin::automation {

namespace ap = automation_protocol;
using Json = nlohmann::json;  // generic values: object members in byte order of their names

inline constexpr std::string_view kNavigationEvent = "quorin-automation-navigation";
inline constexpr std::string_view kRejectionMessage =
    "The command failed or is no longer authorized. Check the active workspace, grant, and resource permissions in "
    "Quorin Desktop.";
inline constexpr std::string_view kGrantEnded = "The automation grant has expired or was revoked.";

// What the channel uses of the rest of the program. The command bindings fill it from the
// application handle; tests give their own.
struct AutomationHost {
  // The workspaces subsystem's leased request: its JSON answer (null for an empty body) or its text.
  std::function<std::expected<Json, std::string>(std::string_view workspace_id, std::string_view method,
                                                  std::string_view path, const std::optional<Json>& body)>
      send_workspace_request;
  // The file chunk transfer for an authorised fileReadChunk and its download-plan request.
  std::function<std::expected<Json, std::string>(const ap::Request& request, const ap::FileReadChunk& chunk,
                                                 const ap::ApiRequestPlan& plan)>
      read_file_chunk;
  // Emits the navigation event to the web UI.
  std::function<std::expected<void, std::string>(const std::string& deep_link)> emit_navigation;
  std::function<void()> show_main_window;
};

// ---- Grant ----------------------------------------------------------------------------------

struct GrantConfig {
  std::string workspaceId;
  std::vector<ap::Capability> capabilities;
  std::uint16_t durationMinutes = 0;
};
// Object with exactly the three members, or an array of the three in order.
std::expected<GrantConfig, std::string> deserialize_grant_config(const Json& value);

struct AutomationGrantStatus {
  bool enabled = false;
  std::optional<std::string> workspaceId;
  std::vector<ap::Capability> capabilities;
  std::optional<std::uint64_t> expiresAtUnix;
};
// Under the grant mutex alone; a grant at or past its deadline reads as disabled.
AutomationGrantStatus read_automation_grant_status(AutomationState& state);
// Compact text in the record's member order (the grant commands' answer).
std::string serialize_automation_grant_status_text(const AutomationGrantStatus& status);
// As a generic value (grantGet).
Json serialize_automation_grant_status(const AutomationGrantStatus& status);

// 2 × count lower-case hexadecimal digits of secure random bytes.
std::string generate_hex_token(std::size_t count);
// Whole seconds since 1970 (0 before it).
std::uint64_t get_unix_seconds(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// A version-4 UUID in its 36-character hyphenated lower-case form.
std::string uuid_v4_text();

struct LocalAutomationCredential {
  std::uint16_t port = 0;
  std::string token;
  std::string workspaceId;
  std::uint64_t expiresAtUnix = 0;
};
// Appends {"port":…,"token":…,"workspaceId":…,"expiresAtUnix":…} in compact form.
std::expected<void, std::string> serialize_local_automation_credential(const LocalAutomationCredential& record,
                                                                       std::string& out);

// ---- Commands -------------------------------------------------------------------------------

// The new grant's status as JSON text; replaces any grant in force and starts its server.
std::expected<std::string, std::string> quorin_automation_enable(const std::shared_ptr<AutomationState>& state,
                                                                 const std::shared_ptr<const AutomationHost>& host,
                                                                 const GrantConfig& config);
std::string quorin_automation_status(AutomationState& state);
// "null" on success.
std::expected<std::string, std::string> quorin_automation_revoke(AutomationState& state);

// ---- Server ---------------------------------------------------------------------------------

inline constexpr std::size_t kMaxConnections = 8;
inline constexpr std::uint32_t kMaxRequestBytes = 32'768;
inline constexpr std::size_t kMaxAnswerBytes = 2'097'152;

struct ServerLimits {
  std::chrono::milliseconds connection{std::chrono::seconds(45)};
  std::chrono::milliseconds read{std::chrono::seconds(5)};
};
// Tests shorten the limits; the product never changes them.
ServerLimits& server_limits();

class AutomationListener;  // a TCP listener bound to 127.0.0.1 with an OS-chosen port
struct OpenedListener {
  std::shared_ptr<AutomationListener> listener;
  std::uint16_t port = 0;
};
// "Local automation listener could not start." / "Local automation address is unavailable."
std::expected<OpenedListener, std::string> open_automation_listener();

// Starts the grant's server on a thread of its own; it ends on the stop signal, at the deadline or
// on an accept failure, and then clears the grant if the slot still holds its sessionId.
void run_automation_server(std::shared_ptr<AutomationListener> listener, std::shared_ptr<AutomationState> state,
                           std::shared_ptr<const AutomationHost> host, std::shared_ptr<StopSignal> stop,
                           support::MonotonicTime deadline, std::string token, std::string session_id);

// Byte comparison over the whole length (no early exit); different lengths fail.
bool tokens_match(std::string_view presented, std::string_view expected);
// {"version":1,"requestId":…,"ok":…,"data":…,"error":…}; the error is the fixed rejection.
std::string serialize_automation_response(std::string_view request_id, const std::expected<Json, std::string>& result);

// ---- Execution ------------------------------------------------------------------------------

// A copy of the grant's membershipId, or the reason the request may not run.
std::expected<std::string, std::string> verify_automation_grant(AutomationState& state, std::string_view session_id,
                                                                const ap::Request& request);
std::expected<void, std::string> check_invitation_permission(const ap::Request& request, const Json& bootstrap);
Json serialize_api_request_plan(const ap::ApiRequestPlan& plan);
// The web UI's navigation-link parser takes only ids of 3 to 256 of [A-Za-z0-9_-].
std::expected<void, std::string> check_navigation_link_accepted(const ap::Request& request);

// Runs one decoded request holding the request gate shared. `cancel` ends the gate wait (the
// connection's limit); the reason text never reaches the client.
std::expected<Json, std::string> dispatch_automation_request(AutomationState& state, const AutomationHost& host,
                                                             std::string_view session_id, const ap::Request& request,
                                                             CancelToken* cancel = nullptr);

}  // namespace quorin::automation
