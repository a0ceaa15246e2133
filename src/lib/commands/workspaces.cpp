// Bindings of the workspaces commands.
#include <quorin/build_settings.hpp>

#include "config/app_context.hpp"
#include "lib/commands/command.hpp"
#include "platform/opener.hpp"
#include "support/request_record.hpp"
#include "workspace_notifications/workspace_notifications.hpp"
#include "workspaces/workspaces.hpp"

namespace quorin::lib {
namespace {

// A server's JSON (members in byte order) as the command's answer.
Answer answer_of(std::expected<workspaces::Json, std::string> result) {
  // The value is moved into the conversion, as the result is not used again.
  if (!result) return std::unexpected(std::move(result).error());
  return support::to_ordered(std::move(*result));
}

Answer null_answer(std::expected<void, std::string> result) {
  // Success carries no value, so it becomes a JSON null; an error text passes through unchanged.
  if (!result) return std::unexpected(std::move(result).error());
  return nullptr;
}

// The application identifier of the compiled-in configuration.
std::string app_identifier(Call& call) {
  // The context may be read only through a valid handle. Without one the compiled-in identifier
  // stands in, so the notification commands still run, whereas quorin_notification_permission
  // fails in that case.
  return call.app().valid() ? call.app().context().config.identifier : std::string(build::identifier);
}

}  // namespace

void bind_workspaces_commands(CommandList& list) {
  list.push_back({"quorin_notification_test", Runs::Task, [](Call& call) -> Answer {
    // Arguments are taken one by one and the first failure returns, so a call that lacks both
    // title and body reports only title.
    QUORIN_TAKE(title, call.text("title"));
    QUORIN_TAKE(body, call.text("body"));
    return null_answer(workspace_notifications::quorin_notification_test(app_identifier(call), title, body));
  }});
  list.push_back({"quorin_workspace_clear", Runs::Task, [](Call& call) -> Answer {
    // Asks for the leases alone, so clearing does not depend on the sign-in state being managed.
    QUORIN_TAKE(leases, managed_state<workspaces::WorkspaceLeaseState>(call));
    workspaces::quorin_workspace_clear(*leases);
    return nullptr;
  }});
  list.push_back({"quorin_workspace_file_preview", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    QUORIN_TAKE(file_id, call.text("fileId"));
    // An absent or null versionId arrives as an empty optional, which is passed on as it is and
    // keeps "no version given" apart from an empty text.
    QUORIN_TAKE(version_id, call.optional_text("versionId"));
    QUORIN_TAKE(auth, managed_state<auth::DesktopAuthState>(call));
    QUORIN_TAKE(leases, managed_state<workspaces::WorkspaceLeaseState>(call));
    return answer_of(workspaces::quorin_workspace_file_preview(*auth, *leases, workspace_id, file_id, version_id));
  }});
  list.push_back({"quorin_workspace_identity_request", Runs::Task, [](Call& call) -> Answer {
    // Takes no workspace id and no leases, unlike quorin_workspace_request below, which reads the
    // same kind of record and needs both.
    QUORIN_TAKE(request, call.request_record("request", "WorkspaceRequest"));
    QUORIN_TAKE(auth, managed_state<auth::DesktopAuthState>(call));
    return answer_of(workspaces::quorin_workspace_identity_request(*auth, std::move(request)));
  }});
  list.push_back({"quorin_workspace_notification_read", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    QUORIN_TAKE(expected_user_id, call.text("expectedUserId"));
    QUORIN_TAKE(expected_membership_id, call.optional_text("expectedMembershipId"));
    // Taken as raw JSON because the workspaces module has its own reader for it. Only absence is
    // caught here: a null counts as present and reaches that reader, whose error is then reported
    // under the key read.
    QUORIN_TAKE(value, call.value("read"));
    auto read = workspaces::read_notification_read(value);
    if (!read) return std::unexpected(call.invalid_args("read", read.error()));
    QUORIN_TAKE(auth, managed_state<auth::DesktopAuthState>(call));
    return workspaces::quorin_workspace_notification_read(*auth, workspace_id, expected_user_id, expected_membership_id,
                                                          *read);
  }});
  list.push_back({"quorin_workspace_notify", Runs::Task, [](Call& call) -> Answer {
    // Checked twice: record makes sure the four required fields are there and moves the object
    // out, then the reader turns it into a notification. Both failures name the key notification,
    // so the page cannot tell the two steps apart by key.
    QUORIN_TAKE(value, call.record("notification", "WorkspaceNotification",
                                   {{"notificationId", true}, {"title", true}, {"body", true}, {"deepLink", true}}));
    auto notification = workspace_notifications::read_workspace_notification(value);
    if (!notification) return std::unexpected(call.invalid_args("notification", notification.error()));
    return null_answer(workspace_notifications::quorin_workspace_notify(app_identifier(call), *notification));
  }});
  list.push_back({"quorin_workspace_open_calendar", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    QUORIN_TAKE(meeting_id, call.text("meetingId"));
    QUORIN_TAKE(auth, managed_state<auth::DesktopAuthState>(call));
    QUORIN_TAKE(leases, managed_state<workspaces::WorkspaceLeaseState>(call));
    // The function that opens the calendar is passed in, so the workspaces module gets the
    // platform's opener from this binding. Success has no value to show and answers null.
    return null_answer(
        workspaces::quorin_workspace_open_calendar(*auth, *leases, workspace_id, meeting_id, platform::open_path));
  }});
  list.push_back({"quorin_workspace_open_full_calendar", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    // Both ends of the range are required and are handed on as plain texts; this binding checks
    // that they are present and are texts, not how they are written.
    QUORIN_TAKE(from_utc, call.text("fromUtc"));
    QUORIN_TAKE(to_utc, call.text("toUtc"));
    QUORIN_TAKE(auth, managed_state<auth::DesktopAuthState>(call));
    QUORIN_TAKE(leases, managed_state<workspaces::WorkspaceLeaseState>(call));
    return null_answer(workspaces::quorin_workspace_open_full_calendar(*auth, *leases, workspace_id, from_utc, to_utc,
                                                                       platform::open_path));
  }});
  list.push_back({"quorin_workspace_request", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    // Read after the workspace id, so a call with both wrong reports the id. The request is moved
    // into the module below together with its body and must not be used afterwards.
    QUORIN_TAKE(request, call.request_record("request", "WorkspaceRequest"));
    QUORIN_TAKE(auth, managed_state<auth::DesktopAuthState>(call));
    QUORIN_TAKE(leases, managed_state<workspaces::WorkspaceLeaseState>(call));
    return answer_of(workspaces::quorin_workspace_request(*auth, *leases, workspace_id, std::move(request)));
  }});
  list.push_back({"quorin_workspace_select", Runs::Task, [](Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    QUORIN_TAKE(auth, managed_state<auth::DesktopAuthState>(call));
    QUORIN_TAKE(leases, managed_state<workspaces::WorkspaceLeaseState>(call));
    // Returned without answer_of, since this result already converts to the command's answer and
    // needs no reordering step.
    return workspaces::quorin_workspace_select(*auth, *leases, workspace_id);
  }});
}

}  // namespace quorin::lib
