// The desktop's notification server (org.freedesktop.Notifications on the session bus).
//
// Every call is synchronous and may block on D-Bus for a few seconds; called from a worker task,
// the D-Bus call runs on the blocking pool while the task waits set aside. Failures carry the D-Bus error text (for instance "…ServiceUnknown: The name
// org.freedesktop.Notifications was not provided by any .service files" when no server runs).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace quorin::platform {

struct NotificationServerInfo {
  std::string name, vendor, version, spec_version;
};

// Asks the server for its identity (GetServerInformation): a reply means notifications can be shown.
std::expected<NotificationServerInfo, std::string> notification_server_information();

struct DesktopNotification {
  std::string app_name;
  std::string title, body;
  std::string icon;  // a named icon, or empty
};

// How a notification is delivered beyond its texts.
struct NotificationDelivery {
  std::uint32_t replaces_id = 0;     // the server's id of a notification this one replaces; 0: none
  std::vector<std::string> actions;  // key, label, key, label, … ("default" is a click on it)
  std::string desktop_entry;         // the "desktop-entry" hint; empty: none
};

// Shows one notification (Notify); answers the server's id for it.
std::expected<std::uint32_t, std::string> show_notification(const DesktopNotification& notification,
                                                            const NotificationDelivery& delivery = {});

// The server's capabilities (GetCapabilities), e.g. "body-markup", "actions".
std::expected<std::vector<std::string>, std::string> notification_server_capabilities();

// Calls `on_action` with the notification id and action key of every ActionInvoked signal on the
// session bus. Call it on the thread whose main context runs the callbacks (the main thread);
// once per process.
std::expected<void, std::string> watch_notification_actions(
    std::function<void(std::uint32_t id, const std::string& action_key)> on_action);

}  // namespace quorin::platform
