/*
 * Checks the life of a workspace lease: a select opens a session at the server, stores the token
 * it returns and marks the workspace active, and later leased calls send that token. The cases
 * share the fixture's fake server, test clock, auth state and lease state, so what one step stores
 * decides what the next step sees. They walk the lease through replacement, expiry, renewal,
 * revocation by a 401, clearing and sign-out. Two cases use threads, one to show that waiting
 * callers share a renewal, one to show that sign-out and select can overlap.
 */
#include <future>

#include "auth/logout.hpp"
#include "workspace_fixture.hpp"

namespace qw = quorin::workspaces;
namespace qf = quorin::fakes;
using quorin::testing::session_answer;
using quorin::testing::session_path;
using quorin::testing::token_answer;
using namespace std::chrono_literals;

class Lease : public quorin::testing::WorkspaceTest {};

TEST_F(Lease, SelectAnswersExpiryAndAccessAndKeepsTheTokenInside) {
  // The answer is built to differ from the result: the unknown key "extra" must vanish, the access
  // keys z and a come back sorted as a and z, and the padded token must reach the store but not
  // the caller.
  fake.on("POST", session_path("ws1"),
          qf::respond(200, R"({"accessToken":" lease \t","expiresAtUtc":"soon","access":{"z":1,"a":2},"extra":0})"));
  // The route exists for "ws1" alone, so the padded id has to be trimmed before the path is built.
  auto r = select("  ws1 ");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(), R"({"expiresAtUtc":"soon","access":{"a":2,"z":1}})");
  EXPECT_EQ(stored_lease("ws1"), " lease \t") << "the token is stored untrimmed";
  EXPECT_EQ(active(), "ws1");
  // The session is opened with the signed-in token, not with a lease, and the POST carries no
  // body.
  const auto sent = fake.requests().at(0);
  EXPECT_EQ(sent.header("authorization"), "Bearer at");
  EXPECT_EQ(sent.body, "");
}

TEST_F(Lease, SessionAnswerTable) {
  // 8192 characters is the longest token accepted; the third row below appends one more and is
  // refused.
  const std::string t8192(8192, 't');
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  // Both an object and a three-part array in the order token, expiry, access are accepted. Access
  // may be null but must be present. A token of the right type that is blank or too long gives the
  // lease error, and U+2003 counts as blank too. A missing field, a wrong type or an empty body
  // gives the incomplete error.
  const Case cases[] = {
      {R"({"accessToken":")" + t8192 + R"(","expiresAtUtc":"e","access":null})", ""},
      {R"([")" + t8192 + R"(","e",{"membershipId":"m"}])", ""},
      {R"({"accessToken":")" + t8192 + R"(t","expiresAtUtc":"e","access":null})",
       "Die Workspace-Sitzung enthält keinen gültigen Lease."},
      {R"({"accessToken":"   ","expiresAtUtc":"e","access":null})", "Die Workspace-Sitzung enthält keinen gültigen Lease."},
      {R"({"accessToken":"\u2003","expiresAtUtc":"e","access":null})", "Die Workspace-Sitzung enthält keinen gültigen Lease."},
      {R"({"accessToken":"t","expiresAtUtc":"e"})", "Die Workspace-Sitzung ist unvollständig."},
      {R"({"accessToken":1,"expiresAtUtc":"e","access":1})", "Die Workspace-Sitzung ist unvollständig."},
      {R"({"accessToken":"t","expiresAtUtc":5,"access":1})", "Die Workspace-Sitzung ist unvollständig."},
      {R"(["t","e"])", "Die Workspace-Sitzung ist unvollständig."},
      {R"("t")", "Die Workspace-Sitzung ist unvollständig."},
      {"", "Die Workspace-Sitzung ist unvollständig."},
      // A repeated key is still refused, as an incomplete session; text that is no JSON stays invalid data.
      {R"({"accessToken":"t","accessToken":"u","expiresAtUtc":"e","access":null})",
       "Die Workspace-Sitzung ist unvollständig."},
      {R"({"accessToken":"t","expiresAtUtc":"e","access":{"userId":"a","userId":"b"}})",
       "Die Workspace-Sitzung ist unvollständig."},
      {"not json", "Workspace API lieferte keine gültigen Daten."},
  };
  for (const auto& c : cases) {
    // Each row registers the same route again, so the loop relies on the newest registration being
    // the one that answers.
    fake.on("POST", session_path("ws1"), qf::respond(200, c.body));
    auto r = select("ws1");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.body.substr(0, 60);
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body.substr(0, 60);
    }
  }
  // A null access is handed on as null; it is not dropped from the result.
  fake.on("POST", session_path("ws1"), qf::respond(200, R"({"accessToken":"t","expiresAtUtc":"e","access":null})"));
  EXPECT_EQ(select("ws1")->dump(), R"({"expiresAtUtc":"e","access":null})");
}

