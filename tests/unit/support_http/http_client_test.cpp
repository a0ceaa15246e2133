/*
 * Drives the HTTP client through real connections to local servers and checks both what it sends
 * and what it reports. One kind of server keeps the raw bytes of a request, one answers by method
 * and path over https and records each request, and one replies before it has read the body. The
 * https server is reached through the platform settings, so its install() has to run before the
 * first request. Later tests cover streamed bodies, cancellation, early answers and callbacks that
 * wait or throw, using the body sources defined between the tests.
 */
#include "support/http_client.hpp"
#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/early_answer_server.hpp"
#include "fakes/fake_https_server.hpp"
#include "fakes/raw_capture.hpp"

namespace qh = quorin::http;
namespace qf = quorin::fakes;
using namespace std::chrono_literals;

namespace {

using quorin::fakes::RawCapture;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

}  // namespace

TEST(HttpClient, SendsExactlyTheGivenHeadersInOrder) {
  RawCapture capture(kOk);
  qh::Request req;
  // Lower case on purpose: the method must reach the wire exactly as given, as the request line
  // below shows.
  req.method = "post";
  req.url = capture.url("/api/x?q=1");
  req.headers = {{"Accept", "application/json"}, {"x-b", "2"}, {"x-a", "1"}, {"Authorization", "Bearer t", true}};
  req.body = R"({"k":1})";
  req.content_type = "application/json";
  req.user_agent = "QuorinDesktop/0.1.104";
  auto res = qh::perform(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 200);
  const std::string raw = capture.raw();
  EXPECT_TRUE(raw.starts_with("post /api/x?q=1 HTTP/1.1\r\n")) << raw;
  // Positions in the raw text stand for the order on the wire, so a smaller number means that the
  // header was sent earlier.
  const auto pos = [&](std::string_view s) { return raw.find(s); };
  EXPECT_LT(pos("Accept: application/json\r\n"), pos("x-b: 2\r\n"));
  EXPECT_LT(pos("x-b: 2\r\n"), pos("x-a: 1\r\n"));
  EXPECT_LT(pos("x-a: 1\r\n"), pos("Authorization: Bearer t\r\n"));
  EXPECT_NE(pos("User-Agent: QuorinDesktop/0.1.104\r\n"), std::string::npos);
  EXPECT_NE(pos("Content-Type: application/json\r\n"), std::string::npos);
  // Without this header the body goes out at once instead of waiting for an interim 100 answer.
  EXPECT_EQ(pos("Expect:"), std::string::npos);
  EXPECT_TRUE(raw.ends_with("\r\n\r\n{\"k\":1}"));
}

TEST(HttpClient, NoBodyMeansNoContentTypeAndNoDefaultAccept) {
  for (const char* method : {"POST", "DELETE", "GET"}) {
    RawCapture capture(kOk);
    qh::Request req;
    req.method = method;
    req.url = capture.url("/p");
    ASSERT_TRUE(qh::perform(req).has_value());
    const std::string raw = capture.raw();
    EXPECT_TRUE(raw.starts_with(std::string(method) + " /p ")) << raw;
    EXPECT_EQ(raw.find("Content-Type"), std::string::npos) << raw;
    // Not even a catch-all Accept may be added, since the caller's header list is meant to be
    // complete.
    EXPECT_EQ(raw.find("Accept"), std::string::npos) << raw;
  }
}

TEST(HttpClient, RefusesLineBreaksAndBadSchemesBeforeSending) {
  qf::FakePlatform platform;
  platform.install();
  const std::string url = "https://api.quorin.test/x";
  // Each request gets a good address and is then spoilt in one place. The line breaks and the
  // space in the method would otherwise let a value alter the request line or add a header.
  std::vector<qh::Request> bad(5);
  for (auto& r : bad) r.url = url;
  bad[0].headers = {{"x-a", "v\r\nInjected: 1"}};
  bad[1].headers = {{"x a", "v"}};
  bad[2].method = "GET /other";
  bad[3].user_agent = "ua\n";
  bad[4].url = "ftp://api.quorin.test/x";
  for (const auto& r : bad) EXPECT_FALSE(qh::perform(r).has_value());
  // An error alone would not prove that the check came first; the empty record shows that none of
  // the five reached the server.
  EXPECT_TRUE(platform.requests().empty());
}

