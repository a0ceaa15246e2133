// Bindings of the shell commands: visible restart, call diagnostics, store migration, external links.
#include <unistd.h>

#include "call_diagnostics/call_diagnostics.hpp"
#include "desktop_lifecycle/test_mode.hpp"
#include "desktop_lifecycle/visible_restart.hpp"
#include "distribution/store_migration.hpp"
#include "lib/commands/command.hpp"
#include "lib/external_links.hpp"
#include "lib/main_window.hpp"
#include "push/push_events.hpp"
#include "support/blocking_calls.hpp"

namespace quorin::lib {
namespace {

namespace dl = desktop_lifecycle;

// Fills only one of the two locations: the isolated directory in test mode, the application data
// folder otherwise. It is built anew for each use, so no copy is kept between calls.
dl::RestartEnvironment restart_environment() {
  dl::RestartEnvironment env;
  env.test_mode = lifecycle::is_lifecycle_test();
  if (env.test_mode) env.test_directory = lifecycle::isolated_lifecycle_directory();
  else env.app_data_folder = dl::application_data_folder();
  return env;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace

std::expected<void, std::string> desktop_show_main_window(const shell::AppHandle& app) {
  std::optional<dl::MainWindowControl> control;
  // Without a window named main, control stays empty and is passed on like that, leaving the case
  // to the lifecycle function. Each closure holds its own copy of the window handle and reduces
  // the result to success or failure, so the window's error text is dropped.
  if (auto w = app.window("main")) {
    control = dl::MainWindowControl{[w] { return w->unminimize().has_value(); },
                                    [w] { return w->show().has_value(); },
                                    [w] { return w->set_focus().has_value(); }};
  }
  return dl::desktop_show_main_window(control, lifecycle::isolated_lifecycle_directory());
}

void remove_stale_temporaries_at_start() {
  // Handed to the blocking pool because it works on files. The environment and the events folder
  // are looked up inside the closure, on that pool's thread. Without an events folder the second
  // cleanup is skipped, and its result is ignored.
  Runtime::instance().spawn_blocking([] {
    dl::remove_stale_intent_temporaries(restart_environment());
    if (auto events = push::push_events_folder()) (void)push::remove_stale_event_temporaries(*events);
  });
}

void bind_shell_commands(CommandList& list) {
  list.push_back({"desktop_call_diagnostics_enabled", Runs::MainThread, [](Call& call) -> Answer {
    auto state = call.state<call_diagnostics::CallDiagnostics>();
    // A missing state answers false instead of failing, unlike the sample command below, which
    // returns an error text.
    return state && call_diagnostics::desktop_call_diagnostics_enabled(*state);
  }});
  list.push_back({"desktop_call_diagnostics_sample", Runs::MainThread, [](Call& call) -> Answer {
    QUORIN_TAKE(value, call.value("value"));
    auto sample = call_diagnostics::read_sample(value);
    // The value is read before the state is looked up, so a malformed sample is reported as an
    // argument error even when diagnostics are unavailable.
    if (!sample) return std::unexpected(call.invalid_args("value", sample.error()));
    auto state = call.state<call_diagnostics::CallDiagnostics>();
    if (!state) return std::unexpected(std::string(call_diagnostics::text_unavailable));
    auto recorded = call_diagnostics::record_call_diagnostics_sample(*state, *sample);
    if (!recorded) return std::unexpected(recorded.error());
    return nullptr;
  }});
  // Writing and syncing the intent waits on the disk: it runs on the blocking pool. The answer goes
  // out first; the restart follows from the main loop.
  list.push_back({"desktop_restart_visible", Runs::Task, [](Call& call) -> Answer {
    // Set by reference from inside the closure and read after it, so this relies on off_workers
    // returning only once the closure has finished.
    bool asked = false;
    auto done = off_workers([&asked] {
      return dl::desktop_restart_visible(restart_environment(), own_pid(), [&asked] { asked = true; });
    });
    if (!done) return std::unexpected(done.error());
    // A call that succeeds without asking for a restart just answers null. The application handle
    // is captured by value, so the delayed restart holds no reference to this call.
    if (asked) call.after_answer([app = call.app()] { shell::AppHandle::post_main([app] { app.restart(); }); });
    return nullptr;
  }});
  list.push_back({"desktop_restore_visible_restart", Runs::MainThread, [](Call& call) -> Answer {
    shell::AppHandle app = call.app();
    // The window is shown through a callback, so the lifecycle code runs it within this call,
    // using the same function as desktop_show_main_window. The answer is the restored value
    // itself, not null.
    auto restored = dl::desktop_restore_visible_restart(restart_environment(), own_pid(),
                                                        [app] { return desktop_show_main_window(app); });
    if (!restored) return std::unexpected(restored.error());
    return *restored;
  }});
  list.push_back({"desktop_show_main_window", Runs::MainThread, [](Call& call) -> Answer {
    auto shown = desktop_show_main_window(call.app());
    if (!shown) return std::unexpected(shown.error());
    return nullptr;
  }});
  // Launching the browser may wait on D-Bus: a task, so the launch runs on the blocking pool.
  list.push_back({"quorin_open_external_url", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(url, call.text("url"));
    if (auto r = open_external_url(url); !r) return std::unexpected(r.error());
    return nullptr;
  }});
  list.push_back({"quorin_windows_store_migration", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    // The module gives JSON as text, which is parsed into ordered JSON so the members keep the
    // order of that text. Parsing throws on malformed text, so to_json must yield one complete
    // JSON value.
    return json::OrderedJson::parse(distribution::to_json(distribution::quorin_windows_store_migration()));
  }});
}

}  // namespace quorin::lib
