/*
 * Checks how an access token is obtained: from memory while it has enough life left, otherwise by
 * a refresh that reads the stored refresh token, calls the server, saves the rotated token and
 * then replaces the cached session. The tests set up the three parties separately, namely the
 * cached state, the credential store and the fake server, and afterwards look at which of them
 * changed. Time comes from the fixture's manual clock, so lifetimes are exact. The last test runs
 * in child processes, because it ends the process while a write is still going on.
 */
#include "auth/session.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "auth_fixture.hpp"
#include "support/exit_holds.hpp"
#include "support/strict_json.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;
using quorin::testing::token_answer;
using namespace std::chrono_literals;

namespace {
constexpr const char* kRefresh = "/api/mobile/auth/refresh";
}

class Session : public quorin::testing::AuthTest {
 protected:
  qa::DesktopAuthState state;
};

// Pins the edge of reuse: a token needs more than 60 seconds left. At 61 it is served from memory;
// one second later it is exactly 60 and a refresh must run.
TEST_F(Session, SixtyOneSecondsLeftIsServedFromMemorySixtyIsRefreshed) {
  store_refresh_token("rt-1");
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at-new", "rt-2")));
  cache_session(state, "at-61", 61);
  auto s = qa::current_desktop_session(state);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->access_token, "at-61");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(store->gets, 0) << "a usable cache needs no credential store";

  clock.advance(1s);  // now exactly 60 s left
  s = qa::current_desktop_session(state);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->access_token, "at-new");
  // The server's new refresh token has to replace the old one in the store, or the next refresh
  // would send a token already exchanged.
  EXPECT_EQ(stored("refresh-token"), "rt-2");
  EXPECT_EQ(cached(state)->access_token, "at-new");
}

TEST_F(Session, RefreshSendsTheStoredTokenAndTheDeviceIdentity) {
  store_refresh_token("rt-stored");
  store_installation_id("0123456789abcdef0123456789abcdef");
  cache_session(state, "at-old", 10);  // its refresh token "rt-cached" must not be used
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at", "rt-2")));
  ASSERT_TRUE(qa::current_desktop_session(state).has_value());
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header_count("authorization"), 0u);
  EXPECT_EQ(sent[0].header_count("x-dorvi-messenger-contract-version"), 0u);
  // Compared as raw text, so the order of the keys is pinned as well as their values. The
  // installation id fills both installationId and deviceId.
  EXPECT_EQ(sent[0].body,
            R"({"refreshToken":"rt-stored","installationId":"0123456789abcdef0123456789abcdef",)"
            R"("deviceId":"0123456789abcdef0123456789abcdef","platform":"windows","appVersion":"0.1.104",)"
            R"("buildNumber":"0.1.104","deviceModel":"Desktop","deviceName":"Quorin Desktop","osVersion":"windows",)"
            R"("locale":"de-DE","pushEnvironment":"production"})");
}

