// The test-mode remote-debugging argument of the main window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"

namespace quorin::lib {

// "--remote-debugging-port=N" for a port of ASCII digits between 1 and 65535 in test mode.
std::optional<std::string> native_debug_browser_arg(bool test_mode, const std::optional<std::string>& port);

// Appends the argument, after one space, to every window labelled exactly "main" (starting from the
// default browser arguments when the window has none).
void apply_debug_browser_arg(std::vector<config::WindowConfig>& windows, const std::string& arg);

}  // namespace quorin::lib
