// Bindings of the automation commands and the channel's view of the application.
#include "automation/automation.hpp"

#include "lib/commands/command.hpp"
#include "lib/main_window.hpp"
#include "support/runtime.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::lib {

namespace {

// What the channel needs of the program, looked up through the application handle when used.
std::shared_ptr<const automation::AutomationHost> automation_host(shell::AppHandle app) {
  // Filled in here and returned as a pointer to const, so the channel can share the host but not
  // replace its functions.
  auto host = std::make_shared<automation::AutomationHost>();
  // Must be set before read_file_chunk, which copies this function as it stands at that moment.
  // The application handle is captured by value, so the function does not depend on the command
  // call that created it.
  host->send_workspace_request = [app](std::string_view workspace_id, std::string_view method, std::string_view path,
                                       const std::optional<automation::Json>& body)
      -> std::expected<automation::Json, std::string> {
    // Both states are looked up again for every request, so a missing one gives an error at the
    // time of use.
    auto auth = app.state<auth::DesktopAuthState>();
    auto leases = app.state<workspaces::WorkspaceLeaseState>();
    if (!auth || !leases) return std::unexpected(std::string("Workspace services are unavailable."));
    return workspaces::send_leased_workspace_request(*auth, *leases, workspace_id, method, path, body);
  };
  // The file chunk transfer: the download plan through the leased sender, then the checked range
  // from the storage host (the workspaces module's authority and range services).
  host->read_file_chunk = [send = host->send_workspace_request](
                              const automation::ap::Request& request, const automation::ap::FileReadChunk& chunk,
                              const automation::ap::ApiRequestPlan& plan) -> std::expected<automation::Json, std::string> {
    // Uses the copied sender instead of capturing the host, which would make the host own itself
    // and never be freed. If the plan request fails, no range is read.
    auto planned = send(request.workspaceId, plan.method, plan.path, plan.body);
    if (!planned) return std::unexpected(std::move(planned).error());
    return workspaces::read_file_range(request.workspaceId, chunk.fileId, chunk.versionId, *planned, chunk.offset,
                                       chunk.length);
  };
  host->emit_navigation = [app](const std::string& link) -> std::expected<void, std::string> {
    // The link is copied into the task because the task may run after this function has returned.
    // Success therefore means that the event was queued, not that the page received it.
    Runtime::post_main([app, link] { app.emit(automation::kNavigationEvent, nlohmann::json{{"deepLink", link}}); });
    return {};
  };
  // Goes through the main thread's queue as well, so the caller does not wait for the window.
  host->show_main_window = [app] { Runtime::post_main([app] { show_main_window(app); }); };
  return host;
}

}  // namespace

void bind_automation_commands(CommandList& list) {
  list.push_back({"quorin_automation_enable", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(value, call.value("config"));
    // The configuration is checked before the state is touched, so a malformed one changes
    // nothing.
    auto config = automation::deserialize_grant_config(value);
    if (!config) return std::unexpected(call.invalid_args("config", config.error()));
    QUORIN_TAKE(state, managed_state<automation::AutomationState>(call));
    // Passes the state handle itself, while revoke and status below pass the object it points to.
    auto status = automation::quorin_automation_enable(state, automation_host(call.app()), *config);
    if (!status) return std::unexpected(std::move(status).error());
    // The module returns its status as JSON text. Parsing it into ordered JSON keeps the members
    // in the order in which they were written.
    return nlohmann::ordered_json::parse(*status);
  }});
  list.push_back({"quorin_automation_revoke", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<automation::AutomationState>(call));
    auto revoked = automation::quorin_automation_revoke(*state);
    if (!revoked) return std::unexpected(std::move(revoked).error());
    return nullptr;
  }});
  list.push_back({"quorin_automation_status", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(state, managed_state<automation::AutomationState>(call));
    return nlohmann::ordered_json::parse(automation::quorin_automation_status(*state));
  }});
}

}  // namespace quorin::lib
