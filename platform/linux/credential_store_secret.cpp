// Credential store over libsecret. Items carry the attributes "service" and "account".
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <set>
#include <thread>

#include "support/blocking_calls.hpp"
#include "support/exit_holds.hpp"

namespace quorin::platform {
namespace {

// A call from a worker task waits for its turn on the blocking pool, so a slow or locked store
// holds no worker; calls from other threads run where they are.
template <typename F>
auto in_store_turn(F&& fn) -> std::invoke_result_t<F> {
  static auto* lane = new SerialLane;  // never destroyed: a turn may still run at exit
  return lane->run(std::forward<F>(fn));
}

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.quorin.desktop.Credential",
      // Entries are addressed by service and account alone, whoever stored them.
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

// Every Secret Service call of the process runs under this lock, on the one connection.
std::mutex g_store_mutex;
SecretService* g_service = nullptr;  // opened once and kept; dropped after a failed call
// Entries known to hold nothing: a read that found none or a delete puts them here, a write of
// this process takes them out. Until a sign-in stores a session, a read costs no lookup. Only reads
// trust it: a removal always asks the store, since an item may have come by another way (another
// client, a restored keyring) and a removal revokes.
std::set<std::pair<std::string, std::string>> g_absent;

using Key = std::pair<std::string, std::string>;
Key key_of(const CredentialEntry& e) { return {e.service, e.account}; }

std::expected<SecretService*, std::string> service_locked() {
  if (g_service != nullptr) return g_service;
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (svc == nullptr) return std::unexpected(take_error(error, "The Secret Service is not available"));
  if (error != nullptr) g_error_free(error);
  g_service = svc;
  return svc;
}

// After a failed call the next one opens the service anew (the daemon may have restarted).
std::string failed_locked(GError* error, std::string_view fallback) {
  if (g_service != nullptr) {
    g_object_unref(g_service);
    g_service = nullptr;
    secret_service_disconnect();
  }
  return take_error(error, fallback);
}

struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  explicit Attributes(const CredentialEntry& e) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(e.account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

struct Items {
  GList* list = nullptr;
  ~Items() { g_list_free_full(list, g_object_unref); }
};

// Every item under (service, account), whatever program stored it and in any collection.
std::expected<void, std::string> search_locked(SecretService* svc, const CredentialEntry& e, int flags, Items& out) {
  Attributes attributes(e);
  GError* error = nullptr;
  out.list = secret_service_search_sync(svc, schema(), attributes.table,
                                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &error);
  if (error != nullptr) return std::unexpected(failed_locked(error, ""));
  return {};
}

enum class Absence { trusted, asked };

// The items stored under the entry; "no entry" (and remembered) when there are none.
std::expected<void, CredentialFailure> find_stored_locked(const CredentialEntry& e, int flags, Items& out,
                                                          Absence absence) {
  const CredentialFailure none{true, std::string(kNoCredentialEntryText)};
  if (absence == Absence::trusted && g_absent.contains(key_of(e))) return std::unexpected(none);
  auto svc = service_locked();
  if (!svc) return std::unexpected(CredentialFailure{false, svc.error()});
  if (auto found = search_locked(*svc, e, flags, out); !found) return std::unexpected(CredentialFailure{false, found.error()});
  if (out.list == nullptr) {
    g_absent.insert(key_of(e));
    return std::unexpected(none);
  }
  return {};
}

bool is_ours(SecretItem* item) {
  const gchar* name = secret_item_get_schema_name(item);
  return name != nullptr && std::string_view(name) == schema()->name;
}

// The item a read answers with: the last one written (ours first when two share a time).
SecretItem* newest(GList* items) {
  SecretItem* best = nullptr;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (best == nullptr) {
      best = item;
      continue;
    }
    const guint64 a = secret_item_get_modified(item), b = secret_item_get_modified(best);
    if (a > b || (a == b && is_ours(item) && !is_ours(best))) best = item;
  }
  return best;
}

#ifdef QUORIN_TESTING
std::mutex g_memory_mutex;
std::shared_ptr<MemoryCredentialStore> g_memory;  // guarded by g_memory_mutex

std::shared_ptr<MemoryCredentialStore> memory() {
  std::lock_guard lock(g_memory_mutex);
  return g_memory;
}

void round_trip(const MemoryCredentialStore& m) {
  if (m.latency.count() > 0) std::this_thread::sleep_for(m.latency);
}

bool injected(const MemoryCredentialStore& m, const std::optional<std::string>& error, const std::string& account) {
  return error.has_value() && (m.failing_accounts.empty() || m.failing_accounts.contains(account));
}
#endif

}  // namespace

void connect_credential_store() {
#ifdef QUORIN_TESTING
  if (memory()) return;
#endif
  std::lock_guard lock(g_store_mutex);
  (void)service_locked();
}

namespace {

std::expected<CredentialEntry, std::string> open_credential_now(std::string_view service, std::string_view account) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    round_trip(*m);
    std::lock_guard lock(m->mutex);
    if (injected(*m, m->open_error, std::string(account))) return std::unexpected(*m->open_error);
    return CredentialEntry{std::string(service), std::string(account)};
  }
#endif
  // Reaching the service (and opening a session with it) is what "the store can be used" means.
  std::lock_guard lock(g_store_mutex);
  if (auto svc = service_locked(); !svc) return std::unexpected(svc.error());
  return CredentialEntry{std::string(service), std::string(account)};
}

