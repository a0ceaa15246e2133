/*
 * Follows a file download from its plan to its bytes. A plan names the file, version, signed
 * storage address, size and digest; the first tests check range planning, plan parsing and the
 * authority check in isolation. FileRange then joins them against a fake storage host, and Preview
 * adds the workspace API in front, which supplies the plan under a lease. A preview therefore
 * makes two requests, plan first and storage second, and checks the lease again once the bytes
 * have arrived.
 */
#include "support/encoding.hpp"
#include "workspace_fixture.hpp"

namespace qw = quorin::workspaces;
namespace qf = quorin::fakes;
using quorin::testing::session_path;

namespace {
// 64 hex digits in mixed case: the check accepts both cases, and the record that is answered
// carries them in lower case.
const std::string kDigest = "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
// The last segment ends in "-ver1", which ties the object to the version id of the plan.
const std::string kObject = "/workspaces/ws1/files/fil1/versions/obj-ver1";
const std::string kUrl = "https://storage.quorin.test" + kObject + "?versionId=s3v&X-Sig=abc";

// Skips the JSON reader, so the authority check can be given values directly.
qw::DownloadPlan plan_for(std::string url, std::string version = "ver1", std::string digest = kDigest,
                          std::string file = "fil1") {
  return qw::DownloadPlan{file, version, std::move(url), 10, digest, "a.txt", "text/plain"};
}

qw::Json plan_json(std::uint64_t size, std::string url = kUrl, std::string content_type = "text/plain") {
  return qw::Json{{"fileId", "fil1"},     {"versionId", "ver1"}, {"downloadUrl", url},           {"sizeBytes", size},
                  {"sha256", kDigest}, {"name", "a.txt"},   {"contentType", content_type}};
}

std::string content_of(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}
}  // namespace

TEST(ByteRange, Table) {
  struct Case {
    std::uint64_t offset;
    std::uint32_t length;
    std::uint64_t size;
    std::string header, content_range, error;
  };
  // The range is cut at the end of the file: offset 10 with length 1048576 in a file of 20 gives
  // 10-19. The overflow rule applies to the last byte, offset + length - 1: with offset 2^64-2,
  // length 2 ends at 2^64-1, which still fits and is cut to 2^64-2, while length 3 would need 2^64
  // and is refused. A length must lie between 1 and 1048576, and an offset equal to the size is
  // already outside.
  const Case cases[] = {
      {0, 65536, 1, "bytes=0-0", "bytes 0-0/1", ""},
      {0, 65536, 65536, "bytes=0-65535", "bytes 0-65535/65536", ""},
      {0, 65536, 200000, "bytes=0-65535", "bytes 0-65535/200000", ""},
      {10, 1048576, 20, "bytes=10-19", "bytes 10-19/20", ""},
      {UINT64_MAX - 1, 2, UINT64_MAX, "bytes=18446744073709551614-18446744073709551614",
       "bytes 18446744073709551614-18446744073709551614/18446744073709551615", ""},
      {UINT64_MAX - 1, 3, UINT64_MAX, "", "", "File range overflow."},
      {0, 0, 10, "", "", "Requested file range is invalid."},
      {0, 1048577, 10, "", "", "Requested file range is invalid."},
      {10, 1, 10, "", "", "Requested file range is invalid."},
      {1, 1, 0, "", "", "Requested file range is invalid."},
  };
  for (const auto& c : cases) {
    auto r = qw::plan_byte_range(c.offset, c.length, c.size);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.offset << "+" << c.length << "/" << c.size;
      continue;
    }
    // There are two layers: the outer result says whether the request is valid, the inner optional
    // whether there are any bytes to ask for.
    ASSERT_TRUE(r.has_value() && r->has_value()) << c.offset;
    EXPECT_EQ((*r)->range_header, c.header);
    EXPECT_EQ((*r)->expected_content_range, c.content_range);
  }
  // Offset 0 of an empty version is valid and yields no range, whereas offset 1 of it is an error
  // in the table above.
  EXPECT_FALSE(qw::plan_byte_range(0, 65536, 0).value().has_value()) << "an empty version has no range";
}

