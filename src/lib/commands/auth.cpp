// Bindings of the auth commands. Until the subsystem lands, each command takes its arguments
// as the table says and then answers that it is not available yet.
#include "lib/commands/command.hpp"

namespace quorin::lib {

void bind_auth_commands(CommandList& list) {
  list.push_back({"auth_login", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"auth_logout", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"auth_status", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_account_deletion_status", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_api_request", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "ApiRequest", {{"method", true}, {"path", true}, {"body", false}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"quorin_delegated_call_request", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "DelegatedCallApiRequest", {{"producerId", true}, {"method", true}, {"path", true}, {"body", false}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"quorin_delete_account", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
}

}  // namespace quorin::lib
