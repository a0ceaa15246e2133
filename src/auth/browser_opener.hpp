// Opens an address in the user's default browser (GIO, never a shell). In QUORIN_TESTING builds
// QUORIN_DESKTOP_TEST_BROWSER may name a program that receives the address as its one argument
// instead, so a test can play the browser.
#pragma once

#include <expected>
#include <string>

namespace quorin::auth {

std::expected<void, std::string> open_in_default_browser(const std::string& url);

}  // namespace quorin::auth