TEST(HttpClient, TalksToTheFakePlatformThroughTheTestCaAndConnectTo) {
  qf::FakePlatform platform;
  // FC and DF are ü and ß in ISO-8859-1. The body is not valid UTF-8 as sent, so the text check
  // below passes only if the charset is honoured.
  platform.on("GET", "/hello", qf::FakeResponse{201, "gr\xFC\xDF", "text/plain; charset=ISO-8859-1", {{"X-One", "1"}}});
  platform.on("GET", "/moved", qf::FakeResponse{302, "", "", {{"Location", "https://api.quorin.test/hello"}}});
  platform.install();

  qh::Request req;
  req.url = "https://api.quorin.test/hello";
  auto res = qh::perform(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 201);
  // The server sent the name as "X-One", so this lookup also shows that case does not matter.
  EXPECT_EQ(res->header("x-one").value_or(""), "1");
  EXPECT_EQ(res->text(), "grüß");
  ASSERT_EQ(platform.requests().size(), 1u);
  EXPECT_EQ(platform.requests()[0].host, "api.quorin.test");

  // Redirects are not followed unless asked.
  req.url = "https://api.quorin.test/moved";
  res = qh::perform(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 302);
  // Same address and same request object; only this flag changes, and the result turns from the
  // 302 itself into the 201 of its target.
  req.follow_redirects = true;
  res = qh::perform(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 201);

  // An untrusted certificate fails with the client's own text.
  auto settings = platform.settings();
  // Only the CA file is removed from the copy. The connection still goes to the local server,
  // whose certificate now has no trusted issuer.
  settings.ca_file.clear();
  quorin::support::set_platform_settings_for_tests(settings);
  req.url = "https://api.quorin.test/hello";
  res = qh::perform(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_FALSE(res.error().empty());
}

TEST(HttpClient, TimeOutAndSizeCap) {
  qf::FakePlatform platform;
  // The answer is held back for 1500 ms, five times the limit of 300 ms set below.
  platform.on("GET", "/slow", qf::FakeResponse{200, "{}", "application/json", {}, 1500ms});
  platform.on("GET", "/big", qf::respond(200, std::string(5000, 'x'), "text/plain"));
  platform.install();
  qh::Request req;
  req.url = "https://api.quorin.test/slow";
  req.timeout = 300ms;
  auto res = qh::perform(req);
  ASSERT_FALSE(res.has_value());
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(res.error().find("imed out"), std::string::npos) << res.error();

  req.url = "https://api.quorin.test/big";
  // The request is reused, so the short limit must be raised again; otherwise the call could fail
  // on time instead of size. The body has 5000 bytes against a cap of 4096.
  req.timeout = 5s;
  req.max_response_bytes = 4096;
  res = qh::perform(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), "The answer is too large.");
}

TEST(HttpClient, TellsABrokenBodyFromNoAnswer) {
  // The header promises 100 bytes, but only 2 follow before the end, so the failure falls after
  // the status has arrived.
  RawCapture capture("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{}");
  qh::Request req;
  req.url = capture.url("/cut");
  auto cut = qh::perform_detailed(req);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().while_reading_body) << cut.error().text;
  (void)capture.raw();

  // Nothing is expected to listen on this port, so the call fails before there is any answer to
  // read.
  req.url = "http://127.0.0.1:1/none";
  auto none = qh::perform_detailed(req);
  ASSERT_FALSE(none.has_value());
  EXPECT_FALSE(none.error().while_reading_body);
}

