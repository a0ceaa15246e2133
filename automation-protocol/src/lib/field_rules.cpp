/*
 * Checks and encodes single fields for the automation operations. The text measures share one
 * UTF-8 decoder, which steps over an invalid byte as one unit, so their loops advance on any
 * input. Page queries are checked first and then form-encoded pair by pair. Timestamps are parsed
 * into UTC seconds through day-number arithmetic and written back by the inverse calculation.
 */
#include "automation_protocol/field_rules.hpp"

#include <array>

namespace quorin::automation_protocol {
namespace {

// `size` is the number of bytes to step over. It is 1 for an invalid byte, so scanning loops
// cannot stall.
struct Decoded {
  char32_t code;
  std::size_t size;
  bool valid;
};

// One UTF-8 sequence at `i`; an invalid byte decodes alone as not valid.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n = 0;
  char32_t c = 0;
  // Smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
  // below 0x80, and is refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (i + n > s.size()) return {0xFFFD, 1, false};
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1, false};
  return {c, n, true};
}

// The start of the last character ending at `end` (exclusive).
std::size_t last_start(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, since a UTF-8 sequence has at most four
  // bytes. `end` must be above zero.
  std::size_t i = end - 1;
  std::size_t back = 0;
  while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i, ++back;
  const auto d = decode_at(s, i);
  if (d.valid && i + d.size == end) return i;
  return end - 1;
}

bool is_ascii_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Only `a` is folded, so `b` must be given in lower case.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

void append_pair(std::string& query, std::string_view key, std::string_view value) {
  if (!query.empty()) query += '&';
  query += form_encode(key);
  query += '=';
  query += form_encode(value);
}

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day last. For 1970-01-01 this gives year 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // The adjustment makes the division round down for negative years: January of year 0 has y = -1
  // and belongs to era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. Month number mp counts from March, so 10 and 11 are January and
// February and belong to the next calendar year.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table.
unsigned days_in_month(unsigned y, unsigned m) {
  constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Pads but never cuts, so 10000 at width 4 stays five digits.
std::string padded(std::uint64_t value, std::size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte count equals the character count for accepted text, since non-ASCII bytes are refused.
Check check_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return fail(kIdentifierMessage);
  for (char c : text)
    if (!is_ascii_word_byte(c)) return fail(kIdentifierMessage);
  return {};
}

// The reserved words are well-formed identifiers, so they are tested separately, in any letter
// case.
Check check_file_id(std::string_view text) {
  if (equals_ascii_ci(text, "folders") || equals_ascii_ci(text, "quarantine")) return fail(kReservedFileIdMessage);
  return check_identifier(text);
}

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Multi-byte characters are escaped byte by byte: é becomes %C3%A9, and "a b&c" becomes
    // "a+b%26c".
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
        b == '.' || b == '_') {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
  return out;
}

// Limit 25 with cursor "a=b" appends "?limit=25&cursor=a%3Db". The path is copied unencoded and
// must not already hold a query.
std::expected<std::string, std::string> build_page_query(std::string_view path, const Page& page,
                                                         std::span<const QueryPair> extra) {
  if (page.limit < 1 || page.limit > 100) return fail(kLimitMessage);
  std::string query;
  append_pair(query, "limit", std::to_string(page.limit));
  if (page.cursor) {
    // The cursor limit counts bytes before encoding.
    if (page.cursor->size() > 4096 || has_control(*page.cursor)) return fail(kCursorMessage);
    append_pair(query, "cursor", *page.cursor);
  }
  for (const auto& [key, value] : extra) append_pair(query, key, value);
  std::string out(path);
  out += '?';
  out += query;
  return out;
}

// The pair holds a view of `folderId`, so the caller's text must outlive its use in
// build_page_query.
std::expected<std::vector<QueryPair>, std::string> build_folder_query_pair(std::string_view folderId) {
  if (auto ok = check_identifier(folderId); !ok) return std::unexpected(std::move(ok.error()));
  return std::vector<QueryPair>{{"folderId", folderId}};
}

std::expected<std::vector<QueryPair>, std::string> build_channel_query_pair(std::string_view channelId) {
  if (auto ok = check_identifier(channelId); !ok) return std::unexpected(std::move(ok.error()));
  return std::vector<QueryPair>{{"channelId", channelId}};
}

