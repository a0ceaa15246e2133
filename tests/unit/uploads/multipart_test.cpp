/*
 * Drives image and memo uploads against a fake mobile API and checks both the requests that arrive
 * and the JSON or German error text that comes back. An image test registers an entry, receives
 * its token and hands that token to the upload, which uses the token up whether the upload
 * succeeds or a check refuses it. Memo tests bypass the store and pass their base64 text directly.
 * The fixture caches an access token and stores a refresh token beforehand, so a 401 leads to a
 * refresh that is visible as an extra request.
 */
#include <sys/stat.h>

#include "fakes/early_answer_server.hpp"
#include "fixtures/test_files.hpp"
#include "support/encoding.hpp"
#include "unit/auth/auth_fixture.hpp"
#include "uploads_fixture.hpp"

namespace qu = quorin::uploads;
namespace qf = quorin::fakes;
namespace qt = quorin::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRefresh = "/api/mobile/auth/refresh";
constexpr const char* kImages = "/api/mobile/messenger/uploads/images";

// Copies the text into a new buffer, so the argument need not outlive the call. A string_view
// stops before the terminating zero, which makes "PNG!" four bytes.
qu::SharedBytes bytes(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

}  // namespace

class Multipart : public qt::AuthTest {
 protected:
  void SetUp() override {
    qt::AuthTest::SetUp();
    // Expiry tasks go to the recorded timers, so registering an entry here starts no real timer.
    uploads.schedule_expiry = timers.scheduler();
    store_refresh_token("rt-1");
    cache_session(auth, "at-1", 3600);
  }
  // Registers an entry due 600 seconds after the fixture clock's current time. Tokens differ in
  // their first character: the first call gives 'a' followed by 42 times 'k', the second starts
  // with 'b'.
  std::string add(std::string file_name, std::string type, std::variant<fs::path, qu::SharedBytes> source) {
    std::string token(43, 'k');
    token[0] = static_cast<char>('a' + next_++);
    qu::PendingUpload entry{std::move(file_name), std::move(type), std::move(source),
                            quorin::support::add_seconds_saturating(clock.now(), 600)};
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and this
    // function returns a string.
    EXPECT_TRUE(qu::register_pending_upload(uploads, token, std::move(entry)).has_value());
    return token;
  }
  // Takes the store's mutex itself, so a caller must not already hold it.
  bool holds(const std::string& token) {
    std::lock_guard lock(uploads.uploads->mutex);
    return uploads.uploads->value.contains(token);
  }
  // The defaults form an acceptable request, so a case has to spell out just the part it breaks.
  qu::MemoContentUploadRequest memo(std::string id, std::string type = "audio/webm",
                                    std::string data = quorin::support::base64_encode("memo")) {
    return {std::move(id), "memo.webm", std::move(type), std::move(data)};
  }

  quorin::auth::DesktopAuthState auth;
  qu::PendingUploadState uploads;
  qt::RecordedTimers timers;
  qt::TempDir dir{"quorin-multipart"};
  // GoogleTest builds a new fixture for each test, so the tokens start again at 'a'.
  int next_ = 0;
};

TEST_F(Multipart, SendsOnePartWithTheSixHeaders) {
  fake.on("POST", kImages, qf::respond(200, R"({"success":true,"media":{"mediaId":"m1"}})"));
  const std::string token = add("bild 1.png", "image/png", bytes("PNG!"));
  auto r = qu::upload_messenger_image(token, auth, uploads);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(), R"({"success":true,"media":{"mediaId":"m1"}})");
  // Success uses the token up too; a second upload would need a new one.
  EXPECT_FALSE(holds(token));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto& q = sent[0];
  EXPECT_EQ(q.header("accept"), "application/json");
  EXPECT_EQ(q.header("x-dorvi-app-id"), "quorin");
  EXPECT_EQ(q.header("x-dorvi-app-bundle-id"), "com.dorvi.quorin");
  EXPECT_EQ(q.header("x-dorvi-platform"), "windows");
  EXPECT_EQ(q.header("x-dorvi-messenger-contract-version"), "4");
  EXPECT_EQ(q.header("authorization"), "Bearer at-1");
  EXPECT_EQ(q.header("user-agent"), "QuorinDesktop/0.1.104");
  // A missing header becomes an empty string and fails the check instead of breaking the test run.
  // Just the start of the boundary is pinned.
  EXPECT_TRUE(q.header("content-type").value_or("").starts_with("multipart/form-data; boundary=quorin-"));
  ASSERT_EQ(q.parts.size(), 1u);
  EXPECT_EQ(q.parts[0].name, "file");
  EXPECT_EQ(q.parts[0].file_name, "bild 1.png");
  EXPECT_EQ(q.parts[0].content_type, "image/png");
  EXPECT_EQ(q.parts[0].content, "PNG!");
}

