// The main window's hooks: setup, window events, second starts.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/builder.hpp"

namespace quorin::lib {

// "--background" (exact) as any argument, the program path included, outside test mode.
bool is_background_launch(const std::vector<std::string>& args, bool test_mode);

// Restore, show and focus "main"; failures are dropped.
void show_main_window(const shell::AppHandle& app);

std::expected<void, std::string> setup_app(shell::AppHandle& app);
void handle_main_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event);
void handle_page_load(shell::AppHandle& app, shell::Window& window, const shell::PageLoad& load);

// Restore, show and focus "main", stopping at the first failure (the visible-restart command).
std::expected<void, std::string> desktop_show_main_window(const shell::AppHandle& app);

}  // namespace quorin::lib
