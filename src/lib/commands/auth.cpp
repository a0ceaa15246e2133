// Bindings of the desktop session commands.
#include "auth/account_deletion.hpp"
#include "auth/api_proxy.hpp"
#include "auth/auth_status.hpp"
#include "auth/delegations.hpp"
#include "auth/logout.hpp"
#include "auth/sign_in.hpp"
#include "lib/commands/command.hpp"
#include "support/request_record.hpp"

namespace quorin::lib {
namespace {

// Gives sign-in and the status query the same answer shape, so a caller can read the session from
// either in one way. An error text is passed on unchanged.
Answer status_answer(std::expected<auth::DesktopSession, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return auth::auth_status_json(*result);
}

}  // namespace

void bind_auth_commands(CommandList& list) {
  list.push_back({"auth_login", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    return status_answer(auth::auth_login(*state));
  }});
  list.push_back({"auth_logout", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    QUORIN_TAKE(leases, managed_state<workspaces::WorkspaceLeaseState>(call));
    QUORIN_TAKE(automation, managed_state<automation::AutomationState>(call));
    // Signing out needs more than the session: the workspace leases and the automation state are
    // handed over too, so all three must be available before it starts.
    auto done = auth::auth_logout(*state, *leases, *automation);
    if (!done) return std::unexpected(std::move(done).error());
    // Success carries no data, so the answer is an explicit JSON null and not an empty object.
    return nlohmann::json(nullptr);
  }});
  list.push_back({"auth_status", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    return status_answer(auth::auth_status(*state));
  }});
  // The only command here that uses neither arguments nor managed state, which is why its Call
  // parameter has no name.
  list.push_back({"quorin_account_deletion_status", Runs::Task, [](Call&) -> Answer {
    return module_answer(auth::quorin_account_deletion_status());
  }});
  list.push_back({"quorin_api_request", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(request, call.request_record("request", "ApiRequest"));
    // The request is read before the session state is looked up, so malformed arguments are
    // reported first.
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    return module_answer(auth::quorin_api_request(request, *state));
  }});
  list.push_back({"quorin_delegated_call_request", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(value, call.record("request", "DelegatedCallApiRequest",
                                   {{"producerId", true}, {"method", true}, {"path", true}, {"body", false}}));
    // A second check after the record has been read: the value is converted to ordered JSON and
    // parsed into the module's own request type.
    auto request = auth::read_delegated_call_request(support::to_ordered(std::move(value)));
    // A refusal by the parser is reported as an invalid "request" argument, not as a failure of
    // the command, and nothing has been sent at this point.
    if (!request) return std::unexpected(call.invalid_args("request", request.error()));
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    return module_answer(auth::quorin_delegated_call_request(*request, *state));
  }});
  list.push_back({"quorin_delete_account", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<auth::DesktopAuthState>(call));
    // The module's result goes through module_answer like the other module calls; only the two
    // session answers are built by status_answer.
    return module_answer(auth::quorin_delete_account(*state));
  }});
}

}  // namespace quorin::lib