TEST(DownloadPlanReader, ObjectArrayAndStrictTypes) {
  EXPECT_TRUE(qw::read_download_plan(plan_json(5)).has_value());
  // A plan may also come as an array, read by position in the same field order. All seven values
  // are needed, so the first bad case stops after six.
  EXPECT_TRUE(qw::read_download_plan(qw::Json::array({"fil1", "ver1", kUrl, std::uint64_t{5}, kDigest, "a", "text/plain"})).has_value());
  for (auto bad : {qw::Json::array({"fil1", "ver1", kUrl, std::uint64_t{5}, kDigest, "a"}), qw::Json("x"), qw::Json(nullptr)}) {
    EXPECT_FALSE(qw::read_download_plan(bad).has_value()) << bad.dump();
  }
  // The size must be a non-negative whole number in the JSON itself; the string "5" is not
  // converted.
  for (auto bad : {qw::Json(-1), qw::Json(1.5), qw::Json("5")}) {
    auto j = plan_json(5);
    j["sizeBytes"] = bad;
    EXPECT_FALSE(qw::read_download_plan(j).has_value()) << bad.dump();
  }
  auto j = plan_json(5);
  j.erase("name");
  EXPECT_FALSE(qw::read_download_plan(j).has_value());
  j = plan_json(5);
  j["name"] = 1;
  EXPECT_FALSE(qw::read_download_plan(j).has_value());
}

class Authority : public quorin::testing::WorkspaceTest {};

TEST_F(Authority, Table) {
  // The resolved path does not lie under the versions folder of this workspace and file. Dot
  // segments are resolved first, also when written as %2e%2e:
  // "versions/../../f2/versions/obj-ver1" ends up under files/f2, and "versions/%2e%2e/obj-ver1"
  // loses its versions folder.
  const std::string outside = "Download authority is outside the requested file.";
  // The path is in the right folder or the plan is otherwise readable, but a detail breaks the
  // rules: scheme, port, credentials, host, a fragment even when empty, a further folder below
  // versions, the version suffix, the file id or the digest. versionId must occur exactly once and
  // have a value.
  const std::string boundary = "Download authority failed its file, region or integrity boundary.";
  // The address cannot be parsed, or it holds characters that a browser-like parser would quietly
  // repair: an outer space, a backslash or a tab. These are refused as they stand, so the text
  // that was checked and the address that is used cannot differ.
  const std::string invalid = "Invalid download authority.";
  const std::string host = "https://storage.quorin.test";
  struct Case {
    qw::DownloadPlan plan;
    std::string error;
  };
  // The first four are accepted: upper-case host letters and an explicit port 443 do not matter,
  // nothing needs to stand before "-ver1", and a lower-case digest is as good as a mixed one.
  const Case cases[] = {
      {plan_for(kUrl), ""},
      {plan_for("https://STORAGE.quorin.test:443" + kObject + "?versionId=s"), ""},
      {plan_for(host + "/workspaces/ws1/files/fil1/versions/-ver1?versionId=s"), ""},
      {plan_for(kUrl, "ver1", "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"), ""},
      {plan_for("http://storage.quorin.test" + kObject + "?versionId=s"), boundary},
      {plan_for(host + ":8443" + kObject + "?versionId=s"), boundary},
      {plan_for("https://u@storage.quorin.test" + kObject + "?versionId=s"), boundary},
      {plan_for("https://u:p@storage.quorin.test" + kObject + "?versionId=s"), boundary},
      {plan_for(kUrl + "#"), boundary},
      {plan_for("https://other.quorin.test" + kObject + "?versionId=s"), boundary},
      {plan_for(host + "/workspaces/ws1/files/fil1/versions/a/obj-ver1?versionId=s"), boundary},
      {plan_for(host + "/workspaces/ws1/files/fil1/versions/obj-ver2?versionId=s"), boundary},
      {plan_for(host + kObject), boundary},
      {plan_for(host + kObject + "?versionId=a&versionId=b"), boundary},
      {plan_for(host + kObject + "?versionId="), boundary},
      {plan_for(kUrl, ""), boundary},
      {plan_for(kUrl, "ver1", kDigest.substr(1)), boundary},
      {plan_for(kUrl, "ver1", kDigest + "0"), boundary},
      {plan_for(kUrl, "ver1", "g" + kDigest.substr(1)), boundary},
      {plan_for(kUrl, "ver1", kDigest, "fil2"), boundary},
      {plan_for(host + "/workspaces/ws1/files/fil2/versions/obj-ver1?versionId=s"), outside},
      {plan_for(host + "/workspaces/ws2/files/fil1/versions/obj-ver1?versionId=s"), outside},
      {plan_for(host + "/workspaces/ws1/files/fil1/versions/../../f2/versions/obj-ver1?versionId=s"), outside},
      {plan_for(host + "/workspaces/ws1/files/fil1/versions/%2e%2e/obj-ver1?versionId=s"), outside},
      {plan_for("not a url"), invalid},
      {plan_for(" " + kUrl), invalid},
      {plan_for("https://storage.quorin.test\\" + kObject.substr(1) + "?versionId=s"), invalid},
      {plan_for("https://storage.quorin.test/workspaces/ws1/files/fil1/ver\tsions/obj-ver1?versionId=s"), invalid},
  };
  for (const auto& c : cases) {
    auto r = qw::check_download_authority("ws1", "fil1", c.plan);
    if (c.error.empty()) {
      // The message is evaluated only when the check fails, so error() is not read from a success.
      EXPECT_TRUE(r.has_value()) << c.plan.download_url << " " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.plan.download_url;
    }
  }
}

