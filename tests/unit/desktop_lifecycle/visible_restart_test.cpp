/*
 * Tests the hand-over that brings the main window back after an app restart. The old process
 * writes its process id to an intent file and asks for the restart; the next process reads the
 * file, shows the window and removes the file only once that worked. The folder depends on the
 * mode: the test directory in lifecycle test mode, the app data folder otherwise. The fixture
 * builds both environments in a temporary folder, and fake windows and callbacks record the calls.
 */
#include "desktop_lifecycle/visible_restart.hpp"
#include "fixtures/test_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dl = quorin::desktop_lifecycle;
namespace fs = std::filesystem;

namespace {

using quorin::testing::read_file;
using quorin::testing::write_file;

// gtest builds a new fixture object for each test, so the paths and files of one test do not reach
// the next. SetUp creates the test directory but not app_data_, which lets tests check who creates
// that folder.
class VisibleRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_dir_.path().empty());
    root_ = temp_dir_.path();
    test_dir_ = root_ / "QuorinDesktopNativeLifecycle-x";
    fs::create_directory(test_dir_);
    app_data_ = root_ / "data" / "app.quorin.desktop";
  }

  dl::RestartEnvironment normal() const { return {false, std::nullopt, app_data_}; }
  dl::RestartEnvironment testing() const { return {true, test_dir_, app_data_}; }

  // A window that records its steps; `fail_at` names the step that fails.
  dl::MainWindowControl window(std::vector<std::string>& steps, const std::string& fail_at = "") {
    // Both lambdas copy fail_at, and the inner one copies name, since it runs after step has
    // returned; steps is held by reference and must outlive the window. A step records itself
    // before it reports failure, so the failing step is in the list too. The empty default matches
    // no step name, so all succeed.
    auto step = [&steps, fail_at](std::string name) {
      return [&steps, fail_at, name] {
        steps.push_back(name);
        return name != fail_at;
      };
    };
    return {step("unminimize"), step("show"), step("focus")};
  }

  quorin::testing::TempDir temp_dir_{"visible-restart"};
  fs::path root_, test_dir_, app_data_;
};

