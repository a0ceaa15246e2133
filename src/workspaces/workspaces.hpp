// Workspaces: the lease of the selected workspace, the one workspace-API sender with its 429 pause
// and status-prefixed error texts, the request rules and the workspace commands.
//
// Lock order: a WorkspaceLeaseState's gate first; its three data mutexes only one at a time and
// never across a network or credential-store call. The gate is held across the session request of a
// select or a renewal; inside it the desktop session's refresh gate may be taken, so nothing may
// wait for this gate while holding the refresh gate.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_state.hpp"
#include "support/clock.hpp"
#include "support/request_record.hpp"
#include "workspaces/workspace_lease_state.hpp"

namespace quorin::workspaces {

// Generic JSON values (server answers, request bodies): object members in byte order of their names.
using Json = nlohmann::json;

inline constexpr std::string_view kUserAgent = "QuorinDesktop/0.1.104";
inline constexpr std::string_view kClientVersion = "0.1.104";
inline constexpr std::chrono::seconds kLeaseLifetime{540};
inline constexpr std::size_t kMaxLeaseTokenBytes = 8192;
inline constexpr std::size_t kMaxPathBytes = 4096;

inline constexpr std::string_view kNotActive = "Der Workspace ist nicht mehr aktiv. Bitte Workspace erneut auswählen.";
inline constexpr std::string_view kRevoked =
    "Die Workspace-Berechtigung oder Gerätesitzung wurde geändert. Bitte Workspace erneut auswählen.";
inline constexpr std::string_view kSessionExpired = "Die Quorin-Sitzung ist abgelaufen.";

// ---- Sender ---------------------------------------------------------------------------------

struct WorkspaceApiOutcome {
  enum class Kind { Json, Failed, Unauthorized };
  Kind kind = Kind::Failed;
  Json value;         // Kind::Json: the parsed body, null for a blank one
  std::string error;  // Kind::Failed: one text, "[workspace-http-status:N] …" where a status came

