/*
 * Drives quorin_api_request against the fake platform and checks which requests go out, which
 * bearer token they carry and what session is left afterwards. The tests seed a cached session or
 * a stored refresh token through the fixture, register the answers, make the call and then look at
 * the recorded requests. Answers and session have to be in place before the call, because the call
 * runs the whole chain of send, refresh and resend before it returns. Request counts therefore
 * show how often that chain went round.
 */
#include "auth/api_proxy.hpp"

#include "auth_fixture.hpp"
#include "fakes/raw_capture.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;
using quorin::testing::token_answer;

namespace {
constexpr const char* kRefresh = "/api/mobile/auth/refresh";

qa::ApiRequest req(std::string method, std::string path, std::optional<qa::Json> body = std::nullopt) {
  return qa::ApiRequest{std::move(method), std::move(path), std::move(body)};
}

// One handler covers both the first send and the resend, since the answer depends on the token the
// request carries. The strings are captured by copy because the handler outlives this function's
// parameters.
qf::Handler by_token(std::string good, std::string body) {
  return [good, body](const qf::RecordedRequest& r) {
    return r.header("authorization") == "Bearer " + good ? qf::respond(200, body) : qf::respond(401, "");
  };
}
}  // namespace

class ApiProxy : public quorin::testing::AuthTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so a session cached in one test is not
  // seen by the next.
  qa::DesktopAuthState state;
};

