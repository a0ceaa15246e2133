#include "auth/logout.hpp"

#include "auth/automation_revoke.hpp"
#include "auth/credentials.hpp"
#include "auth/mobile_api.hpp"

namespace quorin::auth {

std::expected<void, std::string> auth_logout(DesktopAuthState& state, workspaces::WorkspaceLeaseState& leases,
                                             automation::AutomationState& automation) {
  (void)revoke_automation_grant(automation);

  std::unique_lock gate(*state.refresh_gate);
  std::optional<ActiveSession> cached;
  {
    std::lock_guard lock(state.session_slot->mutex);
    cached = state.session_slot->value.active;
  }
  if (cached) {
    auto installation_id = ensure_installation_id();
    if (!installation_id) return std::unexpected(installation_id.error());
    (void)send_mobile_api_request(
        MobileApiRequest{"DELETE", "/api/mobile/devices/" + *installation_id + "/push", cached->access_token, std::nullopt});
    Json body = Json::object();
    body["refreshToken"] = cached->refresh_token;
    body["installationId"] = *installation_id;
    body["revokeAllForInstallation"] = true;
    (void)send_mobile_api_request(MobileApiRequest{"POST", "/api/mobile/auth/logout", cached->access_token, std::move(body)});
  }
  {
    std::lock_guard lock(state.session_slot->mutex);
    state.session_slot->value.active.reset();
  }
  auto entry = open_credential_entry(kRefreshTokenAccount);
  if (entry) (void)platform::remove_credential(*entry);
  // The lease reset takes the lease gate, whose holder may be waiting for the refresh gate (a select
  // or a renewal refreshing the desktop session): release the refresh gate first. No session is
  // cached and no refresh token is stored any more, so a select that runs in between finds none.
  gate.unlock();
  workspaces::clear_workspace_leases(leases);
  if (!entry) return std::unexpected(entry.error());
  return {};
}

}  // namespace quorin::auth
