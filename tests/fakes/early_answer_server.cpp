#include "fakes/early_answer_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace quorin::fakes {

EarlyAnswerServer::EarlyAnswerServer(std::string reply, const TestCertificates* tls, std::chrono::milliseconds hold)
    : reply_(std::move(reply)), hold_(hold) {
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
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  worker_ = std::thread([this] { serve(); });
}

EarlyAnswerServer::~EarlyAnswerServer() {
  ::shutdown(fd_, SHUT_RDWR);
  worker_.join();
  ::close(fd_);
  if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string EarlyAnswerServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void EarlyAnswerServer::serve() {
  for (;;) {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
      ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
      SSL_set_fd(ssl, c);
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
    if (ssl != nullptr) {
      SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
    } else {
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    ++answered_;
    std::this_thread::sleep_for(hold_);
    if (ssl != nullptr) SSL_free(ssl);
    ::close(c);
  }
}

}  // namespace quorin::fakes
