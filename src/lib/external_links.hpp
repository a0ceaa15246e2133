// Opening external https addresses from the web UI in the default browser.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorin::lib {

using UrlOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

inline constexpr std::string_view external_url_invalid = "Die externe Adresse ist ungültig.";
inline constexpr std::string_view external_url_not_allowed = "Die externe Adresse ist nicht erlaubt.";
inline constexpr std::string_view external_url_open_failed = "Die externe Adresse konnte nicht geöffnet werden: ";

// Trims Unicode white space, parses the text as an absolute URL, admits only https with a host and
// without user name or password, and opens the URL's serialization.
std::expected<void, std::string> open_external_url(std::string_view url, const UrlOpener& opener);
// The same with the platform opener.
std::expected<void, std::string> open_external_url(std::string_view url);

}  // namespace quorin::lib
