/*
 * Checks the rules for delegated calls and then the whole call. A request first passes the checks
 * on producer id, method and path; the desktop session is then used to fetch a delegate token from
 * the mobile API, and that token authorizes the request to the messenger host. The tests tell the
 * two requests apart by host and headers. The desktop session takes part in the first step alone,
 * so a 401 there leads to a refresh, while a 401 from the messenger ends the call.
 */
#include "auth/delegations.hpp"

#include "auth_fixture.hpp"

namespace qa = quorin::auth;
namespace qf = quorin::fakes;
using quorin::testing::token_answer;

namespace {
constexpr const char* kTokenPath = "/api/mobile/producer-delegations/prod_1/tokens/messenger.delegate";
constexpr const char* kRefresh = "/api/mobile/auth/refresh";
const std::string kOffer = "offer-123";

// The scope is a list of words separated by spaces. Nothing is escaped, so the arguments must be
// plain text without quotes.
std::string access(const std::string& producer, const std::string& scope, const std::string& token) {
  return R"({"producerId":")" + producer + R"(","scope":")" + scope + R"(","accessToken":")" + token + R"("})";
}
}  // namespace

TEST(DelegatedRoute, Table) {
  const std::string path_text = "Der delegierte Call-Pfad ist nicht erlaubt.";
  const std::string method_text = "Die delegierte Call-Methode ist nicht erlaubt.";
  const std::string id_text = "Die Call-Offer-ID ist ungültig.";
  struct Case {
    std::string method, path, error;  // empty error: allowed
  };
  const std::string o = "/api/messenger-calls/offers";
  // The offer id is checked before what follows it: "/a.b/x/y/z" gets the id text although its
  // tail is not allowed either. A wrong method gets the method text on the bare offers path, but
  // the path text behind an offer id. Ids may have up to 256 characters, "ab" is too short, and
  // "%41" is not decoded to "A" but refused as written. Method names are compared by case, so
  // "post" fails.
  const Case cases[] = {
      {"POST", o, ""},
      {"POST", o + "/", ""},
      {"GET", o, method_text},
      {"GET", o + "/" + kOffer, ""},
      {"POST", o + "/" + kOffer, path_text},
      {"GET", o + "/" + kOffer + "/runtime-config", ""},
      {"POST", o + "/" + kOffer + "/runtime-config", path_text},
      {"POST", o + "/" + kOffer + "/accept", ""},
      {"POST", o + "/" + kOffer + "/decline", ""},
      {"POST", o + "/" + kOffer + "/end", ""},
      {"GET", o + "/" + kOffer + "/end", path_text},
      {"POST", o + "/" + kOffer + "/end/x", path_text},
      {"POST", o + "/" + kOffer + "/other", path_text},
      {"GET", o + "/ab", id_text},
      {"GET", o + "/" + std::string(257, 'a'), id_text},
      {"GET", o + "/" + std::string(256, 'a'), ""},
      {"GET", o + "/a.b/x/y/z", id_text},
      {"GET", o + "/a%41b", id_text},
      {"POST", o + "?x=1", path_text},
      {"POST", "/api/messenger-calls//offers", path_text},
      {"POST", "/api/messenger-calls/offers/../offers", path_text},
      {"POST", "api/messenger-calls/offers", path_text},
      {"POST", "/api/messenger-calls/offers#x", path_text},
      {"POST", "/api/messenger-calls/Offers", path_text},
      {"POST", "/api/messenger-calls", path_text},
      {"post", o, method_text},
  };
  for (const auto& c : cases) {
    auto r = qa::check_delegated_call_route(c.method, c.path);
    // Success is turned into an empty string, so one comparison covers allowed and refused routes
    // alike.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.method << " " << c.path;
  }
}