TEST(RestartIntent, ParsingRule) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> value;
  };
  // 4294967295 is the largest 32-bit value and passes; one more is refused instead of wrapping to
  // 0. One leading plus and leading zeros are accepted, surrounding whitespace and digits of
  // another script are not.
  const Case cases[] = {
      {"1234", 1234u},        {"+1234", 1234u},         {"0", 0u},           {"007", 7u},
      {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"1234\n", std::nullopt},
      {"", std::nullopt},     {"-5", std::nullopt},     {" 5", std::nullopt}, {"+", std::nullopt},
      {"++5", std::nullopt},  {"5 ", std::nullopt},     {"99999999999999999999999", std::nullopt},
      {"\xd9\xa3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::parse_restart_intent(c.text), c.value) << c.text;
}

TEST_F(VisibleRestart, IntentFolderByMode) {
  EXPECT_EQ(dl::restart_intent_path({true, std::nullopt, app_data_}).error(), dl::text_isolated_directory_unavailable);
  EXPECT_EQ(dl::restart_intent_path(testing()).value(), test_dir_ / "visible-restart-v2");
  // This must run before the call with normal(), which creates app_data_ and its parent.
  EXPECT_FALSE(fs::exists(root_ / "data"));
  EXPECT_EQ(dl::restart_intent_path(normal()).value(), app_data_ / "visible-restart-v2");
  EXPECT_TRUE(fs::is_directory(app_data_));
  EXPECT_EQ(dl::restart_intent_path({false, std::nullopt, std::nullopt}).error(), dl::text_directory_unavailable);
  write_file(root_ / "file", "x");
  EXPECT_EQ(dl::restart_intent_path({false, std::nullopt, root_ / "file" / "sub"}).error(),
            dl::text_directory_unavailable);
}

TEST_F(VisibleRestart, RestartWritesExactlyThePidAndAsksForTheRestart) {
  fs::create_directories(app_data_);
  // The longer old content would expose a missing truncation: writing 4242 over 100 nines would
  // leave 96 nines behind it.
  write_file(app_data_ / "visible-restart-v2", std::string(100, '9'));
  int restarts = 0;
  ASSERT_TRUE(dl::desktop_restart_visible(normal(), 4242, [&] { ++restarts; }).has_value());
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(read_file(app_data_ / "visible-restart-v2"), "4242");
  EXPECT_EQ(std::distance(fs::directory_iterator(app_data_), fs::directory_iterator()), 1);  // no temp file left

  // Without a folder for the intent the restart callback must not run, or the new process would
  // start without knowing that it has to show its window; the count stays at 1.
  auto failed = dl::desktop_restart_visible({true, std::nullopt, app_data_}, 1, [&] { ++restarts; });
  EXPECT_EQ(failed.error(), dl::text_isolated_directory_unavailable);
  EXPECT_EQ(restarts, 1);
}

// An intent temporary that a kill left behind goes at start, in the folder of the mode; the intent
// stays.
TEST_F(VisibleRestart, StaleIntentTemporariesGoAtStart) {
  fs::create_directories(app_data_);
  for (const auto& folder : {test_dir_, app_data_}) {
    write_file(folder / "visible-restart-v2", "7");
    write_file(folder / "visible-restart-v2.k1LLed", "");
    // Access and modification time are set to 1,000,000,000 seconds after the epoch, in September
    // 2001, so the leftover is clearly old and not a write still in progress.
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "visible-restart-v2.k1LLed").c_str(), times, 0), 0);
  }
  dl::remove_stale_intent_temporaries(testing());
  EXPECT_FALSE(fs::exists(test_dir_ / "visible-restart-v2.k1LLed"));
  EXPECT_TRUE(fs::exists(app_data_ / "visible-restart-v2.k1LLed")) << "only the folder of the mode";
  dl::remove_stale_intent_temporaries(normal());
  EXPECT_FALSE(fs::exists(app_data_ / "visible-restart-v2.k1LLed"));
  EXPECT_EQ(read_file(test_dir_ / "visible-restart-v2"), "7");
  EXPECT_EQ(read_file(app_data_ / "visible-restart-v2"), "7");
}

TEST_F(VisibleRestart, RestoreConsumesOnlyAnIntentOfAnotherProcess) {
  int shows = 0;
  auto show = [&]() -> std::expected<void, std::string> {
    ++shows;
    return {};
  };
  const fs::path intent = test_dir_ / "visible-restart-v2";
  EXPECT_EQ(dl::desktop_restore_visible_restart(testing(), 10, show).value(), false);

  ASSERT_TRUE(dl::desktop_restart_visible(testing(), 10, [] {}).has_value());
  // Process 10 finds its own id, so the restart has not happened yet; the intent stays for the
  // next process.
  EXPECT_EQ(dl::desktop_restore_visible_restart(testing(), 10, show).value(), false);
  EXPECT_TRUE(fs::exists(intent));
  EXPECT_EQ(shows, 0);

  EXPECT_EQ(dl::desktop_restore_visible_restart(testing(), 11, show).value(), true);
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(fs::exists(intent));
  EXPECT_FALSE(fs::exists(app_data_));

  for (const char* bad : {"12\n", "", "-12", " 12", "4294967296"}) {
    write_file(intent, bad);
    EXPECT_EQ(dl::desktop_restore_visible_restart(testing(), 11, show).error(), dl::text_read_failed) << bad;
    EXPECT_TRUE(fs::exists(intent));
  }
  // The text parses as 12, which differs from process 11, so this intent is consumed.
  write_file(intent, "+12");
  EXPECT_EQ(dl::desktop_restore_visible_restart(testing(), 11, show).value(), true);

  write_file(intent, "12");
  // With no window the show callback fails, and the intent must survive so that a later attempt
  // can still use it.
  auto no_window = [] { return dl::desktop_show_main_window(std::nullopt, std::nullopt); };
  EXPECT_EQ(dl::desktop_restore_visible_restart(testing(), 11, no_window).error(), dl::text_window_unavailable);
  EXPECT_TRUE(fs::exists(intent));

  fs::remove(intent);
  // A directory of that name exists but cannot be read as a file. That is an error, unlike a
  // missing intent, which gives a plain false.
  fs::create_directory(intent);
  EXPECT_EQ(dl::desktop_restore_visible_restart(testing(), 11, show).error(), dl::text_read_failed);
}