class FileRange : public quorin::testing::WorkspaceTest {
 protected:
  // The storage answers GET kObject with `status`, that Content-Range and body.
  void storage(int status, std::string body, std::optional<std::string> content_range) {
    qf::FakeResponse r = qf::respond(status, std::move(body), "application/octet-stream");
    if (content_range) r.headers.emplace_back("Content-Range", *content_range);
    // Bound to the storage host, and the lambda keeps its own copy of the response, so repeated
    // requests get the same answer until storage() is called again.
    fake.on_host("storage.quorin.test", "GET", kObject, [r](const qf::RecordedRequest&) { return r; });
  }
  std::expected<qw::Json, std::string> read(std::uint64_t size, std::uint64_t offset = 0, std::uint32_t length = 65536) {
    // No version is asked for, so whichever one the plan names is accepted.
    return qw::read_file_range("ws1", "fil1", std::nullopt, plan_json(size), offset, length);
  }
};

TEST_F(FileRange, ReadsTheRangeAndAnswersTheRecord) {
  const std::string data = content_of(65536);
  storage(206, data, "bytes 0-65535/200000");
  auto r = read(200000);
  ASSERT_TRUE(r.has_value()) << r.error();
  // sizeBytes is the size of the whole version, 200000, not of the 65536 bytes returned, so a
  // caller can work out how much is left to read.
  EXPECT_EQ(r->dump(), qw::Json({{"bytesBase64", quorin::support::base64_encode(data)}, {"contentType", "text/plain"},
                                 {"fileId", "fil1"}, {"name", "a.txt"}, {"offset", 0},
                                 {"sha256", "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
                                 {"sizeBytes", 200000}, {"versionId", "ver1"}})
                           .dump());
  const auto sent = fake.requests().back();
  EXPECT_EQ(sent.header("range"), "bytes=0-65535");
  // The storage request is authorized by its signed query alone; the workspace lease must not
  // reach that host.
  EXPECT_EQ(sent.header("authorization"), std::nullopt);
  EXPECT_EQ(sent.header("user-agent"), "QuorinDesktopAutomation/1.0");
  EXPECT_EQ(sent.target, kObject + "?versionId=s3v&X-Sig=abc");
}

TEST_F(FileRange, AnswerTable) {
  struct Case {
    std::uint64_t size;
    int status;
    std::string body;
    std::optional<std::string> content_range;
    std::string error;  // empty: read
  };
  // The expected status depends on the size: 206 for a version with content, 200 for an empty one,
  // each refused in the other's place. Content-Range is compared as exact text, so an unknown
  // total "*", a doubled space or a capital "B" fails even though the body would fit. With a
  // matching header the body is still counted: for 0-9, nine bytes are incomplete and eleven too
  // many.
  const Case cases[] = {
      {1, 206, "x", "bytes 0-0/1", ""},
      {0, 200, "", std::nullopt, ""},
      {0, 206, "", "bytes 0-0/0", "Empty file could not be downloaded."},
      {10, 200, content_of(10), std::nullopt, "File range request returned HTTP 200."},
      {10, 302, "", std::nullopt, "File range request returned HTTP 302."},
      {10, 206, content_of(10), "bytes 0-9/*", "File server returned a different range or version size."},
      {10, 206, content_of(10), "bytes  0-9/10", "File server returned a different range or version size."},
      {10, 206, content_of(10), "Bytes 0-9/10", "File server returned a different range or version size."},
      {10, 206, content_of(9), "bytes 0-9/10", "File server returned an incomplete range."},
      {10, 206, content_of(11), "bytes 0-9/10", "File server exceeded the requested range."},
  };
  for (const auto& c : cases) {
    storage(c.status, c.body, c.content_range);
    auto r = read(c.size);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.size << " " << r.error();
      EXPECT_EQ((*r)["bytesBase64"], quorin::support::base64_encode(c.body));
      EXPECT_EQ((*r)["sizeBytes"], c.size);
    } else {
      ASSERT_FALSE(r.has_value()) << c.status << " " << c.content_range.value_or("-");
      EXPECT_EQ(r.error(), c.error) << c.status << " " << c.content_range.value_or("-");
    }
  }
  // Set up again because the loop ended with an answer for a version of 10 bytes.
  storage(200, "", std::nullopt);
  read(0);
  EXPECT_EQ(fake.requests().back().header("range"), std::nullopt) << "no Range header for an empty version";
}