TEST(DelegatedRoute, ProducerIdRule) {
  // The length limits are 3 and 128, both inclusive. Underscore and hyphen are allowed, while a
  // dot or a letter outside ASCII is not.
  for (const auto& [id, ok] : std::vector<std::pair<std::string, bool>>{
           {"abc", true}, {std::string(128, 'x'), true}, {"ab", false}, {std::string(129, 'x'), false},
           {"a.bc", false}, {"prodü", false}, {"A_b-9", true}}) {
    auto r = qa::check_producer_id(id);
    EXPECT_EQ(r.has_value(), ok) << id;
    // The error may be read only when there is one; calling error() on a result that holds a value
    // is undefined behaviour.
    if (!r) {
      EXPECT_EQ(r.error(), "Die Producer-ID ist ungültig.");
    }
  }
}

TEST(DelegatedRequestRecord, ArrayFormHasFourElements) {
  const auto read = [](const char* t) { return qa::read_delegated_call_request(*quorin::json::parse_strict_ordered(t)); };
  // A call without a body still needs the fourth element, written as null; the three-element form
  // on the next line is refused.
  EXPECT_TRUE(read(R"(["p12","POST","/api/messenger-calls/offers",null])").has_value());
  EXPECT_FALSE(read(R"(["p12","POST","/api/messenger-calls/offers"])").has_value());
  EXPECT_FALSE(read(R"({"method":"POST","path":"/x"})").has_value());
  EXPECT_FALSE(read(R"({"producerId":1,"method":"POST","path":"/x"})").has_value());
}

class DelegatedCall : public quorin::testing::AuthTest {
 protected:
  qa::DesktopAuthState state;
  // The spaces around POST are deliberate: calls made with this record also show that the method
  // is trimmed before the case-sensitive route check.
  qa::DelegatedCallApiRequest request{"prod_1", " POST ", "/api/messenger-calls/offers", qa::Json{{"to", "u2"}}};
};

TEST_F(DelegatedCall, TokenThenMessengerRequestWithItsOwnHeaders) {
  cache_session(state, "at", 600);
  // The scope holds a second word, so the needed one must be found within a list and not by
  // comparing the whole text.
  fake.on("POST", kTokenPath, qf::respond(200, access("prod_1", "read messenger.delegate", "dt-1")));
  // This answer is bound to the messenger host, because the second request leaves the mobile API
  // and goes to a different server.
  fake.on_host(qf::kMessengerApiHost, "POST", "/api/messenger-calls/offers",
               [](const qf::RecordedRequest&) { return qf::respond(201, R"({"offerId":"o1"})"); });
  auto r = qa::quorin_delegated_call_request(request, state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["offerId"], "o1");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].host, "api.quorin.test");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at");
  // The token request sends no body; the caller's JSON goes to the messenger alone.
  EXPECT_EQ(sent[0].body, "");
  const auto& m = sent[1];
  EXPECT_EQ(m.host, "messenger.quorin.test");
  EXPECT_EQ(m.header("authorization"), "Bearer dt-1");
  EXPECT_EQ(m.header("x-messenger-delegate"), "true");
  EXPECT_EQ(m.header("x-dorvi-messenger-contract-version"), "4");
  EXPECT_EQ(m.header("x-dorvi-platform"), "windows");
  EXPECT_EQ(m.header("accept"), "application/json");
  // Counting the header tells an absent one from one that was sent empty.
  EXPECT_EQ(m.header_count("x-dorvi-app-id"), 0u);
  EXPECT_EQ(m.header_count("x-dorvi-app-bundle-id"), 0u);
  EXPECT_EQ(m.body, R"({"to":"u2"})");
}

TEST_F(DelegatedCall, IncompleteDelegateAccess) {
  cache_session(state, "at", 600);
  // Each body fails for one reason: a different producer, two scopes that merely contain the
  // needed word, an empty token, no scope, and an array in place of the object. A substring search
  // would wrongly accept "messenger.delegates" and "xmessenger.delegate".
  for (const auto& body : {access("prod_2", "messenger.delegate", "dt"), access("prod_1", "messenger.delegates", "dt"),
                           access("prod_1", "xmessenger.delegate read", "dt"), access("prod_1", "messenger.delegate", ""),
                           std::string(R"({"producerId":"prod_1","accessToken":"dt"})"), std::string("[]")}) {
    fake.on("POST", kTokenPath, qf::respond(200, body));
    auto r = qa::quorin_delegated_call_request(request, state);
    EXPECT_EQ(r.error(), "Der Producer-Delegationszugang ist unvollständig.") << body;
  }
  // An unusable delegate access ends the call before the messenger is contacted.
  EXPECT_EQ(fake.count("POST", "/api/messenger-calls/offers"), 0u);
}

