// Revocation of the local automation grant, as sign-out needs it. The automation channel owns
// the grant; when its server lands it stops that grant's listener here as well.
#pragma once

#include <expected>
#include <string>

#include "automation/automation_state.hpp"

namespace quorin::auth {

inline constexpr std::string_view kAutomationCredentialService = "app.quorin.desktop.automation.v1";
inline constexpr std::string_view kAutomationCredentialAccount = "local-cli";

// Under the operation lock: takes the grant out (leaving none); then, holding the request gate
// exclusively, deletes the local credential. "Credential cleanup failed." when it cannot be deleted
// (a credential that is not there counts as deleted).
std::expected<void, std::string> revoke_automation_grant(automation::AutomationState& state);

}  // namespace quorin::auth
