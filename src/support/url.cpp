/*
 * Turns an absolute http or https address into a normalised Url and back into text, and splits
 * urlencoded forms into pairs. parse_url cleans the input, then cuts it from left to right into
 * scheme, authority, path, query and fragment, each step leaving the remainder for the next. The
 * host goes through parse_host, which decodes it and hands anything ending in a number to
 * parse_ipv4. Failures travel up as short error texts. No state is shared between calls.
 */
#include "support/url.hpp"

#include <cctype>
#include <cstdint>

#include "support/encoding.hpp"

namespace quorin::support {
namespace {

// Also reads decimal and octal digits for ipv4_number, which checks the result against its own
// base; -1 means no digit at all.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Makes a single pass and does not look at its own output again, so "%2541" gives "%41" and not
// "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" passes with i = 0 because 2 < 3, while "%4" is
    // copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Names the URL part being encoded. "%" belongs to none of the sets, so escapes already in the
// input survive: "%20" does not become "%2520".
enum class EncodeSet { userinfo, path, query };

// Bytes outside printable ASCII are encoded in every part; the sets differ only in the printable
// characters they add.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return false;
}

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". The bytes are not checked to be valid
// UTF-8.
std::string percent_encode(std::string_view s, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// ASCII text is compared without case. The casts are needed because std::tolower is undefined for
// negative char values.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Dot segments are recognised in their escaped spellings too, since parse_url compares path
// segments without decoding them.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// One IPv4 number: decimal, octal with a leading 0, hex with 0x. nullopt when invalid.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  // The prefix picks the base: "0x7f" is 127, "010" is 8, and a lone "0" is too short for either
  // prefix and stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  // Only the prefix "0x" was there, which counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    // hex_digit accepts more than the base allows, so this refuses "1a" in decimal and "08" in
    // octal.
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Stopping here keeps v far from 64-bit overflow. A value this large could not pass the range
    // checks in parse_ipv4 anyway.
    if (v > 0xFFFFFFFFFFull) return std::nullopt;
  }
  return v;
}

// Decides whether a host has to be an IPv4 address, looking at its last label only. "a.1" answers
// true and then fails in parse_ipv4, so it cannot slip through as a domain name.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single trailing dot is ignored, so "1.2.3.4." is judged by "4". The list holds at least one
  // entry here, even for an empty host.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even when they make no valid number: "09" is sent on to parse_ipv4,
  // which refuses it as bad octal.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Beyond the format rule, this bound keeps the shift count in `limit` positive.
  if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
  }
  // The last number may span 5 - count bytes: with two numbers the limit is 1 << 24, with four it
  // is 256.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string("invalid IPv4 address"));
  std::uint64_t ip = numbers.back();
  // Leading numbers go to the top bytes: for "127.1" this adds 127 << 24 to the final 1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  return std::to_string((ip >> 24) & 255) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// Returns the host in the form that Url stores: lower-case domain, dotted IPv4 or bracketed IPv6.
