// Managed state of the workspace leases (at most one lease at a time): the lease map, the revoked
// workspace ids, the gate that serialises opening and storing sessions, and the active workspace.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/guarded.hpp"
#include "support/runtime.hpp"

namespace quorin::workspaces {

struct CachedLease {
  std::string token;
  std::chrono::steady_clock::time_point expires_at{};
};

struct WorkspaceLeaseState {
  std::shared_ptr<Guarded<std::map<std::string, CachedLease>>> leases =
      std::make_shared<Guarded<std::map<std::string, CachedLease>>>();
  std::shared_ptr<Guarded<std::set<std::string>>> revoked = std::make_shared<Guarded<std::set<std::string>>>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<Guarded<std::optional<std::string>>> active_workspace =
      std::make_shared<Guarded<std::optional<std::string>>>();
};

// Empties leases and revoked marks and clears the active workspace (clear, sign-out). Takes the
// gate itself, then each data mutex on its own: the caller must not hold the gate, nor anything
// that a holder of the gate may wait for (the desktop session's refresh gate).
inline void clear_workspace_leases(WorkspaceLeaseState& state) {
  std::lock_guard gate(*state.gate);
  {
    std::lock_guard lock(state.leases->mutex);
    state.leases->value.clear();
  }
  {
    std::lock_guard lock(state.revoked->mutex);
    state.revoked->value.clear();
  }
  std::lock_guard lock(state.active_workspace->mutex);
  state.active_workspace->value.reset();
}

}  // namespace quorin::workspaces
