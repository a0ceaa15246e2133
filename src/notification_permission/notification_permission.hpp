// The notification permission probe: whether the desktop shows this program's notifications.
//
// The probe only reads: it never asks the user and never changes a setting. The setting comes from
// a notification-setting source; the desktop's source asks the notification server on the session
// bus, and a reply means notifications are enabled.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorin::notification_permission {

inline constexpr std::string_view kGranted = "granted";
inline constexpr std::string_view kDenied = "denied";
inline constexpr std::string_view kUnknownSettingText = "Unknown Windows notification setting.";
inline constexpr std::string_view kTaskFailedText = "Notification permission task failed.";
inline constexpr std::string_view kReadFailedPrefix = "Notification status could not be read: ";

// The notifier's setting in the numbering of the Windows notifier: 0 enabled, 1 disabled for the
// application, 2 disabled for the user, 3 by group policy, 4 by the manifest.
enum NotificationSetting : std::int64_t {
  kEnabled = 0,
  kDisabledForApplication = 1,
  kDisabledForUser = 2,
  kDisabledByGroupPolicy = 3,
  kDisabledByManifest = 4,
};

// Reads the setting of the notifier for an application id; blocking. A failure is the whole
// error text the probe answers.
using SettingSource = std::function<std::expected<std::int64_t, std::string>(const std::string& app_id)>;

// The desktop's source: a reply of org.freedesktop.Notifications means enabled; no server (or no
// bus) is a read failure with the D-Bus text after kReadFailedPrefix.
SettingSource desktop_setting_source();

// "granted" for 0, "denied" for 1 to 4, kUnknownSettingText for any other value.
std::expected<std::string, std::string> map_notification_setting(std::int64_t value);

// Blocking: reads the setting through the source and maps it. Runs on the blocking pool.
std::expected<std::string, std::string> read_toast_setting(const std::string& app_id, const SettingSource& source);

// From a worker task: runs read_toast_setting on the blocking pool and waits for it. The request
// flag is accepted and not consulted. A task that ends abnormally answers kTaskFailedText.
std::expected<std::string, std::string> read_notification_permission(const std::string& app_id, bool request);

#ifdef QUORIN_TESTING
// The source read_notification_permission uses (empty: the desktop's again).
void set_setting_source_for_tests(SettingSource source);
#endif

}  // namespace quorin::notification_permission
