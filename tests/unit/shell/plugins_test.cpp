#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "autostart/autostart.hpp"
#include "deep_link/deep_link.hpp"
#include "dialog/dialog.hpp"
#include "single_instance/single_instance.hpp"

namespace fs = std::filesystem;
using namespace quorin::shell::plugins;

TEST(DeepLink, OneArgumentOfARegisteredScheme) {
  const std::vector<std::string> schemes = {"quorin"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  } cases[] = {
      {{"/usr/bin/quorin-desktop", "quorin://chats"}, "quorin://chats"},
      {{"/usr/bin/quorin-desktop", "QUORIN://chats/a?b#c"}, "quorin://chats/a?b#c"},
      {{"/usr/bin/quorin-desktop", "quorin:settings"}, "quorin:settings"},
      {{"/usr/bin/quorin-desktop", "quorin://chats", "--background"}, std::nullopt},
      {{"/usr/bin/quorin-desktop", "--background", "quorin://chats"}, std::nullopt},
      {{"/usr/bin/quorin-desktop", "https://quorin.chat/"}, std::nullopt},
      {{"/usr/bin/quorin-desktop", "quorinx://chats"}, std::nullopt},
      {{"/usr/bin/quorin-desktop", "chats"}, std::nullopt},
      {{"/usr/bin/quorin-desktop"}, std::nullopt},
      {{"quorin://chats"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_from_args(c.args, schemes), c.link) << c.args.back();
}

TEST(SingleInstance, HandoverMessageRoundTrip) {
  SecondStart s{{"/bin/q", "quorin://chats", "a\nb", "\xff"}, "/home/u"};
  std::string line = encode_second_start(s);
  ASSERT_EQ(line.back(), '\n');
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  auto back = decode_second_start(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args[1], "quorin://chats");
  EXPECT_EQ(back->args[2], "a\nb");
  EXPECT_EQ(back->args[3], "\xEF\xBF\xBD");  // invalid UTF-8 is replaced, never sent raw
  EXPECT_EQ(back->cwd, "/home/u");
  for (const char* bad : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "{\"args\":[],\"cwd\":1}"})
    EXPECT_FALSE(decode_second_start(bad)) << bad;
}

TEST(SingleInstance, InstanceFolderIsPrivate) {
  char tmpl[] = "/tmp/quorin-rt-XXXXXX";
  fs::path rt = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
  auto dir = instance_directory("app.test");
  ASSERT_TRUE(dir) << dir.error();
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(dir->c_str(), 0755);
  EXPECT_FALSE(instance_directory("app.test"));
  fs::remove_all(*dir);
  fs::create_directory_symlink("/tmp", rt / "app.test");
  EXPECT_FALSE(instance_directory("app.test"));
  fs::remove_all(rt);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(Autostart, EntryStartsTheProgramInTheBackground) {
  char tmpl[] = "/tmp/quorin-cfg-XXXXXX";
  fs::path cfg = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);  // read by GLib on first use in this process
  Autostart a("app.quorin.desktop", "Quorin Desktop", "/opt/Quorin Desktop/quorin-desktop", {"--background"});
  fs::path entry = autostart_entry_path("app.quorin.desktop");
  ASSERT_EQ(entry, cfg / "autostart" / "app.quorin.desktop.desktop");
  EXPECT_EQ(a.is_enabled(), false);
  ASSERT_TRUE(a.enable());
  EXPECT_EQ(a.is_enabled(), true);
  std::ifstream f(entry);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  EXPECT_NE(text.find("Exec=\"/opt/Quorin Desktop/quorin-desktop\" --background\n"), std::string::npos) << text;
  // the system's state counts: an entry switched off by the desktop is not enabled
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(a.is_enabled(), false);
  ASSERT_TRUE(a.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(a.disable());  // already off
  fs::remove_all(cfg);
}

TEST(Autostart, ExecQuoting) {
  EXPECT_EQ(desktop_exec_quote("/usr/bin/quorin-desktop"), "/usr/bin/quorin-desktop");
  EXPECT_EQ(desktop_exec_quote("--background"), "--background");
  EXPECT_EQ(desktop_exec_quote("/a b"), "\"/a b\"");
  EXPECT_EQ(desktop_exec_quote("/a$b\"c"), "\"/a\\\\$b\\\\\"c\"");
}

TEST(Dialog, TestBuildAnswersFromTheEnvironment) {
  quorin::shell::AppHandle none;
  setenv("QUORIN_TEST_OPEN_DIALOG", "/tmp/a.png\n/tmp/b.pdf\n", 1);
  EXPECT_EQ(pick_files(none, {"Bilder", {{"Bilder", {"png"}}}, true}),
            (std::vector<fs::path>{"/tmp/a.png", "/tmp/b.pdf"}));
  EXPECT_EQ(pick_files(none, {"Bilder", {}, false}), std::vector<fs::path>{"/tmp/a.png"});
  setenv("QUORIN_TEST_OPEN_DIALOG", "", 1);
  EXPECT_TRUE(pick_files(none, {"Bilder", {}, false}).empty());
  unsetenv("QUORIN_TEST_OPEN_DIALOG");
}
