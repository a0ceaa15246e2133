/*
 * Runs the upload path from its pure checks up to whole transfers. The first three tests feed
 * tables to the URL check, the header filter and the version id reader. The others register an
 * entry with add(), pass its token to upload_file together with the fixture's state, and then
 * compare three things: the answer's JSON or German error text, the requests the fake HTTPS server
 * recorded, and whether the state still holds the token. That token is the thread through the
 * file: a refused method or URL leaves it in place, while success and the later failures checked
 * here use it up.
 */
#include <sys/stat.h>

#include <fstream>

#include "fakes/early_answer_server.hpp"
#include "fakes/fake_https_server.hpp"
#include "fixtures/test_files.hpp"
#include "uploads_fixture.hpp"

namespace qu = quorin::uploads;
namespace qf = quorin::fakes;
namespace qt = quorin::testing;
namespace fs = std::filesystem;

namespace {

// The first host must match exactly. Under the second, a host passes only when a listed bucket
// name is its first label, followed by an s3 part with or without a region, so
// "files.s3.storage.example" passes while "xmedia.s3.storage.example" and the bare
// "storage.example" do not.
const qu::UploadAllowList kAllow{"uploads.quorin.app", "storage.example", {"media", "vault", "files"}};

}  // namespace

TEST(CheckUploadUrl, AllowsOnlyTheUploadsHostAndTheBucketHosts) {
  // A null second member means the address is accepted. The two texts separate an address that
  // cannot be parsed on its own, such as "/relative", from one that parses but is not on the list.
  // Port 443 written out equals the https default and passes, whereas 8443 is refused even on the
  // right host. A user name alone or a password alone is enough for a refusal.
  const std::pair<const char*, const char*> cases[] = {
      {"https://uploads.quorin.app/p?sig=1", nullptr},
      {"HTTPS://UPLOADS.Quorin.APP/p", nullptr},
      {"https://uploads.quorin.app:443/p", nullptr},
      {"https://media.s3.eu-central-1.storage.example/k", nullptr},
      {"https://vault.s3-eu-west-1.storage.example/k", nullptr},
      {"https://files.s3.storage.example/k", nullptr},
      {"https://uploads.quorin.app:8443/p", "Die Upload-URL ist nicht erlaubt."},
      {"http://uploads.quorin.app/p", "Die Upload-URL ist nicht erlaubt."},
      {"https://user@uploads.quorin.app/p", "Die Upload-URL ist nicht erlaubt."},
      {"https://:pw@uploads.quorin.app/p", "Die Upload-URL ist nicht erlaubt."},
      {"https://x.uploads.quorin.app/p", "Die Upload-URL ist nicht erlaubt."},
      {"https://media.s3.eu-central-1.other.example/k", "Die Upload-URL ist nicht erlaubt."},
      {"https://other.s3.eu-central-1.storage.example/k", "Die Upload-URL ist nicht erlaubt."},
      {"https://xmedia.s3.storage.example/k", "Die Upload-URL ist nicht erlaubt."},
      {"https://storage.example/k", "Die Upload-URL ist nicht erlaubt."},
      {"/relative", "Ungültige Upload-URL."},
      {"not a url", "Ungültige Upload-URL."},
  };
  for (const auto& [url, error] : cases) {
    auto r = qu::check_upload_url(url, kAllow);
    if (error) {
      // Calling error() on a result that holds a value is undefined, so an unexpected success has
      // to end the test here instead of going on to the next line.
      ASSERT_FALSE(r.has_value()) << url;
      EXPECT_EQ(r.error(), error) << url;
    } else {
      EXPECT_TRUE(r.has_value()) << url;
    }
  }
  // What is sent is the parsed address, without its fragment.
  EXPECT_EQ(qu::check_upload_url("HTTPS://Uploads.quorin.app:443/a/../b c?x=1#frag", kAllow)->href,
            "https://uploads.quorin.app/b%20c?x=1");
  // A backslash is a path separator here, as in a browser; libcurl alone would read host "evil".
  EXPECT_EQ(qu::check_upload_url("https://uploads.quorin.app\\@evil.example/p", kAllow)->href,
            "https://uploads.quorin.app/@evil.example/p");
}

