// Credential store over libsecret. Items carry the attributes "service" and "account".
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

namespace quorin::platform {
namespace {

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

#ifdef QUORIN_TESTING
std::mutex g_memory_mutex;
std::shared_ptr<MemoryCredentialStore> g_memory;  // guarded by g_memory_mutex

std::shared_ptr<MemoryCredentialStore> memory() {
  std::lock_guard lock(g_memory_mutex);
  return g_memory;
}

bool injected(const MemoryCredentialStore& m, const std::optional<std::string>& error, const std::string& account) {
  return error.has_value() && (m.failing_accounts.empty() || m.failing_accounts.contains(account));
}
#endif

}  // namespace

std::expected<CredentialEntry, std::string> open_credential(std::string_view service, std::string_view account) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    std::lock_guard lock(m->mutex);
    if (injected(*m, m->open_error, std::string(account))) return std::unexpected(*m->open_error);
    return CredentialEntry{std::string(service), std::string(account)};
  }
#endif
  // Reaching the service (and opening a session with it) is what "the store can be used" means.
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (svc == nullptr) return std::unexpected(take_error(error, "The Secret Service is not available"));
  g_object_unref(svc);
  if (error != nullptr) g_error_free(error);
  return CredentialEntry{std::string(service), std::string(account)};
}

std::expected<std::string, CredentialFailure> get_credential(const CredentialEntry& entry) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    std::lock_guard lock(m->mutex);
    ++m->gets;
    if (injected(*m, m->get_error, entry.account)) return std::unexpected(CredentialFailure{false, *m->get_error});
    auto it = m->entries.find({entry.service, entry.account});
    if (it == m->entries.end()) return std::unexpected(CredentialFailure{true, std::string(kNoCredentialEntryText)});
    return it->second;
  }
#endif
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                                              entry.account.c_str(), nullptr);
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return std::unexpected(CredentialFailure{false, take_error(error, "")});
  }
  if (secret == nullptr) return std::unexpected(CredentialFailure{true, std::string(kNoCredentialEntryText)});
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

std::expected<void, std::string> set_credential(const CredentialEntry& entry, std::string_view secret) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    std::lock_guard lock(m->mutex);
    ++m->sets;
    if (injected(*m, m->set_error, entry.account)) return std::unexpected(*m->set_error);
    m->entries[{entry.service, entry.account}] = std::string(secret);
    return {};
  }
#endif
  const std::string value(secret);
  const std::string label = entry.service + " (" + entry.account + ")";
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &error, "service", entry.service.c_str(), "account", entry.account.c_str(),
                                           nullptr);
  if (!ok || error != nullptr) return std::unexpected(take_error(error, "The secret could not be stored"));
  return {};
}

std::expected<void, CredentialFailure> remove_credential(const CredentialEntry& entry) {
#ifdef QUORIN_TESTING
  if (auto m = memory()) {
    std::lock_guard lock(m->mutex);
    ++m->removes;
    if (injected(*m, m->remove_error, entry.account)) return std::unexpected(CredentialFailure{false, *m->remove_error});
    if (m->entries.erase({entry.service, entry.account}) == 0) {
      return std::unexpected(CredentialFailure{true, std::string(kNoCredentialEntryText)});
    }
    return {};
  }
#endif
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                                                entry.account.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(CredentialFailure{false, take_error(error, "")});
  if (!removed) return std::unexpected(CredentialFailure{true, std::string(kNoCredentialEntryText)});
  return {};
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