// The sequence is upload with at-1, refresh, upload with at-2. The second 401 must not start
// another refresh, or an account the server keeps refusing would loop.
TEST_F(Multipart, TwoUnauthorisedAnswersRefreshOnceAndEndTheSession) {
  fake.on("POST", kRefresh, qf::respond(200, qt::token_answer("at-2", "rt-2")));
  fake.on("POST", kImages, qf::respond(401, ""));
  const std::string token = add("a.png", "image/png", bytes("x"));
  auto r = qu::upload_messenger_image(token, auth, uploads);
  EXPECT_EQ(r.error(), "Die Quorin-Sitzung ist abgelaufen.");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(sent[1].path, kRefresh);
  EXPECT_EQ(sent[2].header("authorization"), "Bearer at-2");
  EXPECT_EQ(sent[2].header("x-dorvi-messenger-contract-version"), "4");
  // The repeated request has to carry the full part again, not an empty or half-read body.
  ASSERT_EQ(sent[2].parts.size(), 1u);
  EXPECT_EQ(sent[2].parts[0].content, "x");
  EXPECT_FALSE(cached(auth).has_value());  // the refreshed session was dropped as well
}

TEST_F(Multipart, AFailedRefreshEndsAfterOneRequest) {
  fake.on("POST", kRefresh, qf::respond(503, R"({"detail":"Wartung"})"));
  fake.on("PUT", "/api/mobile/messenger/memos/m1/content", qf::respond(401, ""));
  // The refresh answer's detail becomes the error of the upload, and the memo is not sent a second
  // time.
  EXPECT_EQ(qu::upload_memo_content(memo("m1"), auth).error(), "Wartung");
  EXPECT_EQ(fake.count("PUT", "/api/mobile/messenger/memos/m1/content"), 1u);
}

