/*
 * Checks how the installation id and the refresh token are kept in the credential store, and how
 * the device identity and token answers are built and read. Failures are injected through the
 * in-memory store's error fields, and waiting through its latency or by holding its mutex;
 * afterwards the tests read its entries and counters. The two concurrency tests collect ids from
 * several threads in a set behind ids_mutex, and shut the runtime down before they read that set
 * without the lock.
 */
#include "auth/credentials.hpp"

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "auth_fixture.hpp"
#include "fixtures/stuck_tasks.hpp"

namespace qa = quorin::auth;
using namespace std::chrono_literals;

class Credentials : public quorin::testing::AuthTest {};

TEST_F(Credentials, ServiceNameFollowsTheTestSwitchAtEveryAccess) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* service;
  };
  // The switch is on for exactly "1". Values that merely resemble it, such as "01" or "1 " with a
  // trailing space, leave the normal service name.
  const Case cases[] = {{"1", "app.quorin.desktop.lifecycle-test"}, {"true", "app.quorin.desktop"},
                        {"01", "app.quorin.desktop"},               {"1 ", "app.quorin.desktop"},
                        {"", "app.quorin.desktop"},                 {nullptr, "app.quorin.desktop"}};
  for (const auto& c : cases) {
    if (c.value) ::setenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST", c.value, 1);
    else ::unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
    // The variable changes between rounds within one process, so a service name remembered from an
    // earlier call would fail here.
    EXPECT_EQ(qa::credential_service(), c.service) << (c.value ? c.value : "unset");
    auto id = qa::ensure_installation_id();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(store->value(c.service, "installation-id"), *id);
  }
  ::unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
}

TEST_F(Credentials, StoredInstallationIdIsKeptOnlyWithinLengthAndAlphabet) {
  struct Case {
    std::string stored;
    bool kept;
  };
  // The limits of 16 and 128 characters are inclusive. The value with the line break begins with
  // 16 valid characters, so checking a prefix would not be enough. The umlauts take 18 bytes in
  // UTF-8, long enough by that measure, and so have to be refused by the alphabet.
  const Case cases[] = {
      {std::string(16, 'a'), true},          {std::string(15, 'a'), false},
      {std::string(128, 'Z'), true},         {std::string(129, 'Z'), false},
      {"abc.def_ghi:jkl-mno", true},         {"0123456789abcdef\r\nX-Evil: 1", false},
      {"installation id with spaces", false}, {"äöüäöüäöü", false},
  };
  for (const auto& c : cases) {
    store_installation_id(c.stored);
    auto id = qa::ensure_installation_id();
    ASSERT_TRUE(id.has_value());
    if (c.kept) {
      EXPECT_EQ(*id, c.stored);
    } else {
      EXPECT_EQ(id->size(), 32u);
      EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
      // The id is a UUID written without hyphens, where the digit at index 12 is the version; 4
      // marks a random one.
      EXPECT_EQ((*id)[12], '4');
      EXPECT_EQ(stored("installation-id"), *id) << "the new id is stored";
    }
  }
}

TEST_F(Credentials, NewInstallationIdIsStableAndItsWriteFailureIsReported) {
  auto first = qa::ensure_installation_id();
  auto second = qa::ensure_installation_id();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);

  // With an id still stored no write would be attempted, and the error set next would never show.
  store->entries.clear();
  store->set_error = "store locked";
  auto failed = qa::ensure_installation_id();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Gerätekennung konnte nicht sicher gespeichert werden: store locked");
  store->set_error.reset();
  // The write error is cleared first, so the text below can come only from opening the store.
  store->open_error = "no bus";
  EXPECT_EQ(qa::ensure_installation_id().error(), "Betriebssystem-Schlüsselbund ist nicht verfügbar: no bus");
}

// A store held as a locked keyring's prompt would hold it keeps its callers waiting, not the
// workers: a quick task is still answered while forty tasks wait for the installation id.
TEST_F(Credentials, AHeldStoreHoldsNoWorker) {
  // Forty waiting tasks far outnumber two workers. If a wait occupied its worker, the first two
  // would already keep the quick task from running.
  quorin::Runtime rt(quorin::testing::two_workers());
  quorin::testing::StuckTasks tasks(rt);
  std::mutex ids_mutex;
  std::set<std::string> ids;
  {
    // The lock ends with this block. Held any longer, it would keep the tasks from finishing and
    // the check after the block would fail.
    std::lock_guard held(store->mutex);
    tasks.spawn(40, [&](int) {
      auto id = qa::ensure_installation_id();
      std::lock_guard lock(ids_mutex);
      ids.insert(id.value_or("failed"));
    });
    EXPECT_TRUE(tasks.quick_task_answered_first());
  }
  EXPECT_TRUE(tasks.all_finished(40));
  rt.shutdown();
  // Comparing the whole set catches a second id as well as a "failed" entry from any of the tasks.
  EXPECT_EQ(ids, std::set<std::string>{*stored("installation-id")});
}