TEST(StorageHeaders, KeepOnlyContentTypeIfNoneMatchAndAmzHeaders) {
  // Names are matched without regard to case, and "x-amz" without the trailing dash does not count
  // as one of the x-amz- headers.
  const std::map<std::string, std::string> plan = {
      {"Content-Type", "image/png"}, {"if-none-match", "*"},     {"X-Amz-Meta-Id", "7"},   {"x-amz", "no"},
      {"Authorization", "AWS x"},    {"Content-Length", "9"},    {"Host", "evil"},         {"Cookie", "c"},
  };
  const auto kept = qu::storage_headers(plan);
  // The names keep the spelling of the plan, and the order is that of std::map, which compares
  // bytes: upper case sorts before lower case, so "X-Amz-Meta-Id" comes ahead of "if-none-match".
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                      {"Content-Type", "image/png"}, {"X-Amz-Meta-Id", "7"}, {"if-none-match", "*"}}));
}

TEST(ObjectVersionId, OnlyAUsableTrimmedValue) {
  // Trimming comes before the other checks, so " null " is dropped just like "null". A tab inside
  // the value or a byte outside ASCII also makes it unusable. The length limit is 1024 inclusive:
  // 1024 characters are returned whole, and 1025 give no id rather than a shortened one.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},  {"v1", "v1"},          {"  v2\t", "v2"},
      {"null", std::nullopt},        {" null ", std::nullopt}, {"", std::nullopt},
      {"   ", std::nullopt},         {"a\tb", std::nullopt},  {"caf\xc3\xa9", std::nullopt},
      {std::string(1024, 'v'), std::string(1024, 'v')},     {std::string(1025, 'v'), std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    std::optional<std::string_view> view;
    // The view borrows from the table's string, and a missing header stays distinct from an empty
    // one.
    if (header) view = *header;
    EXPECT_EQ(qu::object_version_id(view), expected) << header.value_or("<none>");
  }
}

class StorageUpload : public qt::UploadsTest {
 protected:
  void SetUp() override {
    qt::UploadsTest::SetUp();
    fake.install();
  }
  std::string url(const std::string& path, const char* host = qf::kUploadsHost) {
    return std::string("https://") + host + path;
  }
  qu::UploadFileRequest request(const std::string& token, const std::string& target,
                                std::map<std::string, std::string> headers = {}) {
    // The lower-case "put" is deliberate test input: each transfer that succeeds through this
    // helper also shows that the method is compared without case.
    return {token, target, "put", std::move(headers)};
  }

  qf::FakePlatform fake;
  qt::TempDir dir{"quorin-storage-upload"};
};

TEST_F(StorageUpload, StreamsAPickedFileWithExactLengthAndFilteredHeaders) {
  std::string content(300'001, '\0');
  // The pattern repeats every 251 bytes, starting 0, 131, 11. As 251 is odd, blocks of a
  // power-of-two size do not line up with it, so a block that is skipped, repeated or swapped
  // changes the body and fails the comparison below.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  const auto path = dir.path() / "big.bin";
  qt::write_file(path, content);
  const std::string token = add(file_entry(path.string()));
  qf::FakeResponse ok = qf::respond(200, "");
  // The spaces around the id must be gone from the answer, which expects "ver-7".
  ok.headers = {{"x-amz-version-id", " ver-7 "}};
  fake.on("PUT", "/bucket/key", ok);

  std::vector<std::uint64_t> progress;
  auto answer = qu::upload_file(
      request(token, url("/bucket/key?X-Amz-Signature=abc", qf::kBucketHost),
              {{"Content-Type", "application/pdf"}, {"x-amz-acl", "private"}, {"Authorization", "no"}, {"X-Other", "no"}}),
      state, [&](std::uint64_t sent, std::uint64_t total) {
        // The total is the full file size in every call, including the first one, where nothing
        // has been sent.
        EXPECT_EQ(total, content.size());
        progress.push_back(sent);
      });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"objectVersionId":"ver-7"})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0];
  EXPECT_EQ(r.host, qf::kBucketHost);
  EXPECT_EQ(r.target, "/bucket/key?X-Amz-Signature=abc");
  EXPECT_EQ(r.body, content);
  EXPECT_EQ(r.header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(r.header("content-type"), "application/pdf");
  EXPECT_EQ(r.header("x-amz-acl"), "private");
  EXPECT_FALSE(r.header("authorization"));
  EXPECT_FALSE(r.header("x-other"));
  // The size is known before sending, so the body goes out under a Content-Length and not in
  // chunks.
  EXPECT_FALSE(r.header("transfer-encoding"));
  EXPECT_EQ(r.header("user-agent"), "QuorinDesktop/0.1.104");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_EQ(progress.back(), content.size());
  EXPECT_FALSE(holds(token));
}

