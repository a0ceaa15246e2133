/*
 * Checks an address and hands it to an opener, turning each failure into a text for the user; the
 * one-argument form supplies the platform's opener.
 */
#include "lib/external_links.hpp"

#include "platform/opener.hpp"
#include "support/whatwg_url.hpp"

namespace quorin::lib {

std::expected<void, std::string> open_external_url(std::string_view text, const UrlOpener& opener) {
  auto address = url::external_browser_url(text);
  if (!address)
    return std::unexpected(std::string(address.error() == url::ExternalUrlFault::invalid ? external_url_invalid
                                                                                          : external_url_not_allowed));
  // The opener gets the checked address, not the caller's text, and its own error text is appended
  // to the prefix.
  if (auto opened = opener(*address); !opened)
    return std::unexpected(std::string(external_url_open_failed) + opened.error());
  return {};
}

std::expected<void, std::string> open_external_url(std::string_view text) {
  return open_external_url(text, [](std::string_view u) { return platform::open_url(u); });
}

}  // namespace quorin::lib