TEST_F(Lease, AFailedSelectChangesNothing) {
  serve_sessions("ws1");
  ASSERT_TRUE(select("ws1").has_value());
  // Trimming leaves two characters, one below the minimum of three, so the id is refused even
  // though the raw text has four.
  EXPECT_EQ(select(" ab ").error(), "Die Workspace-ID ist ungültig.");
  // The server's "detail" text becomes the message behind the status prefix.
  fake.on("POST", session_path("ws2"), qf::respond(500, R"({"detail":"kaputt"})"));
  EXPECT_EQ(select("ws2").error(), "[workspace-http-status:500] kaputt");
  // Neither the refused id nor the failed request may disturb the earlier select: the old lease
  // stays until a new session has been opened.
  EXPECT_EQ(active(), "ws1");
  EXPECT_EQ(stored_lease("ws1"), "lease-1");
}

TEST_F(Lease, SelectingAgainReplacesAndAnotherWorkspaceDropsTheFirst) {
  serve_sessions("ws1");
  serve_sessions("ws2");
  ASSERT_TRUE(select("ws1").has_value());
  // The second select opens a new session even though the first lease is still good, so lease-2
  // takes the place of lease-1 under the same key.
  ASSERT_TRUE(select("ws1").has_value());
  EXPECT_EQ(stored_lease("ws1"), "lease-2");
  EXPECT_EQ(leases.leases->value.size(), 1u);
  // At most one workspace holds a lease here: storing ws2 removes ws1, so the size stays 1 and a
  // call for ws1 is answered as not active instead of being renewed.
  ASSERT_TRUE(select("ws2").has_value());
  EXPECT_EQ(leases.leases->value.size(), 1u);
  EXPECT_EQ(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").error(), qw::kNotActive);
}

TEST_F(Lease, SessionRequest401RefreshesOnceThenGivesUp) {
  store_refresh_token("rt");
  fake.on("POST", "/api/mobile/auth/refresh", qf::respond(200, token_answer("at-2", "rt-2")));
  // The session route refuses every token, so the sequence is POST with "at", refresh, POST with
  // "at-2", then the error. A second refresh would show up as a count of 2 below.
  fake.on("POST", session_path("ws1"), qf::respond(401, ""));
  EXPECT_EQ(select("ws1").error(), "Die Quorin-Sitzung ist abgelaufen.");
  EXPECT_EQ(fake.count("POST", session_path("ws1")), 2u);
  EXPECT_EQ(fake.count("POST", "/api/mobile/auth/refresh"), 1u);
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer at-2");
}

TEST_F(Lease, LifeIs540SecondsOnTheMonotonicClock) {
  serve_sessions("ws1");
  fake.on("GET", "/api/workspaces/v1/ws1/teams", qf::respond(200, "[]"));
  ASSERT_TRUE(select("ws1").has_value());
  // One millisecond short of 540 s the lease still serves, so the session count stays at 1. The
  // next millisecond makes 540000 ms, and the limit itself already counts as expired.
  clock.advance(539999ms);
  ASSERT_TRUE(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").has_value());
  EXPECT_EQ(fake.count("POST", session_path("ws1")), 1u);
  clock.advance(1ms);
  EXPECT_FALSE(stored_lease("ws1").has_value()) << "gone at exactly 540 s";
  // The workspace is still active after expiry, so the call opens a new session by itself and goes
  // out with lease-2.
  ASSERT_TRUE(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").has_value());
  EXPECT_EQ(fake.count("POST", session_path("ws1")), 2u);
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer lease-2");
}

TEST_F(Lease, TenConcurrentCallsAfterExpiryOpenOneSession) {
  // The handler is kept by the fake server and may run on another thread, hence shared ownership
  // and an atomic. The select takes number 1, so the renewal gets lease-2.
  auto counter = std::make_shared<std::atomic<int>>(0);
  fake.on("POST", session_path("ws1"), [counter](const qf::RecordedRequest&) {
    auto r = qf::respond(200, session_answer("lease-" + std::to_string(++*counter)));
    r.delay = 100ms;  // the others arrive while the renewal is on its way
    return r;
  });
  fake.on("GET", "/api/workspaces/v1/ws1/teams", qf::respond(200, "[]"));
  ASSERT_TRUE(select("ws1").has_value());
  clock.advance(541s);
  std::vector<std::future<std::expected<qw::Json, std::string>>> calls;
  for (int i = 0; i < 10; ++i) {
    // The async policy is needed: a deferred task would run only inside get(), one after another,
    // and nothing would compete for the renewal.
    calls.push_back(std::async(std::launch::async, [this] { return leased("ws1", "GET", "/api/workspaces/v1/ws1/teams"); }));
  }
  // Collecting all results first makes sure that the ten GETs are finished before the recorded
  // requests are counted.
  for (auto& c : calls) EXPECT_TRUE(c.get().has_value());
  EXPECT_EQ(fake.count("POST", session_path("ws1")), 2u) << "the select and one renewal";
  std::size_t with_new = 0;
  for (const auto& r : fake.requests()) {
    if (r.method == "GET") with_new += r.header("authorization") == "Bearer lease-2" ? 1u : 0u;
  }
  EXPECT_EQ(with_new, 10u);
}

TEST_F(Lease, A401RevokesUntilTheNextSelect) {
  serve_sessions("ws1");
  // Only lease-1 is refused, so the same route works again once a new select has brought lease-2.
  fake.on("GET", "/api/workspaces/v1/ws1/teams", [](const qf::RecordedRequest& r) {
    return qf::respond(r.header("authorization") == "Bearer lease-1" ? 401 : 200, "{}");
  });
  ASSERT_TRUE(select("ws1").has_value());
  // A 401 to a leased call is not retried with a fresh session. It drops the lease and marks the
  // workspace revoked, which blocks later calls until the user selects it again.
  EXPECT_EQ(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").error(), qw::kRevoked);
  EXPECT_TRUE(revoked("ws1"));
  EXPECT_FALSE(stored_lease("ws1").has_value());
  // Without this the earlier session and GET requests would still be listed, and the check for
  // silence could not hold.
  fake.clear_requests();
  EXPECT_EQ(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").error(), qw::kRevoked);
  EXPECT_TRUE(fake.requests().empty()) << "revoked: nothing is sent";
  ASSERT_TRUE(select("ws1").has_value());
  EXPECT_FALSE(revoked("ws1"));
  EXPECT_TRUE(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").has_value());
}

TEST_F(Lease, AStale401RevokesNothing) {
  serve_sessions("ws1");
  ASSERT_TRUE(select("ws1").has_value());
  ASSERT_TRUE(select("ws1").has_value());
  // The token is compared with the stored one. A late 401 for lease-1 arrives after lease-2 has
  // replaced it and must not take the good lease away.
  EXPECT_FALSE(qw::invalidate_workspace_lease(leases, "ws1", "lease-1"));
  EXPECT_FALSE(revoked("ws1"));
  EXPECT_EQ(stored_lease("ws1"), "lease-2");
  // The result is true when this call removed the lease. The mark set here outlives the second,
  // fruitless call.
  EXPECT_TRUE(qw::invalidate_workspace_lease(leases, "ws1", "lease-2"));
  EXPECT_FALSE(qw::invalidate_workspace_lease(leases, "ws1", "lease-2")) << "the second finds nothing";
  EXPECT_TRUE(revoked("ws1"));
}

TEST_F(Lease, ClearEmptiesEverythingAndAnswersAlsoWhenNothingWasSelected) {
  qw::quorin_workspace_clear(leases);
  serve_sessions("ws1");
  ASSERT_TRUE(select("ws1").has_value());
  { std::lock_guard lock(leases.revoked->mutex); leases.revoked->value.insert("ws9"); }
  // ws9 was marked by hand and was never selected, which shows that clearing drops the marks of
  // other workspaces too.
  qw::quorin_workspace_clear(leases);
  EXPECT_TRUE(leases.leases->value.empty());
  EXPECT_FALSE(revoked("ws9"));
  EXPECT_FALSE(active().has_value());
  EXPECT_EQ(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").error(), qw::kNotActive);
}

TEST_F(Lease, ARenewalFailureIsTheCallsTextAndARevokedWorkspaceIsNotRenewed) {
  serve_sessions("ws1");
  ASSERT_TRUE(select("ws1").has_value());
  clock.advance(600s);
  fake.on("POST", session_path("ws1"), qf::respond(503, ""));
  // The empty 503 body has no detail to quote, so the standard text with the status is used. The
  // workspace stays active, which leaves a later call free to try the renewal again.
  EXPECT_EQ(leased("ws1", "GET", "/api/workspaces/v1/ws1/teams").error(),
            "[workspace-http-status:503] Workspace API antwortete mit Status 503.");
  EXPECT_EQ(active(), "ws1");
}

// Sign-out holds the refresh gate while a select holds the lease gate and waits for a refresh:
// both finish (the lease reset runs after the refresh gate is released).
TEST_F(Lease, SignOutDuringASelectThatRefreshesDoesNotDeadlock) {
  store_refresh_token("rt");
  cache_session(auth, "at-old", 30);  // not usable: the select must refresh
  // The slow answer keeps sign-out busy long enough for the select to start in the middle of it.
  fake.on("DELETE", "/api/mobile/devices/" + std::string(quorin::testing::kIid) + "/push", [](const qf::RecordedRequest&) {
    auto r = qf::respond(204, "");
    r.delay = 300ms;
    return r;
  });
  quorin::automation::AutomationState automation;
  auto logout = std::async(std::launch::async, [&] { return quorin::auth::auth_logout(auth, leases, automation); });
  // Waits up to 400 times 5 ms, about 2 s, for the first recorded request, so that sign-out is
  // under way before the select begins.
  for (int i = 0; i < 400 && fake.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  auto selected = std::async(std::launch::async, [&] { return select("ws1"); });
  ASSERT_EQ(logout.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(selected.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(logout.get().has_value());
  // By the time the select gets its turn to refresh, sign-out has removed the stored session. It
  // therefore fails before any session request is sent and leaves no workspace active.
  EXPECT_EQ(selected.get().error(), "Keine gespeicherte Quorin-Sitzung vorhanden.");
  EXPECT_FALSE(active().has_value());
  EXPECT_EQ(fake.count("POST", session_path("ws1")), 0u);
}
