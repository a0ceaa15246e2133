// Shared set-up of the documents tests: an in-memory credential store, the fake platform, a manual
// clock and a recording opener.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "documents/documents.hpp"
#include "fakes/fake_https_server.hpp"
#include "platform/credential_store.hpp"
#include "support/clock.hpp"

namespace quorin::testing {

// The parts are joined without escaping, so both tokens must be free of quotes and backslashes.
// The 2030 expiry does not decide the cache lifetime: the link tests expect 480 seconds from the
// moment of the refresh.
inline std::string documents_token_answer(const std::string& token, const std::string& refresh) {
  return R"({"token":")" + token + R"(","refreshToken":")" + refresh + R"(","expiresAtUtc":"2030-01-01T00:00:00Z"})";
}

class DocumentsTest : public ::testing::Test {
 protected:
  // Environment variables belong to the process, so a value set outside the test would otherwise
  // leak into it.
  void SetUp() override {
    ::unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
    platform::use_memory_credential_store(store);
    fake.install();
  }
  // The store is registered outside the fixture object, so it is taken out again here; otherwise
  // later code could still reach this test's credentials.
  void TearDown() override { platform::use_memory_credential_store(nullptr); }

  std::optional<std::string> stored() { return store->value("app.quorin.desktop", "dorvi-documents-refresh-token"); }
  void store_link(const std::string& refresh) { store->put("app.quorin.desktop", "dorvi-documents-refresh-token", refresh); }

  // The expiry counts from the monotonic time that `clock` moves: advancing by 1 second turns 46
  // seconds left into 45. Zero gives a session that has already run out.
  void cache_session(const std::string& token, std::int64_t seconds_left) {
    std::lock_guard lock(state.link->mutex);
    state.link->value.session =
        documents::DocumentsSession{token, support::monotonic_now() + std::chrono::seconds(seconds_left)};
  }
  void set_pending(const std::string& device_code, const std::string& request_id) {
    std::lock_guard lock(state.link->mutex);
    state.link->value.pending = documents::PendingDocumentsLink{device_code, request_id};
  }
  std::optional<documents::DocumentsSession> session() {
    std::lock_guard lock(state.link->mutex);
    return state.link->value.session;
  }
  std::optional<documents::PendingDocumentsLink> pending() {
    std::lock_guard lock(state.link->mutex);
    return state.link->value.pending;
  }

  // The opener of the commands: records what it was given, fails with `open_error` when set.
  documents::UrlOpener opener() {
    // The lambda captures `this`, so it must not outlive the fixture. The URL is recorded before
    // the error is looked at, so a failed open also shows up in `opened`.
    return [this](std::string_view url) -> std::expected<void, std::string> {
      std::lock_guard lock(opened_mutex);
      opened.emplace_back(url);
      if (open_error) return std::unexpected(*open_error);
      return {};
    };
  }

  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  fakes::FakePlatform fake;
  support::ManualClock clock;
  documents::DocumentsConnectorState state;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
};

}  // namespace quorin::testing
