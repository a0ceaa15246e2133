// minisign signature verification (Ed25519; legacy "Ed" and BLAKE2b-512 pre-hashed "ED" forms).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Strict standard base64 (padding required, no white space).
std::optional<std::string> base64_decode(std::string_view text);

// The configured key: base64 of the two-line key file (untrusted comment, key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view configured);

// Verifies `message` against a signature given as base64 of the four-line signature file.
// Answers the trusted comment on success.
std::expected<std::string, std::string> verify_signature(std::string_view message, std::string_view signature_base64,
                                                         const PublicKey& key);

// The `version:` field of a trusted comment (fields separated by spaces or tabs), if any.
std::optional<std::string> trusted_comment_version(std::string_view trusted_comment);

}  // namespace quorin::updater
