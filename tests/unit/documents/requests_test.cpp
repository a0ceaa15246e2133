// The documents sender (paths, headers, answer mapping) and the documents_request command.
#include "documents_fixture.hpp"

namespace qd = quorin::documents;
namespace qf = quorin::fakes;
using quorin::testing::documents_token_answer;
using Json = qd::Json;

namespace {
constexpr const char* kDocs = "/api/quorin-documents-connector/documents";
constexpr const char* kRefresh = "/api/quorin-documents-connector/auth/refresh";

// Leaving out the body gives an absent one, which differs in type from a JSON null; the header
// test passes a null explicitly to show that both send nothing.
qd::DocumentsRequest request(std::string method, std::string path, std::optional<Json> body = std::nullopt) {
  return qd::DocumentsRequest{std::move(method), std::move(path), std::move(body)};
}
}  // namespace

class DocumentsRequests : public quorin::testing::DocumentsTest {};

// Runs each path through both checks. The sender also accepts routes below auth/, such as
// auth/refresh, while the command is limited to documents. Dots, backslashes, fragments, embedded
// URLs and escaped separators are refused in the query as well as in the path.
TEST(DocumentsPaths, ConnectorPathAndRouteTables) {
  struct Case {
    const char* path;
    bool sender;      // check_documents_connector_path
    // The prefix is tested before the forbidden characters: "auth/device/../../documents" gets the
    // route text, while "documents/../auth/refresh" has the right prefix and gets the path text.
    // The prefix must end there or go on with a slash, so "documentsX" and "documents?limit=2"
    // both fail.
    const char* route;  // check_documents_route: "" passes
  } cases[] = {
      {"/api/quorin-documents-connector/documents", true, ""},
      {"/api/quorin-documents-connector/documents/", true, ""},
      {"/api/quorin-documents-connector/documents/libraries/l1/items?folder=f&limit=20", true, ""},
      {"/api/quorin-documents-connector/documents?limit=2", false, "Nur Documents-Dateirouten sind erlaubt."},
      {"/api/quorin-documents-connector/documentsX", false, "Nur Documents-Dateirouten sind erlaubt."},
      {"/api/quorin-documents-connector/auth/refresh", true, "Nur Documents-Dateirouten sind erlaubt."},
      {"/api/quorin-documents-connector/auth", false, "Nur Documents-Dateirouten sind erlaubt."},
      {"/api/quorin-documents-connector/auth?x", false, "Nur Documents-Dateirouten sind erlaubt."},
      {"/API/quorin-documents-connector/documents", false, "Nur Documents-Dateirouten sind erlaubt."},
      {"/api/mobile/profile", false, "Nur Documents-Dateirouten sind erlaubt."},
      {"", false, "Nur Documents-Dateirouten sind erlaubt."},
      {"/api/quorin-documents-connector/documents/../auth/refresh", false, "Der Documents-Connector-Pfad ist nicht erlaubt."},
      {"/api/quorin-documents-connector/documents/x?q=..", false, "Der Documents-Connector-Pfad ist nicht erlaubt."},
      {"/api/quorin-documents-connector/documents/x#frag", false, "Der Documents-Connector-Pfad ist nicht erlaubt."},
      {"/api/quorin-documents-connector/documents/x\\y", false, "Der Documents-Connector-Pfad ist nicht erlaubt."},
      {"/api/quorin-documents-connector/documents/x?u=https://evil", false, "Der Documents-Connector-Pfad ist nicht erlaubt."},
      {"/api/quorin-documents-connector/documents/a%2Fb", false, "Der Documents-Connector-Pfad ist nicht erlaubt."},
      {"/api/quorin-documents-connector/documents/a%5cb", false, "Der Documents-Connector-Pfad ist nicht erlaubt."},
      {"/api/quorin-documents-connector/auth/device/../../documents", false, "Nur Documents-Dateirouten sind erlaubt."},
  };
  for (const auto& c : cases) {
    auto sender = qd::check_documents_connector_path(c.path);
    EXPECT_EQ(sender.has_value(), c.sender) << c.path;
    // The sender has one text for all its refusals, so the table holds a bool for it and a text
    // for the route check.
    if (!sender) {
      EXPECT_EQ(sender.error(), "Der Documents-Connector-Pfad ist nicht erlaubt.") << c.path;
    }
    auto route = qd::check_documents_route(c.path);
    // A pass is turned into an empty string so that both outcomes compare against the same column.
    EXPECT_EQ(route ? std::string() : route.error(), c.route) << c.path;
  }
}

