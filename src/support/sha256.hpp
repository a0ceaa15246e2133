// SHA-256 digests (OpenSSL).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorin::support {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// Hashes the characters as raw bytes, embedded NULs included.
inline Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
std::string sha256_hex(std::string_view bytes);

// Incremental form for streamed input such as files.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // Covers the bytes given since construction or the previous finish, then begins a new message.
  Sha256Digest finish();

 private:
  // Owned EVP_MD_CTX, held as void* so that this header needs no OpenSSL include. A copy would
  // free it twice.
  void* ctx_;
};

}  // namespace quorin::support