// Expects user info and port to be cut off already.
std::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::unexpected(std::string("empty host"));
  if (input.front() == '[') {
    // The shortest address is "[::]", four characters. Only the length and the characters are
    // checked, and the text is lower-cased but not compressed, so two spellings of one address
    // stay different strings.
    if (input.back() != ']' || input.size() < 4 ||
        input.substr(1, input.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return std::unexpected(std::string("invalid IPv6 address"));
    }
    std::string out(input);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // Decoding comes before the checks so that they see the real characters: "ex%61mple" becomes
  // "example", while "a%2Fb" becomes "a/b" and is refused.
  std::string domain = percent_decode(input);
  for (char ch : domain) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::unexpected(std::string("international domain names are not supported"));
    // "%" is listed because one that remains after decoding comes from a broken or doubled escape.
    static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
    if (c < 0x20 || c == 0x7F || forbidden.find(ch) != std::string_view::npos) {
      return std::unexpected(std::string("invalid host"));
    }
  }
  for (auto& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace

// Writes the stored parts without encoding them again. An empty password drops its ":", but a
// query or fragment that is present and empty keeps its "?" or "#".
std::string Url::serialize() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // The views below (rest, authority, path) point into this string, so it must not change once
  // they are taken.
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  // Text without a scheme, such as "example.com/path", ends here, as there is no base to resolve
  // it against.
  auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(input[0])) == 0) {
    return std::unexpected(std::string("relative URL without a base"));
  }
  for (std::size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
      return std::unexpected(std::string("relative URL without a base"));
    }
    url.scheme += static_cast<char>(std::tolower(c));
  }
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected(std::string("unsupported scheme"));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last "@" separates user info from host. In "u@v@h" the user name becomes "u%40v" and the
  // host is "h".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // The first colon starts the password; later ones belong to it and are encoded as "%3A".
    auto sep = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, sep), EncodeSet::userinfo);
    if (sep != std::string_view::npos) url.password = percent_encode(userinfo.substr(sep + 1), EncodeSet::userinfo);
    if (authority.empty()) return std::unexpected(std::string("invalid credentials"));
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  // Colons inside brackets belong to an IPv6 address, so only one outside them starts the port.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  // An empty port, as in "host:", is accepted and treated as absent.
  if (!port_text.empty()) {
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::unexpected(std::string("invalid port number"));
    }
    std::uint64_t port = 0;
    for (char c : port_text) {
      port = port * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so a long run of digits cannot overflow, while leading zeros
      // pass: "00080" is 80.
      if (port > 65535) return std::unexpected(std::string("invalid port number"));
    }
    const int default_port = url.scheme == "https" ? 443 : 80;
    if (static_cast<int>(port) != default_port) url.port = static_cast<int>(port);
  }

  const std::size_t path_end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, path_end);
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  // Acts as a stack for resolving dot segments: "/a/./b/../c" ends up holding "a" and "c".
  std::vector<std::string> segments;
  if (!path.empty()) {
    // What follows the authority begins with one of its end characters, so a path that is not
    // empty starts with a separator.
    path.remove_prefix(1);  // the leading separator
    for (;;) {
      const std::size_t sep = path.find_first_of("/\\");
      std::string_view segment = path.substr(0, sep);
      const bool last = sep == std::string_view::npos;
      if (is_double_dot(segment)) {
        // More ".." than there are segments has no effect; the path cannot climb above its root.
        if (!segments.empty()) segments.pop_back();
        // A final dot segment leaves an empty segment behind, which keeps the trailing slash:
        // "/a/b/.." becomes "/a/".
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        segments.push_back(percent_encode(segment, EncodeSet::path));
      }
      if (last) break;
      path.remove_prefix(sep + 1);
    }
  }
  url.path.clear();
  for (const auto& s : segments) url.path += "/" + s;
  if (url.path.empty()) url.path = "/";

  if (!rest.empty() && rest.front() == '?') {
    // The query runs to the first "#"; further "?" characters are part of it.
    const std::size_t q_end = rest.find('#');
    url.query = percent_encode(rest.substr(1, q_end == std::string_view::npos ? std::string_view::npos : q_end - 1),
                               EncodeSet::query);
    rest = q_end == std::string_view::npos ? std::string_view() : rest.substr(q_end);
  }
  // The fragment is stored as it stands in the cleaned input, without percent-encoding.
  if (!rest.empty() && rest.front() == '#') url.fragment = std::string(rest.substr(1));
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  // The step past each "&" moves `start` to size + 1 after the last piece, which ends the loop; an
  // empty query makes one pass and yields nothing.
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // "a" gives an empty value, "=b" an empty name, and "a=b=c" the value "b=c".
    const std::size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Plus signs must be replaced before decoding, or an escaped one would turn into a space too:
    // "a%2Bb+c" has to give "a+b c".
    for (auto& c : name) if (c == '+') c = ' ';
    for (auto& c : value) if (c == '+') c = ' ';
    out.emplace_back(utf8_lossy(percent_decode(name)), utf8_lossy(percent_decode(value)));
  }
  return out;
}

}  // namespace quorin::support
