// Byte and text encodings: base64 (standard and URL-safe), hex, form encoding, lossy UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/utf8.hpp"  // is_valid_utf8, utf8_lossy

namespace quorin::support {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Canonical decoding only: padding required, no white space, unused bits zero. nullopt on any fault.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// A text held in pieces (a long argument of the page arrives so), in order.
struct TextPieces {
  std::vector<std::string> pieces;
  TextPieces() = default;
  TextPieces(std::string text) { pieces.push_back(std::move(text)); }  // NOLINT: a text is one piece
  TextPieces(const char* text) : TextPieces(std::string(text)) {}      // NOLINT
  explicit TextPieces(std::vector<std::string> parts) : pieces(std::move(parts)) {}
  std::size_t size() const;  // bytes in all
  std::string join();        // the whole text; the pieces are used up
};
// base64_decode of the text with white space trimmed at both ends (as trim_unicode), reading the
// pieces in order and releasing each once read, so the text and its bytes are not held whole at
// once. The pieces are used up.
std::optional<std::vector<std::uint8_t>> base64_decode_trimmed(TextPieces& text);

// URL-safe alphabet ("-", "_"), never padded.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
inline std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Unpadded URL-safe text; unused bits must be zero.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" kept, space as "+", everything else %XX (upper case).
std::string form_urlencode(std::string_view text);
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Decodes "+" and %XX. nullopt for a broken escape. The result may be any bytes.
std::optional<std::string> form_urldecode(std::string_view text);

// ASCII letters A-Z lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Decodes an HTTP body: a byte-order mark decides first, then the charset label; UTF-8 otherwise.
std::string decode_text_lossy(std::string_view bytes, std::string_view charset);

// True when a UTF-8 text holds a control character: U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

// True for the white space characters of Unicode (UTF-8 input).
bool is_blank_unicode(std::string_view text);
// Unicode white space removed at both ends.
std::string_view trim_unicode(std::string_view text);
// The words of a text separated by Unicode white space (no empty words).
std::vector<std::string_view> split_unicode_words(std::string_view text);

}  // namespace quorin::support
