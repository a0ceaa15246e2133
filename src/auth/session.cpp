/*
 * Supplies a usable desktop session, from the shared slot while it lasts, otherwise by a refresh
 * with the stored token. The slot's mutex is held just for short copies and changes, the refresh
 * gate for the whole refresh including its network request. Where both are needed the gate is
 * taken first, and code that holds the slot's mutex must not start a refresh. After a 401 the
 * rejected token has to be discarded before refreshing.
 */
#include "auth/session.hpp"

#include "auth/credentials.hpp"
#include "auth/mobile_api.hpp"
#include "support/clock.hpp"
#include "support/exit_holds.hpp"

namespace quorin::auth {
namespace {

// Returns a copy, so the caller works without the lock; the slot may change as soon as this
// returns.
std::optional<ActiveSession> cached_copy(DesktopAuthState& state) {
  std::lock_guard lock(state.session_slot->mutex);
  return state.session_slot->value.active;
}

}  // namespace

bool session_usable(const ActiveSession& session) {
  // With exactly 60 s left the comparison is false and a refresh follows; with 61 s the session is
  // still used.
  return session.expires_at > support::monotonic_now() + std::chrono::seconds(60);
}

void install_session(DesktopAuthState& state, const ActiveSession& session) {
  std::lock_guard lock(state.session_slot->mutex);
  state.session_slot->value.active = session;
}

std::expected<ActiveSession, std::string> current_desktop_session(DesktopAuthState& state) {
  // This path does not take the refresh gate, so callers with a usable session never wait for a
  // refresh that is under way.
  if (auto copy = cached_copy(state); copy && session_usable(*copy)) return std::move(*copy);
  return refresh_desktop_session(state);
}

std::expected<ActiveSession, std::string> refresh_desktop_session(DesktopAuthState& state) {
  std::lock_guard gate(*state.refresh_gate);
  // Looks again once the gate is held: a caller that waited finds the session its predecessor
  // installed. Without this, each waiting caller would send a refresh of its own.
  if (auto copy = cached_copy(state); copy && session_usable(*copy)) return std::move(*copy);

  auto entry = open_credential_entry(kRefreshTokenAccount);
  if (!entry) return std::unexpected(entry.error());
  auto stored = platform::get_credential(*entry);
  if (!stored) {
    // Having no entry means nobody is signed in and gets its own text, apart from a store that
    // could not be read.
    if (stored.error().no_entry) return std::unexpected(std::string(kNoStoredSession));
    return std::unexpected("Gespeicherte Quorin-Sitzung konnte nicht gelesen werden: " + stored.error().text);
  }
  auto installation_id = ensure_installation_id();
  if (!installation_id) return std::unexpected(installation_id.error());

  Json body = Json::object();
  body["refreshToken"] = std::move(*stored);
  const Json device = device_identity(*installation_id);
  for (const auto& [key, value] : device.items()) body[key] = value;
  // From the request on, the server may rotate the stored token: quitting or restarting waits
  // (bounded) until the rotated one is stored.
  support::ExitHold hold;
  auto answer = send_mobile_api_request(MobileApiRequest{"POST", "/api/mobile/auth/refresh", std::nullopt, std::move(body)});
  if (!answer) {
    // A 401 here rejects the refresh token itself, so the cached session is emptied and the stored
    // token deleted. Other failures, such as a lost connection, keep both for a later attempt.
    if (answer.error().unauthorized) {
      {
        std::lock_guard lock(state.session_slot->mutex);
        state.session_slot->value.active.reset();
      }
      (void)delete_stored_refresh_token();
      return std::unexpected(std::string(kSessionExpired));
    }
    return std::unexpected(answer.error().message);
  }
  auto token = read_token_response(*answer);
  if (!token) return std::unexpected("Die erneuerte Desktop-Sitzung ist unvollständig: " + token.error());
  // The new refresh token is stored before the session is installed; if storing fails, the slot
  // stays as it was.
  auto session = store_desktop_session(std::move(*token));
  if (!session) return std::unexpected(session.error());
  install_session(state, *session);
  return std::move(*session);
}

void discard_rejected_session(DesktopAuthState& state, std::string_view rejected_access_token) {
  std::lock_guard lock(state.session_slot->mutex);
  auto& active = state.session_slot->value.active;
  // Another thread may have refreshed since the token was rejected. The comparison keeps its newer
  // session, and the refresh that follows can then return it without a request.
  if (active && active->access_token == rejected_access_token) active.reset();
}

std::expected<std::string, std::string> get_access_token(DesktopAuthState& state) {
  auto session = current_desktop_session(state);
  if (!session) return std::unexpected(session.error());
  return std::move(session->access_token);
}

std::expected<std::string, std::string> refresh_rejected_session(DesktopAuthState& state,
                                                                 std::string_view rejected_access_token) {
  discard_rejected_session(state, rejected_access_token);
  auto session = refresh_desktop_session(state);
  if (!session) return std::unexpected(session.error());
  return std::move(session->access_token);
}

}  // namespace quorin::auth
