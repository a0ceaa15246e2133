/*
 * Takes a mobile API request through its stages: the path check and the header list as plain
 * function calls, then the mapping of an HTTP answer to JSON or a failure, and at last the whole
 * send. The sending tests share the fixture's fake server and its platform settings, which two of
 * them replace to reach a dead port or a raw socket capture. Failure texts are compared in German
 * because they are what the caller gets back.
 */
#include "auth/mobile_api.hpp"

#include "auth_fixture.hpp"
#include "fakes/raw_capture.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;

TEST(MobileApiPath, Rule) {
  struct Case {
    const char* path;
    bool allowed;
  };
  // A path passes only with the exact lower-case prefix "/api/mobile/", final slash included, so
  // "/api/mobile" alone fails. A literal dot inside a segment is fine ("a.b/c"), but an encoded
  // one is refused wherever it stands, even in the harmless looking "a%2eb". "%20" passes while
  // "%2f" and "%5C" do not, since those would decode to separators.
  const Case cases[] = {
      {"/api/mobile/", true},
      {"/api/mobile/messenger/conversations?limit=20&cursor=a.b", true},
      {"/api/mobile//x", true},
      {"/api/mobile/a%20b", true},
      {"/api/mobile/a.b/c", true},
      {"/api/mobile", false},
      {"/API/mobile/x", false},
      {"api/mobile/x", false},
      {"/api/mobile/../admin", false},
      {"/api/mobile/%2e./x", false},
      {"/api/mobile/.%2E/x", false},
      {"/api/mobile/%2e%2e/x", false},
      {"/api/mobile/%2e/x", false},
      {"/api/mobile/x/%2E", false},
      {"/api/mobile/a%2eb?q=1", false},
      {"/api/mobile/x#frag", false},
      {"/api/mobile/https://evil", false},
      {"/api/mobile/a\\b", false},
      {"/api/mobile/a%2fb", false},
      {"/api/mobile/a%5Cb", false},
  };
  for (const auto& c : cases) {
    auto r = qa::check_api_path(c.path);
    EXPECT_EQ(r.has_value(), c.allowed) << c.path;
    // Every refusal carries the same text, so the message does not tell which part of the rule was
    // broken.
    if (!r) {
      EXPECT_EQ(r.error(), "Der API-Pfad ist nicht erlaubt.");
    }
  }
}

TEST(MobileApiHeaders, OrderAndMessengerContract) {
  // Joining names and values into one string makes the order of the headers part of the
  // comparison, not just their presence.
  const auto names = [](const std::vector<quorin::http::Header>& h) {
    std::string out;
    for (const auto& x : h) out += x.name + "=" + x.value + ";";
    return out;
  };
  EXPECT_EQ(names(qa::mobile_api_headers("/api/mobile/messenger", std::string("tok"))),
            "Accept=application/json;x-dorvi-app-id=quorin;x-dorvi-app-bundle-id=com.dorvi.quorin;"
            "x-dorvi-platform=windows;x-dorvi-messenger-contract-version=4;Authorization=Bearer tok;");
  // Five headers without a bearer: Accept, the three x-dorvi ones for app id, bundle id and
  // platform, and the messenger contract version.
  for (const char* path : {"/api/mobile/messenger/x", "/api/mobile/messenger/"}) {
    EXPECT_EQ(qa::mobile_api_headers(path, std::nullopt).size(), 5u) << path;
  }
  // The contract header depends on the path being exactly "/api/mobile/messenger" or going on with
  // a slash. A query right after the word, or the longer word "messengers", leaves the four common
  // headers.
  for (const char* path : {"/api/mobile/messenger?x=1", "/api/mobile/messengers", "/api/mobile/devices"}) {
    EXPECT_EQ(qa::mobile_api_headers(path, std::nullopt).size(), 4u) << path;
  }
  auto with_bearer = qa::mobile_api_headers("/api/mobile/x", std::string("t"));
  // The bearer header comes last, so back() reaches it; its sensitive mark must stay set along
  // with the value.
  EXPECT_TRUE(with_bearer.back().sensitive);
}

