/*
 * Checks what auth_logout tells the platform and what it clears locally. The tests fix this order:
 * the automation grant is revoked, the installation id is obtained, the platform is told if a
 * session is cached, and then the local state is cleared. Refusals by the platform do not stop it,
 * but a failed installation id or an unavailable store comes back as an error. Logout and refresh
 * pass through one gate, so a refresh that starts meanwhile waits and then sees the cleared state.
 */
#include "auth/logout.hpp"

#include <thread>

#include "auth/automation_revoke.hpp"
#include "auth/session.hpp"
#include "auth_fixture.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;
using quorin::testing::token_answer;
using namespace std::chrono_literals;

namespace {
constexpr const char* kLogout = "/api/mobile/auth/logout";
const std::string kIid = "0123456789abcdef0123456789abcdef";
const std::string kPush = "/api/mobile/devices/" + kIid + "/push";
}  // namespace

class Logout : public quorin::testing::AuthTest {
 protected:
  // The places logout has to clear are filled here, so the later checks cannot pass merely because
  // something was empty from the start. Cached session and refresh token are left to the single
  // tests, which need different combinations.
  void SetUp() override {
    AuthTest::SetUp();
    store_installation_id(kIid);
    {
      std::lock_guard lock(leases.leases->mutex);
      leases.leases->value["ws1"] = {"lease", clock.now() + 100s};
    }
    leases.revoked->value.insert("ws2");
    leases.active_workspace->value = "ws1";
    automation.grant = std::make_shared<quorin::automation::AutomationGrant>();
    store->put("app.quorin.desktop.automation.v1", "local-cli", R"({"port":1})");
  }
  // Call this after logout has returned: the lease fields are read here without taking their
  // mutexes.
  void expect_everything_local_cleared() {
    EXPECT_FALSE(cached(state).has_value());
    EXPECT_FALSE(stored("refresh-token").has_value());
    EXPECT_TRUE(leases.leases->value.empty());
    EXPECT_TRUE(leases.revoked->value.empty());
    EXPECT_FALSE(leases.active_workspace->value.has_value());
    EXPECT_EQ(automation.grant, nullptr);
    EXPECT_FALSE(store->value("app.quorin.desktop.automation.v1", "local-cli").has_value());
    EXPECT_EQ(stored("installation-id"), kIid) << "the installation id stays";
  }
  qa::DesktopAuthState state;
  quorin::workspaces::WorkspaceLeaseState leases;
  quorin::automation::AutomationState automation;
};

TEST_F(Logout, WithACachedSessionTellsThePlatformWithItsTokenEvenExpired) {
  store_refresh_token("rt-stored");
  // The session expired ten seconds ago. Logout neither refreshes nor skips it but sends its token
  // as it is, which is why exactly two requests are expected.
  cache_session(state, "at-expired", -10);
  fake.on("DELETE", kPush, qf::respond(401, ""));
  fake.on("POST", kLogout, qf::respond(401, ""));
  ASSERT_TRUE(qa::auth_logout(state, leases, automation).has_value());
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].path, kPush);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at-expired");
  EXPECT_EQ(sent[1].path, kLogout);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer at-expired");
  // The refresh token in the body comes from the cached session, not from the store, which holds
  // rt-stored.
  EXPECT_EQ(sent[1].body, R"({"refreshToken":"rt-cached","installationId":")" + kIid + R"(","revokeAllForInstallation":true})");
  expect_everything_local_cleared();
}

