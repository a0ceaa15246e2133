/*
 * Checks the restart test mode, in which the page-load handler and an outside process talk through
 * marker files in one folder. A first finished load hides the window, writes `webview-ready` and
 * starts a watcher that waits for `relaunch-authorized`. Once that appears, the watcher writes
 * `restart-requested` and runs the restart script. From then on, finished loads count as the
 * relaunched process and write only `relaunch-webview-ready`. The watchers run on other threads,
 * so results are polled and the recorded calls are guarded by a mutex.
 */
#include "desktop_lifecycle/lifecycle_test.hpp"
#include "fixtures/test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dl = quorin::desktop_lifecycle;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quorin::testing::read_file;
using quorin::testing::write_file;

// Tries up to 500 times with 10 ms between tries, about five seconds, and returns as soon as the
// condition holds. The final call catches a change made during the last sleep.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// Supplies the handler with hooks that record calls instead of touching a real window.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_dir_.path().empty());
    dir_ = temp_dir_.path();
    state_ = std::make_shared<State>();
  }
  void TearDown() override {
    // Let detached watchers see their deadline before the folder goes.
    std::this_thread::sleep_for(2 * timing_.limit);
  }

  // Held by `shared_ptr` because a watcher thread may still call a hook when the fixture is being
  // torn down.
  struct State {
    std::mutex mutex;
    int hides = 0;
    std::vector<std::string> scripts;
  };

  dl::LifecyclePageHooks hooks(bool with_directory = true) {
    // Local copies let the hooks capture values instead of `this`, so they do not depend on the
    // fixture's lifetime.
    auto state = state_;
    auto dir = dir_;
    return {[with_directory, dir]() -> std::optional<fs::path> {
              if (!with_directory) return std::nullopt;
              return dir;
            },
            [state] {
              std::lock_guard lock(state->mutex);
              ++state->hides;
            },
            [state](std::string_view script) {
              std::lock_guard lock(state->mutex);
              state->scripts.emplace_back(script);
            }};
  }
  int hides() {
    std::lock_guard lock(state_->mutex);
    return state_->hides;
  }
  // Returns a copy made under the lock, so a test can compare it while a watcher may still be
  // adding to the list.
  std::vector<std::string> scripts() {
    std::lock_guard lock(state_->mutex);
    return state_->scripts;
  }

  quorin::testing::TempDir temp_dir_{"QuorinDesktopNativeLifecycle"};
  fs::path dir_;
  std::shared_ptr<State> state_;
  // A short limit keeps the give-up case quick, but the authorisation must then be written within
  // 300 ms of the page load.
  dl::WatchTiming timing_{300ms, 5ms};
};

// Each call fails a single condition: the event, the window label or the test folder. None may
// hide the window or leave a file.
TEST_F(LifecycleTest, OnlyFinishedLoadsOfMainInTestModeAct) {
  EXPECT_FALSE(dl::handle_lifecycle_page_load("main", dl::PageLoadEvent::started, hooks(), timing_));
  EXPECT_FALSE(dl::handle_lifecycle_page_load("other", dl::PageLoadEvent::finished, hooks(), timing_));
  EXPECT_FALSE(dl::handle_lifecycle_page_load("main", dl::PageLoadEvent::finished, hooks(false), timing_));
  EXPECT_EQ(hides(), 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LifecycleTest, FirstRunHidesMarksAndRestartsOnceAuthorised) {
  ASSERT_TRUE(dl::handle_lifecycle_page_load("main", dl::PageLoadEvent::finished, hooks(), timing_));
  // A reload starts a second watcher.
  ASSERT_TRUE(dl::handle_lifecycle_page_load("main", dl::PageLoadEvent::finished, hooks(), timing_));
  // Both loads hide the window, although only one of the two watchers may go on to restart.
  EXPECT_EQ(hides(), 2);
  EXPECT_EQ(read_file(dir_ / "webview-ready"), "ready\n");
  EXPECT_FALSE(fs::exists(dir_ / "restart-requested"));
  write_file(dir_ / "relaunch-authorized", "");
  ASSERT_TRUE(eventually([&] { return !scripts().empty(); }));
  // Gives the second watcher time to see the authorisation as well, so a duplicate restart would
  // show in the next check.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(scripts(), std::vector<std::string>{std::string(dl::restart_script)});
  EXPECT_EQ(read_file(dir_ / "restart-requested"), "restart\n");

  // The relaunched process: only "relaunch-webview-ready", on every finished load.
  fs::remove(dir_ / "webview-ready");
  EXPECT_FALSE(dl::handle_lifecycle_page_load("main", dl::PageLoadEvent::finished, hooks(), timing_));
  EXPECT_FALSE(dl::handle_lifecycle_page_load("main", dl::PageLoadEvent::finished, hooks(), timing_));
  EXPECT_EQ(read_file(dir_ / "relaunch-webview-ready"), "ready\n");
  EXPECT_FALSE(fs::exists(dir_ / "webview-ready"));
  // Still two, so loads after the restart request no longer hide the window.
  EXPECT_EQ(hides(), 2);
}

// Calls the watcher directly and uses its return value, so no background thread is involved. A
// directory with the right name is not an authorisation, and the watcher waits out its limit.
TEST_F(LifecycleTest, WatcherGivesUpWithoutARegularAuthorisation) {
  fs::create_directory(dir_ / "relaunch-authorized");
  EXPECT_FALSE(dl::watch_restart_authorization(dir_, [&](std::string_view) { ADD_FAILURE(); }, timing_));
  EXPECT_FALSE(fs::exists(dir_ / "restart-requested"));
  fs::remove(dir_ / "relaunch-authorized");
  // Seen at the first check, without waiting, even with no time left.
  write_file(dir_ / "relaunch-authorized", "");
  std::vector<std::string> seen;
  EXPECT_TRUE(dl::watch_restart_authorization(dir_, [&](std::string_view s) { seen.emplace_back(s); }, {0ms, 5ms}));
  EXPECT_EQ(seen.size(), 1u);
  // An existing "restart-requested" stops any further watcher.
  EXPECT_FALSE(dl::watch_restart_authorization(dir_, [&](std::string_view) { ADD_FAILURE(); }, {0ms, 5ms}));
}

TEST(LifecycleRestartScript, MatchesThePageScriptFile) {
  // The path comes from a build definition. Line endings at the end of the file are stripped
  // before comparing, because the embedded text has none; any other difference fails.
  std::string file = read_file(QUORIN_RESTART_SCRIPT_FILE);
  while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
  EXPECT_EQ(file, dl::restart_script);
}

}  // namespace
