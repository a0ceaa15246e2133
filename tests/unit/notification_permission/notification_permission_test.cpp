/*
 * Checks how a numeric notification setting turns into the permission answer, with the system's
 * setting replaced by a function. Some tests hand that source straight to the reader; others
 * install it globally through a guard and call the public entry point, which looks it up itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "notification_permission/notification_permission.hpp"

namespace np = quorin::notification_permission;

namespace {

// The counter is captured as a pointer, so it must outlive every use of the returned source.
np::SettingSource fixed(std::int64_t value, std::atomic<int>* calls = nullptr) {
  return [value, calls](const std::string&) -> std::expected<std::int64_t, std::string> {
    if (calls) ++*calls;
    return value;
  };
}

// The source is process-wide state. Passing an empty one on destruction keeps a test's source from
// leaking into later tests, also when an assertion returns early.
struct SourceGuard {
  explicit SourceGuard(np::SettingSource source) { np::set_setting_source_for_tests(std::move(source)); }
  ~SourceGuard() { np::set_setting_source_for_tests({}); }
};

}  // namespace

// Only 0 is granted and 1 to 4 are denied. Everything else, negative and extreme values included,
// is an error and not a denial.
TEST(NotificationPermission, MapsEverySettingValue) {
  struct Case {
    std::int64_t value;
    const char* answer;  // nullptr: the unknown-setting error
  } cases[] = {{0, "granted"}, {1, "denied"},  {2, "denied"}, {3, "denied"},       {4, "denied"},
               {5, nullptr},   {-1, nullptr}, {255, nullptr}, {INT64_MIN, nullptr}, {INT64_MAX, nullptr}};
  for (const auto& c : cases) {
    auto answer = np::read_toast_setting("app.quorin.desktop", fixed(c.value));
    if (c.answer) {
      EXPECT_EQ(answer, std::string(c.answer)) << c.value;
    } else {
      ASSERT_FALSE(answer) << c.value;
      EXPECT_EQ(answer.error(), "Unknown Windows notification setting.") << c.value;
    }
  }
}

TEST(NotificationPermission, SourceGetsTheApplicationIdAndItsFailurePassesUnchanged) {
  std::string seen;
  auto answer = np::read_toast_setting("app.quorin.desktop", [&](const std::string& id) {
    seen = id;
    return std::expected<std::int64_t, std::string>(std::unexpected("Notification status could not be read: x"));
  });
  EXPECT_EQ(seen, "app.quorin.desktop");
  EXPECT_EQ(answer, std::unexpected(std::string("Notification status could not be read: x")));
}

TEST(NotificationPermission, RequestFlagIsNotConsulted) {
  std::atomic<int> calls = 0;
  SourceGuard guard(fixed(np::kDisabledForUser, &calls));
  EXPECT_EQ(np::read_notification_permission("app.quorin.desktop", true), std::string("denied"));
  EXPECT_EQ(np::read_notification_permission("app.quorin.desktop", false), std::string("denied"));
  // Two reads make two calls, so the first answer is not cached, whichever flag is passed.
  EXPECT_EQ(calls.load(), 2);
}

// An exception from the source must come back as an error value and not escape to the caller.
TEST(NotificationPermission, AbnormalTaskEndAnswersTaskFailed) {
  SourceGuard guard([](const std::string&) -> std::expected<std::int64_t, std::string> {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(np::read_notification_permission("app.quorin.desktop", false),
            std::unexpected(std::string("Notification permission task failed.")));
}
