/*
 * Converts between bytes and text forms: base64 in two alphabets, hex, form encoding and lossy
 * decoding to UTF-8, together with Unicode-aware trimming and splitting. Both base64 variants
 * share one encoder and one decoder, which differ only by alphabet and padding. The decoder reads
 * a list of parts as one text, so a large input held in TextPieces can be decoded without joining
 * it first. Strict decoders answer nullopt at the first fault, while the text decoder puts
 * replacement characters where UTF-16 is malformed. Functions that answer string views point into
 * the caller's text, which must outlive them.
 */
#include "support/encoding.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "support/utf8.hpp"

namespace quorin::support {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes become four characters of 6 bits each. A rest of one or two bytes is filled with
// zero bits and gives two or three characters: the single byte 0x4D gives indexes 19 and 16, so
// "TQ==" with padding and "TQ" without.
std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::array<int, 256> table_for(std::string_view alphabet) {
  std::array<int, 256> t{};
  // -1 marks a byte outside the alphabet; 0 would not do, as it is the value of 'A'.
  t.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

// Both tables are built once, on first use. The alphabet is compared by content, and anything
// other than kStd gets the URL table.
const std::array<int, 256>& table_of(std::string_view alphabet) {
  static const auto std_table = table_for(kStd);
  static const auto url_table = table_for(kUrl);
  return alphabet == kStd ? std_table : url_table;
}

// Decodes the concatenation of `parts`; `done_with(i)` is told once part i has been read.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::string_view> parts, std::string_view alphabet,
                                                bool padded, const std::function<void(std::size_t)>& done_with) {
  const auto& t = table_of(alphabet);
  std::size_t total = 0;
  for (auto part : parts) total += part.size();
  std::size_t data_len = total;
  if (padded) {
    if (total % 4 != 0) return std::nullopt;
    // At most two "=" at the very end, wherever the parts end.
    std::size_t pads = 0;
    // Counts backwards through the parts, so "TQ=" followed by "=" gives two pads. A third "=" is
    // left in the data, where the table lookup refuses it.
    for (auto it = parts.rbegin(); it != parts.rend() && pads < 2; ++it) {
      std::size_t k = it->size();
      while (k > 0 && pads < 2 && (*it)[k - 1] == '=') {
        --k;
        ++pads;
      }
      // A character other than "=", or a third "=", ends the count; a part that was empty or all
      // padding lets it go on into the part before.
      if (k > 0) break;
    }
    data_len -= pads;
  }
  // One character beyond a group of four holds only 6 bits, too few for a byte. This matters for
  // unpadded text; padded text was already checked above.
  if (data_len % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  // acc collects 6 bits per character and gives up a byte as soon as 8 are there. Older bits shift
  // out at the top harmlessly, because only the lowest `bits` bits still count. "TQ==" ends with
  // the four spare bits 0000 and is accepted; "TR==" ends with 0001 and is refused below, so each
  // byte string has just one accepted spelling.
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t left = data_len;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // Cuts the part where the data ends, so the padding counted above never reaches the table.
    const std::string_view text = parts[p].substr(0, std::min(parts[p].size(), left));
    left -= text.size();
    for (char ch : text) {
      int v = t[static_cast<unsigned char>(ch)];
      if (v < 0) return std::nullopt;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
      }
    }
    // From here on part p is not read again, so the callback may free its memory.
    if (done_with) done_with(p);
  }
  // Canonical form: the bits left over must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::string_view alphabet, bool padded) {
  const std::string_view one[] = {text};
  return decode(one, alphabet, padded, {});
}

// The form serializer's set: ASCII letters and digits and "*-._".
bool is_unreserved(unsigned char c) {
  // The range check comes first so that the locale cannot make isalnum accept a byte of a
  // multi-byte character.
  return (c < 0x80 && std::isalnum(c) != 0) || c == '*' || c == '-' || c == '.' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Surrogate pairs are combined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A
// surrogate without its partner becomes one replacement character.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t k) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[k]);
    auto b = static_cast<unsigned char>(bytes[k + 1]);
    return big_endian ? (std::uint32_t{a} << 8 | b) : (std::uint32_t{b} << 8 | a);
  };
  while (i + 1 < bytes.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        std::uint32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      // Only the high surrogate has been consumed; the unit after it is read again on its own, so
      // an ordinary character there is kept.
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_utf8(out, u);
    }
  }
  // An odd byte at the end is half a unit and also becomes a replacement character.
  if (i < bytes.size()) out += kReplacement;
  return out;
}

}  // namespace

// Changes A to Z only, whatever the locale; bytes of multi-byte characters pass unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStd, true); }
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) { return decode(text, kStd, true); }

