/*
 * Keeps the short-lived access tokens, called leases, that workspace requests carry.
 * ensure_workspace_session returns a cached lease or opens a new session with the desktop token,
 * and quorin_workspace_select makes a workspace the active one. State is split into leases,
 * revoked ids and the active id, each under its own mutex, while a separate gate lets one
 * selection, renewal or invalidation run at a time. The gate is taken before those mutexes, and
 * they are held one after another, not nested. A rejected lease marks its workspace as revoked,
 * and a new selection lifts that mark.
 */
#include "support/encoding.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::workspaces {
namespace {

constexpr std::string_view kIncomplete = "Die Workspace-Sitzung ist unvollständig.";
constexpr std::string_view kNoLease = "Die Workspace-Sitzung enthält keinen gültigen Lease.";
constexpr std::string_view kNotRenewed = "Die Workspace-Sitzung konnte nicht erneuert werden.";

// The three checks that a leased call makes without the gate and again with it: active, not
// revoked, a cached lease. A token, a failure, or nothing (renew).
std::optional<std::expected<std::string, std::string>> usable_lease(WorkspaceLeaseState& state,
                                                                    std::string_view workspace_id) {
  // The order decides the message: an inactive workspace is reported as such even if it is revoked
  // too. An empty result means that nothing forbids a renewal.
  if (auto ok = check_workspace_still_active(state, workspace_id); !ok) return std::unexpected(ok.error());
  if (auto ok = check_lease_unchanged(state, workspace_id); !ok) return std::unexpected(ok.error());
  if (auto token = read_current_lease(state, workspace_id)) return std::move(*token);
  return std::nullopt;
}

}  // namespace

std::expected<WorkspaceSessionResponse, std::string> read_workspace_session_response(const Json& value) {
  const Json* token = nullptr;
  const Json* expires = nullptr;
  const Json* access = nullptr;
  if (value.is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto it = value.find(key);
      // Points into value, so the pointers are valid only as long as the caller's JSON.
      return it == value.end() ? nullptr : &*it;
    };
    token = find("accessToken");
    expires = find("expiresAtUtc");
    access = find("access");
  } else if (value.is_array() && value.size() == 3) {
    token = &value[0];
    expires = &value[1];
    access = &value[2];
  }
  // access must be present but may have any JSON type, even null. It is passed on unread.
  if (token == nullptr || expires == nullptr || access == nullptr || !token->is_string() || !expires->is_string()) {
    return std::unexpected(std::string(kIncomplete));
  }
  return WorkspaceSessionResponse{token->get<std::string>(), expires->get<std::string>(), *access};
}

std::expected<WorkspaceSessionResponse, std::string> open_workspace_session(auth::DesktopAuthState& auth,
                                                                            std::string_view workspace_id) {
  const std::string path = "/api/workspaces/v1/" + std::string(workspace_id) + "/session";
  // A repeated key makes the session answer incomplete, not invalid data.
  auto answer = send_with_desktop_token(auth, "POST", path, std::nullopt, kIncomplete);
  if (!answer) return std::unexpected(answer.error());
  auto session = read_workspace_session_response(*answer);
  if (!session) return session;
  // A token of nothing but white space counts as missing. The size limit applies to the text as
  // received, which is also what gets cached.
  if (support::trim_unicode(session->access_token).empty() || session->access_token.size() > kMaxLeaseTokenBytes) {
    return std::unexpected(std::string(kNoLease));
  }
  return session;
}

// Does not take the gate itself; both callers already hold it. A failed session returns before the
// cache is touched, so the earlier lease survives.
std::expected<WorkspaceSelection, std::string> select_workspace_session(auth::DesktopAuthState& auth,
                                                                        WorkspaceLeaseState& state,
                                                                        std::string_view workspace_id) {
  auto session = open_workspace_session(auth, workspace_id);
  if (!session) return std::unexpected(session.error());
  {
    std::lock_guard lock(state.leases->mutex);
    // Clearing first means that at most one workspace has a cached lease after a selection.
    state.leases->value.clear();
    state.leases->value[std::string(workspace_id)] =
        CachedLease{session->access_token, support::monotonic_now() + kLeaseLifetime};
  }
  return WorkspaceSelection{std::move(session->expires_at_utc), std::move(session->access)};
}