TEST_F(Session, TenConcurrentCallersShareOneRefresh) {
  store_refresh_token("rt-1");
  cache_session(state, "at-expired", 0);
  fake.on("POST", kRefresh, [](const qf::RecordedRequest&) {
    auto r = qf::respond(200, token_answer("at-shared", "rt-2"));
    // The slow answer keeps the first refresh open long enough for the other callers to arrive
    // while it is still running.
    r.delay = 200ms;
    return r;
  });
  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  std::vector<std::string> tokens(10);
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back([&, i] {
      auto s = qa::current_desktop_session(state);
      // A failed caller stores its error text instead, which then shows up in the comparison with
      // "at-shared".
      tokens[static_cast<std::size_t>(i)] = s ? s->access_token : s.error();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(fake.count("POST", kRefresh), 1u);
  for (const auto& t : tokens) EXPECT_EQ(t, "at-shared");
}

TEST_F(Session, NothingStoredFailsWithoutARequest) {
  auto s = qa::current_desktop_session(state);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "Keine gespeicherte Quorin-Sitzung vorhanden.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Session, RefreshAnswered401EndsTheStoredSession) {
  store_refresh_token("rt-1");
  cache_session(state, "at-old", 5);
  fake.on("POST", kRefresh, qf::respond(401, ""));
  auto s = qa::current_desktop_session(state);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "Die Quorin-Sitzung ist abgelaufen.");
  EXPECT_FALSE(cached(state).has_value());
  EXPECT_FALSE(stored("refresh-token").has_value());
  // The refresh token was removed along with the cached session, so this call fails before any
  // request and the count below stays at one.
  s = qa::current_desktop_session(state);
  EXPECT_EQ(s.error(), "Keine gespeicherte Quorin-Sitzung vorhanden.");
  EXPECT_EQ(fake.count("POST", kRefresh), 1u);
}

TEST_F(Session, OtherRefreshFailuresLeaveMemoryAndStoreAlone) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::string incomplete = "Die erneuerte Desktop-Sitzung ist unvollständig: ";
  // An incomplete answer has to count as a failed refresh even with status 200. The lifetime must
  // be a whole, non-negative number, not "3600" in quotes, and the session key must be there,
  // although its value may be null as a later test shows.
  const Case cases[] = {
      {500, R"({"detail":"Wartung"})", "Wartung"},
      {200, "", incomplete},
      {200, R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":3600.5,"session":{}})", incomplete},
      {200, R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":-1,"session":{}})", incomplete},
      {200, R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":"3600","session":{}})", incomplete},
      {200, R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":3600})", incomplete},
  };
  for (const auto& c : cases) {
    store_refresh_token("rt-1");
    // Thirty seconds is below the 60 second margin, so the cached token is still valid but a
    // refresh is attempted.
    cache_session(state, "at-old", 30);
    fake.on("POST", kRefresh, qf::respond(c.status, c.body));
    auto s = qa::current_desktop_session(state);
    ASSERT_FALSE(s.has_value()) << c.body;
    EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
    // For these answers the text must go on after the prefix, naming what was wrong.
    if (c.error == incomplete) {
      EXPECT_GT(s.error().size(), incomplete.size());
    }
    EXPECT_EQ(cached(state)->access_token, "at-old");
    EXPECT_EQ(stored("refresh-token"), "rt-1");
  }
}

TEST_F(Session, StoreFailuresLeaveTheSessionInMemoryUnchanged) {
  store_refresh_token("rt-1");
  store_installation_id("0123456789abcdef");
  cache_session(state, "at-old", 30);
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at-new", "rt-2")));

  // The faults are raised one at a time and cleared before the next, so each message has one
  // cause. In this first round the server has already answered with "at-new"; memory must still
  // keep "at-old", which means the store has to be written before the cache is replaced.
  store->failing_accounts = {"refresh-token"};
  store->set_error = "locked";
  auto s = qa::current_desktop_session(state);
  EXPECT_EQ(s.error(), "Quorin-Sitzung konnte nicht sicher gespeichert werden: locked");
  store->set_error.reset();
  store->get_error = "dbus timeout";
  s = qa::current_desktop_session(state);
  EXPECT_EQ(s.error(), "Gespeicherte Quorin-Sitzung konnte nicht gelesen werden: dbus timeout");
  store->get_error.reset();
  store->open_error = "no service";
  s = qa::current_desktop_session(state);
  EXPECT_EQ(s.error(), "Betriebssystem-Schlüsselbund ist nicht verfügbar: no service");
  store->open_error.reset();

  EXPECT_EQ(cached(state)->access_token, "at-old");
  EXPECT_EQ(stored("refresh-token"), "rt-1");
}

TEST_F(Session, NullSessionAndShortLifetime) {
  store_refresh_token("rt-1");
  // The counter sits behind a shared pointer because an atomic cannot be copied with the handler,
  // and a lambda that is not mutable could not increment one held by value. It makes each refresh
  // visible as "at-1", "at-2" and so on.
  fake.on("POST", kRefresh, [n = std::make_shared<std::atomic<int>>(0)](const qf::RecordedRequest&) {
    return qf::respond(200, token_answer("at-" + std::to_string(++*n), "rt-x", 30, "null"));
  });
  auto s = qa::current_desktop_session(state);
  // A null session is a valid answer; only a missing key is refused.
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->session.is_null());
  EXPECT_EQ(s->access_token, "at-1");
  s = qa::current_desktop_session(state);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->access_token, "at-2") << "a 30-second session is never reused";
}