TEST_F(DelegatedCall, TokenRequest401RefreshesOnceMessenger401DoesNot) {
  store_refresh_token("rt-1");
  cache_session(state, "at-old", 600);
  fake.on("POST", kRefresh, qf::respond(200, token_answer("at-new", "rt-2")));
  fake.on("POST", kTokenPath, [](const qf::RecordedRequest& r) {
    return r.header("authorization") == "Bearer at-new" ? qf::respond(200, access("prod_1", "messenger.delegate", "dt"))
                                                        : qf::respond(401, "");
  });
  fake.on_host(qf::kMessengerApiHost, "POST", "/api/messenger-calls/offers",
               [](const qf::RecordedRequest&) { return qf::respond(401, ""); });
  auto r = qa::quorin_delegated_call_request(request, state);
  EXPECT_EQ(r.error(), "Die Quorin-Sitzung ist abgelaufen.");
  // The token request fails with at-old, one refresh yields at-new, and the repeated request
  // returns dt. The messenger then refuses dt, which brings neither a second refresh nor another
  // send.
  EXPECT_EQ(fake.count("POST", kTokenPath), 2u);
  EXPECT_EQ(fake.count("POST", kRefresh), 1u);
  EXPECT_EQ(fake.count("POST", "/api/messenger-calls/offers"), 1u);
  EXPECT_EQ(cached(state)->access_token, "at-new") << "a messenger 401 leaves the desktop session";
}

TEST_F(DelegatedCall, RefusedRequestsNeverReadTheSession) {
  store_refresh_token("rt-1");
  // The cases below start from a new copy, so exactly one field is wrong and the error belongs to
  // that field.
  auto bad = request;
  bad.producer_id = "p";
  EXPECT_EQ(qa::quorin_delegated_call_request(bad, state).error(), "Die Producer-ID ist ungültig.");
  bad = request;
  bad.method = "";
  EXPECT_EQ(qa::quorin_delegated_call_request(bad, state).error(), "Ungültige API-Methode.");
  bad = request;
  bad.path = "/api/mobile/x";
  EXPECT_EQ(qa::quorin_delegated_call_request(bad, state).error(), "Der delegierte Call-Pfad ist nicht erlaubt.");
  EXPECT_TRUE(fake.requests().empty());
  // A refresh token is stored but no session is cached, so a call that got as far as the session
  // would have read the store.
  EXPECT_EQ(store->gets, 0);
}

TEST(ProducerDelegations, ListRule) {
  // This test does not use the shared fixture and installs its own fake. It needs no credential
  // store, because the access token is passed in directly.
  quorin::fakes::FakePlatform fake;
  fake.install();
  // The elements are not inspected, so an object, a number and a string count as three. A body of
  // the wrong shape, or none at all, gives an empty list and no error.
  for (const auto& [body, expected] : std::vector<std::pair<std::string, std::size_t>>{
           {R"({"delegations":[{"a":1},2,"x"]})", 3}, {R"({"delegations":{}})", 0}, {R"({})", 0}, {"", 0}, {"[1]", 0}}) {
    fake.on("GET", "/api/mobile/producer-delegations", qf::respond(200, body));
    auto list = qa::load_producer_delegations("at");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), expected) << body;
  }
  fake.on("GET", "/api/mobile/producer-delegations", qf::respond(401, ""));
  auto list = qa::load_producer_delegations("at");
  ASSERT_FALSE(list.has_value());
  // The flag keeps a 401 apart from other failures, so that a caller can answer it with a refresh.
  EXPECT_TRUE(list.error().unauthorized);
}
