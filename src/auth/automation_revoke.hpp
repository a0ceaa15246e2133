// Ending the automation grant, and the local automation credential in the credential store.
// Sign-out calls revoke_automation_grant before its own steps; the automation channel's enable,
// revoke and server clean-up share clear_automation_grant.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "automation/automation_state.hpp"

namespace quorin::auth {

inline constexpr std::string_view kAutomationCredentialService = "app.quorin.desktop.automation.v1";
inline constexpr std::string_view kAutomationCredentialAccount = "local-cli";

// Replaces the stored record; "System credential storage is unavailable." or
// "Local automation credential could not be saved.". Blocks: run on the blocking pool.
std::expected<void, std::string> save_automation_credential(std::string_view record_text);
// A missing record counts as removed; "System credential storage is unavailable." or
// "The local credential could not be removed; access has been revoked.". Blocks.
std::expected<void, std::string> remove_automation_credential();

// The caller holds the operation lock. Takes the grant out under the grant mutex and stops its
// server; then, with the request gate held exclusively (waiting for running requests), removes
// the stored credential on the blocking pool, also when there was no grant.
std::expected<void, std::string> clear_automation_grant(automation::AutomationState& state);

// clear_automation_grant under the operation lock.
std::expected<void, std::string> revoke_automation_grant(automation::AutomationState& state);

}  // namespace quorin::auth