// Decodes piece by piece and frees each piece once read, so the whole text and the whole result
// need not be in memory together. The pieces are used up on success and failure alike. Having no
// text at all gives an empty result, not nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode_trimmed(TextPieces& text) {
  auto& pieces = text.pieces;
  const auto& table = table_of(kStd);
  // Only the two outer characters decide the route. White space further inside is refused on
  // either route, since trimming touches just the ends.
  const auto is_end_char = [&table](char c) { return c == '=' || table[static_cast<unsigned char>(c)] >= 0; };
  const std::string* first = nullptr;
  const std::string* last = nullptr;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (first == nullptr) first = &p;
    last = &p;
  }
  if (first != nullptr && !(is_end_char(first->front()) && is_end_char(last->back()))) {
    // White space (or a fault) at an end: trimmed as a whole, the rare way.
    std::string whole = text.join();
    return decode(trim_unicode(whole), kStd, true);
  }
  std::vector<std::string_view> views(pieces.begin(), pieces.end());
  // Swapping with an empty string gives the buffer back, which clear() need not do. The views stay
  // usable until then because the pieces themselves are not moved.
  auto out = decode(views, kStd, true, [&](std::size_t i) { std::string().swap(pieces[i]); });
  pieces.clear();
  return out;
}

std::size_t TextPieces::size() const {
  std::size_t n = 0;
  for (const auto& p : pieces) n += p.size();
  return n;
}

// Empties the pieces in every case. A single piece is moved out without copying; several are
// released one by one as they are appended.
std::string TextPieces::join() {
  if (pieces.size() == 1) {
    std::string one = std::move(pieces.front());
    pieces.clear();
    return one;
  }
  std::string whole;
  whole.reserve(size());
  for (auto& p : pieces) {
    whole += p;
    std::string().swap(p);
  }
  pieces.clear();
  return whole;
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, false); }
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) { return decode(text, kUrl, false); }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Works on bytes, so a character outside ASCII becomes several escapes: "a b&ä" in UTF-8 gives
// "a+b%26%C3%A4".
std::string form_urlencode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Every pair adds at least "=", so an empty output means that this is the first pair, even
    // when names and values are empty.
    if (!out.empty()) out += '&';
    out += form_urlencode(k);
    out += '=';
    out += form_urlencode(v);
  }
  return out;
}

std::optional<std::string> form_urldecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be there: "%41" passes with i = 0 and size 3, "%4" is refused. The
      // decoded bytes are not checked for being UTF-8.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A byte order mark outranks the charset label and is left out of the result. Without one the
// label decides, in any ASCII case, and an unknown or empty label is read as UTF-8.
std::string decode_text_lossy(std::string_view bytes, std::string_view charset) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  const std::string label = ascii_lower(charset);
  if (label == "utf-16le") return decode_utf16(bytes, false);
  // Plain "utf-16" says nothing about byte order; without a mark it is read as big-endian.
  if (label == "utf-16be" || label == "utf-16") return decode_utf16(bytes, true);
  if (label == "iso-8859-1" || label == "latin1" || label == "iso_8859-1" || label == "us-ascii" ||
      label == "windows-1252") {
    std::string out;
    out.reserve(bytes.size());
    // Each byte becomes the code point of the same number, so 0xE9 turns into the two bytes of
    // U+00E9.
    for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  return utf8_lossy(bytes);
}

bool is_blank_unicode(std::string_view text) { return trim_unicode(text).empty(); }

// Trims whole code points from both ends and stops at malformed UTF-8, which is therefore kept.
// Blank text gives an empty view.
std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    int n = utf8_sequence(text, start, &cp);
    if (n < 0 || !is_white_space(cp)) break;
    start += static_cast<std::size_t>(n);
  }
  std::size_t end = text.size();
  while (end > start) {
    // Walk back to the start of the last sequence.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    char32_t cp = 0;
    int n = utf8_sequence(text, k, &cp);
    // The sequence must end exactly at `end`. With a space followed by a stray 0x80, the walk back
    // lands on the space, whose length of 1 falls short of the end, so nothing is cut.
    if (n < 0 || k + static_cast<std::size_t>(n) != end || !is_white_space(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    int n = utf8_sequence(text, i, &cp);
    // A negative n marks a malformed sequence, and its size is the number of bytes to step over.
    // Such bytes count as part of a word, so they are never lost.
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(-n);
    const bool space = n > 0 && is_white_space(cp);
    if (space && in_word) {
      words.push_back(text.substr(word_start, i - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = i;
      in_word = true;
    }
    i += len;
  }
  // The last word has no white space after it to close it.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are control characters too, written in UTF-8 as C2 followed by 80 to 9F; C2
    // A0, the no-break space, is not one of them.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace quorin::support
