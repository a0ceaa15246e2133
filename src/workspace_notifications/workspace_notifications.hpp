// Workspace notifications and the test notification as desktop notifications: checked links,
// replacement by tag, and a click that reaches the program as a start link.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorin::workspace_notifications {

struct WorkspaceNotification {
  std::string notification_id;  // 1..256 bytes, no control character; its SHA-256 is the tag
  std::string title;            // at most 1024 bytes
  std::string body;             // at most 4096 bytes
  std::string deep_link;        // at most 2048 bytes, a "quorin://workspace/…" link
};

// Reads the `notification` argument: four strings by name (others ignored) or an array of four.
std::expected<WorkspaceNotification, std::string> read_workspace_notification(const nlohmann::json& value);

// Limits, then the link: quorin://workspace/{ws}/notifications or /{area}/{id} (channels and
// conversations with at most one `message` pair).
std::expected<void, std::string> validate_workspace_notification(const WorkspaceNotification& notification);

// "&", "<", ">", '"' and "'" as XML entities, in that order.
std::string escape_toast_text(std::string_view text);

// Blocking: shows the notification (group "workspace", tag = lower-case hex SHA-256 of the id; a
// notification of an earlier tag is replaced). The body is escaped when the server renders markup.
std::expected<void, std::string> show_workspace_toast(const std::string& app_id, const WorkspaceNotification& n);

// Commands (worker tasks): the delivery runs on the blocking pool.
std::expected<void, std::string> quorin_workspace_notify(const std::string& app_id, const WorkspaceNotification& n);
std::expected<void, std::string> quorin_notification_test(const std::string& app_id, std::string_view title,
                                                          std::string_view body);

// Routes clicks on the program's toasts: `open` gets the toast's link (call once, on the main
// thread, whose main loop delivers the clicks).
std::expected<void, std::string> route_toast_clicks(std::function<void(const std::string& link)> open);

}  // namespace quorin::workspace_notifications