TEST(HttpClient, StartCallbackSeesStatusAndLengthAndMaySkipTheBody) {
  qf::FakePlatform platform;
  platform.on("GET", "/ok", qf::respond(200, std::string(3000, 'x'), "text/plain"));
  platform.on("GET", "/missing", qf::respond(404, std::string(5000, 'e'), "text/plain"));
  platform.on("GET", "/empty", qf::respond(204, ""));
  platform.install();
  // One entry for each call of the start callback. The length is optional because an answer need
  // not declare one.
  std::vector<std::pair<long, std::optional<std::uint64_t>>> starts;
  std::size_t chunks_before_start = 0;
  std::string body;
  qh::Request req;
  req.max_response_bytes = 4096;
  // The return value decides about the body only: false skips it, yet the call still succeeds and
  // carries its status, as the 404 below shows.
  req.on_start = [&](long status, std::optional<std::uint64_t> length) {
    starts.emplace_back(status, length);
    return status >= 200 && status <= 299;
  };
  req.on_body = [&](std::string_view chunk) {
    // Counts instead of asserting, so the order is checked once the call has returned.
    if (starts.empty()) ++chunks_before_start;
    body.append(chunk);
    return true;
  };

  req.url = "https://api.quorin.test/ok";
  auto res = qh::perform(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(body, std::string(3000, 'x'));
  EXPECT_EQ(chunks_before_start, 0u);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], (std::pair<long, std::optional<std::uint64_t>>{200, 3000}));

  // A refused body is not read, so its size does not count against the cap.
  starts.clear();
  body.clear();
  req.url = "https://api.quorin.test/missing";
  res = qh::perform(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  // The 5000 bytes would exceed the cap of 4096 if they were read, so a successful result here
  // proves that they were skipped.
  EXPECT_EQ(res->status, 404);
  EXPECT_TRUE(body.empty());
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].first, 404);

  starts.clear();
  req.url = "https://api.quorin.test/empty";
  res = qh::perform(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 204);
  ASSERT_EQ(starts.size(), 1u);
  // For a 204 the length is a known 0, not an empty optional.
  EXPECT_EQ(starts[0], (std::pair<long, std::optional<std::uint64_t>>{204, 0}));
}

TEST(HttpClient, HttpsOnlyHoldsInTestingBuildsAndForRedirects) {
  qf::FakePlatform platform;
  qf::FakeResponse to_http = qf::respond(302, "");
  to_http.headers = {{"Location", "http://api.quorin.test/target"}};
  platform.on("GET", "/to-http", to_http);
  platform.on("GET", "/target", qf::respond(200, "{}"));
  platform.install();
  qh::Request req;
  req.https_only = true;
  req.follow_redirects = true;
  // The first call breaks the rule with its own address, so the error text is fixed. The second
  // starts on https and breaks it only through the redirect.
  req.url = "http://api.quorin.test/target";
  auto res = qh::perform(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), "Only https addresses are allowed.");

  req.url = "https://api.quorin.test/to-http";
  res = qh::perform(req);
  EXPECT_FALSE(res.has_value());
  // Covers both calls: neither the direct one nor the redirected one got as far as the http
  // address.
  EXPECT_EQ(platform.count("GET", "/target"), 0u);
}

namespace {

// A body source over a text, handing out at most `chunk` bytes per read and ending after `give`.
qh::BodySource text_source(std::string text, std::uint64_t length, std::size_t chunk = 7) {
  // The text and the offset are shared, so they outlive this function, and copies of the source go
  // on from one common position instead of starting again. A source can thus be read through only
  // once.
  auto data = std::make_shared<std::string>(std::move(text));
  auto offset = std::make_shared<std::size_t>(0);
  return qh::BodySource{length, [data, offset, chunk](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                          // With 20 characters and chunks of 7, the reads give 7, 7, 6 and then 0,
                          // and 0 marks the end. The declared length plays no part here, so it may
                          // differ from the text on purpose.
                          const std::size_t n = std::min({buffer.size(), chunk, data->size() - *offset});
                          std::copy_n(data->data() + *offset, n, buffer.data());
                          *offset += n;
                          return n;
                        }};
}

}  // namespace

