// The stored documents link, the cached access token and the single-flight refresh.
#include <thread>

#include "documents_fixture.hpp"

namespace qd = quorin::documents;
namespace qf = quorin::fakes;
using quorin::testing::documents_token_answer;
using Json = qd::Json;
using namespace std::chrono_literals;

namespace {
constexpr const char* kRefresh = "/api/quorin-documents-connector/auth/refresh";
}

class DocumentsLink : public quorin::testing::DocumentsTest {};

// Pins the renewal margin from both sides. With 46 seconds left the cached token is returned and
// nothing is sent; one second later 45 are left, which already counts as stale.
TEST_F(DocumentsLink, FortySixSecondsLeftIsServedFromMemoryFortyFiveIsRefreshed) {
  store_link("rt-1");
  // Registered before the first call although that call must not use it: an early refresh would
  // then return "at-new" and fail the comparison instead of hitting an unknown route.
  fake.on("POST", kRefresh, qf::respond(200, documents_token_answer("at-new", "rt-2")));
  cache_session("at-46", 46);
  auto t = qd::documents_access_token(state);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, "at-46");
  EXPECT_TRUE(fake.requests().empty());

  clock.advance(1s);
  t = qd::documents_access_token(state);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(*t, "at-new");
  EXPECT_EQ(stored(), "rt-2") << "the refresh token rotates";
  ASSERT_TRUE(session());
  // The new lifetime is 480 seconds from now, although the answer names a date in 2030. With the
  // 45 second margin the token is served for less than 435 seconds.
  EXPECT_EQ(session()->expires_at, quorin::support::monotonic_now() + 480s);
}

