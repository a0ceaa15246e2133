// Bindings of the shell commands. Until the subsystem lands, each command takes its arguments
// as the table says and then answers that it is not available yet.
#include "lib/commands/command.hpp"

namespace quorin::lib {

void bind_shell_commands(CommandList& list) {
  list.push_back({"desktop_call_diagnostics_enabled", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"desktop_call_diagnostics_sample", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(value, call.value("value"));
    (void)value;
    return not_available();
  }});
  list.push_back({"desktop_restart_visible", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"desktop_restore_visible_restart", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"desktop_show_main_window", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_open_external_url", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(url, call.text("url"));
    (void)url;
    return not_available();
  }});
  list.push_back({"quorin_windows_store_migration", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
}

}  // namespace quorin::lib
