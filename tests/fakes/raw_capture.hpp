// One plain-HTTP connection on 127.0.0.1 whose raw request bytes a test can inspect (testing builds
// allow http), for what cpp-httplib hides: header order and non-standard method names.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace quorin::fakes {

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
      if (c < 0) {
        raw_.set_value({});
        return;
      }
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
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request bytes; empty when nothing arrived within ten seconds.
  std::string raw() {
    auto f = raw_.get_future();
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
    return f.get();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread worker_;
  std::promise<std::string> raw_;
};

}  // namespace quorin::fakes
