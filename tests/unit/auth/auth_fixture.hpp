// Shared set-up of the session tests: an in-memory credential store, the fake platform and a
// manual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "auth/credentials.hpp"
#include "fakes/fake_https_server.hpp"
#include "platform/credential_store.hpp"
#include "support/clock.hpp"
#include "support/strict_json.hpp"

namespace quorin::testing {

// The arguments are pasted in without escaping: the tokens must not contain quotes or backslashes,
// and the session must itself be valid JSON.
inline std::string token_answer(const std::string& access, const std::string& refresh, std::uint64_t expires = 3600,
                                const std::string& session = R"({"userId":"u1"})") {
  return R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh +
         R"(","expiresInSeconds":)" + std::to_string(expires) + R"(,"session":)" + session + "}";
}

class AuthTest : public ::testing::Test {
 protected:
  // A fixture that overrides this has to call it first, because the store and the fake platform
  // are installed here. The variable is removed because a value of "1" from the surrounding shell
  // would change the service name, and stored() would then look under the wrong one.
  void SetUp() override {
    ::unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
    platform::use_memory_credential_store(store);
    fake.install();
  }
  // Passing nullptr takes the finished test's store out of use, so it does not stay installed for
  // whatever runs next.
  void TearDown() override { platform::use_memory_credential_store(nullptr); }

  std::optional<std::string> stored(std::string_view account) {
    return store->value("app.quorin.desktop", account);
  }
  void store_refresh_token(const std::string& token) { store->put("app.quorin.desktop", "refresh-token", token); }
  void store_installation_id(const std::string& id) { store->put("app.quorin.desktop", "installation-id", id); }
  // A session in memory that expires `seconds_left` from now.
  void cache_session(auth::DesktopAuthState& state, const std::string& access, std::int64_t seconds_left) {
    std::lock_guard lock(state.session_slot->mutex);
    // A negative seconds_left gives a session that has already expired. The refresh token
    // "rt-cached" differs from the ones tests put in the store, so a request shows which of the
    // two was used.
    state.session_slot->value.active =
        auth::ActiveSession{access, "rt-cached", support::monotonic_now() + std::chrono::seconds(seconds_left),
                            nlohmann::ordered_json{{"userId", "cached"}}};
  }
  // The copy is made while the lock is held, so the result can be read after the lock is gone, but
  // it does not follow later changes.
  std::optional<auth::ActiveSession> cached(auth::DesktopAuthState& state) {
    std::lock_guard lock(state.session_slot->mutex);
    return state.session_slot->value.active;
  }

  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  fakes::FakePlatform fake;
  support::ManualClock clock;
};

}  // namespace quorin::testing
