// Notification plugin: the page's standard notification interface over the desktop's notification
// server (org.freedesktop.Notifications). Permission is "granted" when a server answers.
#pragma once

#include <expected>
#include <string>

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

struct DesktopNotification {
  std::string title, body, icon;
};

// Shows one notification; blocking (call from the blocking pool).
std::expected<std::uint32_t, std::string> show_desktop_notification(const DesktopNotification& n,
                                                                      const std::string& app_name);
// Whether a notification server is present on the session bus; blocking.
bool notification_server_available();

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(std::string app_name) : app_name_(std::move(app_name)) {}
  std::string name() const override { return "notification"; }
  std::optional<std::string> page_script() const override;
  void invoke(PluginCall call) override;

 private:
  std::string app_name_;
};

}  // namespace quorin::shell::plugins
