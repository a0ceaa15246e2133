/*
 * Reports whether the user is signed in, together with the session value and the producer
 * delegations. The delegations are loaded with the session's access token, and a rejected token
 * gets one refresh and one more load. Load failures other than a rejected token leave the list
 * empty without signing the user out.
 */
#include "auth/auth_status.hpp"

#include "auth/delegations.hpp"
#include "auth/session.hpp"
#include "support/strict_json.hpp"

namespace quorin::auth {

Json auth_status_json(const DesktopSession& status) {
  Json out = Json::object();
  out["authenticated"] = status.authenticated;
  out["session"] = status.session;
  // Created before the loop so that no delegations give an empty array instead of a missing key.
  out["delegations"] = Json::array();
  for (const auto& d : status.delegations) out["delegations"].push_back(d);
  return out;
}

std::string serialize_auth_status(const DesktopSession& status) { return json::dump(auth_status_json(status)); }

std::expected<DesktopSession, std::string> auth_status(DesktopAuthState& state) {
  auto session = current_desktop_session(state);
  if (!session) {
    if (session.error() == kNoStoredSession || session.error() == kSessionExpired) return DesktopSession{};
    return std::unexpected(session.error());
  }
  std::vector<Json> delegations;
  auto loaded = load_producer_delegations(session->access_token);
  if (loaded) {
    delegations = std::move(*loaded);
  } else if (loaded.error().unauthorized) {
    discard_rejected_session(state, session->access_token);
    auto refreshed = refresh_desktop_session(state);
    if (!refreshed) return std::unexpected(refreshed.error());
    auto again = load_producer_delegations(refreshed->access_token);
    if (again) {
      delegations = std::move(*again);
    } else if (again.error().unauthorized) {
      discard_rejected_session(state, refreshed->access_token);
      return std::unexpected(std::string(kSessionExpired));
    }
    // The result below must carry the refreshed session, as the earlier one was discarded.
    session = std::move(refreshed);
  }
  return DesktopSession{true, session->session, std::move(delegations)};
}

}  // namespace quorin::auth
