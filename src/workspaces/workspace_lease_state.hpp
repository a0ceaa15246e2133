// Managed state of the workspace leases (at most one lease at a time).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/guarded.hpp"

namespace quorin::workspaces {

struct CachedLease {
  std::string token;
  std::chrono::steady_clock::time_point expires_at{};
};

struct WorkspaceLeaseState {
  std::shared_ptr<Guarded<std::map<std::string, CachedLease>>> leases =
      std::make_shared<Guarded<std::map<std::string, CachedLease>>>();
  std::shared_ptr<Guarded<std::set<std::string>>> revoked = std::make_shared<Guarded<std::set<std::string>>>();
  std::shared_ptr<std::mutex> gate = std::make_shared<std::mutex>();
  std::shared_ptr<Guarded<std::optional<std::string>>> active_workspace =
      std::make_shared<Guarded<std::optional<std::string>>>();
};

// Empties the lease map and the revoked set and clears the active workspace (sign-out, clear).
inline void reset(WorkspaceLeaseState& state) {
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
