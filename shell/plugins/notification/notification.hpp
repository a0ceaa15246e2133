// Notification plugin: the page's standard notification interface over the desktop's notification
// server (org.freedesktop.Notifications). Permission is "granted" when a server answers.
#pragma once

#include <string>

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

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
