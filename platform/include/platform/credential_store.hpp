// Text secrets addressed by service and account: the Secret Service (libsecret) on Linux.
//
// Every call is synchronous and may block on D-Bus (a locked keyring's prompt holds it). Called
// from a worker task, it runs on the blocking pool, one call after the other, while the task waits
// set aside; called from any other thread, it runs on that thread.
// There is never a plaintext fallback: when the Secret Service cannot be used, the calls fail.
// One connection to the service is opened once and reused; the calls of this process run one at a
// time, so a read never sees half of a write. Entries are matched by service and account whoever
// stored them; a write leaves exactly one item under them.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quorin::platform {

struct CredentialEntry {
  std::string service;
  std::string account;
};

struct CredentialFailure {
  bool no_entry = false;  // nothing is stored under the entry
  std::string text;       // the store's own description (also for no_entry)
};

// The store's description of a missing entry.
inline constexpr std::string_view kNoCredentialEntryText = "No matching entry found in secure storage";

// Opens the connection to the store now (at start, off the main thread), so the first credential
// call does not pay for it. A failure is not kept: the next call tries again.
void connect_credential_store();

// Checks that the store can be used and names the entry; reads nothing.
std::expected<CredentialEntry, std::string> open_credential(std::string_view service, std::string_view account);
std::expected<std::string, CredentialFailure> get_credential(const CredentialEntry& entry);
// Replaces what is stored under the entry.
std::expected<void, std::string> set_credential(const CredentialEntry& entry, std::string_view secret);
// Always asks the store, whatever this process read before: every item under the entry goes.
std::expected<void, CredentialFailure> remove_credential(const CredentialEntry& entry);

#ifdef QUORIN_TESTING
// An in-memory store with failure injection, for tests. While one is installed every call above
// uses it instead of the Secret Service.
struct MemoryCredentialStore {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> entries;  // (service, account) -> secret
  // Injected failures: when set, the operation fails with this text (for the accounts in
  // `failing_accounts`, or for every account when that set is empty).
  std::optional<std::string> open_error, get_error, set_error, remove_error;
  std::set<std::string> failing_accounts;
  std::chrono::milliseconds latency{0};  // every call first waits this long, as a round trip would
  // Runs after each write (a removal gives an empty secret), outside the lock, still inside the call.
  std::function<void(std::string_view account, std::string_view secret)> after_write;
  int gets = 0, sets = 0, removes = 0;

  std::optional<std::string> value(std::string_view service, std::string_view account);
  void put(std::string_view service, std::string_view account, std::string_view secret);
};

void use_memory_credential_store(std::shared_ptr<MemoryCredentialStore> store);  // nullptr: the real store
#endif

}  // namespace quorin::platform