std::expected<std::string, CredentialFailure> get_credential_now(const CredentialEntry& entry) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    round_trip(*m);
    std::lock_guard lock(m->mutex);
    ++m->gets;
    if (injected(*m, m->get_error, entry.account)) return std::unexpected(CredentialFailure{false, *m->get_error});
    auto it = m->entries.find({entry.service, entry.account});
    if (it == m->entries.end()) return std::unexpected(CredentialFailure{true, std::string(kNoCredentialEntryText)});
    return it->second;
  }
#endif
  std::lock_guard lock(g_store_mutex);
  Items items;
  const int flags = SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS;
  if (auto found = find_stored_locked(entry, flags, items, Absence::trusted); !found)
    return std::unexpected(found.error());
  SecretItem* item = newest(items.list);
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) return std::unexpected(CredentialFailure{false, "The secret could not be read"});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string out(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  return out;
}

std::expected<void, std::string> set_credential_now(const CredentialEntry& entry, std::string_view secret) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    round_trip(*m);
    {
      std::lock_guard lock(m->mutex);
      ++m->sets;
      if (injected(*m, m->set_error, entry.account)) return std::unexpected(*m->set_error);
      m->entries[{entry.service, entry.account}] = std::string(secret);
    }
    if (m->after_write) m->after_write(entry.account, secret);
    return {};
  }
#endif
  const std::string label = entry.service + " (" + entry.account + ")";
  std::lock_guard lock(g_store_mutex);
  auto svc = service_locked();
  if (!svc) return std::unexpected(svc.error());
  GError* error = nullptr;
  {
    Attributes attributes(entry);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const gboolean ok = secret_service_store_sync(*svc, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!ok || error != nullptr) return std::unexpected(failed_locked(error, "The secret could not be stored"));
  }
  g_absent.erase(key_of(entry));
  // Our item replaced our earlier one; items that other programs stored under the same service and
  // account go, so a later read cannot answer with one of them.
  Items items;
  if (search_locked(*svc, entry, SECRET_SEARCH_UNLOCK, items)) {
    SecretItem* keep = nullptr;
    for (GList* l = items.list; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (is_ours(item) && (keep == nullptr || secret_item_get_modified(item) > secret_item_get_modified(keep)))
        keep = item;
    }
    for (GList* l = items.list; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (item == keep) continue;
      GError* gone = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &gone) && gone != nullptr) g_error_free(gone);
    }
  }
  return {};
}

std::expected<void, CredentialFailure> remove_credential_now(const CredentialEntry& entry) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    round_trip(*m);
    {
      std::lock_guard lock(m->mutex);
      ++m->removes;
      if (injected(*m, m->remove_error, entry.account)) return std::unexpected(CredentialFailure{false, *m->remove_error});
      if (m->entries.erase({entry.service, entry.account}) == 0) {
        return std::unexpected(CredentialFailure{true, std::string(kNoCredentialEntryText)});
      }
    }
    if (m->after_write) m->after_write(entry.account, "");
    return {};
  }
#endif
  std::lock_guard lock(g_store_mutex);
  Items items;
  if (auto found = find_stored_locked(entry, SECRET_SEARCH_UNLOCK, items, Absence::asked); !found)
    return std::unexpected(found.error());
  for (GList* l = items.list; l != nullptr; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
      return std::unexpected(CredentialFailure{false, failed_locked(error, "The secret could not be removed")});
  }
  g_absent.insert(key_of(entry));
  return {};
}

}  // namespace

std::expected<CredentialEntry, std::string> open_credential(std::string_view service, std::string_view account) {
  return in_store_turn([&] { return open_credential_now(service, account); });
}
std::expected<std::string, CredentialFailure> get_credential(const CredentialEntry& entry) {
  return in_store_turn([&] { return get_credential_now(entry); });
}
// A write holds the process's exit until it is done, its wait for a turn included.
std::expected<void, std::string> set_credential(const CredentialEntry& entry, std::string_view secret) {
  support::ExitHold hold;
  return in_store_turn([&] { return set_credential_now(entry, secret); });
}
std::expected<void, CredentialFailure> remove_credential(const CredentialEntry& entry) {
  support::ExitHold hold;
  return in_store_turn([&] { return remove_credential_now(entry); });
}

#ifdef QUORIN_TESTING
std::optional<std::string> MemoryCredentialStore::value(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex);
  auto it = entries.find({std::string(service), std::string(account)});
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::put(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex);
  entries[{std::string(service), std::string(account)}] = std::string(secret);
}

void use_memory_credential_store(std::shared_ptr<MemoryCredentialStore> store) {
  std::lock_guard lock(g_memory_mutex);
  g_memory = std::move(store);
}
#endif

}  // namespace quorin::platform