// Many first uses at once, from tasks and from plain threads, make and store one id.
TEST_F(Credentials, ConcurrentFirstUsesMakeOneInstallationId) {
  // The delay widens the gap between finding no id and writing one, so callers that were not
  // serialized would be likely to overlap.
  store->latency = 5ms;
  quorin::Runtime rt;
  quorin::testing::StuckTasks tasks(rt);
  std::mutex ids_mutex;
  std::set<std::string> ids;
  const auto use = [&](int) {
    auto id = qa::ensure_installation_id();
    std::lock_guard lock(ids_mutex);
    ids.insert(id.value_or("failed"));
  };
  tasks.spawn(32, use);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(use, i);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(tasks.all_finished(32));
  rt.shutdown();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(*ids.begin(), stored("installation-id"));
  // The 32 tasks and 4 threads make 36 callers, yet one write is allowed. Equal ids alone would
  // not show that, since a caller could write the same id again.
  EXPECT_EQ(store->sets, 1);
}

TEST_F(Credentials, StoreDesktopSessionExpiryHasAFloorOfSixtySeconds) {
  // Values up to 60 are raised to 60 seconds, and from 61 on they are taken as given.
  for (auto [given, expected] : {std::pair{0ull, 60s}, std::pair{60ull, 60s}, std::pair{61ull, 61s},
                                 std::pair{3600ull, 3600s}}) {
    // The token text contains the given number, so the check of the stored value cannot pass on
    // what an earlier round wrote.
    auto session = qa::store_desktop_session(qa::TokenResponse{"a", "r" + std::to_string(given), given, nullptr});
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->expires_at - clock.now(), expected);
    EXPECT_EQ(stored("refresh-token"), "r" + std::to_string(given));
  }
  // So many seconds do not fit the clock's range. The expiry stops at the latest possible time
  // instead of wrapping round into the past.
  auto huge = qa::store_desktop_session(qa::TokenResponse{"a", "r", UINT64_MAX, nullptr});
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->expires_at, quorin::support::MonotonicTime::max());
}

TEST_F(Credentials, StoreAndDeleteFailuresUseTheirTexts) {
  store_refresh_token("old");
  store->set_error = "write refused";
  auto session = qa::store_desktop_session(qa::TokenResponse{"a", "new", 3600, nullptr});
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error(), "Quorin-Sitzung konnte nicht sicher gespeichert werden: write refused");
  // A refused write returns no session and leaves the earlier token in place.
  EXPECT_EQ(stored("refresh-token"), "old");
  store->set_error.reset();

  EXPECT_TRUE(qa::delete_stored_refresh_token().has_value());
  // The first call has removed the entry, so this one finds none and reports that as a failure.
  // Callers that accept an empty store have to ignore it themselves.
  auto again = qa::delete_stored_refresh_token();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Schlüsselbund konnte nicht bereinigt werden: " +
                               std::string(quorin::platform::kNoCredentialEntryText));
}

TEST_F(Credentials, DeviceIdentityKeysInOrder) {
  const auto d = qa::device_identity("iid");
  // The comparison is on the dumped text, so the order of the keys is part of what is checked. The
  // one id passed in fills both installationId and deviceId.
  EXPECT_EQ(quorin::json::dump(d),
            R"({"installationId":"iid","deviceId":"iid","platform":"windows","appVersion":"0.1.104",)"
            R"("buildNumber":"0.1.104","deviceModel":"Desktop","deviceName":"Quorin Desktop","osVersion":"windows",)"
            R"("locale":"de-DE","pushEnvironment":"production"})");
}

TEST(TokenResponse, ReadingRules) {
  const auto parse = [](const char* text) {
    return qa::read_token_response(*quorin::json::parse_strict_ordered(text));
  };
  // A null session is accepted because the key is present; the list below refuses the same kind of
  // answer when the key is absent.
  auto ok = parse(R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":30,"session":null,"extra":1})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->expires_in_seconds, 30u);
  EXPECT_TRUE(ok->session.is_null());
  // The lifetime must be a non-negative whole number: a fraction, a negative number and a number
  // in quotes are refused, not converted.
  for (const char* bad :
       {R"({})", R"([])", R"("x")", R"(null)", R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":3600.5,"session":{}})",
        R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":-1,"session":{}})",
        R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":"3600","session":{}})",
        R"({"accessToken":"a","refreshToken":"r","expiresInSeconds":3600})",
        R"({"accessToken":1,"refreshToken":"r","expiresInSeconds":3600,"session":{}})"}) {
    auto r = parse(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().find("3600"), std::string::npos) << "errors do not quote values";
  }
}