TEST_F(VisibleRestart, ShowStopsAtTheFirstFailedStep) {
  struct Case {
    std::string fail_at;
    std::string_view error;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"unminimize", dl::text_restore_failed, {"unminimize"}},
      {"show", dl::text_show_failed, {"unminimize", "show"}},
      {"focus", dl::text_focus_failed, {"unminimize", "show", "focus"}},
  };
  // The request file is in place from the start, so a missing marker in the loop comes from the
  // failed step alone.
  write_file(test_dir_ / "restart-requested", "restart\n");
  for (const auto& c : cases) {
    std::vector<std::string> steps;
    auto shown = dl::desktop_show_main_window(window(steps, c.fail_at), test_dir_);
    EXPECT_EQ(shown.error(), c.error);
    EXPECT_EQ(steps, c.steps);
    EXPECT_FALSE(fs::exists(test_dir_ / "visible-restart-consumed"));
  }
  std::vector<std::string> steps;
  EXPECT_TRUE(dl::desktop_show_main_window(window(steps), test_dir_).has_value());
  EXPECT_EQ(read_file(test_dir_ / "visible-restart-consumed"), "visible\n");
}

TEST_F(VisibleRestart, ConsumedMarkerNeedsARegularRestartRequestedFile) {
  std::vector<std::string> steps;
  EXPECT_TRUE(dl::desktop_show_main_window(window(steps), test_dir_).has_value());
  EXPECT_FALSE(fs::exists(test_dir_ / "visible-restart-consumed"));
  fs::create_directory(test_dir_ / "restart-requested");
  EXPECT_TRUE(dl::desktop_show_main_window(window(steps), test_dir_).has_value());
  EXPECT_FALSE(fs::exists(test_dir_ / "visible-restart-consumed"));
  fs::remove(test_dir_ / "restart-requested");
  write_file(test_dir_ / "restart-requested", "restart\n");
  EXPECT_TRUE(dl::desktop_show_main_window(window(steps), std::nullopt).has_value());
  EXPECT_FALSE(fs::exists(test_dir_ / "visible-restart-consumed"));
}

}  // namespace

// Markers are written as they are read: a FIFO, a symbolic link or a second name of another file in
// their place is left alone, and the writer never blocks.
TEST_F(VisibleRestart, MarkerWriterTouchesOnlyItsOwnRegularFile) {
  const fs::path fifo = test_dir_ / "webview-ready";
  // Opening a FIFO for writing normally blocks until a reader appears, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(dl::write_whole_file(fifo, "ready\n"));

  const fs::path target = root_ / "elsewhere";
  write_file(target, "keep");
  const fs::path link = test_dir_ / "relaunch-webview-ready";
  fs::create_symlink(target, link);
  EXPECT_FALSE(dl::write_whole_file(link, "ready\n"));
  const fs::path hard = test_dir_ / "visible-restart-consumed";
  // The hard link is a regular file by type, so only its link count of 2 gives it away; the
  // content check below shows that target was not truncated either.
  fs::create_hard_link(target, hard);
  EXPECT_FALSE(dl::write_whole_file(hard, "visible\n"));
  EXPECT_EQ(read_file(target), "keep");

  const fs::path plain = test_dir_ / "restart-requested";
  write_file(plain, "an older, longer text");
  EXPECT_TRUE(dl::write_whole_file(plain, "ready\n"));
  EXPECT_EQ(read_file(plain), "ready\n");
}
