/*
 * Checks the two ways to send a workspace request: one within a selected workspace, using its
 * lease, and one for identity endpoints, using the signed-in token. The leased way needs a select
 * first and reports the first failing check before it sends anything. The identity way has its own
 * allow list and answers a 401 with one refresh and one resend. The last case shows that a
 * server's rate limit met on one way also stops the other.
 */
#include "workspace_fixture.hpp"

namespace qw = quorin::workspaces;
namespace qf = quorin::fakes;
using quorin::testing::session_path;
using quorin::testing::token_answer;
using namespace std::chrono_literals;

namespace {
// Leaving out the body gives an empty optional, which is sent as no body at all rather than as
// JSON null.
quorin::support::RequestRecord record(std::string method, std::string path, std::optional<nlohmann::ordered_json> body = {}) {
  return {std::move(method), std::move(path), std::move(body)};
}
}  // namespace

class Requests : public quorin::testing::WorkspaceTest {};

TEST_F(Requests, LeasedRequestUsesTheTrimmedIdAndSendsPathAndBodyAsGiven) {
  serve_sessions("abc");
  fake.on("PATCH", "/api/workspaces/v1/abc/teams/t1", qf::respond(200, R"({"ok":true})"));
  ASSERT_TRUE(select("abc").has_value());
  // Id and method are trimmed, but the path is passed on byte for byte: %41 must not turn into
  // "A", and the query stays attached.
  auto r = qw::quorin_workspace_request(auth, leases, " abc ",
                                        record(" PATCH ", "/api/workspaces/v1/abc/teams/t1?x=%41", nlohmann::ordered_json{{"n", 1}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (qw::Json{{"ok", true}}));
  const auto sent = fake.requests().back();
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.target, "/api/workspaces/v1/abc/teams/t1?x=%41");
  EXPECT_EQ(sent.header("authorization"), "Bearer lease-1");
  EXPECT_EQ(sent.body, R"({"n":1})");
  fake.on("DELETE", "/api/workspaces/v1/abc/teams/t1", qf::respond(204, ""));
  // A 204 has no content to parse and is answered as JSON null, not as an error.
  EXPECT_TRUE(qw::quorin_workspace_request(auth, leases, "abc", record("DELETE", "/api/workspaces/v1/abc/teams/t1"))->is_null());
  EXPECT_EQ(fake.requests().back().body, "");
}

TEST_F(Requests, TheFirstFailingCheckDecidesAndNothingIsTouched) {
  struct Case {
    std::string id, method, path, error;
  };
  // The order is id, endpoint, method, lease. The first row is wrong in all of them and reports
  // the id; the second also has a bad method but reports the endpoint. "get" is well formed yet
  // not allowed, while "G T" is malformed and has its own text. The last row is valid and fails
  // only because nothing was selected.
  const Case cases[] = {
      {"ab", "HEAD", "/elsewhere", "Die Workspace-ID ist ungültig."},
      {"abc", "HEAD", "/api/workspaces/v1/xyz", "Der Workspace-Endpunkt stimmt nicht mit der aktiven Sitzung überein."},
      {"abc", "get", "/api/workspaces/v1/abc/teams", "Die Workspace-API-Methode ist nicht erlaubt."},
      {"abc", "G T", "/api/workspaces/v1/abc/teams", "Ungültige Workspace-API-Methode."},
      {"abc", "GET", "/api/workspaces/v1/abc/teams", std::string(qw::kNotActive)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qw::quorin_workspace_request(auth, leases, c.id, record(c.method, c.path)).error(), c.error) << c.path;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Requests, IdentityRequestUsesTheDesktopTokenAndNoLease) {
  fake.on("GET", "/api/workspaces/v1", qf::respond(200, R"({"items":[]})"));
  // The call takes no lease state, so it works before any workspace has been selected.
  auto r = qw::quorin_workspace_identity_request(auth, record("GET", "/api/workspaces/v1?limit=100"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer at");
  EXPECT_EQ(fake.requests().back().target, "/api/workspaces/v1?limit=100");
  EXPECT_TRUE(leases.leases->value.empty());
}

TEST_F(Requests, IdentityChecksAllowListThenMethod) {
  // The allow list ignores case but does not trim. So "get" passes it and fails at the exact
  // method check, while " GET" already fails at the list. PUT has no entry there.
  EXPECT_EQ(qw::quorin_workspace_identity_request(auth, record("get", "/api/workspaces/v1?limit=1")).error(),
            "Die Workspace-API-Methode ist nicht erlaubt.");
  EXPECT_EQ(qw::quorin_workspace_identity_request(auth, record(" GET", "/api/workspaces/v1?limit=1")).error(),
            "Der Workspace-Identitätsendpunkt ist nicht erlaubt.");
  EXPECT_EQ(qw::quorin_workspace_identity_request(auth, record("PUT", "/api/workspaces/v1")).error(),
            "Der Workspace-Identitätsendpunkt ist nicht erlaubt.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Requests, Identity401RefreshesAndResendsOnce) {
  store_refresh_token("rt");
  fake.on("POST", "/api/mobile/auth/refresh", qf::respond(200, token_answer("at-2", "rt-2")));
  // The first token is refused and the refreshed one accepted, so the two counted POSTs are the
  // original and its resend.
  fake.on("POST", "/api/workspaces/v1", [](const qf::RecordedRequest& r) {
    return qf::respond(r.header("authorization") == "Bearer at-2" ? 201 : 401, R"({"workspaceId":"w1"})");
  });
  auto r = qw::quorin_workspace_identity_request(auth, record("POST", "/api/workspaces/v1", nlohmann::ordered_json{{"name", "W"}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fake.count("POST", "/api/workspaces/v1"), 2u);

  // Now every token is refused. The new refresh answer lets the refresh succeed, so the error
  // comes from the second 401 and not from a failed refresh.
  fake.on("POST", "/api/workspaces/v1", qf::respond(401, ""));
  fake.on("POST", "/api/mobile/auth/refresh", qf::respond(200, token_answer("at-3", "rt-3")));
  // Resets the count, so that the 2 below covers this call alone.
  fake.clear_requests();
  EXPECT_EQ(qw::quorin_workspace_identity_request(auth, record("POST", "/api/workspaces/v1")).error(),
            "Die Quorin-Sitzung ist abgelaufen.");
  EXPECT_EQ(fake.count("POST", "/api/workspaces/v1"), 2u);
}

TEST_F(Requests, APauseFromOneCallerHoldsBackTheOthers) {
  serve_sessions("abc");
  ASSERT_TRUE(select("abc").has_value());
  auto limited = qf::respond(429, "");
  // The wait of 30 seconds named by the server must show up in the error text of both calls.
  limited.headers.emplace_back("Retry-After", "30");
  fake.on("GET", "/api/workspaces/v1", limited);
  EXPECT_NE(qw::quorin_workspace_identity_request(auth, record("GET", "/api/workspaces/v1?")).error().find("30 Sekunden"),
            std::string::npos);
  // Removes the limited request from the list, so the final check speaks only about the leased
  // call, which must be held back locally.
  fake.clear_requests();
  EXPECT_NE(qw::quorin_workspace_request(auth, leases, "abc", record("GET", "/api/workspaces/v1/abc")).error().find("30 Sekunden"),
            std::string::npos);
  EXPECT_TRUE(fake.requests().empty());
}
