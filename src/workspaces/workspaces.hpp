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
#include <functional>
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
  enum class Kind { Value, Failed, Unauthorized };
  Kind kind = Kind::Failed;
  Json value;         // Kind::Value: the parsed body, null for a blank one
  std::string error;  // Kind::Failed: one text, "[workspace-http-status:N] …" where a status came

  static WorkspaceApiOutcome json(Json v) { return {Kind::Value, std::move(v), {}}; }
  static WorkspaceApiOutcome failed(std::string text) { return {Kind::Failed, nullptr, std::move(text)}; }
  static WorkspaceApiOutcome unauthorized() { return {Kind::Unauthorized, nullptr, {}}; }
};

// Sends one request to the workspace API base address + path (sent as given) with the client
// headers and `bearer_token`; body serialised as JSON when given. Never follows a redirect.
// A 2xx answer that names a key twice is refused like any invalid answer, with
// `repeated_key_text` when the caller reads a record of its own from it.
WorkspaceApiOutcome send_workspace_api_request(std::string_view method, std::string_view path,
                                               std::string_view bearer_token, const std::optional<Json>& body,
                                               std::string_view repeated_key_text = {});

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

// Sends with the desktop access token; on 401 one refresh and one resend, a second 401 answers
// kSessionExpired (the session request and the identity requests).
std::expected<Json, std::string> send_with_desktop_token(auth::DesktopAuthState& auth, std::string_view method,
                                                         std::string_view path, const std::optional<Json>& body,
                                                         std::string_view repeated_key_text = {});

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
// clear_workspace_leases (workspace_lease_state.hpp) empties everything; it takes the gate itself.
// Removes every lease whose expiry has been reached; the caller holds the map's mutex.
void prune_expired_leases(std::map<std::string, CachedLease>& leases);

// ---- Requests -------------------------------------------------------------------------------

// Identifier, endpoint and method rules, then the lease, then one send. HTTP 401 invalidates the
// lease and answers kRevoked; nothing is repeated.
std::expected<Json, std::string> send_leased_workspace_request(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                               std::string_view workspace_id, std::string_view method,
                                                               std::string_view path, const std::optional<Json>& body);

// ---- Versioned file reads ------------------------------------------------------------------

inline constexpr std::uint32_t kMaxFileRange = 1'048'576;
inline constexpr std::uint32_t kPreviewBytes = 65'536;

struct DownloadPlan {
  std::string file_id;
  std::string version_id;
  std::string download_url;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string name;
  std::string content_type;
};
// Seven members (object, or array in this order); text members strings, sizeBytes an exact u64.
std::expected<DownloadPlan, std::string> read_download_plan(const Json& value);

// The plan's address when it is an https address on the workspace storage host, port 443, without
// credentials or fragment, below "/workspaces/{ws}/files/{file}/versions/" ending "-{versionId}",
// with exactly one non-empty versionId query pair and a well-formed digest. Text that a URL parser
// would silently repair (white space, control bytes, backslashes, non-ASCII) is refused. English texts.
std::expected<std::string, std::string> check_download_authority(std::string_view workspace_id,
                                                                 std::string_view file_id, const DownloadPlan& plan);

struct ByteRangePlan {
  std::string range_header;            // "bytes=first-last"
  std::string expected_content_range;  // "bytes first-last/size"
  std::uint64_t length = 0;
};
// None for an empty version read at offset 0. A range past the end is cut at the end.
std::expected<std::optional<ByteRangePlan>, std::string> plan_byte_range(std::uint64_t offset, std::uint32_t length,
                                                                         std::uint64_t size_bytes);

// {bytesBase64, contentType, fileId, name, offset, sha256, sizeBytes, versionId}: members in byte order.
using FileRangeContent = Json;

// One ranged GET on the storage host (no redirects, no authorization, no content decoding); the
// status and Content-Range are checked when the answer head arrives and the exact length while the
// body streams. English texts.
std::expected<FileRangeContent, std::string> read_file_range(std::string_view workspace_id, std::string_view file_id,
                                                             const std::optional<std::string>& version_id,
                                                             const Json& plan, std::uint64_t offset,
                                                             std::uint32_t length);

// The eight text types a preview shows, compared exactly.
bool is_text_preview_type(std::string_view content_type);

// ---- Calendar export ------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxCalendarBytes = 1'048'576;

// Opens a local file with its default application (the platform opener; tests pass their own).
using FileOpener = std::function<std::expected<void, std::string>(std::string_view path)>;

// 20 to 40 bytes after trimming, a "T", only digits and "+-.:TZ".
std::expected<void, std::string> validate_calendar_time(std::string_view text);
// The workspace API base address as a URL.
std::expected<std::string, std::string> parse_calendar_base_url();
// GET of the calendar with the lease (own header set, no 429 pause), at most 1 MiB, written to a new
// file "{prefix}-{uuid}.ics" in the temporary folder (created exclusively, 0600, no link followed),
// then opened. German texts without status prefix.
std::expected<void, std::string> export_calendar_file(std::string_view workspace_id, const std::string& address,
                                                      std::string_view prefix, auth::DesktopAuthState& auth,
                                                      WorkspaceLeaseState& state, const FileOpener& open);
std::expected<void, std::string> quorin_workspace_open_calendar(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                                std::string_view workspace_id,
                                                                std::string_view meeting_id, const FileOpener& open);
std::expected<void, std::string> quorin_workspace_open_full_calendar(auth::DesktopAuthState& auth,
                                                                     WorkspaceLeaseState& state,
                                                                     std::string_view workspace_id,
                                                                     std::string_view from_utc, std::string_view to_utc,
                                                                     const FileOpener& open);

// ---- Commands -------------------------------------------------------------------------------

// {expiresAtUtc, access}; the lease token never leaves the host.
std::expected<nlohmann::ordered_json, std::string> quorin_workspace_select(auth::DesktopAuthState& auth,
                                                                           WorkspaceLeaseState& state,
                                                                           std::string_view workspace_id);
void quorin_workspace_clear(WorkspaceLeaseState& state);
std::expected<Json, std::string> quorin_workspace_request(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                          std::string_view workspace_id,
                                                          support::RequestRecord request);
std::expected<Json, std::string> quorin_workspace_identity_request(auth::DesktopAuthState& auth,
                                                                   support::RequestRecord request);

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
// The first 64 KiB of a text file version of the active workspace, discarded when the workspace
// context changed meanwhile.
std::expected<FileRangeContent, std::string> quorin_workspace_file_preview(auth::DesktopAuthState& auth,
                                                                           WorkspaceLeaseState& state,
                                                                           std::string_view workspace_id,
                                                                           std::string_view file_id,
                                                                           const std::optional<std::string>& version_id);

// {membershipId, value}
std::expected<nlohmann::ordered_json, std::string> quorin_workspace_notification_read(
    auth::DesktopAuthState& auth, std::string_view workspace_id, std::string_view expected_user_id,
    const std::optional<std::string>& expected_membership_id, const WorkspaceNotificationRead& read);

}  // namespace quorin::workspaces
