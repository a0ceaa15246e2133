/*
 * Stores and removes the local automation credential and ends the running grant. Clearing works
 * from memory outwards: the grant is taken out and its stop signal cancelled first, and the stored
 * credential is removed only after the request gate is obtained.
 */
#include "auth/automation_revoke.hpp"

#include <exception>
#include <mutex>

#include "platform/credential_store.hpp"

namespace quorin::auth {

namespace {
constexpr std::string_view kStoreUnavailable = "System credential storage is unavailable.";
}

std::expected<void, std::string> save_automation_credential(std::string_view record_text) {
  auto entry = platform::open_credential(kAutomationCredentialService, kAutomationCredentialAccount);
  if (!entry) return std::unexpected(std::string(kStoreUnavailable));
  if (!platform::set_credential(*entry, record_text)) {
    return std::unexpected(std::string("Local automation credential could not be saved."));
  }
  return {};
}

std::expected<void, std::string> remove_automation_credential() {
  auto entry = platform::open_credential(kAutomationCredentialService, kAutomationCredentialAccount);
  if (!entry) return std::unexpected(std::string(kStoreUnavailable));
  // An entry that is already gone counts as success, so clearing can be repeated.
  if (auto removed = platform::remove_credential(*entry); !removed && !removed.error().no_entry) {
    return std::unexpected(std::string("The local credential could not be removed; access has been revoked."));
  }
  return {};
}

std::expected<void, std::string> clear_automation_grant(automation::AutomationState& state) {
  {
    std::lock_guard lock(state.grant_mutex);
    auto grant = std::move(state.grant);
    // Leaves the slot empty whatever the move left behind, so a second clear finds no grant to
    // stop.
    state.grant.reset();
    if (grant && grant->stopSignal) grant->stopSignal->cancel();
  }
  // The grant mutex is released by now, so waiting for the gate does not block code that needs
  // only the grant.
  std::lock_guard gate(state.request_gate);
  std::expected<void, std::string> removed;
  // An exception from the store becomes an error text here and does not reach the callers.
  try {
    removed = remove_automation_credential();
  } catch (const std::exception&) {
    return std::unexpected(std::string("Credential cleanup failed."));
  }
  return removed;
}

std::expected<void, std::string> revoke_automation_grant(automation::AutomationState& state) {
  std::lock_guard operation(state.operation_lock);
  return clear_automation_grant(state);
}

}  // namespace quorin::auth
