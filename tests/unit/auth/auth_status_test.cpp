/*
 * Runs auth_status and compares its serialized result as one text, so key order is checked along
 * with the values. The call starts from a cached session or a stored refresh token, refreshes
 * where needed and then asks for the delegations, while the fake's answers choose the outcome. A
 * run ends as a signed-out record, a signed-in record or an error text, and the tests fix which
 * failure leads to which of these.
 */
#include "auth/auth_status.hpp"

#include "auth_fixture.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;
using quorin::testing::token_answer;

namespace {
constexpr const char* kRefresh = "/api/mobile/auth/refresh";
constexpr const char* kDelegations = "/api/mobile/producer-delegations";
}  // namespace

class AuthStatus : public quorin::testing::AuthTest {
 protected:
  // Success and failure both become a string, so a single comparison also rules out the other
  // outcome. The prefix keeps an error from being taken for a record.
  std::string status_text() {
    auto s = qa::auth_status(state);
    return s ? qa::serialize_auth_status(*s) : "error: " + s.error();
  }
  qa::DesktopAuthState state;
};

TEST_F(AuthStatus, SignedOutWhenNothingIsStoredOrTheRefreshIsRefused) {
  EXPECT_EQ(status_text(), R"({"authenticated":false,"session":null,"delegations":[]})");
  EXPECT_TRUE(fake.requests().empty());

  store_refresh_token("rt-1");
  // A 401 means the platform has refused the token, so the result is the ordinary signed-out
  // record and not an error.
  fake.on("POST", kRefresh, qf::respond(401, ""));
  EXPECT_EQ(status_text(), R"({"authenticated":false,"session":null,"delegations":[]})");
}

TEST_F(AuthStatus, SignedInWithDelegationsInServerOrder) {
  store_refresh_token("rt-1");
  // The key z stands before a, and p2 before p1 below, so sorting anywhere along the way would
  // change the expected text.
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at", "rt-2", 3600, R"({"z":1,"a":{"y":2,"b":3}})")));
  fake.on("GET", kDelegations, qf::respond(200, R"({"delegations":[{"producerId":"p2"},{"producerId":"p1"}]})"));
  EXPECT_EQ(status_text(),
            R"({"authenticated":true,"session":{"z":1,"a":{"y":2,"b":3}},"delegations":[{"producerId":"p2"},{"producerId":"p1"}]})");
}

TEST_F(AuthStatus, DelegationFailuresOtherThan401GiveAnEmptyList) {
  cache_session(state, "at", 600);
  // In turn: an error status, an object where the list belongs, a top-level array and an empty
  // body. The cached session is still valid in these cases, so the user stays signed in.
  for (auto response : {qf::respond(503, R"({"detail":"down"})"), qf::respond(200, R"({"delegations":{}})"),
                        qf::respond(200, "[]"), qf::respond(200, "")}) {
    fake.on("GET", kDelegations, response);
    EXPECT_EQ(status_text(), R"({"authenticated":true,"session":{"userId":"cached"},"delegations":[]})");
  }
}

TEST_F(AuthStatus, TransportFailureOnRefreshIsAnErrorAndKeepsTheToken) {
  store_refresh_token("rt-1");
  auto settings = fake.settings();
  // The API host is redirected to port 1 on the local machine, where a connection is expected to
  // fail, so the refresh gets no HTTP answer at all.
  settings.connect_to = {"api.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  EXPECT_TRUE(status_text().starts_with("error: ")) << status_text();
  // A failed connection says nothing about whether the token is still valid, so it is kept for a
  // later attempt.
  EXPECT_EQ(stored("refresh-token"), "rt-1");
}

TEST_F(AuthStatus, Delegations401RefreshesOnce) {
  store_refresh_token("rt-1");
  cache_session(state, "at-old", 600);
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at-new", "rt-2", 3600, R"({"fresh":true})")));
  fake.on("GET", kDelegations, [](const qf::RecordedRequest& r) {
    return r.header("authorization") == "Bearer at-new" ? qf::respond(200, R"({"delegations":[1]})")
                                                        : qf::respond(401, "");
  });
  // The record shows the session from the refresh answer, not the cached one it replaced.
  EXPECT_EQ(status_text(), R"({"authenticated":true,"session":{"fresh":true},"delegations":[1]})");

  // 401 twice: expired; the stored refresh token stays.
  fake.on("GET", kDelegations, qf::respond(401, ""));
  // This puts the old token back. The refresh still succeeds and returns at-new and rt-2 again,
  // but the delegations request now refuses that token too.
  cache_session(state, "at-old", 600);
  EXPECT_EQ(status_text(), "error: Die Quorin-Sitzung ist abgelaufen.");
  EXPECT_FALSE(cached(state).has_value());
  EXPECT_EQ(stored("refresh-token"), "rt-2");

  // 401 and then nothing stored: the refresh's text, not the signed-out record.
  store->entries.erase({"app.quorin.desktop", "refresh-token"});
  // The cached session carries the call as far as the delegations request, whose 401 leads to the
  // refresh. Without it, the same empty store would give the signed-out record, as in the first
  // test.
  cache_session(state, "at-old", 600);
  EXPECT_EQ(status_text(), "error: Keine gespeicherte Quorin-Sitzung vorhanden.");
}