// An escaped dot in any letter case is refused: a server that normalises dot segments would turn
// "documents/%2e%2e/auth/revoke" into an auth route, reached with the connector's token.
TEST_F(DocumentsRequests, EncodedDotsAreRefusedAndNothingIsSent) {
  // A warm session means a valid token is at hand, so the empty request list at the end is due to
  // the path check and not to a missing link.
  cache_session("at-warm", 300);
  // Covers pairs, mixed plain and escaped dots, both letter cases, a single escaped dot and one
  // inside a word: "x%2ey" is refused although it forms no dot segment.
  for (const char* dots : {"%2e%2e", ".%2e", "%2E.", "%2e%2E%2f", "%2E", "x%2ey"}) {
    const std::string path = std::string(kDocs) + "/" + dots + "/auth/revoke";
    EXPECT_EQ(qd::check_documents_connector_path(path), std::unexpected(std::string("Der Documents-Connector-Pfad ist nicht erlaubt.")))
        << path;
    auto through_command = qd::documents_request(request("POST", path), state);
    ASSERT_FALSE(through_command) << path;
    EXPECT_EQ(through_command.error(), "Der Documents-Connector-Pfad ist nicht erlaubt.") << path;
    // Calls the sender directly with a token, because it has to refuse the path by itself and not
    // rely on the command's check.
    auto through_sender = qd::send_documents_request({"POST", path, std::string("at-warm"), std::nullopt});
    ASSERT_FALSE(through_sender) << path;
    EXPECT_EQ(through_sender.error().message, "Der Documents-Connector-Pfad ist nicht erlaubt.") << path;
    // No answer was received, so the failure carries 500 as its status.
    EXPECT_EQ(through_sender.error().status, 500) << path;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DocumentsRequests, SendsTheConnectorsHeadersAndBody) {
  cache_session("at-warm", 300);
  fake.on("POST", std::string(kDocs) + "/uploads/prepare", qf::respond(200, R"({"intentId":"i1","b":1,"a":2})"));
  // Registered without a query, yet it answers the call with "?limit=5" below: the fake matches on
  // the path, and the full target is checked separately.
  fake.on("GET", std::string(kDocs) + "/libraries", qf::respond(200, R"([{"key":"team"}])"));

  // The blanks around the method are trimmed, so " POST\t" is sent as "POST".
  auto created = qd::documents_request(request(" POST\t", std::string(kDocs) + "/uploads/prepare", Json{{"title", "x"}}), state);
  ASSERT_TRUE(created.has_value()) << created.error();
  // Compared as text because order matters here: "b" has to stay before "a", which a sorting JSON
  // type would swap.
  EXPECT_EQ(quorin::json::dump(*created), R"({"intentId":"i1","b":1,"a":2})") << "the service's answer unchanged";
  auto listed = qd::documents_request(request("GET", std::string(kDocs) + "/libraries?limit=5", Json(nullptr)), state);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, Json::parse(R"([{"key":"team"}])"));

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].host, "documents.quorin.test");
  EXPECT_EQ(sent[0].header("user-agent"), "QuorinDesktopDocumentsConnector/0.1.104");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at-warm");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"title":"x"})");
  EXPECT_EQ(sent[1].target, std::string(kDocs) + "/libraries?limit=5");
  EXPECT_EQ(sent[1].header_count("content-type"), 0u) << "a null body is no body";
  EXPECT_EQ(sent[1].body, "");
}