TEST(HttpClient, StreamsABodyOfTheDeclaredLengthWithProgress) {
  for (const char* method : {"PUT", "POST", "PATCH"}) {
    RawCapture capture(kOk);
    qh::Request req;
    req.method = method;
    req.url = capture.url("/up");
    // At 7 bytes a read, 20 bytes need at least three reads, so the body has to be put together
    // from several pieces.
    req.body_stream = text_source("0123456789abcdefghij", 20);
    req.content_type = "application/octet-stream";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    req.on_upload_progress = [&](std::uint64_t sent, std::uint64_t total) {
      seen.emplace_back(sent, total);
      return true;
    };
    auto res = qh::perform(req);
    ASSERT_TRUE(res.has_value()) << res.error();
    const std::string raw = capture.raw();
    EXPECT_TRUE(raw.starts_with(std::string(method) + " /up ")) << raw;
    EXPECT_NE(raw.find("Content-Length: 20\r\n"), std::string::npos) << raw;
    // The length is known beforehand, so the body goes out under Content-Length and not in chunked
    // form.
    EXPECT_EQ(raw.find("Transfer-Encoding"), std::string::npos) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n0123456789abcdefghij")) << raw;
    ASSERT_FALSE(seen.empty());
    // Only the last report is fixed; how many come before it is left open.
    EXPECT_EQ(seen.back(), (std::pair<std::uint64_t, std::uint64_t>{20, 20}));
  }
}

TEST(HttpClient, ASourceThatEndsEarlyOrFailsFailsTheCallAndNothingPastTheLengthIsRead) {
  {
    RawCapture capture(kOk);
    qh::Request req;
    req.method = "PUT";
    req.url = capture.url("/short");
    // The text has 10 characters: the reads give 7 and 3, then 0 with 15 bytes still owed, which
    // must count as an error.
    req.body_stream = text_source("only ten b", 25);
    auto res = qh::perform(req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), "The request body ended before its declared length.");
  }
  {
    RawCapture capture(kOk);
    qh::Request req;
    req.method = "PUT";
    req.url = capture.url("/long");
    // The first 12 characters are "exactly-this". After a read of 7 only 5 more may be sent,
    // although the source still has plenty to give.
    req.body_stream = text_source("exactly-this-and-never-more", 12);
    auto res = qh::perform(req);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_TRUE(capture.raw().ends_with("\r\n\r\nexactly-this"));
  }
  {
    RawCapture capture(kOk);
    qh::Request req;
    req.method = "PUT";
    req.url = capture.url("/broken");
    // The source's own error text must come back as the error of the call, without being reworded.
    req.body_stream = qh::BodySource{5, [](std::span<char>) -> std::expected<std::size_t, std::string> {
                                       return std::unexpected(std::string("disk gone"));
                                     }};
    auto res = qh::perform(req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), "disk gone");
  }
  {
    RawCapture capture(kOk);
    qh::Request req;
    req.method = "PUT";
    req.url = capture.url("/cancel");
    req.body_stream = text_source("abcdefghijklmnopqrstuvwxyz", 26, 4);
    // Returning false cancels the upload, here from the first report of 8 bytes or more, well
    // before all 26 are out.
    req.on_upload_progress = [](std::uint64_t sent, std::uint64_t) { return sent < 8; };
    auto res = qh::perform(req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), "The upload was cancelled.");
  }
}