std::expected<void, std::string> check_workspace_still_active(WorkspaceLeaseState& state,
                                                              std::string_view workspace_id) {
  std::lock_guard lock(state.active_workspace->mutex);
  const auto& active = state.active_workspace->value;
  if (!active || *active != workspace_id) return std::unexpected(std::string(kNotActive));
  return {};
}

// Looks only at the revoked set. Whether the token itself has changed is for the caller to
// compare.
std::expected<void, std::string> check_lease_unchanged(WorkspaceLeaseState& state, std::string_view workspace_id) {
  std::lock_guard lock(state.revoked->mutex);
  if (state.revoked->value.contains(std::string(workspace_id))) return std::unexpected(std::string(kRevoked));
  return {};
}

void prune_expired_leases(std::map<std::string, CachedLease>& leases) {
  // A lease whose expiry equals the current instant is already expired.
  std::erase_if(leases, [](const auto& entry) { return entry.second.expires_at <= support::monotonic_now(); });
}

std::optional<std::string> read_current_lease(WorkspaceLeaseState& state, std::string_view workspace_id) {
  std::lock_guard lock(state.leases->mutex);
  prune_expired_leases(state.leases->value);
  auto it = state.leases->value.find(std::string(workspace_id));
  if (it == state.leases->value.end()) return std::nullopt;
  // Copied while the lock is held, so the caller's token does not depend on the map entry.
  return it->second.token;
}

std::expected<std::string, std::string> ensure_workspace_session(auth::DesktopAuthState& auth,
                                                                 WorkspaceLeaseState& state,
                                                                 std::string_view workspace_id) {
  // The fast path without the gate: calls with a valid lease do not wait for a renewal in
  // progress.
  if (auto found = usable_lease(state, workspace_id)) return std::move(*found);
  std::lock_guard gate(*state.gate);
  // Asked again because another thread may have renewed, revoked or switched while this one
  // waited. Without it, two threads that both missed the cache would open two sessions.
  if (auto found = usable_lease(state, workspace_id)) return std::move(*found);
  if (auto renewed = select_workspace_session(auth, state, workspace_id); !renewed) {
    return std::unexpected(renewed.error());
  }
  auto token = read_current_lease(state, workspace_id);
  if (!token) return std::unexpected(std::string(kNotRenewed));
  return std::move(*token);
}

bool invalidate_workspace_lease(WorkspaceLeaseState& state, std::string_view workspace_id,
                                std::string_view rejected_token) {
  std::lock_guard gate(*state.gate);
  bool removed = false;
  {
    std::lock_guard lock(state.leases->mutex);
    auto it = state.leases->value.find(std::string(workspace_id));
    // Only the rejected token is removed. If a request sent with token A is refused after token B
    // was cached, B stays and the workspace is not marked as revoked.
    if (it != state.leases->value.end() && it->second.token == rejected_token) {
      state.leases->value.erase(it);
      removed = true;
    }
  }
  // Between the removal and this mark, another call may find neither lease nor mark. It then waits
  // at the gate and sees the mark on its second look.
  if (removed) {
    std::lock_guard lock(state.revoked->mutex);
    state.revoked->value.insert(std::string(workspace_id));
  }
  return removed;
}

std::expected<nlohmann::ordered_json, std::string> quorin_workspace_select(auth::DesktopAuthState& auth,
                                                                           WorkspaceLeaseState& state,
                                                                           std::string_view workspace_id) {
  auto id = validate_workspace_identifier(workspace_id, "Workspace-ID");
  if (!id) return std::unexpected(id.error());
  // Held to the end, so that a renewal cannot run between the new lease, the lifted mark and the
  // new active id. A call for the previous workspace that finds its lease gone waits here and is
  // then told that its workspace is not active.
  std::lock_guard gate(*state.gate);
  auto selection = select_workspace_session(auth, state, *id);
  if (!selection) return std::unexpected(selection.error());
  {
    std::lock_guard lock(state.revoked->mutex);
    state.revoked->value.erase(*id);
  }
  {
    // Set last, after the session has succeeded, so a failed selection leaves the previous
    // workspace active.
    std::lock_guard lock(state.active_workspace->mutex);
    state.active_workspace->value = *id;
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["expiresAtUtc"] = selection->expires_at_utc;
  answer["access"] = support::to_ordered(selection->access);
  return answer;
}

void quorin_workspace_clear(WorkspaceLeaseState& state) { clear_workspace_leases(state); }

}  // namespace quorin::workspaces
