/*
 * Sends a caller's request to the workspace API, either with the lease token of one workspace or
 * with the desktop access token. On the leased way a 401 gives up the lease and ends the call,
 * while the desktop way refreshes the token and resends once. Both commands check endpoint and
 * method before they ask for a token.
 */
#include "auth/session.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::workspaces {
namespace {

// Hands the body over as an rvalue, so the record's body must not be read afterwards. JSON null
// counts as no body.
std::optional<Json> body_of(support::RequestRecord& request) {
  if (!request.body || request.body->is_null()) return std::nullopt;
  return support::to_plain(std::move(*request.body));
}

}  // namespace

std::expected<Json, std::string> send_leased_workspace_request(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                               std::string_view workspace_id, std::string_view method,
                                                               std::string_view path, const std::optional<Json>& body) {
  auto id = validate_workspace_identifier(workspace_id, "Workspace-ID");
  if (!id) return std::unexpected(id.error());
  // From here on the trimmed id is used, so the endpoint check, the lease lookup and the
  // invalidation agree on one spelling.
  if (auto ok = check_endpoint_in_workspace(*id, path); !ok) return std::unexpected(ok.error());
  auto verb = parse_workspace_api_method(method);
  if (!verb) return std::unexpected(verb.error());
  auto lease = ensure_workspace_session(auth, state, *id);
  if (!lease) return std::unexpected(lease.error());
  // Both branches of the conditional are const lvalues of one type, so sent_body refers to the
  // caller's body without a copy. Writing std::nullopt there would create a temporary and copy the
  // body.
  static const std::optional<Json> no_body;
  const std::optional<Json>& sent_body = body && !body->is_null() ? body : no_body;
  auto outcome = send_workspace_api_request(*verb, path, *lease, sent_body);
  switch (outcome.kind) {
    case WorkspaceApiOutcome::Kind::Value:
      return std::move(outcome.value);
    case WorkspaceApiOutcome::Kind::Failed:
      return std::unexpected(std::move(outcome.error));
    case WorkspaceApiOutcome::Kind::Unauthorized:
      // The result of the invalidation is ignored: the caller gets the same text whether or not
      // the lease still held this token.
      break;
  }
  (void)invalidate_workspace_lease(state, *id, *lease);
  return std::unexpected(std::string(kRevoked));
}

std::expected<Json, std::string> quorin_workspace_request(auth::DesktopAuthState& auth, WorkspaceLeaseState& state,
                                                          std::string_view workspace_id,
                                                          support::RequestRecord request) {
  // body_of touches only the body, so the evaluation order of the arguments does not matter to the
  // method and path.
  return send_leased_workspace_request(auth, state, workspace_id, request.method, request.path, body_of(request));
}

std::expected<Json, std::string> send_with_desktop_token(auth::DesktopAuthState& auth, std::string_view method,
                                                         std::string_view path, const std::optional<Json>& body,
                                                         std::string_view repeated_key_text) {
  auto token = auth::get_access_token(auth);
  if (!token) return std::unexpected(token.error());
  auto outcome = send_workspace_api_request(method, path, *token, body, repeated_key_text);
  // The second outcome replaces the first, so the checks below serve both sends. A resend that
  // fails otherwise reports its own text.
  if (outcome.kind == WorkspaceApiOutcome::Kind::Unauthorized) {
    auto fresh = auth::refresh_rejected_session(auth, *token);
    if (!fresh) return std::unexpected(fresh.error());
    outcome = send_workspace_api_request(method, path, *fresh, body, repeated_key_text);
    if (outcome.kind == WorkspaceApiOutcome::Kind::Unauthorized) return std::unexpected(std::string(kSessionExpired));
  }
  if (outcome.kind == WorkspaceApiOutcome::Kind::Failed) return std::unexpected(std::move(outcome.error));
  return std::move(outcome.value);
}

std::expected<Json, std::string> quorin_workspace_identity_request(auth::DesktopAuthState& auth,
                                                                   support::RequestRecord request) {
  // The allow-list compares the untrimmed method, so " GET" with a leading space is refused here
  // although the parser trims.
  if (auto ok = check_identity_endpoint(request.path, request.method); !ok) return std::unexpected(ok.error());
  auto verb = parse_workspace_api_method(request.method);
  if (!verb) return std::unexpected(verb.error());
  return send_with_desktop_token(auth, *verb, request.path, body_of(request));
}

}  // namespace quorin::workspaces