// The order of the checks shows in the texts. PUT on the refresh path gets the route error, so the
// path is judged before the list of allowed methods. Empty, blank or split methods such as "GE T"
// are malformed, while "get" is well formed but refused because case counts.
TEST_F(DocumentsRequests, RefusedBeforeAnyStateOrRequest) {
  struct Case {
    const char* method;
    std::string path;
    const char* error;
  } cases[] = {
      {"PUT", std::string(kDocs) + "/x", "Nur lesende und anlegende Documents-Aufrufe sind erlaubt."},
      {"DELETE", std::string(kDocs) + "/x", "Nur lesende und anlegende Documents-Aufrufe sind erlaubt."},
      {"get", std::string(kDocs) + "/x", "Nur lesende und anlegende Documents-Aufrufe sind erlaubt."},
      {"", std::string(kDocs) + "/x", "Ungültige Documents-API-Methode."},
      {"  ", std::string(kDocs) + "/x", "Ungültige Documents-API-Methode."},
      {"GE T", std::string(kDocs) + "/x", "Ungültige Documents-API-Methode."},
      {"GET", kRefresh, "Nur Documents-Dateirouten sind erlaubt."},
      {"PUT", kRefresh, "Nur Documents-Dateirouten sind erlaubt."},
      {"GET", std::string(kDocs) + "/a/../b", "Der Documents-Connector-Pfad ist nicht erlaubt."},
  };
  for (const auto& c : cases) {
    auto r = qd::documents_request(request(c.method, c.path), state);
    ASSERT_FALSE(r.has_value()) << c.method << " " << c.path;
    EXPECT_EQ(r.error(), c.error) << c.method << " " << c.path;
  }
  EXPECT_TRUE(fake.requests().empty());
  // The error alone would not show this: a refused call must not touch the credential store
  // either, so the path and method checks have to come before the token is fetched.
  EXPECT_EQ(store->gets, 0) << "no credential read";
}

