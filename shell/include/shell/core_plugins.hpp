// The shell's own plugins: event, app, window, webview, and the granted core plugins that have no
// meaning in this program (path, image, menu, tray), which answer a fixed text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"

namespace quorin::shell {

using AddListener = std::function<std::uint64_t(std::string_view window_label, std::string event)>;
using RemoveListener = std::function<void(std::string_view window_label, std::uint64_t id)>;
// Empty label: every window.
using EmitEvent = std::function<void(std::string_view window_label, std::string_view event, const nlohmann::json&)>;

std::vector<std::unique_ptr<Plugin>> make_core_plugins(AddListener add, RemoveListener remove, EmitEvent emit);

// Event names may hold letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// The answer of a granted command that has no meaning in this program.
std::string unsupported_text(std::string_view plugin, std::string_view command);

}  // namespace quorin::shell
