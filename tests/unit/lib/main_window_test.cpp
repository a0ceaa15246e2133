/*
 * Checks when a launch counts as a background launch: one argument must equal "--background"
 * exactly, at any position, and test mode must be off.
 */
#include <gtest/gtest.h>

#include "lib/main_window.hpp"

using quorin::lib::is_background_launch;

TEST(MainWindow, BackgroundLaunch) {
  struct Case {
    std::vector<std::string> args;
    bool test_mode;
    bool background;
  } cases[] = {
      {{"quorin-desktop", "--background"}, false, true},
      {{"quorin-desktop", "quorin://chats", "--background"}, false, true},
      {{"quorin-desktop", "--background"}, true, false},
      {{"quorin-desktop", "--Background"}, false, false},
      {{"quorin-desktop", "--background=1"}, false, false},
      {{"quorin-desktop", " --background"}, false, false},
      {{"--background"}, false, true},  // the program path counts too
      {{"quorin-desktop"}, false, false},
  };
  // Test mode wins over the argument: the same list gives true without it and false with it.
  for (const auto& c : cases) EXPECT_EQ(is_background_launch(c.args, c.test_mode), c.background);
}