TEST(MobileApiMapping, AnswerTable) {
  struct Case {
    long status;
    std::string body;
    std::string content_type;
    std::optional<std::string> json;  // expected success value
    std::string failure;              // expected message otherwise ("401" for the unauthorised kind)
  };
  // An empty body and one of pure whitespace, no-break space included, both become "{}", while a
  // literal null stays null. For errors a "detail" key wins over "message" even when it is
  // unusable: a list or null there gives the generic status text and not "m". An empty "message"
  // is still a string and is passed on as an empty text. The last body holds the single byte E9,
  // which becomes "é" only if the charset in the content type is honoured.
  const Case cases[] = {
      {200, R"({"a":1})", "application/json", R"({"a":1})", ""},
      {204, "", "", "{}", ""},
      {200, " \r\n\t\xC2\xA0", "", "{}", ""},
      {200, "null", "", "null", ""},
      {200, "[1,2]", "", "[1,2]", ""},
      {200, "not json", "", std::nullopt, "invalid JSON at byte 1"},
      {200, R"({"a":1,"a":2})", "", std::nullopt, "duplicate key in JSON object"},
      {401, R"({"detail":"x"})", "", std::nullopt, "401"},
      {400, R"({"detail":"Ungültig","message":"m"})", "", std::nullopt, "Ungültig"},
      {400, R"({"detail":["x"],"message":"m"})", "", std::nullopt, "Quorin API antwortete mit Status 400."},
      {404, R"({"detail":null,"message":"m"})", "", std::nullopt, "Quorin API antwortete mit Status 404."},
      {409, R"({"message":""})", "", std::nullopt, ""},
      {422, R"({"message":5})", "", std::nullopt, "Quorin API antwortete mit Status 422."},
      {500, "<html>oops</html>", "text/html", std::nullopt, "Quorin API antwortete mit Status 500."},
      {503, R"(["detail"])", "", std::nullopt, "Quorin API antwortete mit Status 503."},
      {302, "", "", std::nullopt, "Quorin API antwortete mit Status 302."},
      {400, "{\"detail\":\"caf\xE9\"}", "application/json; charset=iso-8859-1", std::nullopt, "café"},
  };
  for (const auto& c : cases) {
    quorin::http::Response r;
    r.status = c.status;
    r.body = c.body;
    // Cases with an empty content type run with no such header at all, so JSON must be accepted
    // without one.
    if (!c.content_type.empty()) r.headers.push_back({"Content-Type", c.content_type});
    auto mapped = qa::map_mobile_api_response(r);
    if (c.json) {
      ASSERT_TRUE(mapped.has_value()) << c.body;
      EXPECT_EQ(quorin::json::dump(*mapped), *c.json);
    } else if (c.failure == "401") {
      // Here "401" only marks the kind of failure; the body's own detail "x" must not replace the
      // fixed session text.
      ASSERT_FALSE(mapped.has_value());
      EXPECT_TRUE(mapped.error().unauthorized);
      EXPECT_EQ(qa::api_failure_text(mapped.error()), "Die Quorin-Sitzung ist abgelaufen.");
    } else {
      ASSERT_FALSE(mapped.has_value()) << c.body;
      EXPECT_FALSE(mapped.error().unauthorized);
      EXPECT_EQ(qa::api_failure_text(mapped.error()), c.failure) << c.status << " " << c.body;
    }
  }
}

class MobileApiSender : public quorin::testing::AuthTest {};

TEST_F(MobileApiSender, SendsHeadersBearerAndBodyAsGiven) {
  fake.on("POST", "/api/mobile/x", qf::respond(200, R"({"ok":true})"));
  // A JSON string as body goes out in its quotes, as "\"text\"" below. The query belongs to the
  // sent target, though the fake's route is registered without it.
  auto r = qa::send_mobile_api_request({"POST", "/api/mobile/x?y=1", std::string("tok"), qa::Json("text")});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)["ok"], true);
  // A body that is present but JSON null counts as no body: nothing is sent and no content type is
  // announced.
  auto r2 = qa::send_mobile_api_request({"POST", "/api/mobile/x", std::nullopt, qa::Json(nullptr)});
  ASSERT_TRUE(r2.has_value());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].host, "api.quorin.test");
  EXPECT_EQ(sent[0].target, "/api/mobile/x?y=1");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("user-agent"), "QuorinDesktop/0.1.104");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, "\"text\"");
  EXPECT_EQ(sent[1].header_count("authorization"), 0u);
  EXPECT_EQ(sent[1].header_count("content-type"), 0u);
  EXPECT_EQ(sent[1].body, "");
}

TEST_F(MobileApiSender, RefusedPathSendsNothingAndTransportFailuresKeepTheClientText) {
  for (const char* path : {"/api/mobile/../x", "/api/mobile/%2e%2e/x", "/api/mobile/.%2e/x", "/api/mobile/%2E./x",
                           "/api/mobile/%2e%2E%2fx", "/api/mobile/x/%2e/y"}) {
    auto refused = qa::send_mobile_api_request({"GET", path, std::string("tok"), std::nullopt});
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().message, "Der API-Pfad ist nicht erlaubt.") << path;
  }
  // Checked once after the loop, so a single request from any of the refused paths would fail it.
  EXPECT_TRUE(fake.requests().empty());

  auto settings = fake.settings();
  // Sends connections for the API host to port 1 on loopback, where no server is expected, so the
  // failure arises below HTTP. The exact wording is left open; it only has to be non-empty.
  settings.connect_to = {"api.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  auto offline = qa::send_mobile_api_request({"GET", "/api/mobile/x", std::nullopt, std::nullopt});
  ASSERT_FALSE(offline.has_value());
  EXPECT_FALSE(offline.error().unauthorized);
  EXPECT_FALSE(offline.error().message.empty());
}

TEST_F(MobileApiSender, WireOrderOfTheHeaderSet) {
  // The canned answer's length matches its two-byte body, and the body is valid JSON, so the send
  // can succeed.
  qf::RawCapture capture("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  auto settings = fake.settings();
  settings.mobile_api_base = capture.origin();
  quorin::support::set_platform_settings_for_tests(settings);
  ASSERT_TRUE(qa::send_mobile_api_request({"put", "/api/mobile/messenger/x", std::string("tok"), qa::Json{{"a", 1}}}));
  const std::string raw = capture.raw();
  // The method must reach the wire as given: "put" stays lower case, since HTTP methods are
  // case-sensitive.
  EXPECT_TRUE(raw.starts_with("put /api/mobile/messenger/x HTTP/1.1\r\n")) << raw;
  std::size_t at = 0;
  for (const char* line : {"Accept: application/json\r\n", "x-dorvi-app-id: quorin\r\n",
                           "x-dorvi-app-bundle-id: com.dorvi.quorin\r\n", "x-dorvi-platform: windows\r\n",
                           "x-dorvi-messenger-contract-version: 4\r\n", "Authorization: Bearer tok\r\n",
                           "Content-Type: application/json\r\n"}) {
    // Each search starts where the previous line was found, so a header that comes too early is
    // missed and fails the test. Other headers in between are tolerated.
    auto pos = raw.find(line, at);
    ASSERT_NE(pos, std::string::npos) << line << raw;
    at = pos;
  }
}
