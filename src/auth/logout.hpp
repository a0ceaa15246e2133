// The `auth_logout` command.
#pragma once

#include <expected>
#include <string>

#include "auth/auth_state.hpp"
#include "automation/automation_state.hpp"
#include "workspaces/workspace_lease_state.hpp"

namespace quorin::auth {

// Revokes the automation grant, then under the refresh gate tells the platform (best effort, with
// the cached token only), empties the cached session and deletes the stored refresh token; after the
// refresh gate is released it resets the workspace leases (taking the lease gate). Answers nothing
// (JSON null) or one error text.
std::expected<void, std::string> auth_logout(DesktopAuthState& state, workspaces::WorkspaceLeaseState& leases,
                                             automation::AutomationState& automation);

}  // namespace quorin::auth
