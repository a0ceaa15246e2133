// Bindings of the notification and native push commands.
#include "config/app_context.hpp"
#include "lib/commands/command.hpp"
#include "notification_permission/notification_permission.hpp"
#include "push/native_push.hpp"
#include "push/push_events.hpp"

namespace quorin::lib {
namespace {

// `messagePreviewEnabled` of the request record (object or array form): a boolean.
std::expected<bool, std::string> preview_flag(Call& call, const nlohmann::json& request) {
  // Reads the record again from the JSON value the caller has already taken, this time to reach
  // its field. The pointers lead into that value, so it must outlive them.
  auto fields = json::read_record(request, "NativePushPreferencesRequest", {{"messagePreviewEnabled", true}});
  if (!fields) return std::unexpected(call.invalid_args("request", fields.error()));
  // Index 0 is the only field asked for, and it is required, so a successful read leaves no null
  // pointer to guard against here.
  auto flag = json::as_bool(*(*fields)[0]);
  if (!flag) return std::unexpected(call.invalid_args("request", flag.error()));
  return *flag;
}

}  // namespace

void bind_push_commands(CommandList& list) {
  list.push_back({"quorin_get_native_push_preferences", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    return push::get_native_push_preferences(*state);
  }});
  list.push_back({"quorin_notification_permission", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(request, call.boolean("request"));
    // The identifier below is read through the application handle, so the handle is checked first.
    // The argument was read before that, which means a bad request is reported ahead of a missing
    // application.
    if (!call.app().valid()) return std::unexpected(std::string("Application handle unavailable"));
    auto answer = notification_permission::read_notification_permission(call.app().context().config.identifier,
                                                                         request);
    if (!answer) return std::unexpected(std::move(answer).error());
    return nlohmann::ordered_json(std::move(*answer));
  }});
  list.push_back({"quorin_register_native_push", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    return push::quorin_register_native_push(*state);
  }});
  // Uses neither arguments nor managed state, so no argument or state error can come from this
  // binding.
  list.push_back({"quorin_take_native_push_events", Runs::MainThread, [](Call&) -> Answer {
    return push::take_native_push_events();
  }});
  list.push_back({"quorin_update_native_push_preferences", Runs::Task, [](Call& call) -> Answer {
    // Two steps: record checks the shape and moves the member into a local, then preview_flag
    // reads the boolean out of that local. Swapping them would leave preview_flag nothing to read.
    // Both name the key as request in their errors, so the page sees one style of message.
    QUORIN_TAKE(request, call.record("request", "NativePushPreferencesRequest", {{"messagePreviewEnabled", true}}));
    QUORIN_TAKE(enabled, preview_flag(call, request));
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    return push::update_native_push_preferences(*state, enabled);
  }});
}

}  // namespace quorin::lib