TEST_F(Logout, WithoutACachedSessionSendsNothingAndTwiceIsFine) {
  store_refresh_token("rt-stored");
  ASSERT_TRUE(qa::auth_logout(state, leases, automation).has_value());
  // A stored refresh token alone is no reason to contact the platform; that takes a cached
  // session.
  EXPECT_TRUE(fake.requests().empty());
  expect_everything_local_cleared();
  ASSERT_TRUE(qa::auth_logout(state, leases, automation).has_value()) << "nothing stored: the failed deletion is ignored";
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Logout, OfflineStillClearsEverythingLocal) {
  cache_session(state, "at", 600);
  store_refresh_token("rt");
  auto settings = fake.settings();
  // Port 1 on the local machine is expected to refuse the connection, so both platform requests
  // fail without an answer.
  settings.connect_to = {"api.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  ASSERT_TRUE(qa::auth_logout(state, leases, automation).has_value());
  expect_everything_local_cleared();
}

TEST_F(Logout, InstallationIdFailureStopsAfterTheRevoke) {
  cache_session(state, "at", 600);
  store_refresh_token("rt");
  // With the id gone logout has to create one, and that write is what fails. Naming the account in
  // failing_accounts confines the error to this entry.
  store->entries.erase({"app.quorin.desktop", "installation-id"});
  store->failing_accounts = {"installation-id"};
  store->set_error = "locked";
  auto r = qa::auth_logout(state, leases, automation);
  EXPECT_EQ(r.error(), "Gerätekennung konnte nicht sicher gespeichert werden: locked");
  // The grant is already gone because the revoke comes first. Session, token and workspace are
  // untouched, so the user is still signed in and can try again.
  EXPECT_EQ(automation.grant, nullptr);
  EXPECT_TRUE(cached(state).has_value());
  EXPECT_EQ(stored("refresh-token"), "rt");
  EXPECT_EQ(leases.active_workspace->value, "ws1");
}

TEST_F(Logout, StoreUnavailableAtTheEndKeepsTheToken) {
  store_refresh_token("rt");
  // The error applies to this account alone, so the earlier steps that use the store still work.
  store->failing_accounts = {"refresh-token"};
  store->open_error = "no service";
  auto r = qa::auth_logout(state, leases, automation);
  EXPECT_EQ(r.error(), "Betriebssystem-Schlüsselbund ist nicht verfügbar: no service");
  // The leases are cleared before the token is deleted. A missing token is ignored at that point,
  // but a store that cannot be opened is reported.
  EXPECT_TRUE(leases.leases->value.empty());
  EXPECT_EQ(stored("refresh-token"), "rt");
}

TEST_F(Logout, ARefreshWaitingForTheGateFindsNothingAfterwards) {
  store_refresh_token("rt");
  cache_session(state, "at", 600);
  // The delay keeps logout inside its platform request long enough for the refresh to start
  // meanwhile.
  fake.on("DELETE", kPush, [](const qf::RecordedRequest&) {
    auto r = qf::respond(204, "");
    r.delay = 300ms;
    return r;
  });
  fake.on("POST", "/api/mobile/auth/refresh", qf::respond(200, token_answer("at-late", "rt-late")));
  // The thread writes this variable, and it is read only after join, so it needs no lock.
  std::expected<void, std::string> out;
  std::thread logout([&] { out = qa::auth_logout(state, leases, automation); });
  // Waits up to 200 times 5 ms, about one second, for the first recorded request. By then logout
  // holds the gate, and the refresh cannot get there before it.
  for (int i = 0; i < 200 && fake.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  auto refreshed = qa::refresh_desktop_session(state);  // waits at the gate
  logout.join();
  ASSERT_TRUE(out.has_value());
  // Once the refresh gets through the gate the stored token has been deleted, so it ends before
  // sending and at-late never becomes a session.
  EXPECT_EQ(refreshed.error(), "Keine gespeicherte Quorin-Sitzung vorhanden.");
  EXPECT_EQ(fake.count("POST", "/api/mobile/auth/refresh"), 0u);
  EXPECT_FALSE(cached(state).has_value());
}

TEST_F(Logout, AutomationRevokeReportsACleanupFailure) {
  store->failing_accounts = {"local-cli"};
  // Removing the entry fails but the grant is dropped all the same, so access ends even when the
  // error is returned.
  store->remove_error = "denied";
  EXPECT_EQ(qa::revoke_automation_grant(automation).error(), "The local credential could not be removed; access has been revoked.");
  EXPECT_EQ(automation.grant, nullptr);
  store->remove_error.reset();
  // No entry is left to delete. Unlike the deletion of the refresh token, this one treats a
  // missing entry as success.
  store->entries.clear();
  EXPECT_TRUE(qa::revoke_automation_grant(automation).has_value()) << "nothing stored counts as deleted";
}
