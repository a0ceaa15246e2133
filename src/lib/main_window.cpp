#include "lib/main_window.hpp"

#include "desktop_lifecycle/test_mode.hpp"

namespace quorin::lib {

bool is_background_launch(const std::vector<std::string>& args, bool test_mode) {
  if (test_mode) return false;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--background") return true;
  return false;
}

void show_main_window(const shell::AppHandle& app) {
  auto w = app.window("main");
  if (!w) return;
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
}

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
  if (is_background_launch(app.args(), lifecycle::is_lifecycle_test())) {
    if (auto w = app.window("main")) (void)w->hide();
  } else {
    show_main_window(app);
  }
  return {};
}

void handle_main_window_event(shell::AppHandle&, shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != "main" || event.kind != shell::WindowEventKind::CloseRequested) return;
  event.prevent_default = true;
  (void)window.hide();
}

void handle_page_load(shell::AppHandle&, shell::Window&, const shell::PageLoad&) {}

}  // namespace quorin::lib