TEST(HttpClient, MultipartPartHeadersAreBuiltByHandAndEscaped) {
  RawCapture capture(kOk);
  qh::Request req;
  req.method = "POST";
  req.url = capture.url("/mp");
  // The zero byte and the line break must pass through unchanged: file content is neither cut at a
  // zero nor escaped like the file name.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'P', 'N', 'G', 0, '\r', '\n'});
  // In the file name the backslash and the quote each gain a backslash, while the CR, the LF and
  // the control byte 1 are dropped, giving a\\b\"cd.png inside the quotes.
  req.multipart.push_back({"file", "a\\b\"c\r\nd\x01.png", "image/png", bytes});
  auto res = qh::perform(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  const std::string raw = capture.raw();
  const auto ct = raw.find("Content-Type: multipart/form-data; boundary=");
  ASSERT_NE(ct, std::string::npos) << raw;
  // The client picks the boundary, so it is read back from the header, and the expected body is
  // built around it.
  const auto boundary_start = ct + std::string_view("Content-Type: multipart/form-data; boundary=").size();
  const std::string boundary = raw.substr(boundary_start, raw.find("\r\n", boundary_start) - boundary_start);
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\\\\b\\\"cd.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" +
                           std::string("PNG\0\r\n", 6) + "\r\n--" + boundary + "--\r\n";
  EXPECT_TRUE(raw.ends_with("\r\n\r\n" + body)) << raw;
  // The declared length covers the boundaries and part headers as well, not just the six bytes of
  // the file.
  EXPECT_NE(raw.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << raw;
}

TEST(HttpClient, RefusesBadBodiesBeforeSending) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'x'});
  // Yields the error text, or "sent" on success, so one comparison checks both that the request
  // was refused and for which reason. A mere connection failure would give another text.
  const auto refused = [](qh::Request req) {
    req.url = "http://127.0.0.1:9/x";  // nothing listens: a refusal must come before any connection
    auto res = qh::perform(req);
    return res.has_value() ? std::string("sent") : res.error();
  };
  qh::Request bad_type;
  bad_type.method = "POST";
  bad_type.multipart.push_back({"file", "a", "image png", bytes});
  EXPECT_EQ(refused(bad_type), "The part's content type is not a media type.");
  qh::Request own_length;
  own_length.method = "PUT";
  // Written in lower case, so the check cannot depend on the usual spelling. A second length could
  // contradict the real size of the body.
  own_length.headers = {{"content-length", "3"}};
  own_length.body = "abc";
  EXPECT_EQ(refused(own_length), "The client sets content-length itself.");
  qh::Request two_bodies;
  two_bodies.method = "PUT";
  two_bodies.body = "abc";
  two_bodies.body_stream = text_source("abc", 3);
  EXPECT_EQ(refused(two_bodies), "A request has one body.");

  // A trailing semicolon and a quoted value are fine. A parameter without a value, an unclosed
  // quote, a space in the type or a line break is not.
  for (const char* ok : {"image/png", "audio/webm;codecs=opus", "text/plain; charset=\"utf-8\"", "a/b ; c=d;"})
    EXPECT_TRUE(qh::valid_media_type(ok)) << ok;
  for (const char* bad : {"", "image", "image/", "/png", "image/png;codecs", "a/b; c=\"x", "a/b\r\nX: y", "a b/c"})
    EXPECT_FALSE(qh::valid_media_type(bad)) << bad;
}

TEST(HttpClient, ACancelScopeEndsAWaitingCall) {
  qf::FakePlatform platform;
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false, release = false;
  // The handler parks until it is released. The wait gives up the mutex meanwhile, so the test can
  // take it to look at or set the flags.
  platform.on("GET", "/hang", [&](const qf::RecordedRequest&) {
    std::unique_lock lock(m);
    arrived = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return qf::respond(200, "{}");
  });
  platform.install();
  std::atomic<bool> cancelled{false};
  auto call = std::async(std::launch::async, [&] {
    // The scope is set up inside the task that makes the call, since it has to be in force where
    // the request is performed.
    quorin::http::CancelScope scope(cancelled);
    quorin::http::Request req;
    req.url = "https://api.quorin.test/hang";
    req.timeout = 60s;
    return quorin::http::perform(req);
  });
  {
    std::unique_lock lock(m);
    // Cancelling before the request has arrived would test a call that was never sent, so the flag
    // is set only after this.
    cv.wait(lock, [&] { return arrived; });
  }
  cancelled = true;
  auto result = call.get();  // ends long before the 60 s limit
  // The handler is still parked at this point, so an answer cannot have ended the call; only the
  // cancellation can.
  EXPECT_FALSE(result.has_value());
  {
    std::lock_guard lock(m);
    // The handler still uses the mutex and condition variable of this function, so it has to be
    // let go before they disappear.
    release = true;
  }
  cv.notify_all();
  {
    // The flag is still true, so this scope is cancelled from the start.
    quorin::http::CancelScope scope(cancelled);
    quorin::http::Request req;
    req.url = "https://api.quorin.test/hang";
    EXPECT_FALSE(quorin::http::perform(req).has_value());
  }
  EXPECT_EQ(platform.count("GET", "/hang"), 1u) << "a call after the cancellation is not sent";
}

