#include "lib/external_links.hpp"

#include "platform/opener.hpp"
#include "support/whatwg_url.hpp"

namespace quorin::lib {

std::expected<void, std::string> open_external_url(std::string_view text, const UrlOpener& opener) {
  auto parsed = url::parse(url::trim_unicode_whitespace(text));
  if (!parsed) return std::unexpected(std::string(external_url_invalid));
  if (parsed->scheme != "https" || !parsed->host || parsed->host->empty() || !parsed->username.empty() ||
      !parsed->password.empty())
    return std::unexpected(std::string(external_url_not_allowed));
  if (auto opened = opener(parsed->href()); !opened)
    return std::unexpected(std::string(external_url_open_failed) + opened.error());
  return {};
}

std::expected<void, std::string> open_external_url(std::string_view text) {
  return open_external_url(text, [](std::string_view u) { return platform::open_url(u); });
}

}  // namespace quorin::lib
