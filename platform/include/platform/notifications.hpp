// The desktop's notification server (org.freedesktop.Notifications on the session bus).
//
// Every call is synchronous and may block on D-Bus for a few seconds; callers run it on a
// blocking thread. Failures carry the D-Bus error text (for instance "…ServiceUnknown: The name
// org.freedesktop.Notifications was not provided by any .service files" when no server runs).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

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

// Shows one notification (Notify); answers the server's id for it.
std::expected<std::uint32_t, std::string> show_notification(const DesktopNotification& notification);

}  // namespace quorin::platform
