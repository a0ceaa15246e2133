#include "lib/main_window.hpp"

#include "call_diagnostics/call_diagnostics.hpp"
#include "desktop_lifecycle/lifecycle_test.hpp"
#include "desktop_lifecycle/test_mode.hpp"

namespace quorin::lib {

bool is_background_launch(const std::vector<std::string>& args, bool test_mode) {
  if (test_mode) return false;
  for (const auto& a : args)
    if (a == "--background") return true;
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

// The lifecycle-test step, then the call-diagnostics script; both only act on finished loads of "main".
void handle_page_load(shell::AppHandle& app, shell::Window& window, const shell::PageLoad& load) {
  shell::AppHandle handle = app;
  desktop_lifecycle::LifecyclePageHooks hooks{
      [] { return lifecycle::isolated_lifecycle_directory(); },
      [handle] {
        if (auto w = handle.window("main")) (void)w->hide();
      },
      // The watcher runs on its own thread: the evaluation is posted to the main thread.
      [handle](std::string_view script) {
        shell::AppHandle::post_main([handle, text = std::string(script)] {
          if (auto w = handle.window("main")) (void)w->evaluate_script(text);
        });
      }};
  desktop_lifecycle::handle_lifecycle_page_load(
      load.window_label, load.finished ? desktop_lifecycle::PageLoadEvent::finished
                                       : desktop_lifecycle::PageLoadEvent::started,
      hooks);
  call_diagnostics::inject_call_diagnostics_script(load.window_label, load.finished, [&window](std::string_view s) {
    (void)window.evaluate_script(s);
  });
}

}  // namespace quorin::lib