// Calls made by tasks wait without holding a thread: three hanging calls on a one-thread runtime,
// a quick task still runs; each task keeps its own cancel scope, so cancelling one call ends that
// call only.
TEST(HttpClient, WaitingCallsHoldNoThreadAndEachTaskKeepsItsCancelScope) {
  qf::FakePlatform platform;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool release = false;
  platform.on("GET", "/hang", [&](const qf::RecordedRequest&) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return qf::respond(200, "{}");
  });
  platform.install();
  quorin::Runtime rt(quorin::PoolLimits{1, 2, 10s}, quorin::PoolLimits{1, 4, 10s});
  // Two flags, so that one call can be cancelled while the other two run under a scope whose flag
  // stays false throughout.
  std::atomic<bool> cancel_first{false}, never{false};
  std::vector<std::future<bool>> results;
  for (int i = 0; i < 3; ++i) {
    // The task holds a share of the promise, which keeps it alive after this turn of the loop has
    // ended.
    auto done = std::make_shared<std::promise<bool>>();
    results.push_back(done->get_future());
    // The index and the promise are captured by value because both belong to a single turn; the
    // flags outlast the loop and are taken by reference.
    rt.spawn([&, i, done] {
      quorin::http::CancelScope scope(i == 0 ? cancel_first : never);
      quorin::http::Request req;
      req.url = "https://api.quorin.test/hang";
      req.timeout = 60s;
      auto r = quorin::http::perform(req);
      done->set_value(r.has_value() && r->status == 200);
    });
  }
  {
    std::unique_lock lock(m);
    // With one worker thread, all three requests can be on the server together only if a waiting
    // call gives its thread back. The limit turns a blocked thread into a failure instead of a
    // hang.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return arrived == 3; }));
  }
  std::promise<void> quick;
  auto ran = quick.get_future();
  rt.spawn([&quick] { quick.set_value(); });
  EXPECT_EQ(ran.wait_for(20s), std::future_status::ready);
  // Read while all three calls hang: they wait as tasks, and no further thread was started for
  // them or for the quick task.
  EXPECT_EQ(rt.worker_stats().threads, 1u);
  EXPECT_EQ(rt.worker_stats().waiting, 3u);
  cancel_first = true;
  ASSERT_EQ(results[0].wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(results[0].get());
  // A wait of zero only asks for the state. The second call must still be pending, so the
  // cancellation did not spread.
  EXPECT_EQ(results[1].wait_for(0s), std::future_status::timeout);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(results[1].get());
  EXPECT_TRUE(results[2].get());
  rt.shutdown();
}

namespace {

// A long body made as it is read, without holding it.
qh::BodySource filler_source(std::uint64_t length, bool in_memory) {
  // Only the number of bytes left is kept, shared between copies of the source, so 32 MiB can be
  // sent without being allocated.
  auto left = std::make_shared<std::uint64_t>(length);
  return qh::BodySource{length,
                        [left](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                          // Compared as 64-bit values first; the result is never larger than the
                          // buffer, so the cast loses nothing. Once nothing is left, this gives 0,
                          // the end of the body.
                          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *left));
                          std::fill_n(buffer.data(), n, 'x');
                          *left -= n;
                          return n;
                        },
                        in_memory};
}

// A request to the server with a long body of one kind: 0 streamed, 1 streamed from memory, 2 whole.
qh::Request long_request(const qf::EarlyAnswerServer& server, std::string method, int kind, std::uint64_t length) {
  qh::Request req;
  req.method = std::move(method);
  req.url = server.url("/k");
  req.timeout = 60s;
  // Only this kind holds the whole body in the request; the other two differ just in the flag that
  // marks the source as memory.
  if (kind == 2) {
    req.body = std::string(length, 'x');
  } else {
    req.body_stream = filler_source(length, kind == 1);
  }
  return req;
}

}  // namespace

