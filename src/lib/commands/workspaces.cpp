// Bindings of the workspaces commands. Until the subsystem lands, each command takes its arguments
// as the table says and then answers that it is not available yet.
#include "lib/commands/command.hpp"

namespace quorin::lib {

void bind_workspaces_commands(CommandList& list) {
  list.push_back({"quorin_notification_test", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(title, call.text("title"));
    (void)title;
    QUORIN_TAKE(body, call.text("body"));
    (void)body;
    return not_available();
  }});
  list.push_back({"quorin_workspace_clear", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    return not_available();
  }});
  list.push_back({"quorin_workspace_file_preview", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    (void)workspace_id;
    QUORIN_TAKE(file_id, call.text("fileId"));
    (void)file_id;
    QUORIN_TAKE(version_id, call.optional_text("versionId"));
    (void)version_id;
    return not_available();
  }});
  list.push_back({"quorin_workspace_identity_request", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(request, call.record("request", "WorkspaceRequest", {{"method", true}, {"path", true}, {"body", false}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"quorin_workspace_notification_read", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    (void)workspace_id;
    QUORIN_TAKE(expected_user_id, call.text("expectedUserId"));
    (void)expected_user_id;
    QUORIN_TAKE(expected_membership_id, call.optional_text("expectedMembershipId"));
    (void)expected_membership_id;
    QUORIN_TAKE(read, call.value("read"));
    (void)read;
    return not_available();
  }});
  list.push_back({"quorin_workspace_notify", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(notification, call.record("notification", "WorkspaceNotification", {{"notificationId", true}, {"title", true}, {"body", true}, {"deepLink", true}}));
    (void)notification;
    return not_available();
  }});
  list.push_back({"quorin_workspace_open_calendar", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    (void)workspace_id;
    QUORIN_TAKE(meeting_id, call.text("meetingId"));
    (void)meeting_id;
    return not_available();
  }});
  list.push_back({"quorin_workspace_open_full_calendar", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    (void)workspace_id;
    QUORIN_TAKE(from_utc, call.text("fromUtc"));
    (void)from_utc;
    QUORIN_TAKE(to_utc, call.text("toUtc"));
    (void)to_utc;
    return not_available();
  }});
  list.push_back({"quorin_workspace_request", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    (void)workspace_id;
    QUORIN_TAKE(request, call.record("request", "WorkspaceRequest", {{"method", true}, {"path", true}, {"body", false}}));
    (void)request;
    return not_available();
  }});
  list.push_back({"quorin_workspace_select", Runs::Task, []([[maybe_unused]] Call& call) -> Answer {
    QUORIN_TAKE(workspace_id, call.text("workspaceId"));
    (void)workspace_id;
    return not_available();
  }});
}

}  // namespace quorin::lib