// With no session in memory the stored refresh token is the sole starting point. The variable is
// set to show that it does not divert this call from the fake server.
TEST_F(DocumentsLink, ColdStartSendsOneRefreshWithTheStoredTokenInTheTestModeToo) {
  ::setenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST", "1", 1);  // no test-mode service for this entry
  store_link("rt-stored");
  // The padding shows that both tokens are trimmed before use: "  at-1\n" becomes "at-1". The
  // missing expiry and the extra member must not make the answer fail.
  fake.on("POST", kRefresh, qf::respond(200, R"({"token":"  at-1\n","refreshToken":" rt-rotated ","other":1})"));
  auto t = qd::documents_access_token(state);
  ::unsetenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(*t, "at-1");
  EXPECT_EQ(stored(), "rt-rotated");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The refresh token travels in the body, so this request carries no bearer header.
  EXPECT_EQ(sent[0].header_count("authorization"), 0u);
  auto body = quorin::json::parse_strict_ordered(sent[0].body);
  ASSERT_TRUE(body.has_value());
  // Parsed in order because the position counts too: exactly two members, with refreshToken first.
  ASSERT_EQ(body->size(), 2u);
  EXPECT_EQ(body->begin().key(), "refreshToken");
  EXPECT_EQ((*body)["refreshToken"], "rt-stored");
  const auto id = (*body)["requestId"].get<std::string>();
  // 43 characters of the URL-safe base64 alphabet is the length that 32 bytes take without
  // padding.
  EXPECT_EQ(id.size(), 43u);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

// Ten seconds left is below the margin, so all ten callers find the session stale. One request may
// go out, and the callers that wait for it must end up with its token.
TEST_F(DocumentsLink, TenStaleCallersShareOneRefresh) {
  store_link("rt-1");
  cache_session("at-stale", 10);
  fake.on("POST", kRefresh, [](const qf::RecordedRequest&) {
    auto r = qf::respond(200, documents_token_answer("at-shared", "rt-2"));
    // The delay holds the first refresh open long enough for the other threads to arrive while it
    // is still running.
    r.delay = 200ms;
    return r;
  });
  std::vector<std::thread> callers;
  // Sized before the threads start, and each thread writes just its own slot, so no lock is
  // needed. `i` is captured by value because the loop goes on changing it.
  std::vector<std::string> tokens(10);
  for (std::size_t i = 0; i < 10; ++i) {
    callers.emplace_back([&, i] {
      auto t = qd::documents_access_token(state);
      // An error text goes into the slot as well, so a failed caller shows its reason in the
      // comparison below.
      tokens[i] = t ? *t : t.error();
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(fake.count("POST", kRefresh), 1u);
  for (const auto& t : tokens) EXPECT_EQ(t, "at-shared");
}

// A 401 or 403 means the link was refused, so credential, session and pending link all go. A 500
// or an unusable 200 answer says nothing about the link, so everything stays for a later try. A
// token made of blanks, including a no-break space, counts as missing.
TEST_F(DocumentsLink, RefreshFailures) {
  struct Case {
    const char* name;
    qf::FakeResponse answer;
    std::string error;
    bool link_kept;
  } cases[] = {
      {"403 with detail", qf::respond(403, R"({"detail":"Verknüpfung widerrufen."})"), "Verknüpfung widerrufen.", false},
      {"401 without detail", qf::respond(401, ""), "Dorvi Documents konnte die Anfrage nicht verarbeiten.", false},
      {"500", qf::respond(500, R"({"detail":"Wartung."})"), "Wartung.", true},
      {"blank token", qf::respond(200, R"({"token":" \u00a0 ","refreshToken":"rt-new"})"),
       "Documents-Antwort enthält kein token.", true},
      {"no refresh token", qf::respond(200, R"({"token":"at"})"), "Documents-Antwort enthält kein refreshToken.", true},
      {"token not a text", qf::respond(200, R"({"token":5,"refreshToken":"rt-new"})"),
       "Documents-Antwort enthält kein token.", true},
      {"not an object", qf::respond(200, R"(["at","rt-new"])"), "Documents-Antwort enthält kein token.", true},
  };
  // The state is built anew for each case, because a refused refresh has wiped what the case
  // before it set up.
  for (auto& c : cases) {
    store_link("rt-old");
    // Zero seconds left forces the refresh, while the entry itself is still there to show whether
    // the failure removed it.
    cache_session("at-stale", 0);
    set_pending("dc", "rid");
    fake.on("POST", kRefresh, c.answer);
    auto t = qd::documents_access_token(state);
    ASSERT_FALSE(t.has_value()) << c.name;
    EXPECT_EQ(t.error(), c.error) << c.name;
    if (c.link_kept) {
      EXPECT_EQ(stored(), "rt-old") << c.name;
      EXPECT_TRUE(session()) << c.name << ": the state stays as it was";
      EXPECT_TRUE(pending()) << c.name;
    } else {
      EXPECT_FALSE(stored()) << c.name;
      EXPECT_FALSE(session()) << c.name;
      EXPECT_FALSE(pending()) << c.name;
    }
  }
}

TEST_F(DocumentsLink, NoConnectionKeepsTheLink) {
  store_link("rt-old");
  auto settings = fake.settings();
  // Sends the host's port 443 to local port 1, so the connection fails before there is any HTTP
  // status. The other fake settings are kept.
  settings.connect_to = {"documents.quorin.test:443:127.0.0.1:1"};  // nothing listens there
  quorin::support::set_platform_settings_for_tests(settings);
  auto t = qd::documents_access_token(state);
  ASSERT_FALSE(t.has_value());
  // The wording comes from the transport and may differ by platform, so just its presence is
  // checked.
  EXPECT_FALSE(t.error().empty());
  EXPECT_EQ(stored(), "rt-old");
}

TEST_F(DocumentsLink, NothingStoredAndCredentialStoreFailures) {
  auto t = qd::documents_access_token(state);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "Dorvi Documents ist nicht verknüpft.");
  EXPECT_TRUE(fake.requests().empty());

  store_link("rt");
  // Reading an entry and opening the store fail with different texts. The first error is reset
  // before the second is set, so that each text has a single cause.
  store->get_error = "gesperrt";
  t = qd::documents_access_token(state);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "Documents-Verknüpfung konnte nicht sicher gelesen werden: gesperrt");
  store->get_error.reset();
  store->open_error = "kein Dienst";
  t = qd::documents_access_token(state);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "Betriebssystem-Schlüsselbund ist nicht verfügbar: kein Dienst");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DocumentsLink, StoreAndRemove) {
  set_pending("dc", "rid");
  cache_session("at-before", 300);
  // The credential write has to succeed before memory changes. When it fails, the old session and
  // the pending link are both still there.
  store->set_error = "voll";
  auto s = qd::store_documents_link(state, Json::parse(R"({"token":"at","refreshToken":"rt"})"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "Documents-Verknüpfung konnte nicht sicher gespeichert werden: voll");
  EXPECT_EQ(session()->access_token, "at-before");
  EXPECT_TRUE(pending());
  store->set_error.reset();

  ASSERT_TRUE(qd::store_documents_link(state, Json::parse(R"({"token":"at","refreshToken":"rt"})")).has_value());
  EXPECT_EQ(stored(), "rt");
  EXPECT_EQ(session()->access_token, "at");
  EXPECT_FALSE(pending()) << "a store clears the pending link";

  set_pending("dc2", "rid2");
  // Removal works the other way round from storing: memory is emptied even when the credential
  // cannot be deleted, so the cached token stops being served. Calling again after the error is
  // gone deletes the entry.
  store->remove_error = "defekt";
  auto r = qd::remove_documents_link(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Documents-Verknüpfung konnte nicht entfernt werden: defekt");
  EXPECT_FALSE(session()) << "the cache is cleared even so";
  EXPECT_FALSE(pending());
  store->remove_error.reset();

  EXPECT_TRUE(qd::remove_documents_link(state).has_value());
  EXPECT_FALSE(stored());
  EXPECT_TRUE(qd::remove_documents_link(state).has_value()) << "nothing stored is fine";
}