TEST_F(StorageUpload, StatusesAndVersionIds) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;  // the answer's JSON or the error text
  };
  // Any 2xx shown here is a success, and a missing version header and the literal "null" both
  // become JSON null. The 307 carries a Location so that a client following redirects would send a
  // second request and fail the count below.
  const Case cases[] = {
      {204, {}, R"({"objectVersionId":null})"},
      {200, {{"x-amz-version-id", "null"}}, R"({"objectVersionId":null})"},
      {412, {}, "Upload antwortete mit Status 412."},
      {307, {{"Location", "https://uploads.quorin.test/elsewhere"}}, "Upload antwortete mit Status 307."},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    qf::FakeResponse response = qf::respond(c.status, "");
    response.headers = c.headers;
    fake.on("PUT", "/k", response);
    // An entry of 0 bytes is a valid upload, and its length must still be announced as "0".
    const std::string token = add(memory_entry(0));
    auto answer = qu::upload_file(request(token, url("/k"), {{"If-None-Match", "*"}}), state);
    EXPECT_EQ(answer ? answer->dump() : answer.error(), c.expected) << c.status;
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u) << "no redirect is followed";
    EXPECT_EQ(sent[0].header("content-length"), "0");
    EXPECT_EQ(sent[0].header("if-none-match"), "*");
  }
}

