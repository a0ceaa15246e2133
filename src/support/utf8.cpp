/*
 * Encodes code points as UTF-8 and reads UTF-8 back, strictly or with replacement characters.
 * utf8_sequence makes the decision about each sequence, and the decoders below walk the text by
 * the length it returns, so they agree on where an error starts and ends.
 */
#include "support/utf8.hpp"

namespace quorin::support {

// Spreads the bits over one to four bytes: U+20AC gives E2 82 AC. Surrogate values are not
// filtered out; they would be written as three bytes.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Requires i < s.size(), as the first byte is read without a check. The result is never 0, so
// callers that step by its magnitude keep moving.
int utf8_sequence(std::string_view s, std::size_t i, char32_t* cp_out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    if (cp_out) *cp_out = c;
    return 1;
  }
  int need;
  char32_t cp;
  // Range allowed for the next byte. Some lead bytes narrow it: E0 and F0 to exclude overlong
  // forms, ED to exclude surrogates, F4 to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    // The k bytes before this position make up the invalid part. The offending byte is not
    // counted, so in "\xE2\x82A" the result is -2 and "A" is read afresh.
    if (at >= s.size()) return -k;
    unsigned char d = b(at);
    if (d < lo || d > hi) return -k;
    // Only the second byte has a special range; later ones use the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp_out) *cp_out = cp;
  return need + 1;
}

// The reserve suffices because each code point uses up at least one byte.
std::vector<char32_t> decode_utf8(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    int n = utf8_sequence(bytes, i, &cp);
    out.push_back(n > 0 ? cp : 0xFFFD);
    i += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int n = utf8_sequence(bytes, i, nullptr);
    if (n > 0) {
      // Well-formed sequences are copied as bytes, so valid text comes back unchanged.
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    int n = utf8_sequence(text, i, nullptr);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quorin::support