// An authentication front end that refuses a large upload right after its headers: a 401 still
// refreshes and sends once more, a 403 or 413 is its status text, not a cut body.
TEST_F(Multipart, AnEarlyRefusalOfALargeBodyIsTheServersAnswer) {
  // Content-Length counts bytes, not characters: the "ß" in the 413 body adds two in UTF-8, and
  // body.size() includes both.
  const auto http = [](const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  using Answer = qf::EarlyAnswerServer::Answer;
  struct Case {
    std::vector<Answer> answers;
    std::string expected;
  };
  const Case cases[] = {
      {{{http("401 Unauthorized", ""), false},
        {http("200 OK", qt::token_answer("at-2", "rt-2")), true},
        {http("200 OK", R"({"success":true})"), true}},
       R"({"success":true})"},
      {{{http("403 Forbidden", ""), false}}, "Quorin API antwortete mit Status 403."},
      {{{http("413 Payload Too Large", R"({"detail":"zu groß"})"), false}}, "zu groß"},
  };
  for (const auto& c : cases) {
    // The first case ends with a refreshed session, so at-1 is put back before each round.
    cache_session(auth, "at-1", 3600);
    qf::EarlyAnswerServer early(c.answers, &fake.certificates());
    auto settings = fake.settings();
    // Sends connections for the API host's port 443 to the early server's local port. It goes to
    // the front so that it comes before entries already in the list.
    settings.connect_to.insert(settings.connect_to.begin(),
                               std::string(qf::kMobileApiHost) + ":443:127.0.0.1:" + std::to_string(early.port()));
    quorin::support::set_platform_settings_for_tests(settings);
    // 4u << 20 is 4,194,304 bytes, meant to be large enough that the refusal arrives while the
    // body is still under way.
    const std::string token = add("gross.png", "image/png", qt::bytes_of(4u << 20));
    auto r = qu::upload_messenger_image(token, auth, uploads);
    // One comparison covers both outcomes: the JSON text on success, the message on failure.
    EXPECT_EQ(r ? r->dump() : r.error(), c.expected);
    const auto heads = early.heads();
    // Three answers mean the refresh path. The refusals with 403 and 413 must reach the server
    // once, without a retry.
    if (c.answers.size() == 3) {
      ASSERT_EQ(heads.size(), 3u);
      EXPECT_NE(heads[0].find("Authorization: Bearer at-1\r\n"), std::string::npos);
      EXPECT_TRUE(heads[1].starts_with("POST /api/mobile/auth/refresh ")) << heads[1];
      EXPECT_NE(heads[2].find("Authorization: Bearer at-2\r\n"), std::string::npos);
      EXPECT_EQ(stored("refresh-token"), "rt-2");
    } else {
      EXPECT_EQ(heads.size(), 1u) << c.expected;
    }
  }
  // Nothing may land on the ordinary fake, which shows that the uploads and the refresh really
  // went to the early server.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Multipart, AnswersAreMappedLikeTheMobileApi) {
  // A blank body on success becomes an empty object, while HTML is a failure whose text is left
  // open, marked here by "error". A detail of the wrong type (5) gives the status text even though
  // a message is present; without a detail the message is used.
  const std::pair<qf::FakeResponse, std::string> cases[] = {
      {qf::respond(201, "  \n"), "{}"},
      {qf::respond(200, "<html>", "text/html"), "error"},
      {qf::respond(403, R"({"detail":5,"message":"nein"})"), "Quorin API antwortete mit Status 403."},
      {qf::respond(422, R"({"message":"zu groß"})"), "zu groß"},
  };
  for (const auto& [response, expected] : cases) {
    fake.on("PUT", "/api/mobile/messenger/memos/m1/content", response);
    auto r = qu::upload_memo_content(memo("m1"), auth);
    if (expected == "error") {
      EXPECT_FALSE(r.has_value());
    } else {
      EXPECT_EQ(r ? r->dump() : r.error(), expected);
    }
  }
}

TEST_F(Multipart, PathsOutsideTheMobileApiAreRefusedBeforeAnySession) {
  // This state holds no session, so getting the path message proves that the path is tested first.
  // The three paths cover a wrong prefix, a parent segment and an encoded slash.
  quorin::auth::DesktopAuthState signed_out;
  for (const char* path : {"/api/other/x", "/api/mobile/../x", "/api/mobile/a%2fb"}) {
    EXPECT_EQ(qu::upload_authenticated_multipart(signed_out, "POST", path, "f", "image/png", bytes("x")).error(),
              "Der API-Pfad ist nicht erlaubt.")
        << path;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Multipart, MemoChecksRunInOrder) {
  // The order is ID, type, base64, size, path. The first row breaks the first three and gets the
  // ID message. A single space trims to empty text, which decodes to nothing and so fails on size
  // rather than on base64. "a..b" passes the ID test and is stopped later, when the ID has become
  // part of the path.
  const std::pair<qu::MemoContentUploadRequest, std::string> cases[] = {
      {memo("a/b", "video/mp4", "!!"), "Die Sprachmemo-ID ist ungültig."},
      {memo("a b"), "Die Sprachmemo-ID ist ungültig."},
      {memo("ü"), "Die Sprachmemo-ID ist ungültig."},
      {memo(std::string(129, 'a')), "Die Sprachmemo-ID ist ungültig."},
      {memo("  "), "Die Sprachmemo-ID ist ungültig."},
      {memo(".."), "Die Sprachmemo-ID ist ungültig."},
      {memo("."), "Die Sprachmemo-ID ist ungültig."},
      {memo("m1", "video/webm", "!!"), "Die Aufnahme besitzt kein unterstütztes Audioformat."},
      {memo("m1", "audio/webm", "bWVtbw"), "Die Sprachmemo-Aufnahme ist ungültig."},
      {memo("m1", "audio/webm", "bWVt\nbw=="), "Die Sprachmemo-Aufnahme ist ungültig."},
      {memo("m1", "audio/webm", " "), "Die Sprachmemo ist leer oder größer als 25 MB."},
      {memo("a..b"), "Der API-Pfad ist nicht erlaubt."},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(qu::upload_memo_content(request, auth).error(), expected);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Multipart, AMemoGoesOutTrimmedAndSanitised) {
  fake.on("PUT", "/api/mobile/messenger/memos/Memo-1.a_b/content", qf::respond(200, R"({"memoId":"Memo-1.a_b"})"));
  // ID, type and base64 are trimmed at both ends, and the type is lowercased with its codecs
  // parameter kept.
  auto request = memo(" Memo-1.a_b\t", "  AUDIO/WebM;codecs=opus ", "\n" + quorin::support::base64_encode("ogg") + "\n");
  // No character of this name survives the sanitising, so the default name is sent.
  request.file_name = "äöü ";
  auto r = qu::upload_memo_content(request, auth);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto parts = fake.requests().at(0).parts;
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].file_name, "quorin-memo.webm");
  EXPECT_EQ(parts[0].content_type, "audio/webm;codecs=opus");
  EXPECT_EQ(parts[0].content, "ogg");
}

TEST_F(Multipart, ImageChecksConsumeTheToken) {
  fake.on("POST", kImages, qf::respond(200, "{}"));
  // Unlike a memo's type, an image type is matched as it stands, so capitals are refused.
  const std::string capitals = add("a.png", "IMAGE/png", bytes("x"));
  EXPECT_EQ(qu::upload_messenger_image(capitals, auth, uploads).error(),
            "Für Nachrichten können hier nur Bilder ausgewählt werden.");
  EXPECT_FALSE(holds(capitals));
  EXPECT_EQ(qu::upload_messenger_image(capitals, auth, uploads).error(), qu::kExpired);

  // The path is never created. Registration accepts it, and the failure shows up when the upload
  // opens the file.
  const std::string deleted = add("gone.png", "image/png", dir.path() / "gone.png");
  EXPECT_TRUE(qu::upload_messenger_image(deleted, auth, uploads).error().starts_with("Datei konnte nicht geöffnet werden: "));

  const auto empty = dir.path() / "empty.png";
  qt::write_file(empty, "");
  EXPECT_EQ(qu::upload_messenger_image(add("e.png", "image/png", empty), auth, uploads).error(),
            "Das Bild ist leer oder größer als 25 MB.");
  const auto big = dir.path() / "big.png";
  // One byte over the limit, which is 25 million bytes and not 25 times 1,048,576.
  qt::write_file(big, std::string(25'000'001, 'b'));
  EXPECT_EQ(qu::upload_messenger_image(add("b.png", "image/png", big), auth, uploads).error(),
            "Das Bild ist leer oder größer als 25 MB.");
  // a picked image swapped for something else is read from the opened regular file only
  const auto fifo = dir.path() / "pipe.png";
  // A blocking open of a FIFO for reading waits for a writer. None exists here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The first element names the pair type; the braced ones after it are converted to that type.
  for (const auto& [path, error] : {std::pair<fs::path, std::string_view>{fifo, qu::kNotAFile},
                                    {dir.path(), qu::kNotAFile},
                                    {"/dev/zero", qu::kNotAFile},
                                    {"/proc/self/status", qu::kChangedWhileRead}}) {
    EXPECT_EQ(qt::error_of(qu::upload_messenger_image(add("s.png", "image/png", path), auth, uploads)), error)
        << path;
  }
  EXPECT_TRUE(fake.requests().empty());

  // The limit is inclusive: exactly 25,000,000 bytes are sent, and the whole content arrives.
  const auto exact = dir.path() / "exact.png";
  qt::write_file(exact, std::string(25'000'000, 'e'));
  ASSERT_TRUE(qu::upload_messenger_image(add("x.png", "image/png", exact), auth, uploads).has_value());
  EXPECT_EQ(fake.requests().at(0).parts.at(0).content.size(), 25'000'000u);
}
