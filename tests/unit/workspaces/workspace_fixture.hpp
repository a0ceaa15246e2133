// Shared set-up of the workspace tests: the session fixture (memory credential store, fake
// platform, manual clock), a cached desktop session, the lease state and a fresh 429 pause.
#pragma once

#include "unit/auth/auth_fixture.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::testing {

// `access` is inserted as raw JSON, while `token` is put between quotes unescaped and so must not
// contain a quote or backslash.
inline std::string session_answer(const std::string& token, const std::string& access = R"({"membershipId":"m1"})") {
  return R"({"accessToken":")" + token + R"(","expiresAtUtc":"2030-01-01T00:00:00Z","access":)" + access + "}";
}

inline constexpr const char* kIid = "0123456789abcdef0123456789abcdef";
inline std::string session_path(const std::string& ws) { return "/api/workspaces/v1/" + ws + "/session"; }

class WorkspaceTest : public AuthTest {
 protected:
  // The base set-up runs first because the id and the session are stored through what it prepares.
  // The pause is no member of the fixture, so a new fixture object alone would not clear it.
  void SetUp() override {
    AuthTest::SetUp();
    workspaces::reset_workspace_rate_limit_for_tests();
    store_installation_id(kIid);
    cache_session(auth, "at", 3600);
  }
  void TearDown() override {
    workspaces::reset_workspace_rate_limit_for_tests();
    AuthTest::TearDown();
  }
  // Answers session requests for `ws` with lease tokens "lease-1", "lease-2", ...
  void serve_sessions(const std::string& ws, const std::string& access = R"({"membershipId":"m1"})") {
    // The handler outlives this call, so it shares ownership of the counter. Incrementing before
    // use makes the first token lease-1; another serve_sessions() call starts a new count.
    auto counter = std::make_shared<std::atomic<int>>(0);
    fake.on("POST", session_path(ws), [counter, access](const fakes::RecordedRequest&) {
      return fakes::respond(200, session_answer("lease-" + std::to_string(++*counter), access));
    });
  }
  std::expected<nlohmann::ordered_json, std::string> select(const std::string& ws) {
    return workspaces::quorin_workspace_select(auth, leases, ws);
  }
  std::expected<workspaces::Json, std::string> leased(const std::string& ws, const std::string& method,
                                                      const std::string& path,
                                                      std::optional<workspaces::Json> body = std::nullopt) {
    return workspaces::send_leased_workspace_request(auth, leases, ws, method, path, body);
  }
  std::optional<std::string> stored_lease(const std::string& ws) { return workspaces::read_current_lease(leases, ws); }
  // Reads the shared set under its own mutex, since requests may change it from another thread.
  bool revoked(const std::string& ws) {
    std::lock_guard lock(leases.revoked->mutex);
    return leases.revoked->value.contains(ws);
  }
  // Returns a copy made under the lock, which stays valid after the lock is released.
  std::optional<std::string> active() {
    std::lock_guard lock(leases.active_workspace->mutex);
    return leases.active_workspace->value;
  }

  auth::DesktopAuthState auth;
  workspaces::WorkspaceLeaseState leases;
};

}  // namespace quorin::testing
