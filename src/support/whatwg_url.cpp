/*
 * Parses an absolute URL of any scheme with a state machine over code points, and writes it back
 * in normalised form. parse decodes and trims the input, then feeds each code point to the current
 * state, which fills a Url or steps back so that the next state sees the same code point. Hosts go
 * through parse_host to the IPv6 parser, the opaque host encoder, or IDNA processing and possibly
 * the IPv4 parser. Failure is an empty optional without a reason; external_browser_url adds its
 * own rules and fault codes on top. The ICU handle is the only state that outlives a call.
 */
#include "support/whatwg_url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "support/utf8.hpp"

namespace quorin::url {
namespace {

// Stands for the end of input. Decoded text holds nothing above U+10FFFF, so it cannot collide
// with a real code point.
constexpr char32_t eof = 0xFFFFFFFF;

using support::append_utf8;

using support::decode_utf8;

// Selects which printable characters are escaped. None of the sets contains "%", so existing
// escapes pass through untouched.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Everything outside printable ASCII is encoded in all sets, which is why C0 needs no characters
// of its own.
bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  auto is = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return is(" \"<>`");
    case EncodeSet::Query: return is(" \"#<>");
    case EncodeSet::SpecialQuery: return is(" \"#<>'");
    case EncodeSet::Path: return is(" \"#<>?`{}");
    case EncodeSet::Userinfo: return is(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

// Appends to `out` and does not clear it. The code point is turned into UTF-8 first, so one
// outside ASCII yields an escape per byte: U+00E9 gives "%C3%A9".
void percent_encode(std::string& out, char32_t cp, EncodeSet set) {
  std::string bytes;
  append_utf8(bytes, cp);
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
}

// These take code points, not locale characters: letters outside ASCII and the eof marker fall
// outside the ranges.
bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char32_t c) { return ascii_alpha(c) || ascii_digit(c); }
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns nothing for "file" and non-special schemes, so an explicit port there is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque host rule. "%" is included because a domain has already been decoded
// when this test runs.
bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// IPv4 number: decimal, 0x-hex or 0-octal. None on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    // hex_value reads a to f as well, so the radix check is what refuses "1a" in decimal and "08"
    // in octal.
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: anything this large fails later
  }
  return v;
}

// Always returns at least one part, so callers may use back() even on empty text. The views point
// into the argument.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Tells parse_host whether the domain must be read as IPv4. Only the last label counts, after one
// trailing dot is dropped.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Digits alone suffice even if they are bad octal: "1.09" is sent to parse_ipv4 and refused
  // there instead of passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return ipv4_number(last).has_value();
}

