// Device-code linking, status, unlinking and opening downloads.
#include <thread>

#include "documents_fixture.hpp"

namespace qd = quorin::documents;
namespace qf = quorin::fakes;
using quorin::testing::documents_token_answer;
using Json = qd::Json;
using namespace std::chrono_literals;

namespace {
constexpr const char* kStart = "/api/quorin-documents-connector/auth/device/start";
constexpr const char* kToken = "/api/quorin-documents-connector/auth/device/token";
constexpr const char* kRevoke = "/api/quorin-documents-connector/auth/revoke";
constexpr const char* kRefresh = "/api/quorin-documents-connector/auth/refresh";
constexpr const char* kBootstrap = "/api/quorin-documents-connector/documents/bootstrap";
const std::string kVerify = "https://documents.quorin.test/api/quorin-documents-connector/auth/device/verify";

// members is raw JSON appended after the fixed members, without a leading comma; an empty string
// adds nothing. Passing R"("intervalSeconds":0)" gives an answer that ends in
// ,"intervalSeconds":0}.
std::string start_answer(const std::string& members) {
  return R"({"deviceCode":"dc-1","verificationUriComplete":")" + kVerify + R"(?user_code=ABCD-EFGH","userCode":"ABCD-EFGH")" +
         (members.empty() ? "" : "," + members) + "}";
}

// Key order is kept, so begin() is the first member that was sent. The body must be valid JSON, as
// the parse result is used unchecked.
Json body_of(const qf::RecordedRequest& r) { return *quorin::json::parse_strict_ordered(r.body); }
}  // namespace

// The shared fixture supplies the fake service, the state passed to the commands, a browser opener
// that records addresses, and helpers for the stored link, the cached session and the pending
// link.
class DocumentsCommands : public quorin::testing::DocumentsTest {};

// A start asks for a device code, keeps it as the pending link and opens the confirmation page; a
// later poll turns it into a stored link.
TEST_F(DocumentsCommands, LinkStartAnswerOpensThePageAndKeepsThePendingLink) {
  fake.on("POST", kStart, qf::respond(200, start_answer(R"("expiresAtUtc":"2030-01-01T00:10:00Z","intervalSeconds":7)")));
  // The session is there to show two things: the start request carries no Authorization header
  // even with a token at hand, and the token survives.
  cache_session("at-kept", 300);
  auto r = qd::documents_link_start(state, opener());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(quorin::json::dump(*r), R"({"pending":true,"userCode":"ABCD-EFGH","verificationUriComplete":")" + kVerify +
                                        R"(?user_code=ABCD-EFGH","expiresAtUtc":"2030-01-01T00:10:00Z","intervalSeconds":7})");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], kVerify + "?user_code=ABCD-EFGH");

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header_count("authorization"), 0u);
  const Json body = body_of(sent[0]);
  EXPECT_EQ(body.begin().key(), "clientId");
  EXPECT_EQ(body["clientId"], "quorin-desktop");
  const std::string start_id = body["requestId"];
  EXPECT_EQ(start_id.size(), 43u);
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->device_code, "dc-1");
  // The stored id has the same length as the one sent but is a new one. It belongs to the polls,
  // and TwoStartsThenPollSendsTheSecondLink finds it again in their bodies.
  EXPECT_EQ(pending()->request_id.size(), 43u);
  EXPECT_NE(pending()->request_id, start_id) << "the stored id is made after the answer";
  EXPECT_EQ(session()->access_token, "at-kept") << "a start does not touch the session";
}