TEST_F(Session, DiscardOnlyTheRejectedToken) {
  store_refresh_token("rt-1");
  cache_session(state, "at-abc", 600);
  // The whole token must match. "at-abd" differs in the last character and "at-ab" is a mere
  // prefix, so both leave the cache alone.
  qa::discard_rejected_session(state, "at-abd");
  EXPECT_TRUE(cached(state).has_value());
  qa::discard_rejected_session(state, "at-ab");
  EXPECT_TRUE(cached(state).has_value());
  qa::discard_rejected_session(state, "at-abc");
  EXPECT_FALSE(cached(state).has_value());
  // Only memory is cleared; the stored refresh token stays, so a later call can still renew the
  // session.
  EXPECT_EQ(stored("refresh-token"), "rt-1");
}

TEST_F(Session, RefreshRejectedSessionAfterAnotherTaskRenewed) {
  // No refresh token is stored and no answer is registered, so the expected token can only come
  // from memory. The cached one differs from the rejected one, which shows that it was already
  // renewed.
  cache_session(state, "at-newer", 600);
  auto token = qa::refresh_rejected_session(state, "at-older");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "at-newer");
  EXPECT_TRUE(fake.requests().empty());
}

// Quitting while a credential write is in flight (a held keyring write, or a refresh whose rotated
// token is on its way to the store) ends the process only once the write is done.
TEST_F(Session, QuittingWaitsForCredentialWritesInFlight) {
  // In this style the child starts the test binary afresh instead of going on from a bare fork,
  // which matters because the test uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum class Case { held_write, refresh };
  for (Case c : {Case::held_write, Case::refresh}) {
    // The file name is built from the test process's id. The child passes its parent's id and the
    // parent its own, so both arrive at the same file.
    const auto marker = [](pid_t test_process, Case which) {
      return std::filesystem::temp_directory_path() /
             ("quorin-exit-hold-" + std::to_string(test_process) + "-" + std::to_string(static_cast<int>(which)));
    };
    std::filesystem::remove(marker(::getpid(), c));
    const auto quit_during_write = [&] {
          auto writing = std::make_shared<std::atomic<bool>>(false);
          const auto path = marker(::getppid(), c);
          // The marker is written only after the pause, so a process that ended too early would
          // leave no file. The flag is shared because the detached thread and the waiting loop
          // both use it.
          store->after_write = [writing, path](std::string_view account, std::string_view secret) {
            writing->store(true);
            std::this_thread::sleep_for(400ms);
            std::ofstream(path) << account << "=" << secret;
          };
          store_refresh_token("rt-1");
          store_installation_id("0123456789abcdef0123456789abcdef");
          qf::FakeResponse slow = qf::respond(200, token_answer("at-2", "rt-2"));
          slow.delay = 300ms;
          fake.on("POST", kRefresh, slow);
          // Detached, so that nothing here joins the writer and only end_process can wait for it.
          // The loop below gives the work up to 2000 times 5 ms, about ten seconds, to get under
          // way.
          std::thread([&] {
            if (c == Case::held_write)
              (void)quorin::platform::set_credential({"app.quorin.desktop", "refresh-token"}, "rt-held");
            else
              (void)qa::refresh_desktop_session(state);
          }).detach();
          // Quit once the write (or the refresh request) is under way.
          for (int i = 0; i < 2000 && !*writing && fake.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
          quorin::support::end_process(0);
    };
    EXPECT_EXIT(quit_during_write(), ::testing::ExitedWithCode(0), "");
    std::ifstream in(marker(::getpid(), c));
    std::string written;
    std::getline(in, written);
    // A missing file leaves the string empty and fails here. In the refresh case the token must be
    // the rotated "rt-2", so the process has to outlast both the slow answer and the write that
    // follows.
    EXPECT_EQ(written, c == Case::held_write ? "refresh-token=rt-held" : "refresh-token=rt-2");
    std::filesystem::remove(marker(::getpid(), c));
  }
}
