// Bindings of the automation commands. Until the subsystem lands, each command takes its arguments
// as the table says and then answers that it is not available yet.
#include "lib/commands/command.hpp"

namespace quorin::lib {

void bind_automation_commands(CommandList& list) {
  list.push_back({"quorin_automation_enable", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(config, call.record("config", "GrantConfig", {{"workspaceId", true}, {"capabilities", true}, {"durationMinutes", true}}));
    (void)config;
    return not_available();
  }});
  list.push_back({"quorin_automation_revoke", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_automation_status", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
}

}  // namespace quorin::lib