// A server that answers 2xx before it has read the body does not make a cut upload a success, for
// each kind of body and whether or not the caller skips the answer's body.
TEST(HttpClient, ABodyNotSentWholeFailsWhateverTheServerAnswers) {
  // 33,554,432 bytes, the total named in the error text below. The body must be too long to go out
  // whole before the early answer arrives.
  constexpr std::uint64_t kLength = 32ull << 20;
  struct Case {
    const char* name;
    const char* reply;
    bool skip_answer_body;
  };
  const Case cases[] = {
      {"answer with a body, skipped", "HTTP/1.1 200 OK\r\nx-amz-version-id: v1\r\nContent-Length: 2\r\n\r\nok", true},
      {"answer with a body, read", "HTTP/1.1 200 OK\r\nx-amz-version-id: v1\r\nContent-Length: 2\r\n\r\nok", false},
      {"empty answer", "HTTP/1.1 204 No Content\r\nx-amz-version-id: v1\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    for (int kind = 0; kind < 3; ++kind) {
      qf::EarlyAnswerServer server(c.reply);
      qh::Request req = long_request(server, "PUT", kind, kLength);
      // Skipping the answer's body normally makes a call end well at once, so this path must check
      // for the unsent remainder too.
      if (c.skip_answer_body) req.on_start = [](long, std::optional<std::uint64_t>) { return false; };
      auto res = qh::perform(req);
      // The status is read only when the assertion fails, which is just when the result holds a
      // response.
      ASSERT_FALSE(res.has_value()) << c.name << " / body kind " << kind << ": status " << res->status;
      EXPECT_TRUE(res.error().starts_with("The request body was not sent whole: ")) << res.error();
      // The number of bytes sent varies from run to run, so only the text around it is compared.
      // "HTTP/1.1 " has 9 characters, so substr(9, 3) picks the status, such as 200.
      EXPECT_TRUE(res.error().ends_with(" of 33554432 bytes went out before the server answered with status " +
                                        std::string(c.reply).substr(9, 3) + "."))
          << c.name << ": " << res.error();
      // The cut upload must not be tried again behind the caller's back.
      EXPECT_EQ(server.answered(), 1u);
    }
  }
}

// A final status of 300 or more is the server's answer even when it came before the whole body (an
// authentication front end refusing after the headers): the caller sees the status, for each kind
// of body.
TEST(HttpClient, AnEarlyRefusalIsTheServersAnswer) {
  // 4,194,304 bytes, again meant to be still under way when the answer comes.
  constexpr std::uint64_t kLength = 4ull << 20;
  for (const char* reply : {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
                            "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 2\r\n\r\nzu",
                            "HTTP/1.1 307 Temporary Redirect\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"}) {
    for (int kind = 0; kind < 3; ++kind) {
      qf::EarlyAnswerServer server(reply);
      qh::Request req = long_request(server, "POST", kind, kLength);
      auto res = qh::perform(req);
      ASSERT_TRUE(res.has_value()) << reply << " / body kind " << kind << ": " << res.error();
      // The 307 is reported as such because the request leaves following redirects switched off.
      EXPECT_EQ(res->status, std::stol(std::string(reply).substr(9, 3)));
    }
  }
}

