/*
 * Checks the notification read, which opens a workspace session of its own, compares the
 * membership in the answer with the one the caller expects, and then fetches the inbox or a
 * preference with that session's token. The JSON record that names the read is parsed first, and
 * its path is built before anything is sent, so bad input costs no request. The session is used
 * for the one read and leaves the lease state alone. Parsing, path building and the membership
 * check are also tested directly, without the fake server.
 */
#include "workspace_fixture.hpp"

namespace qw = quorin::workspaces;
namespace qf = quorin::fakes;
using quorin::testing::session_path;

namespace {
// Matches the default arguments of run(), so a test that changes nothing passes the membership
// check.
constexpr const char* kAccess = R"({"membershipId":"m1","workspaceId":"ws1","userId":"u1"})";
const std::string kBase = "/api/workspaces/v1/ws1/notifications";

// The text must be valid JSON, because the parse result is dereferenced directly; errors returned
// from here concern the content of the record.
std::expected<qw::WorkspaceNotificationRead, std::string> read_of(const char* text) {
  return qw::read_notification_read(*quorin::json::parse_strict(text));
}
}  // namespace

class NotificationRead : public quorin::testing::WorkspaceTest {
 protected:
  // Takes the same two steps as a real call, record first and request second. A refused record
  // comes back as an error before auth is used.
  std::expected<nlohmann::ordered_json, std::string> run(const char* read, std::optional<std::string> membership = "m1",
                                                         std::string user = "u1", std::string ws = "ws1") {
    auto r = read_of(read);
    if (!r) return std::unexpected(r.error());
    return qw::quorin_workspace_notification_read(auth, ws, user, membership, *r);
  }
};

TEST(NotificationReadRecord, KindsAndTheirKeys) {
  EXPECT_EQ(read_of(R"({"kind":"context"})")->kind, qw::WorkspaceNotificationRead::Kind::Context);
  // A null cursor means the same as no cursor.
  EXPECT_FALSE(read_of(R"({"kind":"inbox","cursor":null})")->cursor.has_value());
  EXPECT_EQ(read_of(R"({"kind":"inbox","cursor":"c"})")->cursor, "c");
  EXPECT_EQ(read_of(R"({"kind":"conversationPreference","conversationId":"c-1"})")->conversation_id, "c-1");
  // Each kind accepts its own keys and no others: a cursor does not fit "context", and a
  // conversation id does not fit "preference". The conversation kind needs its id as a string, so
  // both a missing and a null id are refused. An array is no substitute for the object.
  for (const char* bad : {R"({"kind":"context","cursor":"x"})", R"({"kind":"inbox","other":1})", R"({"kind":"inbox","cursor":5})",
                          R"({"kind":"preference","conversationId":"c1x"})", R"({"kind":"conversationPreference"})",
                          R"({"kind":"conversationPreference","conversationId":null})", R"({"kind":"nope"})", R"({})",
                          R"({"kind":1})", R"(["context"])"}) {
    EXPECT_FALSE(read_of(bad).has_value()) << bad;
  }
}

TEST_F(NotificationRead, ContextMakesOnlyTheSessionRequest) {
  fake.on("POST", session_path("ws1"), qf::respond(200, quorin::testing::session_answer("s", kAccess)));
  // No membership is passed, because this read is how a caller learns it. The id comes from the
  // session's access record, and the value is null as nothing further is fetched.
  auto r = run(R"({"kind":"context"})", std::nullopt, "u1", " ws1 ");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(), R"({"membershipId":"m1","value":null})");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(NotificationRead, PathsAndTheSessionToken) {
  fake.on("POST", session_path("ws1"), qf::respond(200, quorin::testing::session_answer("s-tok", kAccess)));
  // Routes are registered without a query, while the recorded target keeps it; that is why the
  // rows below compare the target.
  fake.on("GET", kBase, qf::respond(200, R"({"items":[]})"));
  fake.on("GET", kBase + "/preference", qf::respond(200, R"({"mode":"all"})"));
  fake.on("GET", kBase + "/conversations/c-1/preference", qf::respond(204, ""));
  struct Case {
    const char* read;
    std::string target;
  };
  // A null cursor adds no parameter, but an empty string does and gives "cursor=". Encoding
  // follows the form style: in "a b/ä:+" the space becomes "+", and the real plus has to become
  // %2B to stay distinct. The conversation id is trimmed before it enters the path.
  const Case cases[] = {
      {R"({"kind":"inbox"})", kBase + "?limit=50"},
      {R"({"kind":"inbox","cursor":null})", kBase + "?limit=50"},
      {R"({"kind":"inbox","cursor":""})", kBase + "?limit=50&cursor="},
      {R"({"kind":"inbox","cursor":"a b/ä:+"})", kBase + "?limit=50&cursor=a+b%2F%C3%A4%3A%2B"},
      {R"({"kind":"preference"})", kBase + "/preference"},
      {R"({"kind":"conversationPreference","conversationId":" c-1 "})", kBase + "/conversations/c-1/preference"},
  };
  for (const auto& c : cases) {
    // Starting from an empty list puts the session request at index 0 and the read at index 1 in
    // every round.
    fake.clear_requests();
    auto r = run(c.read);
    ASSERT_TRUE(r.has_value()) << c.read << ": " << r.error();
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requests()[1].target, c.target);
    EXPECT_EQ(fake.requests()[1].header("authorization"), "Bearer s-tok");
  }
  EXPECT_EQ(run(R"({"kind":"preference"})")->dump(), R"({"membershipId":"m1","value":{"mode":"all"}})");
  EXPECT_TRUE(leases.leases->value.empty()) << "no lease is stored";
}