TEST_F(FileRange, PlanAndVersionChecksComeFirst) {
  // An empty object lacks the required fields, so the plan is refused before its address or range
  // matters.
  EXPECT_EQ(qw::read_file_range("ws1", "fil1", std::nullopt, qw::Json::object(), 0, 10).error(),
            "The Workspace API does not provide a complete versioned download plan.");
  // The caller asks for ver2 while the plan names ver1; the bytes of another version must not be
  // returned in its place.
  EXPECT_EQ(qw::read_file_range("ws1", "fil1", std::string("ver2"), plan_json(10), 0, 10).error(),
            "The download version changed.");
  EXPECT_EQ(qw::read_file_range("ws1", "fil1", std::nullopt, plan_json(10), 10, 10).error(),
            "Requested file range is invalid.");
  // None of the three refusals touched the network. From here on the storage host is routed to a
  // port without an answer, so that the last call fails in transport.
  EXPECT_TRUE(fake.requests().empty());
  auto settings = fake.settings();
  settings.connect_to = {"storage.quorin.test:443:127.0.0.1:1"};
  quorin::support::set_platform_settings_for_tests(settings);
  EXPECT_EQ(read(10).error(), "The authorized file range could not be downloaded.");
}

// The type is compared as a whole string: a charset parameter, other letter case or a leading
// space is enough to refuse it, and being a text type does not help "text/html".
TEST(TextPreviewTypes, ExactOnly) {
  for (const char* t : {"text/plain", "text/markdown", "text/csv", "text/tab-separated-values", "text/xml",
                        "text/calendar", "application/json", "application/xml"}) {
    EXPECT_TRUE(qw::is_text_preview_type(t)) << t;
  }
  for (const char* t : {"text/plain; charset=utf-8", "Text/Plain", " text/plain", "text/html", "", "image/png"}) {
    EXPECT_FALSE(qw::is_text_preview_type(t)) << t;
  }
}

class Preview : public FileRange {
 protected:
  void SetUp() override {
    FileRange::SetUp();
    // Must precede select(), which gets its lease from the served sessions.
    serve_sessions("ws1");
    ASSERT_TRUE(select("ws1").has_value());
  }
  void plan(qw::Json value, const std::string& ws = "ws1") {
    fake.on("GET", "/api/workspaces/v1/" + ws + "/files/fil1/download", qf::respond(200, value.dump()));
  }
  std::expected<qw::Json, std::string> preview(std::optional<std::string> version = std::nullopt,
                                               std::string file = "fil1") {
    // The workspace id is passed with spaces around it, so every preview made here also relies on
    // its being trimmed.
    return qw::quorin_workspace_file_preview(auth, leases, " ws1 ", file, version);
  }
};

