/*
 * Checks how a port text becomes the remote debugging argument and how that argument is added to
 * window configurations. The first test feeds port texts to the conversion alone; the second
 * applies a finished argument to a list of windows and looks at each one afterwards.
 */
#include <gtest/gtest.h>

#include "lib/debug_arg.hpp"

using quorin::lib::apply_debug_browser_arg;
using quorin::lib::native_debug_browser_arg;

// Outside test mode no port yields an argument. In it the text must be digits only with a value
// from 1 to 65535; the number is printed afresh, so "09222" gives 9222.
TEST(DebugArg, PortRules) {
  struct Case {
    bool test_mode;
    std::optional<std::string> port;
    std::optional<std::string> arg;
  } cases[] = {
      {true, "9222", "--remote-debugging-port=9222"},
      {true, "09222", "--remote-debugging-port=9222"},
      {true, "65535", "--remote-debugging-port=65535"},
      {true, "1", "--remote-debugging-port=1"},
      {true, "65536", std::nullopt},
      {true, "0", std::nullopt},
      {true, "000", std::nullopt},
      {true, "+9222", std::nullopt},
      {true, "-1", std::nullopt},
      {true, " 9222", std::nullopt},
      {true, "9222 ", std::nullopt},
      {true, "92a2", std::nullopt},
      {true, "", std::nullopt},
      {true, std::nullopt, std::nullopt},
      {true, "99999999999999999999999", std::nullopt},
      {false, "9222", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(native_debug_browser_arg(c.test_mode, c.port), c.arg) << c.port.value_or("<none>");
}

TEST(DebugArg, AppliesToWindowsLabelledMainOnly) {
  std::vector<quorin::config::WindowConfig> windows(4);
  windows[0].label = "main";
  windows[1].label = "Main";
  windows[2].label = "main2";
  windows[3].label = "main";
  // Set but empty differs from absent: window 0 has no arguments and gets the defaults first,
  // while this one keeps its empty text, so the result begins with the joining space.
  windows[3].additional_browser_args = "";
  apply_debug_browser_arg(windows, "--remote-debugging-port=9222");
  EXPECT_EQ(*windows[0].additional_browser_args,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required "
            "--remote-debugging-port=9222");
  EXPECT_FALSE(windows[1].additional_browser_args);
  EXPECT_FALSE(windows[2].additional_browser_args);
  EXPECT_EQ(*windows[3].additional_browser_args, " --remote-debugging-port=9222");
  EXPECT_EQ(quorin::config::default_browser_args.size(), 105u);
}