TEST_F(DocumentsCommands, LinkStartIntervalAndExpiry) {
  // Only a non-negative JSON integer is taken as the interval, 0 and 600 included. A fraction, a
  // negative number, a string, 1e1 or a missing value gives 5. The expiry is passed on as it came,
  // whether number, object or null, and a missing one becomes null.
  struct Case {
    std::string members;
    std::string expires;  // dump of the answer's expiresAtUtc
    std::uint64_t interval;
  } cases[] = {
      {R"("intervalSeconds":0)", "null", 0},
      {R"("intervalSeconds":2.5)", "null", 5},
      {R"("intervalSeconds":-3)", "null", 5},
      {R"("intervalSeconds":"7")", "null", 5},
      {R"("intervalSeconds":1e1)", "null", 5},
      {"", "null", 5},
      {R"("intervalSeconds":600,"expiresAtUtc":1767225600)", "1767225600", 600},
      {R"("expiresAtUtc":{"at":"x"})", R"({"at":"x"})", 5},
      {R"("expiresAtUtc":null)", "null", 5},
  };
  for (const auto& c : cases) {
    fake.on("POST", kStart, qf::respond(200, start_answer(c.members)));
    auto r = qd::documents_link_start(state, opener());
    ASSERT_TRUE(r.has_value()) << c.members << ": " << r.error();
    EXPECT_EQ(quorin::json::dump((*r)["expiresAtUtc"]), c.expires) << c.members;
    EXPECT_EQ((*r)["intervalSeconds"], c.interval) << c.members;
  }
}

TEST_F(DocumentsCommands, LinkStartFailures) {
  // The rows follow the order of the checks: service status, device code, address, then the link
  // is stored and the page opened, and the user code comes last. So a missing user code reports an
  // error although the link is already pending and the page is open.
  struct Case {
    const char* name;
    qf::FakeResponse answer;
    std::string error;
    bool opens;
    bool pending_set;
  } cases[] = {
      {"service refuses", qf::respond(503, R"({"detail":"Später erneut."})"), "Später erneut.", false, false},
      {"blank device code",
       qf::respond(200, R"({"deviceCode":"  ","verificationUriComplete":")" + kVerify + R"(","userCode":"U"})"),
       "Documents-Antwort enthält kein deviceCode.", false, false},
      {"no address", qf::respond(200, R"({"deviceCode":"dc","userCode":"U"})"),
       "Documents-Antwort enthält kein verificationUriComplete.", false, false},
      {"foreign address",
       qf::respond(200, R"({"deviceCode":"dc","verificationUriComplete":"https://evil.test/api/quorin-documents-connector/auth/device/verify","userCode":"U"})"),
       "Documents-Bestätigungsadresse ist nicht vertrauenswürdig.", false, false},
      {"not an address", qf::respond(200, R"({"deviceCode":"dc","verificationUriComplete":"verify page","userCode":"U"})"),
       "Documents-Bestätigungsadresse ist ungültig.", false, false},
      {"no user code", qf::respond(200, R"({"deviceCode":" dc-2 ","verificationUriComplete":")" + kVerify + R"("})"),
       "Documents-Antwort enthält kein userCode.", true, true},
  };
  for (auto& c : cases) {
    {
      // The state is shared with the commands, so the pending link is cleared under its mutex.
      // Without the reset, a link from an earlier row could be mistaken for one stored by the
      // current row.
      std::lock_guard lock(state.link->mutex);
      state.link->value.pending.reset();
    }
    opened.clear();
    fake.on("POST", kStart, c.answer);
    auto r = qd::documents_link_start(state, opener());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.name;
    EXPECT_EQ(pending().has_value(), c.pending_set) << c.name;
    if (c.pending_set) {
      EXPECT_EQ(pending()->device_code, "dc-2") << "stored trimmed";
    }
  }

  // The link is stored before the browser is opened, so a failed opener leaves dc-1 pending, and a
  // poll can still finish it if the user reaches the page another way.
  open_error = "kein Browser";
  fake.on("POST", kStart, qf::respond(200, start_answer("")));
  auto r = qd::documents_link_start(state, opener());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Dorvi Documents konnte nicht im Browser geöffnet werden: kein Browser");
  EXPECT_EQ(pending()->device_code, "dc-1") << "the pending link stays";
}

TEST(DocumentsVerification, AddressTable) {
  quorin::fakes::FakePlatform fake;
  fake.install();
  // An address that cannot be read as an absolute URL is invalid; one that parses but differs in
  // scheme, user info, host, port or path is refused as not trustworthy. Surrounding whitespace,
  // host letter case, an explicit port 443 and dot segments do not count as differences, and query
  // and fragment are ignored.
  struct Case {
    std::string address;
    const char* error;  // "" passes
  } cases[] = {
      {kVerify, ""},
      {kVerify + "?user_code=AB-CD#top", ""},
      {"https://documents.quorin.test:443/api/quorin-documents-connector/auth/device/verify?user_code=X", ""},
      {"https://DOCUMENTS.quorin.test/api/quorin-documents-connector/auth/device/verify", ""},
      {"  " + kVerify + "\n", ""},
      {"https://documents.quorin.test:8443/api/quorin-documents-connector/auth/device/verify", "nicht vertrauenswürdig"},
      {"http://documents.quorin.test/api/quorin-documents-connector/auth/device/verify", "nicht vertrauenswürdig"},
      {"https://user@documents.quorin.test/api/quorin-documents-connector/auth/device/verify", "nicht vertrauenswürdig"},
      {"https://:pw@documents.quorin.test/api/quorin-documents-connector/auth/device/verify", "nicht vertrauenswürdig"},
      {kVerify + "/", "nicht vertrauenswürdig"},
      {"https://documents.quorin.test/api/quorin-documents-connector/auth/device/verify/../verify", ""},
      {"https://documents.quorin.test.evil/api/quorin-documents-connector/auth/device/verify", "nicht vertrauenswürdig"},
      {"https://evil.test\\@documents.quorin.test/api/quorin-documents-connector/auth/device/verify", "nicht vertrauenswürdig"},
      {"https://documents.quorin.test\\@evil.test/api/quorin-documents-connector/auth/device/verify", "nicht vertrauenswürdig"},
      {"https://documents.quorin.test/api/quorin-documents-connector/auth/device/start", "nicht vertrauenswürdig"},
      {"", "ungültig"},
      {"/api/quorin-documents-connector/auth/device/verify", "ungültig"},
      {"https://", "ungültig"},
  };
  // Browsers read a backslash in an https address as a slash. For them the first of the two
  // backslash rows names the host evil.test, and the second keeps the right host but gets a path
  // starting with /@evil.test, so both must fail.
  for (const auto& c : cases) {
    auto r = quorin::documents::check_verification_address(c.address);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.has_value()) << c.address << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.address;
      EXPECT_EQ(r.error(), "Documents-Bestätigungsadresse ist " + std::string(c.error) + ".") << c.address;
    }
  }
}