TEST_F(Preview, ReadsTheFirst64KiBWithTheLease) {
  // The preview asks for up to 64 KiB; with a size of 10 that is cut to bytes 0-9, which is the
  // Content-Range the storage has to answer.
  plan(plan_json(10));
  storage(206, content_of(10), "bytes 0-9/10");
  auto r = preview(" ver1 ");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto requests = fake.requests();
  // The storage read is the last request, so the plan request is the one before it.
  const auto& plan_request = requests[requests.size() - 2];
  // The requested version is trimmed and sent as a query parameter. Without a version the query is
  // left out entirely, as the second call shows.
  EXPECT_EQ(plan_request.target, "/api/workspaces/v1/ws1/files/fil1/download?versionId=ver1");
  EXPECT_EQ(plan_request.header("authorization"), "Bearer lease-1");
  plan(plan_json(10));
  ASSERT_TRUE(preview().has_value());
  EXPECT_EQ(fake.requests()[fake.requests().size() - 2].target, "/api/workspaces/v1/ws1/files/fil1/download");
}

TEST_F(Preview, ArgumentsFormatAnd401) {
  // An empty version is an error and is not treated like a missing one.
  EXPECT_EQ(preview(std::string("")).error(), "Die Dateiversion ist ungültig.");
  EXPECT_EQ(preview(std::nullopt, "f1").error(), "Die Datei-ID ist ungültig.");
  EXPECT_EQ(qw::quorin_workspace_file_preview(auth, leases, "w", "fil1", std::nullopt).error(), "Die Workspace-ID ist ungültig.");
  // Everything else in this plan is valid, so the parameter after the type is what causes the
  // refusal.
  plan(plan_json(10, kUrl, "text/plain; charset=utf-8"));
  EXPECT_EQ(preview().error(), "Dieses Dateiformat unterstützt keine Textvorschau.");
  // An answer without a body has no content type, so it ends at the format check, which runs
  // before the plan is checked for completeness. The next answer has a type that passes and
  // therefore gets as far as the plan error.
  fake.on("GET", "/api/workspaces/v1/ws1/files/fil1/download", qf::respond(204, ""));
  EXPECT_EQ(preview().error(), "Dieses Dateiformat unterstützt keine Textvorschau.");
  fake.on("GET", "/api/workspaces/v1/ws1/files/fil1/download", qf::respond(200, R"({"contentType":"text/plain"})"));
  EXPECT_EQ(preview().error(), "The Workspace API does not provide a complete versioned download plan.");
  fake.on("GET", "/api/workspaces/v1/ws1/files/fil1/download", qf::respond(401, ""));
  EXPECT_EQ(preview().error(), "Die Workspace-Sitzung ist abgelaufen. Bitte Workspace erneut auswählen.");
  EXPECT_TRUE(revoked("ws1"));
  // The 401 withdrew the lease, so the next preview reports that state with its own text.
  EXPECT_EQ(preview().error(), qw::kRevoked);
}

TEST_F(Preview, AContextChangeWhileReadingDiscardsTheBytes) {
  // The plan is fetched under the first lease, and the change happens inside the storage handler,
  // between the plan and the bytes.
  plan(plan_json(10));
  // While the storage answers, another select replaces the lease.
  fake.on_host("storage.quorin.test", "GET", kObject, [this](const qf::RecordedRequest&) {
    (void)select("ws1");
    // The bytes themselves are complete and match the plan, so a failure can only come from the
    // lease check after the read.
    qf::FakeResponse r = qf::respond(206, content_of(10), "application/octet-stream");
    r.headers.emplace_back("Content-Range", "bytes 0-9/10");
    return r;
  });
  EXPECT_EQ(preview().error(), "Der Workspace-Kontext wurde geändert. Bitte Vorschau erneut öffnen.");
  fake.on_host("storage.quorin.test", "GET", kObject, [this](const qf::RecordedRequest&) {
    // Here no lease is left at all, in contrast to the replaced one above, and the error is the
    // one for a workspace that is not active.
    qw::quorin_workspace_clear(leases);
    qf::FakeResponse r = qf::respond(206, content_of(10), "application/octet-stream");
    r.headers.emplace_back("Content-Range", "bytes 0-9/10");
    return r;
  });
  EXPECT_EQ(preview().error(), qw::kNotActive);
}