// A body source that waits (a slow disk) is read away from the transfer thread: meanwhile another
// call is answered and another's time limit ends it, and the slow upload still goes out whole.
TEST(HttpClient, ASlowBodySourceHoldsUpNoOtherTransfer) {
  qf::FakePlatform platform;
  platform.on("GET", "/quick", qf::respond(200, "{}"));
  platform.on("GET", "/slow", qf::FakeResponse{200, "{}", "application/json", {}, 3000ms});
  platform.on("PUT", "/up", qf::respond(200, "{}"));
  platform.install();

  std::promise<void> release_read;
  // The first read waits on this future, so the test decides when the slow source may go on.
  auto released = release_read.get_future().share();
  std::promise<void> read_waiting;
  auto waiting = read_waiting.get_future();
  // Shared, so that copies of the source agree on which read is the first.
  auto first = std::make_shared<bool>(true);
  constexpr std::uint64_t kLength = 300'000;
  auto inner = filler_source(kLength, false);
  qh::Request put;
  put.method = "PUT";
  put.url = "https://api.quorin.test/up";
  put.timeout = 60s;
  // The first read reports that it has begun and then blocks. If it is not released within 20 s it
  // returns an error, so a failing test ends instead of hanging.
  put.body_stream = qh::BodySource{
      kLength, [&, first, inner](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
        if (*first) {
          *first = false;
          read_waiting.set_value();
          if (released.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("not released"));
        }
        return inner.read(buffer);
      }};
  auto upload = std::async(std::launch::async, [&] { return qh::perform(put); });
  // The other two calls start only once the read is known to be blocked; otherwise they might
  // finish before it and prove nothing.
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);

  qh::Request quick;
  quick.url = "https://api.quorin.test/quick";
  auto answered = qh::perform(quick);
  qh::Request limited;
  limited.url = "https://api.quorin.test/slow";
  // The server answers after 3000 ms, so only the limit can end this call, and it must do so while
  // the upload is stuck.
  limited.timeout = 500ms;
  auto timed_out = qh::perform(limited);
  // Both ended while the body's read still waits.
  EXPECT_EQ(upload.wait_for(0s), std::future_status::timeout);
  // Released before the results are asserted: a failed assertion leaves the function, and the
  // destructor of the async future would then wait for the blocked upload.
  release_read.set_value();

  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->status, 200);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_NE(timed_out.error().find("imed out"), std::string::npos) << timed_out.error();
  auto done = upload.get();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->status, 200);
  // One request with the complete body: the pause neither caused a second attempt nor lost or
  // repeated any bytes.
  ASSERT_EQ(platform.count("PUT", "/up"), 1u);
  for (const auto& r : platform.requests())
    if (r.method == "PUT") EXPECT_EQ(r.body, std::string(kLength, 'x'));
}

// What a callback throws fails its own call; the transfer thread serves the next calls.
TEST(HttpClient, ACallbackThatThrowsFailsOnlyItsCall) {
  qf::FakePlatform platform;
  platform.on("GET", "/x", qf::respond(200, "{\"a\":1}"));
  platform.on("PUT", "/x", qf::respond(200, "{}"));
  platform.install();
  // Takes the request by value, sets the address and returns the error text, with "<ok>" for
  // success, so each case below is a single comparison.
  const auto failed_with = [](qh::Request req) {
    req.url = "https://api.quorin.test/x";
    auto res = qh::perform(req);
    return res.has_value() ? std::string("<ok>") : res.error();
  };
  qh::Request body;
  // Running out of memory has its own message. Other exceptions share a general one that does not
  // repeat their text, as the next case shows.
  body.on_body = [](std::string_view) -> bool { throw std::bad_alloc(); };
  EXPECT_EQ(failed_with(body), "Out of memory during the transfer.");
  qh::Request head;
  head.on_head = [](const qh::Response&) -> bool { throw std::runtime_error("x"); };
  EXPECT_EQ(failed_with(head), "The transfer stopped on an internal error.");
  // The flag can change where the source is read, so a throw has to be caught in both settings.
  for (bool in_memory : {true, false}) {
    qh::Request read;
    read.method = "PUT";
    read.body_stream = qh::BodySource{
        4, [](std::span<char>) -> std::expected<std::size_t, std::string> { throw std::bad_alloc(); }, in_memory};
    EXPECT_EQ(failed_with(read), "Out of memory during the transfer.") << in_memory;
  }
  qh::Request progress;
  progress.method = "PUT";
  // The source itself is sound here, so the failure can only come from the progress callback.
  progress.body_stream = text_source("abcd", 4);
  progress.on_upload_progress = [](std::uint64_t, std::uint64_t) -> bool { throw std::bad_alloc(); };
  EXPECT_EQ(failed_with(progress), "Out of memory during the transfer.");
  // A plain request after all the failures: it succeeds only if none of the exceptions stopped the
  // transfer thread.
  EXPECT_EQ(failed_with(qh::Request{}), "<ok>");
}