TEST_F(DocumentsCommands, TwoStartsThenPollSendsTheSecondLink) {
  fake.on("POST", kStart, qf::respond(200, start_answer("")));
  ASSERT_TRUE(qd::documents_link_start(state, opener()).has_value());
  fake.on("POST", kStart, qf::respond(200, R"({"deviceCode":"dc-2","verificationUriComplete":")" + kVerify + R"(","userCode":"U2"})"));
  ASSERT_TRUE(qd::documents_link_start(state, opener()).has_value());
  // A copy taken before the polls, so that its request id can be compared with what they send.
  const auto second = *pending();
  EXPECT_EQ(second.device_code, "dc-2");

  // This error code means that the user has not confirmed yet, so the poll answers pending instead
  // of failing.
  fake.on("POST", kToken, qf::respond(400, R"({"errorCode":"quorin_documents_authorization_pending","detail":"Warte."})"));
  for (int i = 0; i < 2; ++i) {
    auto r = qd::documents_link_poll(state);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(quorin::json::dump(*r), R"({"pending":true})");
  }
  std::vector<qf::RecordedRequest> polls;
  for (const auto& r : fake.requests())
    if (r.path == kToken) polls.push_back(r);
  ASSERT_EQ(polls.size(), 2u);
  for (const auto& p : polls) {
    EXPECT_EQ(p.body, R"({"deviceCode":"dc-2","clientId":"quorin-desktop","requestId":")" + second.request_id + R"("})");
  }
  EXPECT_TRUE(pending()) << "the pending code keeps the link";

  // A store failure keeps the pending link; a success stores the link and clears it.
  fake.on("POST", kToken, qf::respond(200, R"({"token":"at-linked"})"));
  // An access token alone is not enough to link: without a refresh token there is nothing to
  // store.
  auto r = qd::documents_link_poll(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Documents-Antwort enthält kein refreshToken.");
  EXPECT_TRUE(pending());
  fake.on("POST", kToken, qf::respond(200, documents_token_answer("at-linked", "rt-linked")));
  r = qd::documents_link_poll(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(quorin::json::dump(*r), R"({"linked":true})");
  EXPECT_EQ(stored(), "rt-linked");
  EXPECT_EQ(session()->access_token, "at-linked");
  EXPECT_FALSE(pending());

  fake.clear_requests();
  r = qd::documents_link_poll(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Keine offene Dorvi-Documents-Verknüpfung vorhanden.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DocumentsCommands, PollFailuresEndThePendingLink) {
  set_pending("dc", "rid");
  // A refusal with a code other than authorization pending clears the pending link, so the user
  // has to start again; the service's detail becomes the error text.
  fake.on("POST", kToken, qf::respond(400, R"({"errorCode":"quorin_documents_device_code_expired","detail":"Code abgelaufen."})"));
  auto expired = qd::documents_link_poll(state);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error(), "Code abgelaufen.");
  EXPECT_FALSE(pending());

  // The title stands in for a missing errorCode, so a pending title is still pending.
  set_pending("dc", "rid");
  fake.on("POST", kToken, qf::respond(400, R"({"title":"quorin_documents_authorization_pending"})"));
  EXPECT_TRUE(qd::documents_link_poll(state).has_value());
  EXPECT_TRUE(pending());

  // A poll that fails after a new start ran meanwhile leaves the new link alone.
  std::atomic<bool> arrived = false;
  // arrived is set inside the handler, so the main thread knows that the poll is on its way with
  // the old link. The 200 ms delay then leaves time to put the new link in place before the answer
  // arrives.
  fake.on("POST", kToken, [&](const qf::RecordedRequest&) {
    arrived = true;
    auto r = qf::respond(400, R"({"detail":"Code abgelaufen."})");
    r.delay = 200ms;
    return r;
  });
  std::thread poller([&] { (void)qd::documents_link_poll(state); });
  while (!arrived) std::this_thread::sleep_for(1ms);
  // Plays the part of a second start during the poll. A poll that cleared the pending link without
  // checking which one it had sent would drop dc-new here.
  set_pending("dc-new", "rid-new");
  poller.join();
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->device_code, "dc-new");

  auto settings = fake.settings();
  // Sends the connection to port 1 on the local host, where nothing is expected to listen, so the
  // request fails without an answer.
  settings.connect_to = {"documents.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  auto r = qd::documents_link_poll(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(pending()) << "a network failure ends the link";
}

// Status works down from what is at hand: without a session and a stored link it answers at once;
// with a stored link alone it refreshes to get an access token, then loads the bootstrap and
// returns it.
TEST_F(DocumentsCommands, Status) {
  // Neither a session nor a stored link: no request at all.
  auto r = qd::documents_status(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(quorin::json::dump(*r), R"({"linked":false})");
  EXPECT_TRUE(fake.requests().empty());

  store_link("rt-1");
  fake.on("POST", kRefresh, qf::respond(200, documents_token_answer("at-1", "rt-2")));
  // Accepts only at-1, the token from the refresh, so a pass proves that the refresh came first
  // and its token was used.
  fake.on("GET", kBootstrap, [](const qf::RecordedRequest& req) {
    return req.header("authorization") == "Bearer at-1"
               ? qf::respond(200, R"({"libraries":[{"key":"team","name":"Team","canContribute":true}]})")
               : qf::respond(401, "");
  });
  r = qd::documents_status(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(quorin::json::dump(*r),
            R"({"linked":true,"bootstrap":{"libraries":[{"key":"team","name":"Team","canContribute":true}]}})");

  // A gateway error says nothing about the link, so it is reported and the rotated token rt-2
  // stays stored.
  fake.on("GET", kBootstrap, qf::respond(502, R"({"detail":"Dienst gestört."})"));
  r = qd::documents_status(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Dienst gestört.");
  EXPECT_EQ(stored(), "rt-2");

  // 401 or 403 on the bootstrap removes the link without a refresh.
  fake.clear_requests();
  fake.on("GET", kBootstrap, qf::respond(403, ""));
  r = qd::documents_status(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(quorin::json::dump(*r), R"({"linked":false})");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(session());
  // The session from the first call is still cached, so the 403 is met without a refresh, and none
  // is tried afterwards either.
  EXPECT_EQ(fake.count("POST", kRefresh), 0u);
}

// After a refused refresh the stored token is of no more use: the first status reports the
// service's text and removes the link, the second finds nothing stored and answers unlinked
// without a request.
TEST_F(DocumentsCommands, StatusWhenTheRefreshIsRefused) {
  store_link("rt-revoked");
  fake.on("POST", kRefresh, qf::respond(401, R"({"detail":"Die Verknüpfung wurde widerrufen."})"));
  auto r = qd::documents_status(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Die Verknüpfung wurde widerrufen.");
  EXPECT_FALSE(stored());
  fake.clear_requests();
  r = qd::documents_status(state);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(quorin::json::dump(*r), R"({"linked":false})");
  EXPECT_TRUE(fake.requests().empty());
}

// Unlinking opens the credential store, tries to revoke a stored token, then removes the link, the
// session and the pending link. The errors expected here come from the store; a failed revoke is
// not reported.
TEST_F(DocumentsCommands, Unlink) {
  // Nothing stored: no revoke, still unlinked.
  set_pending("dc", "rid");
  auto r = qd::documents_unlink(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(quorin::json::dump(*r), R"({"linked":false})");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(pending());

  // A failing revoke still removes the link.
  store_link("rt-live");
  cache_session("at", 300);
  fake.on("POST", kRevoke, qf::respond(500, "down"));
  r = qd::documents_unlink(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(stored());
  EXPECT_FALSE(session());
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The refresh token in the body identifies the link, so no access token is sent even though a
  // session is cached.
  EXPECT_EQ(sent[0].header_count("authorization"), 0u);
  const Json body = body_of(sent[0]);
  EXPECT_EQ(body.begin().key(), "refreshToken");
  EXPECT_EQ(body["refreshToken"], "rt-live");
  EXPECT_EQ(body["requestId"].get<std::string>().size(), 43u);

  // Without a credential store nothing is revoked or removed.
  store_link("rt-kept");
  cache_session("at", 300);
  // The store fails to open before anything is removed, which is why the session is still there
  // afterwards.
  store->open_error = "kein Dienst";
  fake.clear_requests();
  r = qd::documents_unlink(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Betriebssystem-Schlüsselbund ist nicht verfügbar: kein Dienst");
  EXPECT_TRUE(session());
  EXPECT_TRUE(fake.requests().empty());
  // Reset so that the next call gets past opening and reaches the removal, where remove_error
  // applies; rt-kept is still stored from above.
  store->open_error.reset();

  store->remove_error = "defekt";
  r = qd::documents_unlink(state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Documents-Verknüpfung konnte nicht entfernt werden: defekt");
}

TEST_F(DocumentsCommands, UnlinkWaitsForARunningRefresh) {
  store_link("rt-1");
  std::atomic<bool> refresh_arrived = false;
  // The handler marks the arrival first and holds the answer for 300 ms, so the unlink below
  // starts while the refresh is still running.
  fake.on("POST", kRefresh, [&](const qf::RecordedRequest&) {
    refresh_arrived = true;
    auto r = qf::respond(200, documents_token_answer("at-late", "rt-late"));
    r.delay = 300ms;
    return r;
  });
  fake.on("POST", kRevoke, qf::respond(200, ""));
  std::thread refresher([&] { (void)qd::documents_access_token(state); });
  while (!refresh_arrived) std::this_thread::sleep_for(1ms);
  // The unlink has to wait until the refresh has stored rt-late. If it ran at once, it would
  // revoke rt-1, and the late answer would store a working link after the removal.
  auto r = qd::documents_unlink(state);
  refresher.join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(stored()) << "the late refresh answer did not bring the link back";
  EXPECT_FALSE(session());
  std::vector<qf::RecordedRequest> revokes;
  for (const auto& req : fake.requests())
    if (req.path == kRevoke) revokes.push_back(req);
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(body_of(revokes[0])["refreshToken"], "rt-late") << "the rotated token is the one revoked";
}

TEST_F(DocumentsCommands, DownloadAddressTable) {
  // Accepted hosts are the bucket name followed by the S3 host, with the region after a dot or a
  // hyphen or with no region. A mere prefix match on the bucket would let quorin-document-vault-2
  // through, and a check that ignored the end of the host would accept amazonaws.com.evil.test.
  // The form with the bucket in the path is refused as well.
  struct Case {
    std::string address;
    const char* error;  // "" opens
    // The address handed to the opener is the normalized form, not the input: the host is in lower
    // case, port 443 is dropped and the space in "a b.pdf" becomes %20.
    std::string opened;
  } cases[] = {
      {"https://quorin-document-vault.s3.eu-central-1.amazonaws.com/docs/a.pdf?X-Amz-Signature=abc", "",
       "https://quorin-document-vault.s3.eu-central-1.amazonaws.com/docs/a.pdf?X-Amz-Signature=abc"},
      {"https://quorin-document-vault.s3-eu-west-1.amazonaws.com/a.pdf", "",
       "https://quorin-document-vault.s3-eu-west-1.amazonaws.com/a.pdf"},
      {"https://quorin-document-vault.s3.amazonaws.com/a.pdf", "", "https://quorin-document-vault.s3.amazonaws.com/a.pdf"},
      {"https://Quorin-Document-Vault.S3.eu-central-1.AMAZONAWS.com:443/a b.pdf", "",
       "https://quorin-document-vault.s3.eu-central-1.amazonaws.com/a%20b.pdf"},
      {"http://quorin-document-vault.s3.eu-central-1.amazonaws.com/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://quorin-document-vault.s3.eu-central-1.amazonaws.com.evil.test/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://other-bucket.s3.eu-central-1.amazonaws.com/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://quorin-document-vault-2.s3.eu-central-1.amazonaws.com/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://s3.eu-central-1.amazonaws.com/quorin-document-vault/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://quorin-document-vault.s3.eu-central-1.amazonaws.com:8443/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://u@quorin-document-vault.s3.eu-central-1.amazonaws.com/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://u:p@quorin-document-vault.s3.eu-central-1.amazonaws.com/a.pdf", "nicht vertrauenswürdig", ""},
      {"https://evil.test\\@quorin-document-vault.s3.amazonaws.com/a.pdf", "nicht vertrauenswürdig", ""},
      {"", "ungültig", ""},
      {"quorin-document-vault.s3.amazonaws.com/a.pdf", "ungültig", ""},
  };
  for (const auto& c : cases) {
    opened.clear();
    auto r = qd::open_documents_download(c.address, opener());
    if (*c.error == '\0') {
      ASSERT_TRUE(r.has_value()) << c.address << ": " << r.error();
      ASSERT_EQ(opened.size(), 1u) << c.address;
      EXPECT_EQ(opened[0], c.opened);
    } else {
      ASSERT_FALSE(r.has_value()) << c.address;
      EXPECT_EQ(r.error(), "Documents-Dateiadresse ist " + std::string(c.error) + ".") << c.address;
      // A refused address must not reach the browser at all; opened is cleared before each row for
      // this check.
      EXPECT_TRUE(opened.empty()) << c.address;
    }
  }
  open_error = "kein Browser";
  auto r = qd::open_documents_download("https://quorin-document-vault.s3.amazonaws.com/a.pdf", opener());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Das Dokument konnte nicht geöffnet werden: kein Browser");
}
