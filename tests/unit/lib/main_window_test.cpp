#include <gtest/gtest.h>

#include "lib/main_window.hpp"

using namespace quorin;
using lib::is_background_launch;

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
  for (const auto& c : cases) EXPECT_EQ(is_background_launch(c.args, c.test_mode), c.background);
}

TEST(MainWindow, TrayAndWindowEventDecisions) {
  EXPECT_EQ(lib::tray_menu_action("show-quorin"), lib::TrayAction::Show);
  EXPECT_EQ(lib::tray_menu_action("quit-quorin"), lib::TrayAction::Quit);
  for (auto id : {"Show-quorin", "quit-quorin ", "", "quit"}) EXPECT_EQ(lib::tray_menu_action(id), lib::TrayAction::None);

  using E = shell::TrayEvent;
  EXPECT_TRUE(lib::tray_event_shows_window({E::Kind::Click, E::Button::Left, E::State::Up}));
  for (E e : {E{E::Kind::Click, E::Button::Left, E::State::Down}, E{E::Kind::Click, E::Button::Right, E::State::Up},
              E{E::Kind::Click, E::Button::Middle, E::State::Up}, E{E::Kind::DoubleClick, E::Button::Left, E::State::Up},
              E{E::Kind::Enter}, E{E::Kind::Move}, E{E::Kind::Leave}})
    EXPECT_FALSE(lib::tray_event_shows_window(e));

  EXPECT_TRUE(lib::hides_instead_of_closing("main", shell::WindowEventKind::CloseRequested));
  EXPECT_FALSE(lib::hides_instead_of_closing("main", shell::WindowEventKind::Focused));
  EXPECT_FALSE(lib::hides_instead_of_closing("Main", shell::WindowEventKind::CloseRequested));
  EXPECT_FALSE(lib::hides_instead_of_closing("other", shell::WindowEventKind::CloseRequested));
}
