/*
 * Turns a port text into a browser argument and adds it to the main window's configuration; a text
 * that is no usable port gives no argument.
 */
#include "lib/debug_arg.hpp"

namespace quorin::lib {

std::optional<std::string> native_debug_browser_arg(bool test_mode, const std::optional<std::string>& port) {
  if (!test_mode || !port || port->empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Testing after each digit keeps the value at 655359 or less, so a long text cannot overflow;
    // leading zeros pass, and "0080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return "--remote-debugging-port=" + std::to_string(value);
}

void apply_debug_browser_arg(std::vector<config::WindowConfig>& windows, const std::string& arg) {
  for (auto& w : windows) {
    if (w.label != "main") continue;
    std::string base = w.additional_browser_args ? *w.additional_browser_args : std::string(config::default_browser_args);
    w.additional_browser_args = base + " " + arg;
  }
}

}  // namespace quorin::lib
