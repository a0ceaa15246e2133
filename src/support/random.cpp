/*
 * Tokens and UUIDs here are each one random_bytes call reshaped as text.
 */
#include "support/random.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <openssl/rand.h>

#include "support/encoding.hpp"

namespace quorin::support {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count, so a longer request is filled in several calls.
    const std::size_t chunk = std::min<std::size_t>(n - done, std::numeric_limits<int>::max());
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      std::fputs("secure random generator failed\n", stderr);
      std::abort();
    }
    done += chunk;
  }
  return out;
}

std::string generate_random_token(std::size_t n) { return base64url_encode(random_bytes(n)); }

std::string uuid_v4_hex() {
  auto bytes = random_bytes(16);
  // Sets the version digit, then the two variant bits: 0xAB becomes 0x4B here, 0xFF becomes 0xBF
  // below.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return hex_lower(bytes);
}

std::string uuid_v4() {
  std::string hex = uuid_v4_hex();
  // Back to front, so an inserted hyphen never shifts an offset still to come.
  for (std::size_t at : {std::size_t{20}, std::size_t{16}, std::size_t{12}, std::size_t{8}}) hex.insert(at, 1, '-');
  return hex;
}

}  // namespace quorin::support