  static WorkspaceApiOutcome json(Json v) { return {Kind::Json, std::move(v), {}}; }
  static WorkspaceApiOutcome failed(std::string text) { return {Kind::Failed, nullptr, std::move(text)}; }
  static WorkspaceApiOutcome unauthorized() { return {Kind::Unauthorized, nullptr, {}}; }
};

// Sends one request to the workspace API base address + path (sent as given) with the client
// headers and `bearer_token`; body serialised as JSON when given. Never follows a redirect.
WorkspaceApiOutcome send_workspace_api_request(std::string_view method, std::string_view path,
                                               std::string_view bearer_token, const std::optional<Json>& body);

// The process-wide pause after HTTP 429: slot 0 for GET, slot 1 for every other method.
struct WorkspaceRateLimit {
  std::mutex mutex;
  std::array<std::optional<support::MonotonicTime>, 2> slots;
};
WorkspaceRateLimit& workspace_rate_limit();
#ifdef QUORIN_TESTING
void reset_workspace_rate_limit_for_tests();
#endif

// Seconds of a Retry-After value: whole seconds (one leading "+" allowed), 60 for anything else or 0.
std::uint64_t retry_after_seconds(std::optional<std::string_view> header);
// Moves the request kind's slot to arrival + seconds unless it already holds a later instant.
void record_rate_limit_pause(std::array<std::optional<support::MonotonicTime>, 2>& slots, bool is_get,
                             std::optional<std::string_view> retry_after, support::MonotonicTime arrival);
std::string rate_limit_text(std::uint64_t seconds);
// The failure text of a non-2xx answer (status prefix, valid errorCode, detail or the status text).
std::string workspace_status_error(long status, std::string_view body_text);

// ---- Request rules --------------------------------------------------------------------------

// Trimmed, 3 to 256 bytes of [A-Za-z0-9_-]; else "Die {label} ist ungültig.".
std::expected<std::string, std::string> validate_workspace_identifier(std::string_view value, std::string_view label);
// Trimmed, exactly GET, POST, PUT, DELETE or PATCH.
std::expected<std::string, std::string> parse_workspace_api_method(std::string_view method);
// At or below "/api/workspaces/v1/{id}", not a session resource, no traversal or escapes.
std::expected<void, std::string> check_endpoint_in_workspace(std::string_view workspace_id, std::string_view path);
// The identity allow-list (create, list, search, unified search, invitation preview and accept).
std::expected<void, std::string> check_identity_endpoint(std::string_view path, std::string_view method);

// ---- Lease ----------------------------------------------------------------------------------

struct WorkspaceSessionResponse {
  std::string access_token;  // untrimmed, as sent
  std::string expires_at_utc;
  Json access;
};
// Object (three keys required, others ignored) or array of exactly three values.
std::expected<WorkspaceSessionResponse, std::string> read_workspace_session_response(const Json& value);

// POST "/api/workspaces/v1/{id}/session" with the desktop access token; one refresh and resend on 401.
std::expected<WorkspaceSessionResponse, std::string> open_workspace_session(auth::DesktopAuthState& auth,
                                                                            std::string_view workspace_id);

struct WorkspaceSelection {
  std::string expires_at_utc;
  Json access;
};
// Opens a session and stores its lease as the only one. The caller holds state.gate.
std::expected<WorkspaceSelection, std::string> select_workspace_session(auth::DesktopAuthState& auth,
                                                                        WorkspaceLeaseState& state,
                                                                        std::string_view workspace_id);
// The lease token of the active, unrevoked workspace; renews an expired lease under the gate.
std::expected<std::string, std::string> ensure_workspace_session(auth::DesktopAuthState& auth,
                                                                 WorkspaceLeaseState& state,
                                                                 std::string_view workspace_id);
std::expected<void, std::string> check_workspace_still_active(WorkspaceLeaseState& state, std::string_view workspace_id);
std::expected<void, std::string> check_lease_unchanged(WorkspaceLeaseState& state, std::string_view workspace_id);
std::optional<std::string> read_current_lease(WorkspaceLeaseState& state, std::string_view workspace_id);
// After HTTP 401 to a leased call: removes the lease only while it is still `rejected_token`, and
// then marks the workspace revoked. True when it did.
bool invalidate_workspace_lease(WorkspaceLeaseState& state, std::string_view workspace_id,
                                std::string_view rejected_token);
// Empties leases and revoked marks and clears the active workspace; takes the gate itself.
void clear_workspace_leases(WorkspaceLeaseState& state);
// Removes every lease whose expiry has been reached; the caller holds the map's mutex.
void prune_expired_leases(std::map<std::string, CachedLease>& leases);

// ---- Requests -------------------------------------------------------------------------------

// Identifier, endpoint and method rules, then the lease, then one send. HTTP 401 invalidates the
// lease and answers kRevoked; nothing is repeated.
std::expected<Json, std::string> send_leased_workspace_request(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                               std::string_view workspace_id, std::string_view method,
                                                               std::string_view path, const std::optional<Json>& body);

// ---- Commands -------------------------------------------------------------------------------

// {expiresAtUtc, access}; the lease token never leaves the host.
std::expected<nlohmann::ordered_json, std::string> quorin_workspace_select(auth::DesktopAuthState& auth,
                                                                           WorkspaceLeaseState& state,
                                                                           std::string_view workspace_id);
void quorin_workspace_clear(WorkspaceLeaseState& state);
std::expected<Json, std::string> quorin_workspace_request(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                          std::string_view workspace_id,
                                                          const support::RequestRecord& request);
std::expected<Json, std::string> quorin_workspace_identity_request(auth::DesktopAuthState& auth,
                                                                   const support::RequestRecord& request);

// The `read` argument of the notification read.
struct WorkspaceNotificationRead {
  enum class Kind { Context, Inbox, Preference, ConversationPreference };
  Kind kind = Kind::Context;
  std::optional<std::string> cursor;  // Inbox
  std::string conversation_id;        // ConversationPreference
};
// Tagged by `kind`; no key beside `kind` and the kind's own; the error is the argument error's reason.
std::expected<WorkspaceNotificationRead, std::string> read_notification_read(const Json& value);
// None for "context".
std::expected<std::optional<std::string>, std::string> build_notification_read_path(std::string_view workspace_id,
                                                                                   const WorkspaceNotificationRead& read);
std::expected<std::string, std::string> check_workspace_membership(const Json& access, std::string_view workspace_id,
                                                                   std::string_view expected_user_id,
                                                                   const std::optional<std::string>& expected_membership_id,
                                                                   bool request_follows);
// {membershipId, value}
std::expected<nlohmann::ordered_json, std::string> quorin_workspace_notification_read(
    auth::DesktopAuthState& auth, std::string_view workspace_id, std::string_view expected_user_id,
    const std::optional<std::string>& expected_membership_id, const WorkspaceNotificationRead& read);

}  // namespace quorin::workspaces
