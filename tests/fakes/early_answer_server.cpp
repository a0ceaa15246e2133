/*
 * Runs a loopback listener whose one worker thread takes connections in turn: it reads a request
 * head, records it, sends a canned reply and keeps the connection open for the hold time. The
 * constructor prepares the answers, TLS context and socket before it starts the thread, and the
 * destructor ends the thread before it releases them. Only the recorded heads, under the mutex,
 * and the atomic answer count change while both sides run.
 */
#include "fakes/early_answer_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quorin::fakes {

namespace {

// The Content-Length of a request head; 0 when it has none.
std::size_t content_length(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading line break ties the match to the start of a header line; the searched text is 17
  // characters, so for "content-length: 42" the parse starts at " 42" and yields 42.
  const auto at = lower.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

EarlyAnswerServer::EarlyAnswerServer(std::string reply, const TestCertificates* tls, std::chrono::milliseconds hold)
    : EarlyAnswerServer(std::vector<Answer>{{std::move(reply), false}}, tls, hold) {}

EarlyAnswerServer::EarlyAnswerServer(std::vector<Answer> answers, const TestCertificates* tls,
                                     std::chrono::milliseconds hold)
    : answers_(std::move(answers)), hold_(hold) {
  // serve() indexes with size() - 1, which would wrap around on an empty list.
  if (answers_.empty()) std::abort();
  if (tls != nullptr) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate(ctx, tls->server_cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, tls->server_key.get()) != 1)
      std::abort();
    tls_ = ctx;
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) std::abort();
  // The bind left the port at 0, so the kernel picked a free one, which is read back here.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the socket, TLS context and answers at once.
  worker_ = std::thread([this] { serve(); });
}

EarlyAnswerServer::~EarlyAnswerServer() {
  ::shutdown(fd_, SHUT_RDWR);
  // The shutdown wakes a blocked accept; the descriptor is closed only after the join, so the
  // worker never uses a closed or reused number.
  worker_.join();
  ::close(fd_);
  if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string EarlyAnswerServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> EarlyAnswerServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void EarlyAnswerServer::serve() {
  for (;;) {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    // A silent client makes a read fail after five seconds instead of blocking the worker, and
    // with it the destructor's join.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
      ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
      SSL_set_fd(ssl, c);
      // A failed handshake uses up no answer, since the count stays as it was.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(c);
        continue;
      }
    }
    // Only the request head is read (and whatever body bytes came with it).
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
      const int n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(c, buf, sizeof buf, 0));
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // With two answers, connections get indexes 0, 1, 1 and so on.
    const Answer& answer = answers_[std::min(answered_.load(), answers_.size() - 1)];
    const auto end = head.find("\r\n\r\n");
    if (answer.after_body && end != std::string::npos) {
      std::size_t left = content_length(head.substr(0, end + 2));
      // Body bytes that came with the head are already read: with length 100, end 200 and 230
      // bytes held, 26 are deducted and 74 remain. The min keeps the unsigned value from wrapping.
      left -= std::min(left, head.size() - end - 4);
      while (left > 0) {
        const int n = ssl != nullptr ? SSL_read(ssl, buf, static_cast<int>(std::min(left, sizeof buf)))
                                     : static_cast<int>(::recv(c, buf, std::min(left, sizeof buf), 0));
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
    }
    {
      // Recorded before the reply goes out, so a test that has its reply also finds the head.
      std::lock_guard lock(mutex_);
      heads_.push_back(end == std::string::npos ? head : head.substr(0, end + 4));
    }
    const std::string& reply = answer.reply;
    if (ssl != nullptr) {
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    } else {
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ++answered_;
    std::this_thread::sleep_for(hold_);
    if (ssl != nullptr) SSL_free(ssl);
    ::close(c);
  }
}

}  // namespace quorin::fakes
