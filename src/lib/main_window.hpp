// The main window's hooks: setup, tray, window events, second starts.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/builder.hpp"
#include "shell/tray.hpp"

namespace quorin::lib {

inline constexpr std::string_view tray_id = "quorin-main-tray";
inline constexpr std::string_view tray_show_item = "show-quorin";
inline constexpr std::string_view tray_quit_item = "quit-quorin";

// "--background" (exact) as any argument, the program path included, outside test mode.
bool is_background_launch(const std::vector<std::string>& args, bool test_mode);

// Restore, show and focus "main"; failures are dropped.
void show_main_window(const shell::AppHandle& app);

std::expected<void, std::string> setup_app(shell::AppHandle& app);
std::expected<void, std::string> setup_tray_and_main_window(shell::AppHandle& app);
void handle_tray_menu_event(shell::AppHandle& app, const std::string& id);
void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayEvent& event);
void handle_main_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event);
void handle_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);
void handle_page_load(shell::AppHandle& app, shell::Window& window, const shell::PageLoad& load);

// The decisions behind the handlers, for tests.
enum class TrayAction { None, Show, Quit };
TrayAction tray_menu_action(std::string_view id);
bool tray_event_shows_window(const shell::TrayEvent& event);
// True when a window event must be turned into hiding the window.
bool hides_instead_of_closing(std::string_view label, shell::WindowEventKind kind);
// Restore, show and focus "main", stopping at the first failure (the visible-restart command).
std::expected<void, std::string> desktop_show_main_window(const shell::AppHandle& app);
// On the blocking pool: removes the temporaries of file writes that a kill cut short (the restart
// intent's, the push events').
void remove_stale_temporaries_at_start();

}  // namespace quorin::lib
