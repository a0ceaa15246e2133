// The tray icon: a StatusNotifierItem of our own on the session bus with a dbusmenu menu, so the
// desktop's tray host shows the icon, opens the menu on a right click and reports a left click
// (Activate) as a released left-button click.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "shell/app.hpp"

namespace quorin::shell {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  enum class State { Up, Down } state = State::Up;
  int x = 0, y = 0;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::optional<config::Icon> icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(AppHandle&, const std::string& item_id)> on_menu;
  std::function<void(AppHandle&, const TrayEvent&)> on_icon;
};

// Builds the tray icon; it stays until the process ends. Main thread only. The session bus is reached
// asynchronously and the icon appears once it answers; without a bus, or when exporting fails (a line
// on standard error), the program runs on without an icon.
std::expected<void, std::string> build_tray(const AppHandle& app, TrayOptions options);

// The bus name of the icon built by this process (for tests and the tray host), or empty.
std::string tray_bus_name();

}  // namespace quorin::shell
