#include "auth/automation_revoke.hpp"

#include <mutex>
#include <shared_mutex>

#include "platform/credential_store.hpp"

namespace quorin::auth {

std::expected<void, std::string> revoke_automation_grant(automation::AutomationState& state) {
  std::lock_guard operation(state.operation_lock);
  std::shared_ptr<automation::AutomationGrant> grant;
  {
    std::lock_guard lock(state.grant_mutex);
    grant = std::move(state.grant);
    state.grant.reset();
  }
  std::unique_lock gate(state.request_gate);
  auto entry = platform::open_credential(kAutomationCredentialService, kAutomationCredentialAccount);
  if (!entry) return std::unexpected(std::string("Credential cleanup failed."));
  if (auto removed = platform::remove_credential(*entry); !removed && !removed.error().no_entry) {
    return std::unexpected(std::string("Credential cleanup failed."));
  }
  return {};
}

}  // namespace quorin::auth
