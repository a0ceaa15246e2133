// Absolute http/https URLs parsed by the WHATWG URL rules, and the urlencoded form parser.
//
// Covered: trimming and tab/newline removal, "\" as "/", user info, hosts (ASCII domains with the
// forbidden code points refused, IPv4 in all its number forms, bracketed IPv6 kept as written),
// ports with the scheme default dropped, dot segments including "%2e", and the percent-encode sets
// of path and query. Not covered: other schemes, relative references and internationalised
// domain names (a host with non-ASCII characters is refused).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::support {

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded
  std::string password;
  std::string host;      // serialised host
  std::optional<int> port;  // absent for the scheme's default
  std::string path;      // serialised, begins with "/"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string serialize() const;
};

std::expected<Url, std::string> parse_url(std::string_view input);

// application/x-www-form-urlencoded parsing: pairs split at "&", name and value at the first "=",
// "+" as space, percent escapes decoded (a broken escape stays as it is), then UTF-8 with
// replacement characters.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace quorin::support