// The last number fills the bytes that the others leave, so "127.1" becomes 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The range of the last number is 256 to the power 5 - count: 16777216 for two numbers, 256 for
  // four. The check on the number of parts keeps that exponent from wrapping.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    std::uint64_t f = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) f *= 256;
    ipv4 += numbers[i] * f;
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((ipv4 >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets and returns it with brackets, in the shortest form. Pieces
// are stored from the left as they are read; the gap for "::" is opened afterwards by moving the
// tail.
std::optional<std::string> parse_ipv6(const std::vector<char32_t>& in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : eof; };
  if (at(p) == ':') {
    // An address may start with two colons but not with one.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != eof) {
    // More text after eight pieces means that the address is too long; this also guards the array
    // index.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would make the gap's size ambiguous.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    // The limit of 128 must come before the cast: U+0130 cut down to a char would read as "0".
    while (length < 4 && at(p) != eof && at(p) < 128 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // The digits just read were the start of an embedded IPv4 address, so the position goes back
    // to read them as decimal.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail fills two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!ascii_digit(at(p))) return std::nullopt;
        while (ascii_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          // The value 0 followed by another digit is refused, which rules out leading zeros such
          // as "01".
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: for "1.2" it holds 1, then 1 * 256 + 2 = 0x0102.
        // The index therefore advances after the second and fourth numbers.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", promises a piece that is missing. For "1::" the
      // second colon is still there, and the next round handles it.
      if (at(p) == eof) return std::nullopt;
    } else if (at(p) != eof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end. For "::1", compress is 1 and piece is 2, so one swap
    // takes the 1 from index 1 to index 7 and leaves zeros before it.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialize: the first longest run (length > 1) of zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and the starting length of 1
    // leaves a single zero piece written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // In the middle, the piece before has already written one colon, so a second completes the
      // "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[static_cast<std::size_t>(i)]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS #46 processing with the URL Standard's options: nontransitional, CheckBidi, CheckJoiners,
// no STD3 rules; CheckHyphens and the DNS length checks are off, so their errors do not count.
const UIDNA* uts46() {
  // Opened once, on first use, and shared by later calls. A failed open is remembered as null, and
  // hosts that need IDNA are then refused.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                  &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Lower-cases plain ASCII itself and leaves the rest to ICU. An empty optional means that the name
// is refused.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // A label starting with "xn--" in any case goes to ICU although it is ASCII, because its encoded
  // content has to be validated. OR with 0x20 folds the letter case.
  bool ace = false;
  for (auto label : split_dots(domain))
    ace = ace || (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
                  label[3] == '-');
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii && !ace) {
    out = domain;
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  } else {
    const UIDNA* idna = uts46();
    // The size limit keeps the casts to int32_t in range, including the buffer of four times the
    // size plus 64.
    if (idna == nullptr || domain.size() > 0x7FFFFFF) return std::nullopt;
    std::string dest(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), dest.data(),
                                               static_cast<int32_t>(dest.size()), &info, &status);
      // On overflow ICU reports the length it needs, so one retry with that size is enough.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        dest.assign(static_cast<std::size_t>(n) + 1, '\0');
        continue;
      }
      // Problems with the name itself come back in info.errors and not in the status, so both must
      // be tested.
      if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return std::nullopt;
      out.assign(dest.data(), static_cast<std::size_t>(n));
      break;
    }
  }
  // The mapping can remove everything, for instance from a name made up of soft hyphens.
  if (out.empty()) return std::nullopt;
  return out;
}

// `not_special` selects the opaque host rule, under which case is kept, nothing is decoded and an
// empty host is allowed.
std::optional<std::string> parse_host(const std::vector<char32_t>& input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here as well, since its last character is not "]"; the range below
    // therefore has valid ends.
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(std::vector<char32_t>(input.begin() + 1, input.end() - 1));
  }
  if (not_special) {
    std::string out;
    for (char32_t c : input) {
      if (forbidden_host(c)) return std::nullopt;
      percent_encode(out, c, EncodeSet::C0);
    }
    return out;
  }
  std::string raw;
  for (char32_t c : input) append_utf8(raw, c);
  // Escapes are resolved before IDNA, so an encoded name and its plain spelling give the same
  // host.
  std::string decoded = percent_decode(raw);
  // UTF-8 decode without BOM: an ill-formed subpart becomes U+FFFD, which IDNA refuses.
  std::string domain = support::utf8_lossy(decoded);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Has to run on the result, because decoding and mapping can produce such characters: "a%2Fb"
  // has become "a/b" by now.
  for (char32_t c : decode_utf8(*ascii))
    if (forbidden_domain(c)) return std::nullopt;
  // From here on the answer is IPv4 or failure; there is no way back to a domain name.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Accepts "C:" and "C|"; with `normalized_only` the form with the bar does not count.
bool windows_drive_letter(const std::vector<char32_t>& s, bool normalized_only = false) {
  return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool eq_ci(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
bool single_dot(const std::string& s) { return s == "." || eq_ci(s, "%2e"); }
// The escaped spellings count too, because segments reach this test still percent-encoded.
bool double_dot(const std::string& s) {
  return s == ".." || eq_ci(s, ".%2e") || eq_ci(s, "%2e.") || eq_ci(s, "%2e%2e");
}

// Steps of the machine in parse; there is one for each place where a character can take on a
// different meaning.
enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

// Expects lower case, which parse guarantees for the scheme it stores.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool Url::special() const { return is_special_scheme(scheme); }

// Trims the Unicode white space characters, including U+00A0 and U+3000, which parse would not
// strip. Ill-formed UTF-8 comes back as U+FFFD, because the text is decoded and written again.
std::string trim_unicode_whitespace(std::string_view text) {
  auto cps = decode_utf8(text);
  auto ws = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  std::size_t b = 0, e = cps.size();
  while (b < e && ws(cps[b])) ++b;
  while (e > b && ws(cps[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) append_utf8(out, cps[i]);
  return out;
}

// Accepts https with a host and without user name or password. It returns the parsed form and not
// the caller's text, so what is opened is exactly what was checked.
std::expected<std::string, ExternalUrlFault> external_browser_url(std::string_view text) {
  auto parsed = parse(trim_unicode_whitespace(text));
  if (!parsed) return std::unexpected(ExternalUrlFault::invalid);
  if (parsed->scheme != "https" || !parsed->host || parsed->host->empty() || !parsed->username.empty() ||
      !parsed->password.empty())
    return std::unexpected(ExternalUrlFault::not_allowed);
  return parsed->href();
}

std::optional<Url> parse(std::string_view text) {
  std::vector<char32_t> raw = decode_utf8(text);
  // Strip leading and trailing C0 controls and spaces; remove every tab and newline.
  std::size_t b = 0, e = raw.size();
  while (b < e && raw[b] <= 0x20) ++b;
  while (e > b && raw[e - 1] <= 0x20) --e;
  std::vector<char32_t> in;
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in.push_back(raw[i]);

  Url url;
  // Path segments are kept apart until the end so that ".." can remove one; url.path is joined
  // from them after the loop.
  std::vector<std::string> segments;
  State state = State::SchemeStart;
  // Collects the part being read. Each state that uses it up clears it, except FileHost when it
  // meets a drive letter.
  std::vector<char32_t> buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::string query_buffer;

  auto buffer_text = [&buffer] {
    std::string s;
    for (char32_t c : buffer) append_utf8(s, c);
    return s;
  };
  auto shorten = [&] {
    if (url.scheme == "file" && segments.size() == 1) {
      auto seg = decode_utf8(segments[0]);
      if (windows_drive_letter(seg, true)) return;
    }
    if (!segments.empty()) segments.pop_back();
  };

  const auto n = static_cast<std::ptrdiff_t>(in.size());
  // The end of input takes a turn of its own with c = eof. A state does --p to cancel this ++p and
  // leave the character to its successor.
  for (std::ptrdiff_t p = 0;; ++p) {
    char32_t c = p >= 0 && p < n ? in[static_cast<std::size_t>(p)] : eof;
    auto remaining_starts = [&](char32_t ch) { return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == ch; };
    switch (state) {
      case State::SchemeStart:
        if (c != eof && ascii_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::Scheme;
        } else {
          // A first character that is not a letter, or empty input, fails, since there is no base
          // URL to resolve against.
          return std::nullopt;  // no scheme and no base
        }
        break;
      case State::Scheme:
        if (c != eof && (ascii_alnum(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          // The scheme is stored before any test of url.special(), which reads it.
          url.scheme = buffer_text();
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts('/')) {
            state = State::PathOrAuthority;
            // Skips the slash just looked at, so the next state sees the character after it.
            ++p;
          } else {
            // Without a slash, as in "mailto:a@b", the rest is plain text and has neither host nor
            // segments.
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the user info and is restored in escaped form:
          // "a@b@host" gives the user name "a%40b".
          if (at_sign_seen) buffer.insert(buffer.begin(), {'%', '4', '0'});
          at_sign_seen = true;
          for (char32_t ch : buffer) {
            // The first colon starts the password. The flag lasts across several "@", so later
            // colons are encoded as data.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, ch, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // No "@" followed, so the buffered text was the host. Going back over it plus one lets
          // the loop's ++p land on its first character.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::Port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::PathStart;
        } else {
          // Within brackets a colon belongs to the IPv6 address and does not start a port.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::Port:
        if (c != eof && ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // "host:" with no digits leaves the port unset.
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checking at each digit prevents overflow and keeps the later cast to 16 bits
              // exact.
              if (port > 65535) return std::nullopt;
            }
            auto def = default_port(url.scheme);
            if (def && *def == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is kept and used by the path state
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            url.host = *host == "localhost" ? std::string() : *host;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          // The separator is consumed if present; otherwise the character belongs to the path. At
          // the end of input this still sends a special URL through Path, which gives it the path
          // "/".
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path: {
        bool slash = c == '/' || (url.special() && c == '\\');
        if (c == eof || slash || c == '?' || c == '#') {
          std::string seg;
          // buffer holds code points already percent-encoded as text
          for (char32_t ch : buffer) append_utf8(seg, ch);
          if (double_dot(seg)) {
            shorten();
            // Without a slash after it, ".." is the last segment and leaves an empty one, so
            // "/a/b/.." becomes "/a/". A final "." does likewise.
            if (!slash) segments.emplace_back();
          } else if (single_dot(seg) && !slash) {
            segments.emplace_back();
          } else if (!single_dot(seg)) {
            // Only the first segment can be a drive, and "C|" is stored as "C:".
            if (url.scheme == "file" && segments.empty() && windows_drive_letter(buffer)) seg[1] = ':';
            segments.push_back(seg);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          std::string enc;
          percent_encode(enc, c, EncodeSet::Path);
          // The escaped text is pure ASCII, so storing it as code points and writing it out later
          // changes nothing.
          for (char ch : enc) buffer.push_back(static_cast<unsigned char>(ch));
        }
        break;
      }
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != eof) {
          // Writes directly into url.path, which is why the joining of segments after the loop
          // skips opaque paths.
          percent_encode(url.path, c, EncodeSet::C0);
        }
        break;
      case State::Query:
        if (c == '#' || c == eof) {
          std::string enc;
          // The query is encoded only once it is complete, with a set that also escapes "'" for
          // special schemes.
          for (char32_t ch : decode_utf8(query_buffer))
            percent_encode(enc, ch, url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          *url.query += enc;
          query_buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_utf8(query_buffer, c);
        }
        break;
      case State::Fragment:
        if (c != eof) percent_encode(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Tested after the state has run and not in the loop header: a state that did --p at the end
    // of input leaves p below n, so its successor still gets its turn with eof.
    if (p >= n) break;
  }

  // The input ended before a colon, so there was no complete scheme.
  if (state == State::SchemeStart || state == State::Scheme) return std::nullopt;
  if (!url.opaque_path) {
    std::string path;
    for (const auto& s : segments) path += "/" + s;
    url.path = path;
  }
  return url;
}

// Uses the stored parts as they are, already encoded. The password is written only if there is
// one, but an empty query or fragment keeps its mark.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path such as "//x" would be read back as a host. The "/." in front
    // prevents that and disappears again when parsed.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Leaves out user info and path. The port appears only when it differs from the scheme's default,
// because parse drops the default one. Schemes outside the list, "file" included, give the text
// "null".
std::string Url::origin() const {
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must be inside the text, so a cut-off "%4" and a wrong "%zz" are copied as they
    // stand. Decoded output is not scanned again.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}


// Keeps the order of the pairs and any repeated names. Empty pieces, as in "a=1&&b=2", are
// skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // This has to precede decoding, so that "%2B" ends up as a plus sign and not as a space.
    for (auto& c : name) if (c == '+') c = ' ';
    for (auto& c : value) if (c == '+') c = ' ';
    out.emplace_back(support::utf8_lossy(percent_decode(name)), support::utf8_lossy(percent_decode(value)));
  }
  return out;
}

}  // namespace quorin::url
