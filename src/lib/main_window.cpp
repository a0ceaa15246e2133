/*
 * Wires the main window to the tray, the launch arguments and later starts of the program.
 * setup_app registers autostart outside the lifecycle test, routes notification clicks, and ends
 * in setup_tray_and_main_window, which shows or hides the window at once and leaves the tray to an
 * idle callback. Afterwards a request to close the window only hides it, so the tray or a second
 * start can bring it back through show_main_window. Small functions without side effects make the
 * decisions, and the handlers act on them.
 */
#include "lib/main_window.hpp"

#include <glib.h>

#include <cstdio>
#include <utility>

#include "autostart/autostart.hpp"
#include "deep_link/deep_link.hpp"
#include "call_diagnostics/call_diagnostics.hpp"
#include "desktop_lifecycle/lifecycle_test.hpp"
#include "desktop_lifecycle/test_mode.hpp"
#include "workspace_notifications/workspace_notifications.hpp"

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

TrayAction tray_menu_action(std::string_view id) {
  if (id == tray_show_item) return TrayAction::Show;
  if (id == tray_quit_item) return TrayAction::Quit;
  return TrayAction::None;
}

bool tray_event_shows_window(const shell::TrayEvent& e) {
  // Only the release of the left button counts; accepting the press as well would show and focus
  // the window twice per click.
  return e.kind == shell::TrayEvent::Kind::Click && e.button == shell::TrayEvent::Button::Left &&
         e.state == shell::TrayEvent::State::Up;
}

bool hides_instead_of_closing(std::string_view label, shell::WindowEventKind kind) {
  return label == "main" && kind == shell::WindowEventKind::CloseRequested;
}

void handle_tray_menu_event(shell::AppHandle& app, const std::string& id) {
  switch (tray_menu_action(id)) {
    case TrayAction::Show: show_main_window(app); break;
    case TrayAction::Quit: app.exit(0);
    case TrayAction::None: break;
  }
}

void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayEvent& event) {
  if (tray_event_shows_window(event)) show_main_window(app);
}

std::expected<void, std::string> setup_tray_and_main_window(shell::AppHandle& app) {
  shell::TrayOptions tray;
  tray.id = std::string(tray_id);
  tray.tooltip = "Quorin";
  if (app.context().default_window_icon.width > 0) tray.icon = app.context().default_window_icon;
  // The ids here are the ones tray_menu_action compares; the middle entry's empty id maps to
  // TrayAction::None.
  tray.menu = {{std::string(tray_show_item), "Quorin öffnen", true, false},
               {"", "", true, true},
               {std::string(tray_quit_item), "Quorin beenden", true, false}};
  tray.menu_on_left_click = false;
  tray.on_menu = handle_tray_menu_event;
  tray.on_icon = handle_tray_icon_event;
  if (is_background_launch(app.args(), lifecycle::is_lifecycle_test())) {
    if (auto w = app.window("main")) (void)w->hide();
  } else {
    show_main_window(app);
  }
  // The window first: the tray is built once the loop is idle, over an asynchronous bus connection.
  auto* pending = new std::pair<shell::AppHandle, shell::TrayOptions>(app, std::move(tray));
  // The pair lives on the heap because this function returns before the callback runs. The
  // callback moves the options out, and G_SOURCE_REMOVE makes it run once; GLib then calls the
  // destroy function, which frees the pair, so the callback must not.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::pair<shell::AppHandle, shell::TrayOptions>*>(data);
        if (auto r = shell::build_tray(p->first, std::move(p->second)); !r)
          std::fprintf(stderr, "the tray icon could not be built: %s\n", r.error().c_str());
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<std::pair<shell::AppHandle, shell::TrayOptions>*>(data); });
  // Success here says nothing about the tray: it is built later, and its failure is only printed.
  return {};
}

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
  remove_stale_temporaries_at_start();
  if (!lifecycle::is_lifecycle_test()) {
    char* exe = g_file_read_link("/proc/self/exe", nullptr);
    // If the link cannot be read, the first argument serves as the path, and with no arguments the
    // path is empty.
    std::string executable = exe ? exe : (app.args().empty() ? std::string() : app.args().front());
    g_free(exe);
    const auto& c = app.context().config;
    shell::plugins::Autostart autostart(c.identifier, c.product_name, executable, {"--background"});
    if (auto r = app.add_plugin(std::make_unique<shell::plugins::AutostartPlugin>(std::move(autostart))); !r)
      return r;
  }
  // A click on one of the program's notifications opens its link as a start link would.
  shell::AppHandle handle = app;
  (void)workspace_notifications::route_toast_clicks([handle](const std::string& link) {
    // The lambda is not mutable, so its captured handle is const; handle_second_instance needs a
    // non-const one, hence the copy.
    shell::AppHandle target = handle;
    // The link has to come second, as in a real start where the program path is first; without
    // arguments an empty string holds that place.
    std::vector<std::string> args = target.args().empty() ? std::vector<std::string>{std::string()}
                                                          : std::vector<std::string>{target.args().front()};
    args.push_back(link);
    handle_second_instance(target, std::move(args), std::string());
  });
  return setup_tray_and_main_window(app);
}

void handle_main_window_event(shell::AppHandle&, shell::Window& window, shell::WindowEvent& event) {
  if (!hides_instead_of_closing(window.label(), event.kind)) return;
  event.prevent_default = true;
  (void)window.hide();
}

void handle_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string) {
  // Without the plugin the arguments are dropped, and the window is still shown.
  if (auto* deep_link = app.plugin<shell::plugins::DeepLinkPlugin>("deep-link")) deep_link->handle_args(app, args);
  show_main_window(app);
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
        // The script is copied into a string because the posted function may run after the view's
        // text is gone; the window is looked up again at that time.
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