TEST_F(StorageUpload, ChecksBeforeTheTakeKeepTheToken) {
  const std::string token = add(memory_entry(4));
  // Built by hand because request() fills in "put" itself.
  EXPECT_EQ(qu::upload_file({token, url("/k"), "POST", {}}, state).error(), "Nur PUT-Uploads sind erlaubt.");
  EXPECT_EQ(qu::upload_file(request(token, "http://uploads.quorin.test/k"), state).error(),
            "Die Upload-URL ist nicht erlaubt.");
  EXPECT_EQ(qu::upload_file(request(token, "nope"), state).error(), "Ungültige Upload-URL.");
  // Three refusals have passed by now, and the caller can still use the same token with a
  // corrected request.
  EXPECT_TRUE(holds(token));
  EXPECT_TRUE(fake.requests().empty());

  fake.on("PUT", "/k", qf::respond(200, ""));
  EXPECT_TRUE(qu::upload_file(request(token, url("/k")), state).has_value());
  // The successful upload took the entry, so the same token now counts as expired and no second
  // request goes out.
  EXPECT_EQ(qu::upload_file(request(token, url("/k")), state).error(), qu::kExpired);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(StorageUpload, AFileGoneSincePickingFailsAndUsesTheToken) {
  // Nothing was ever written at this path; registering succeeds all the same, and the missing file
  // shows up when the upload opens it.
  const std::string token = add(file_entry((dir.path() / "deleted.png").string()));
  auto answer = qu::upload_file(request(token, url("/k")), state);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Datei konnte nicht geöffnet werden: ")) << answer.error();
  EXPECT_FALSE(holds(token));
  EXPECT_TRUE(fake.requests().empty());
}

// A picked file replaced after the pick by a pipe, a folder, a device or a file whose size says
// nothing of its content is not uploaded (as 0 bytes or cut short); the token is used up, as by
// every failure after the take.
TEST_F(StorageUpload, OnlyARegularFileOfItsReportedSizeIsSent) {
  // The server would accept the upload, so an empty request list at the end is due to the client's
  // own refusal.
  fake.on("PUT", "/k", qf::respond(200, ""));
  const auto fifo = dir.path() / "swapped.png";
  // An ordinary blocking open for reading waits on a pipe until a writer appears, and there is
  // none here, so this case also requires that the upload returns at all.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The /proc entry is a regular file, so it gets past the type check, but it reports size 0 and
  // still yields text when read. That mismatch is what gives the other error.
  const std::pair<fs::path, std::string_view> cases[] = {
      {fifo, qu::kNotAFile},
      {dir.path(), qu::kNotAFile},
      {"/dev/zero", qu::kNotAFile},
      {"/proc/self/status", qu::kChangedWhileRead},
  };
  for (const auto& [path, error] : cases) {
    const std::string token = add(file_entry(path.string()));
    EXPECT_EQ(qt::error_of(qu::upload_file(request(token, url("/k")), state)), error) << path;
    EXPECT_FALSE(holds(token)) << path;
    EXPECT_EQ(qt::error_of(qu::upload_file(request(token, url("/k")), state)), qu::kExpired);
  }
  EXPECT_TRUE(fake.requests().empty());
}

// A file that grows while it is sent is not stored cut at its old size.
TEST_F(StorageUpload, AFileThatGrowsWhileSentIsRefused) {
  fake.on("PUT", "/k", qf::respond(200, ""));
  const auto path = dir.path() / "growing.bin";
  qt::write_file(path, std::string(1 << 20, 'a'));
  const std::string token = add(file_entry(path.string()));
  bool grown = false;
  auto answer = qu::upload_file(request(token, url("/k")), state, [&](std::uint64_t sent, std::uint64_t) {
    // Waits until part of the file has gone out, then appends once. The length was fixed at
    // 1048576 bytes by then, while the file now has 1048580.
    if (sent == 0 || grown) return;
    grown = true;
    std::ofstream(path, std::ios::app) << "more";
  });
  // Without the append the remaining checks would prove nothing.
  ASSERT_TRUE(grown);
  EXPECT_EQ(qt::error_of(answer), qu::kChangedWhileRead);
  EXPECT_TRUE(fake.requests().empty()) << "the exchange ends before its last byte";
  EXPECT_FALSE(holds(token));
}

TEST_F(StorageUpload, ATransportFailureIsPrefixed) {
  const std::string token = add(memory_entry(2));
  // A header value the plan gives that HTTP cannot carry fails the exchange, not the process.
  auto answer = qu::upload_file(request(token, url("/k"), {{"x-amz-meta", "a\r\nInjected: 1"}}), state);
  ASSERT_FALSE(answer.has_value());
  // Only the prefix is fixed; the detail after it is left open.
  EXPECT_TRUE(answer.error().starts_with("Upload fehlgeschlagen: ")) << answer.error();
  EXPECT_TRUE(fake.requests().empty());
}

// A storage host that answers 200 with a version id right after the request's headers, before it
// has read the body: the upload is not done, and says so; the version id is not answered.
TEST_F(StorageUpload, AnAnswerBeforeTheWholeBodyIsAFailure) {
  qf::EarlyAnswerServer early("HTTP/1.1 200 OK\r\nx-amz-version-id: v1\r\nContent-Length: 2\r\n\r\nok",
                              &fake.certificates());
  auto settings = fake.settings();
  // Entries have the form host:port:target:port, and libcurl takes the first one that matches, so
  // this one goes ahead of the fake's own. The client still expects a certificate for the bucket
  // host, hence the fake's certificates passed to the early server.
  settings.connect_to.insert(settings.connect_to.begin(),
                             std::string(qf::kBucketHost) + ":443:127.0.0.1:" + std::to_string(early.port()));
  quorin::support::set_platform_settings_for_tests(settings);
  const auto path = dir.path() / "large.bin";
  { std::ofstream(path).flush(); }
  // Extends the empty file to 67108864 zero bytes without writing them. The body has to be large,
  // because a small one could fit into the socket buffers and be gone before the early answer is
  // seen.
  fs::resize_file(path, 64ull << 20);
  // A file and a memory buffer must both notice the cut.
  for (auto entry : {file_entry(path.string()), memory_entry(16u << 20)}) {
    const std::string token = add(std::move(entry));
    auto answer = qu::upload_file(request(token, url("/k", qf::kBucketHost)), state);
    const std::string error = qt::error_of(answer);
    EXPECT_TRUE(error.starts_with("Upload fehlgeschlagen: The request body was not sent whole: ")) << error;
    // The byte count between the two fixed parts depends on timing and is therefore not compared.
    EXPECT_TRUE(error.ends_with(" bytes went out before the server answered with status 200.")) << error;
  }
  EXPECT_EQ(early.answered(), 2u);
  EXPECT_TRUE(fake.requests().empty());
}