std::expected<Timestamp, std::monostate> parse_rfc3339(std::string_view s) {
  const auto bad = std::unexpected(std::monostate{});
  std::size_t i = 0;
  // `i` advances only after all n digits have matched.
  auto digits = [&](std::size_t n, unsigned& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<unsigned>(c - '0');
    }
    i += n;
    return true;
  };
  auto literal = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day)) return bad;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't' && s[i] != ' ')) return bad;
  ++i;
  if (!digits(2, hour) || !literal(':') || !digits(2, minute) || !literal(':') || !digits(2, second)) return bad;
  std::uint32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t count = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped, without rounding. Shorter fractions are
      // scaled up below: ".5" becomes 500000000.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++count, ++i;
    }
    if (count == 0) return bad;
    for (std::size_t k = count; k < 9; ++k) nanos *= 10;
  }
  if (i >= s.size()) return bad;
  std::int32_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const bool negative = s[i] == '-';
    ++i;
    unsigned oh = 0, om = 0;
    if (!digits(2, oh) || !literal(':') || !digits(2, om)) return bad;
    if (oh > 23 || om > 59) return bad;
    offset = static_cast<std::int32_t>(oh * 60 + om) * (negative ? -1 : 1);
  } else {
    return bad;
  }
  if (i != s.size()) return bad;
  // The month is checked before days_in_month uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return bad;
  if (hour > 23 || minute > 59 || second > 59) return bad;
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time minus offset gives UTC: 02:00 at +02:00 on 1970-01-01 is 7200 - 120 * 60 = 0.
  return Timestamp{local - static_cast<std::int64_t>(offset) * 60, nanos, offset};
}

std::string format_utc(const Timestamp& t) {
  std::int64_t days = t.utcSeconds / 86400;
  std::int64_t rest = t.utcSeconds % 86400;
  // Division truncates toward zero, so times before 1970 need this: -1 becomes day -1 with 86399
  // seconds, 1969-12-31T23:59:59.
  if (rest < 0) rest += 86400, --days;
  const Civil date = civil_from_days(days);
  std::string out;
  // An offset can push a four-digit year out of range: 9999-12-31T23:00:00-02:00 falls in year
  // +10000 in UTC.
  if (date.year < 0) {
    out = "-" + padded(static_cast<std::uint64_t>(-date.year), 4);
  } else if (date.year > 9999) {
    out = "+" + padded(static_cast<std::uint64_t>(date.year), 4);
  } else {
    out = padded(static_cast<std::uint64_t>(date.year), 4);
  }
  const auto r = static_cast<std::uint64_t>(rest);
  out += "-" + padded(date.month, 2) + "-" + padded(date.day, 2) + "T" + padded(r / 3600, 2) + ":" +
         padded(r / 60 % 60, 2) + ":" + padded(r % 60, 2);
  // The shortest of the three widths that loses nothing is used: 1500000 nanoseconds become
  // ".001500".
  if (t.nanos != 0) {
    if (t.nanos % 1000000 == 0) {
      out += "." + padded(t.nanos / 1000000, 3);
    } else if (t.nanos % 1000 == 0) {
      out += "." + padded(t.nanos / 1000, 6);
    } else {
      out += "." + padded(t.nanos, 9);
    }
  }
  out += "+00:00";
  return out;
}

std::expected<std::string, std::string> normalize_timestamp(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (!parsed) return fail(kExpiryMessage);
  return format_utc(*parsed);
}

// Returns a view into `text`, empty if all of it is white space. An invalid byte stops the
// trimming on either side.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.code)) break;
    begin += d.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_start(text, end);
    const auto d = decode_at(text, start);
    if (!d.valid || start + d.size != end || !is_white_space(d.code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    // Code points above 0xFFFF need a surrogate pair, so one four-byte character counts as 2.
    units += d.valid && d.code > 0xFFFF ? 2 : 1;
    i += d.size;
  }
  return units;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    if (d.valid && is_control(d.code)) return true;
    i += d.size;
  }
  return false;
}

bool has_white_space_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    if (d.valid && (is_control(d.code) || is_white_space(d.code))) return true;
    i += d.size;
  }
  return false;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Pieces are one more than the signs: "a@b" gives 2 and empty text gives 1.
std::size_t at_sign_pieces(std::string_view text) {
  std::size_t pieces = 1;
  for (char c : text) pieces += c == '@' ? 1 : 0;
  return pieces;
}

}  // namespace quorin::automation_protocol