TEST(ApiRequestRecord, ObjectAndArrayForms) {
  // The parse result is dereferenced unchecked, so each literal has to be well-formed JSON. The
  // cases test the shape of the record, not the parser.
  const auto read = [](const char* text) { return qa::read_api_request(*quorin::json::parse_strict_ordered(text)); };
  auto obj = read(R"({"method":"GET","path":"/api/mobile/x","extra":1})");
  ASSERT_TRUE(obj.has_value());
  // The unknown key is ignored, and an object without a body key reads as a request without a
  // body.
  EXPECT_FALSE(obj->body.has_value());
  auto arr = read(R"(["POST","/api/mobile/x",{"a":1}])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->method, "POST");
  EXPECT_EQ((*arr->body)["a"], 1);
  // In the array form null stands for no body, but the element cannot be left out: the two-element
  // and four-element arrays below are refused.
  EXPECT_FALSE(read(R"(["POST","/api/mobile/x",null])")->body.has_value());
  for (const char* bad : {R"(["GET","/api/mobile/x"])", R"(["GET","/api/mobile/x",null,1])", R"({"path":"/api/mobile/x"})",
                          R"({"method":"GET"})", R"({"method":1,"path":"/api/mobile/x"})", R"({"Method":"GET","path":"/p"})",
                          R"("GET")"}) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
}

TEST_F(ApiProxy, PathThenMethodThenSessionAndRefusalsTouchNothing) {
  store_refresh_token("rt-1");
  struct Case {
    std::string method, path, error;
  };
  // The second case breaks both rules and gets the path text, which fixes the order of the two
  // checks. The blank method shows that trimming comes before the test for emptiness, and "GE T"
  // that inner spaces are not removed.
  const Case cases[] = {{"GET", "/api/other", "Der API-Pfad ist nicht erlaubt."},
                        {"", "/api/other", "Der API-Pfad ist nicht erlaubt."},
                        {"", "/api/mobile/x", "Ungültige API-Methode."},
                        {"  ", "/api/mobile/x", "Ungültige API-Methode."},
                        {"GE T", "/api/mobile/x", "Ungültige API-Methode."}};
  for (const auto& c : cases) {
    auto r = qa::quorin_api_request(req(c.method, c.path), state);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << c.method << " " << c.path;
  }
  EXPECT_TRUE(fake.requests().empty());
  // A refresh token is stored and no session is cached, so looking for a session would have to
  // read the store. A count of zero shows that the refusals come earlier.
  EXPECT_EQ(store->gets, 0);

  // A line break passes the path rule but the HTTP client refuses the URL before sending.
  cache_session(state, "at", 600);
  // The session cached above keeps a refresh out of the picture, which would otherwise leave a
  // recorded request of its own.
  auto r = qa::quorin_api_request(req("GET\r\n", "/api/mobile/x\r\nHost: evil"), state);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ApiProxy, MethodIsTrimmedAndKeptAsWritten) {
  cache_session(state, "at", 600);
  // The capture keeps the bytes as they arrive, so the request line can be compared exactly as it
  // was written.
  qf::RawCapture capture("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto settings = fake.settings();
  settings.mobile_api_base = capture.origin();
  quorin::support::set_platform_settings_for_tests(settings);
  // The trailing bytes are U+2003, an em space in UTF-8, so trimming covers Unicode white space as
  // well as the leading space and tab. The lower-case letters stay.
  auto r = qa::quorin_api_request(req(" \tpatch\xE2\x80\x83", "/api/mobile/x"), state);
  ASSERT_TRUE(r.has_value()) << r.error();
  // A 200 with an empty body comes back as an empty object, not as a parse error.
  EXPECT_EQ(*r, qa::Json::object());
  EXPECT_TRUE(capture.raw().starts_with("patch /api/mobile/x HTTP/1.1\r\n"));
}

TEST_F(ApiProxy, Unauthorised_RefreshOnce_ResendOnce) {
  store_refresh_token("rt-1");
  cache_session(state, "at-old", 600);
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at-new", "rt-2")));
  fake.on("GET", "/api/mobile/x", by_token("at-new", R"({"n":2})"));
  auto r = qa::quorin_api_request(req("GET", "/api/mobile/x"), state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["n"], 2);
  // The first send carries at-old and gets 401, the refresh yields at-new, and the second send
  // gets 200.
  EXPECT_EQ(fake.count("GET", "/api/mobile/x"), 2u);
  EXPECT_EQ(cached(state)->access_token, "at-new");

  // Second 401 as well: expired, and the refreshed session is dropped too.
  fake.on("POST", "/api/mobile/x", qf::respond(401, ""));
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at-third", "rt-3")));
  // Without this the refresh count below would be 2, as the first half of the test already made
  // one.
  fake.clear_requests();
  r = qa::quorin_api_request(req("POST", "/api/mobile/x", qa::Json{{"b", 1}}), state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Die Quorin-Sitzung ist abgelaufen.");
  EXPECT_EQ(fake.count("POST", "/api/mobile/x"), 2u);
  EXPECT_EQ(fake.count("POST", kRefresh), 1u);
  EXPECT_FALSE(cached(state).has_value());
  // The last recorded request is the resend, so the body must still be available after the first
  // send.
  EXPECT_EQ(fake.requests().back().body, R"({"b":1})");
}

TEST_F(ApiProxy, Unauthorised_RefreshFails_AfterOneSend) {
  store_refresh_token("rt-1");
  cache_session(state, "at-old", 600);
  fake.on("GET", "/api/mobile/x", qf::respond(401, ""));
  fake.on("POST", kRefresh, qf::respond(503, R"({"message":"Später"})"));
  auto r = qa::quorin_api_request(req("GET", "/api/mobile/x"), state);
  // The server's message from the failed refresh becomes the error. There is no new token, so
  // nothing is sent again.
  EXPECT_EQ(r.error(), "Später");
  EXPECT_EQ(fake.count("GET", "/api/mobile/x"), 1u);
}

TEST_F(ApiProxy, LateUnauthorisedKeepsANewerSession) {
  store_refresh_token("rt-1");
  cache_session(state, "at-old", 600);
  // While the first send is answered, another task has already renewed the session.
  fake.on("GET", "/api/mobile/x", [this](const qf::RecordedRequest& r) {
    // Renewing the session here takes the slot's mutex, so the call under test must not hold that
    // mutex while it waits for the answer.
    if (r.header("authorization") == "Bearer at-old") {
      cache_session(state, "at-other", 600);
      return qf::respond(401, "");
    }
    return qf::respond(200, R"({"by":"other"})");
  });
  auto r = qa::quorin_api_request(req("GET", "/api/mobile/x"), state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["by"], "other");
  // The refused token at-old no longer matches the cached at-other, so the call resends with the
  // cached one and leaves the refresh token unused.
  EXPECT_EQ(fake.count("POST", kRefresh), 0u);
}
