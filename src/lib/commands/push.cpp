// Bindings of the push commands. Until the subsystem lands, each command takes its arguments
// as the table says and then answers that it is not available yet.
#include "config/app_context.hpp"
#include "lib/commands/command.hpp"
#include "notification_permission/notification_permission.hpp"

namespace quorin::lib {

void bind_push_commands(CommandList& list) {
  list.push_back({"quorin_get_native_push_preferences", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_notification_permission", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(request, call.boolean("request"));
    if (!call.app().valid()) return std::unexpected(std::string("Application handle unavailable"));
    auto answer = notification_permission::read_notification_permission(call.app().context().config.identifier,
                                                                         request);
    if (!answer) return std::unexpected(std::move(answer).error());
    return nlohmann::ordered_json(std::move(*answer));
  }});
  list.push_back({"quorin_register_native_push", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_take_native_push_events", Runs::MainThread, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_update_native_push_preferences", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "NativePushPreferencesRequest", {{"messagePreviewEnabled", true}}));
    (void)request;
    return not_available();
  }});
}

}  // namespace quorin::lib