TEST_F(NotificationRead, BadCursorOrConversationCostsNoRequest) {
  // The two cursors sit on either side of the limit of 8192 characters.
  const std::string long_cursor = R"({"kind":"inbox","cursor":")" + std::string(8193, 'c') + "\"}";
  const std::string ok_cursor = R"({"kind":"inbox","cursor":")" + std::string(8192, 'c') + "\"}";
  // The raw strings hold JSON escapes, so the parser turns them into real control characters.
  // U+0085 lies outside ASCII and is refused like tab and newline.
  for (const char* bad : {R"({"kind":"inbox","cursor":"a\tb"})", R"({"kind":"inbox","cursor":"a\nb"})",
                          R"({"kind":"inbox","cursor":"a\u0085b"})", long_cursor.c_str()}) {
    EXPECT_EQ(run(bad).error(), "Ungültiger Benachrichtigungs-Cursor.");
  }
  // "c1" is one character short of the minimum for an identifier.
  EXPECT_EQ(run(R"({"kind":"conversationPreference","conversationId":"c1"})").error(), "Die Gespräch-ID ist ungültig.");
  EXPECT_EQ(run(R"({"kind":"context"})", std::nullopt, "u1", "w").error(), "Die Workspace-ID ist ungültig.");
  EXPECT_TRUE(fake.requests().empty());
  // The longest allowed cursor is checked on the path builder alone, so no routes are needed.
  auto path = qw::build_notification_read_path("ws1", *read_of(ok_cursor.c_str()));
  EXPECT_TRUE(path.has_value());
}

TEST(NotificationMembership, Table) {
  const auto access = quorin::json::parse_strict(kAccess).value();
  struct Case {
    qw::Json access;
    std::string user;
    std::optional<std::string> membership;
    // With false a missing expected membership is accepted; with true the same input is refused,
    // as the first and third rows show.
    bool follows;
    std::string error;
  };
  // Two errors are kept apart. Access that is null, or has a missing or empty membershipId, gives
  // the "fehlt" text. An id that is there but does not fit the expected membership, user or
  // workspace gives the "geändert" text. User ids are compared by case, so "U1" is not "u1".
  const Case cases[] = {
      {access, "u1", std::nullopt, false, ""},
      {access, "u1", "m1", true, ""},
      {access, "u1", std::nullopt, true, "Die Workspace-Mitgliedschaft wurde geändert."},
      {access, "U1", "m1", true, "Die Workspace-Mitgliedschaft wurde geändert."},
      {access, "", "m1", true, "Die Workspace-Mitgliedschaft wurde geändert."},
      {access, "u1", "m2", true, "Die Workspace-Mitgliedschaft wurde geändert."},
      {qw::Json{{"membershipId", "m1"}, {"workspaceId", "ws2"}, {"userId", "u1"}}, "u1", "m1", true,
       "Die Workspace-Mitgliedschaft wurde geändert."},
      {qw::Json{{"membershipId", ""}, {"workspaceId", "ws1"}, {"userId", "u1"}}, "u1", "m1", true,
       "Die Workspace-Mitgliedschaft fehlt."},
      {qw::Json{{"workspaceId", "ws1"}, {"userId", "u1"}}, "u1", "m1", true, "Die Workspace-Mitgliedschaft fehlt."},
      {qw::Json(nullptr), "u1", "m1", true, "Die Workspace-Mitgliedschaft fehlt."},
  };
  for (const auto& c : cases) {
    auto r = qw::check_workspace_membership(c.access, "ws1", c.user, c.membership, c.follows);
    if (c.error.empty()) {
      // The answer is the id from the access record, also in the row where the caller gave none.
      EXPECT_EQ(r.value(), "m1");
    } else {
      EXPECT_EQ(r.error(), c.error) << c.access.dump() << " " << c.user;
    }
  }
}

TEST_F(NotificationRead, A401ToTheReadChangesNoLeaseAndAnyWorkspaceCanBeRead) {
  serve_sessions("ws1", kAccess);
  ASSERT_TRUE(select("ws1").has_value());
  { std::lock_guard lock(leases.revoked->mutex); leases.revoked->value.insert("ws2"); }
  // ws2 is neither selected nor free of a revoked mark, yet the read works, because it asks for a
  // session itself instead of looking for a lease.
  fake.on("POST", session_path("ws2"),
          qf::respond(200, quorin::testing::session_answer("s2", R"({"membershipId":"m2","workspaceId":"ws2","userId":"u1"})")));
  fake.on("GET", "/api/workspaces/v1/ws2/notifications/preference", qf::respond(401, ""));
  // For a leased call a 401 would revoke; here it only becomes the error text, and the lease and
  // active workspace of ws1 remain.
  EXPECT_EQ(run(R"({"kind":"preference"})", "m2", "u1", "ws2").error(), "Die Quorin-Sitzung ist abgelaufen.");
  EXPECT_EQ(stored_lease("ws1"), "lease-1");
  EXPECT_EQ(active(), "ws1");
  fake.on("GET", "/api/workspaces/v1/ws2/notifications/preference", qf::respond(500, ""));
  EXPECT_EQ(run(R"({"kind":"preference"})", "m2", "u1", "ws2").error(),
            "[workspace-http-status:500] Workspace API antwortete mit Status 500.");
}
