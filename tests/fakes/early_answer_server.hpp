// A server that answers every request as soon as its headers have arrived, without reading the
// body, holds the connection a moment and then closes it: a host that answers an upload before it
// is through. Plain HTTP, or TLS with the given test certificates.
//
//   quorin::fakes::EarlyAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
//   req.url = server.url("/k");   // or map a host to server.port() with connect-to
//
// With a list of answers, the n-th connection gets the n-th (the last one repeats); an answer
// marked `after_body` is sent only once the whole body (by Content-Length) has been read.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/test_ca.hpp"

namespace quorin::fakes {

class EarlyAnswerServer {
 public:
  struct Answer {
    std::string reply;
    bool after_body = false;
  };
  explicit EarlyAnswerServer(std::string reply, const TestCertificates* tls = nullptr,
                             std::chrono::milliseconds hold = std::chrono::milliseconds(300));
  explicit EarlyAnswerServer(std::vector<Answer> answers, const TestCertificates* tls = nullptr,
                             std::chrono::milliseconds hold = std::chrono::milliseconds(300));
  ~EarlyAnswerServer();
  EarlyAnswerServer(const EarlyAnswerServer&) = delete;
  EarlyAnswerServer& operator=(const EarlyAnswerServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;  // plain HTTP only
  std::size_t answered() const { return answered_.load(); }
  std::vector<std::string> heads() const;  // each request's head as it arrived, in order

 private:
  void serve();

  std::vector<Answer> answers_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::chrono::milliseconds hold_;
  void* tls_ = nullptr;  // SSL_CTX
  int fd_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> answered_{0};
  std::thread worker_;
};

}  // namespace quorin::fakes
