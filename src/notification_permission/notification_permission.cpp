/*
 * Answers whether notifications are allowed by running a setting source on the blocking pool and
 * mapping its number to a text. The source is the installed one or, when none is set, the
 * desktop's; a mutex guards the installed one. Errors from the source pass through unchanged, and
 * an exception becomes a fixed text.
 */
#include "notification_permission/notification_permission.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "platform/notifications.hpp"
#include "support/runtime.hpp"

namespace quorin::notification_permission {
namespace {

std::mutex source_mutex;
SettingSource& installed_source() {
  static SettingSource source;
  return source;
}

SettingSource current_source() {
  std::lock_guard lock(source_mutex);
  // Returning a copy lets the source run without the mutex held, and a later replacement does not
  // touch a probe already under way.
  return installed_source() ? installed_source() : desktop_setting_source();
}

}  // namespace

SettingSource desktop_setting_source() {
  return [](const std::string&) -> std::expected<std::int64_t, std::string> {
    auto info = platform::notification_server_information();
    if (!info) return std::unexpected(std::string(kReadFailedPrefix) + info.error());
    // Any reply counts as enabled, so with this source the probe answers "granted" or an error,
    // never "denied".
    return kEnabled;
  };
}

std::expected<std::string, std::string> map_notification_setting(std::int64_t value) {
  switch (value) {
    case kEnabled:
      return std::string(kGranted);
    case kDisabledForApplication:
    case kDisabledForUser:
    case kDisabledByGroupPolicy:
    case kDisabledByManifest:
      return std::string(kDenied);
    default:
      return std::unexpected(std::string(kUnknownSettingText));
  }
}

std::expected<std::string, std::string> read_toast_setting(const std::string& app_id, const SettingSource& source) {
  auto setting = source(app_id);
  if (!setting) return std::unexpected(std::move(setting).error());
  return map_notification_setting(*setting);
}

std::expected<std::string, std::string> read_notification_permission(const std::string& app_id, bool request) {
  (void)request;  // the probe never prompts, whatever the page asks for
  SettingSource source = current_source();
  try {
    return Runtime::instance().run_blocking([app_id, source] { return read_toast_setting(app_id, source); });
  } catch (...) {
    return std::unexpected(std::string(kTaskFailedText));
  }
}

#ifdef QUORIN_TESTING
void set_setting_source_for_tests(SettingSource source) {
  std::lock_guard lock(source_mutex);
  installed_source() = std::move(source);
}
#endif

}  // namespace quorin::notification_permission
