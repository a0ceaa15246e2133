// Absolute-URL parsing by the WHATWG URL Standard (no base URL), with its serialization.
//
// Covers special schemes (http, https, ws, wss, ftp, file) with host parsing (IPv4 in all its
// number forms, IPv6, domains with UTS #46 through ICU) and non-special schemes with opaque hosts or
// opaque paths. Input bytes are decoded as UTF-8 with one U+FFFD per ill-formed subpart. Tests compare
// it with Node's URL.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username, password;
  std::optional<std::string> host;  // serialized ("[::1]" for IPv6); empty text is an empty host
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;
  std::string path;  // serialized path ("/a/b"), or the opaque path
  std::optional<std::string> query, fragment;

  bool special() const;
  std::string href() const;
  std::string origin() const;  // "scheme://host[:port]" for http(s)/ws(s)/ftp, "null" otherwise
};

// None when the text is not a valid absolute URL.
std::optional<Url> parse(std::string_view input);

bool is_special_scheme(std::string_view scheme);

// Percent-decoding of the URL Standard: "%" and two hex digits become that byte; a broken escape
// stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded parsing: pairs split at "&" (empty pieces skipped), name and
// value at the first "=", "+" as space, percent escapes decoded (a broken escape stays as it is),
// then UTF-8 with one replacement character per ill-formed subpart.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// Removes Unicode White_Space characters from both ends of a UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

// The one rule for addresses handed to the system browser: the text, trimmed of Unicode white
// space, is a valid absolute URL with the scheme https, a host, no user name and no password.
// Answers the URL's serialization.
enum class ExternalUrlFault { invalid, not_allowed };
std::expected<std::string, ExternalUrlFault> external_browser_url(std::string_view text);

}  // namespace quorin::url
