// Secure random bytes, tokens and version-4 UUIDs (OpenSSL's generator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorin::support {

// n bytes from the secure generator. Aborts the process if the generator fails: nothing may go on
// with predictable secrets.
std::vector<std::uint8_t> random_bytes(std::size_t n);

// n random bytes as base64url without padding (32 -> 43 characters, 48 -> 64).
std::string generate_random_token(std::size_t n);

// Version-4 UUID (RFC 4122 variant) as 32 lowercase hex digits without hyphens.
std::string uuid_v4_hex();
// The same in the hyphenated form (8-4-4-4-12, 36 characters).
std::string uuid_v4();

}  // namespace quorin::support
