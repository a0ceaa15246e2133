#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/fake_https_server.hpp"

namespace qh = quorin::http;
namespace qf = quorin::fakes;
using namespace std::chrono_literals;

namespace {

// Accepts one plain-HTTP connection on 127.0.0.1, keeps the raw request bytes and sends `reply`.
class RawCapture {
 public:
  explicit RawCapture(std::string reply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    worker_ = std::thread([this, reply = std::move(reply)] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string data;
      char buf[4096];
      for (;;) {
        auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
          std::size_t need = 0;
          if (auto cl = data.find("Content-Length: "); cl != std::string::npos && cl < end) {
            need = std::stoul(data.substr(cl + 16));
          }
          if (data.size() >= end + 4 + need) break;
        }
        auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
      }
      raw_.set_value(data);
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~RawCapture() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    worker_.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  std::string raw() { return raw_.get_future().get(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread worker_;
  std::promise<std::string> raw_;
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

}  // namespace

TEST(HttpClient, SendsExactlyTheGivenHeadersInOrder) {
  RawCapture capture(kOk);
  qh::Request req;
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
  const auto pos = [&](std::string_view s) { return raw.find(s); };
  EXPECT_LT(pos("Accept: application/json\r\n"), pos("x-b: 2\r\n"));
  EXPECT_LT(pos("x-b: 2\r\n"), pos("x-a: 1\r\n"));
  EXPECT_LT(pos("x-a: 1\r\n"), pos("Authorization: Bearer t\r\n"));
  EXPECT_NE(pos("User-Agent: QuorinDesktop/0.1.104\r\n"), std::string::npos);
  EXPECT_NE(pos("Content-Type: application/json\r\n"), std::string::npos);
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
    EXPECT_EQ(raw.find("Accept"), std::string::npos) << raw;
  }
}

TEST(HttpClient, RefusesLineBreaksAndBadSchemesBeforeSending) {
  qf::FakePlatform platform;
  platform.install();
  const std::string url = "https://api.quorin.test/x";
  std::vector<qh::Request> bad(5);
  for (auto& r : bad) r.url = url;
  bad[0].headers = {{"x-a", "v\r\nInjected: 1"}};
  bad[1].headers = {{"x a", "v"}};
  bad[2].method = "GET /other";
  bad[3].user_agent = "ua\n";
  bad[4].url = "ftp://api.quorin.test/x";
  for (const auto& r : bad) EXPECT_FALSE(qh::perform(r).has_value());
  EXPECT_TRUE(platform.requests().empty());
}

TEST(HttpClient, TalksToTheFakePlatformThroughTheTestCaAndConnectTo) {
  qf::FakePlatform platform;
  platform.on("GET", "/hello", qf::FakeResponse{201, "gr\xFC\xDF", "text/plain; charset=ISO-8859-1", {{"X-One", "1"}}});
  platform.on("GET", "/moved", qf::FakeResponse{302, "", "", {{"Location", "https://api.quorin.test/hello"}}});
  platform.install();

  qh::Request req;
  req.url = "https://api.quorin.test/hello";
  auto res = qh::perform(req);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->header("x-one").value_or(""), "1");
  EXPECT_EQ(res->text(), "grüß");
  ASSERT_EQ(platform.requests().size(), 1u);
  EXPECT_EQ(platform.requests()[0].host, "api.quorin.test");

  // Redirects are not followed unless asked.
  req.url = "https://api.quorin.test/moved";
  res = qh::perform(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 302);
  req.follow_redirects = true;
  res = qh::perform(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 201);

  // An untrusted certificate fails with the client's own text.
  auto settings = platform.settings();
  settings.ca_file.clear();
  quorin::support::set_platform_settings_for_tests(settings);
  req.url = "https://api.quorin.test/hello";
  res = qh::perform(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_FALSE(res.error().empty());
}

TEST(HttpClient, TimeOutAndSizeCap) {
  qf::FakePlatform platform;
  platform.on("GET", "/slow", qf::FakeResponse{200, "{}", "application/json", {}, 1500ms});
  platform.on("GET", "/big", qf::respond(200, std::string(5000, 'x'), "text/plain"));
  platform.install();
  qh::Request req;
  req.url = "https://api.quorin.test/slow";
  req.timeout = 300ms;
  auto res = qh::perform(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().find("imed out"), std::string::npos) << res.error();

  req.url = "https://api.quorin.test/big";
  req.timeout = 5s;
  req.max_response_bytes = 4096;
  res = qh::perform(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), "The answer is too large.");
}