// Pins how status and body become a result. An empty or blank 2xx body gives an empty object. On
// failure a textual "detail" is the message, even when it is empty, and otherwise the general text
// is used.
TEST_F(DocumentsRequests, AnswerMapping) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    bool ok;
    std::string text;  // the answer's JSON text, or the failure
    // Taken from errorCode, then title, then the general code, skipping values that are not text:
    // errorCode 7 with title "T" gives "T". A body with a repeated member counts as unreadable, so
    // its "detail" is not used.
    std::string code;
  } cases[] = {
      {204, "", "", true, "{}", ""},
      {200, " \n ", "application/json", true, "{}", ""},
      {201, R"({"id":"d1"})", "application/json", true, R"({"id":"d1"})", ""},
      {409, R"({"errorCode":"quorin_documents_conflict","title":"Conflict","detail":"Schon vorhanden."})",
       "application/json", false, "Schon vorhanden.", "quorin_documents_conflict"},
      {409, R"({"title":"Conflict"})", "application/json", false, "Dorvi Documents konnte die Anfrage nicht verarbeiten.",
       "Conflict"},
      {409, R"({"message":"Intern"})", "application/json", false, "Dorvi Documents konnte die Anfrage nicht verarbeiten.",
       "quorin_documents_request_failed"},
      {409, R"({"detail":""})", "application/json", false, "", "quorin_documents_request_failed"},
      {422, R"({"errorCode":7,"title":"T","detail":3})", "application/json", false,
       "Dorvi Documents konnte die Anfrage nicht verarbeiten.", "T"},
      {500, "<html>Bad gateway</html>", "text/html", false, "Dorvi Documents konnte die Anfrage nicht verarbeiten.",
       "quorin_documents_request_failed"},
      {400, R"({"detail":"a","detail":"b"})", "application/json", false,
       "Dorvi Documents konnte die Anfrage nicht verarbeiten.", "quorin_documents_request_failed"},
  };
  const std::string path = std::string(kDocs) + "/mapped";
  for (const auto& c : cases) {
    // Registering the same path again replaces the answer of the case before.
    fake.on("GET", path, qf::respond(c.status, c.body, c.content_type));
    // Uses the sender and not the command, because the command hands back just a message while
    // code and status are needed here.
    auto r = qd::send_documents_request(qd::DocumentsCall{"GET", path, "at", std::nullopt});
    // Has to stop the test on a mismatch: the branches below read the value or the error according
    // to `c.ok`.
    ASSERT_EQ(r.has_value(), c.ok) << c.status << " " << c.body;
    if (c.ok) {
      EXPECT_EQ(quorin::json::dump(*r), c.text);
    } else {
      EXPECT_EQ(r.error().message, c.text) << c.body;
      EXPECT_EQ(r.error().code, c.code) << c.body;
      EXPECT_EQ(r.error().status, c.status) << c.body;
    }
  }

  // A 2xx body that is not JSON fails with the reader's own text, which never quotes the body.
  fake.on("GET", path, qf::respond(200, "secret-word", "text/plain"));
  auto r = qd::send_documents_request(qd::DocumentsCall{"GET", path, "at", std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(r.error().message.find("secret-word"), std::string::npos);
  EXPECT_EQ(r.error().code, "quorin_documents_request_failed");
  // The server said 200, but the failure arose while reading the answer, so the status is 500 and
  // not the one received.
  EXPECT_EQ(r.error().status, 500);

  // A refused path never leaves the program.
  fake.clear_requests();
  // The path belongs to the same kind of API but lies outside the connector's prefix. No token is
  // passed, so the refusal does not depend on one.
  auto refused = qd::send_documents_request(qd::DocumentsCall{"GET", "/api/mobile/profile", std::nullopt, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Der Documents-Connector-Pfad ist nicht erlaubt.");
  EXPECT_TRUE(fake.requests().empty());
}

// Follows one command through its retry: send with the cached token, get a 401, drop the session,
// refresh with the stored token, send again. The three parts share the state, so their order
// matters.
TEST_F(DocumentsRequests, A401DropsTheSessionRefreshesAndResendsOnce) {
  store_link("rt-1");
  // 300 seconds left is far above the renewal margin, so the first send really uses "at-old" and
  // the refresh can be put down to the 401.
  cache_session("at-old", 300);
  const std::string path = std::string(kDocs) + "/libraries";
  fake.on("POST", kRefresh, qf::respond(200, documents_token_answer("at-new", "rt-2")));
  // The answer depends on the bearer, so the repeat succeeds only if it carries the refreshed
  // token and not the old one.
  fake.on("GET", path, [](const qf::RecordedRequest& r) {
    return r.header("authorization") == "Bearer at-new" ? qf::respond(200, R"({"items":[]})")
                                                          : qf::respond(401, R"({"detail":"abgelaufen"})");
  });
  auto r = qd::documents_request(request("GET", path), state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"items":[]})"));
  EXPECT_EQ(fake.count("GET", path), 2u);
  EXPECT_EQ(fake.count("POST", kRefresh), 1u);
  EXPECT_EQ(stored(), "rt-2");

  // A second 401 is final and gives its detail.
  fake.clear_requests();
  // The session now holds "at-new" and the store "rt-2". The GET answers 401 whatever the token,
  // so the fresh "at-third" is refused too.
  fake.on("POST", kRefresh, qf::respond(200, documents_token_answer("at-third", "rt-3")));
  fake.on("GET", path, qf::respond(401, R"({"detail":"Zugriff verweigert."})"));
  r = qd::documents_request(request("GET", path), state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Zugriff verweigert.");
  // Two sends and one refresh are the limit; a loop that retried on each 401 would go past both
  // counts.
  EXPECT_EQ(fake.count("GET", path), 2u);
  EXPECT_EQ(fake.count("POST", kRefresh), 1u);

  // A 403 is not repeated.
  fake.clear_requests();
  fake.on("GET", path, qf::respond(403, R"({"detail":"Keine Berechtigung."})"));
  r = qd::documents_request(request("GET", path), state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Keine Berechtigung.");
  EXPECT_EQ(fake.count("GET", path), 1u);
  // Zero refreshes shows two things: a 403 does not start one, and the session from the step
  // before is still cached after its final 401.
  EXPECT_EQ(fake.count("POST", kRefresh), 0u);
}

// The fixture starts without session or credential, so the command fails while getting a token,
// and the token error reaches the caller unchanged.
TEST_F(DocumentsRequests, NotLinkedSendsNothing) {
  auto r = qd::documents_request(request("GET", std::string(kDocs) + "/libraries"), state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Dorvi Documents ist nicht verknüpft.");
  EXPECT_TRUE(fake.requests().empty());
}
