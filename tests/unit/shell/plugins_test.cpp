/*
 * Tests the shell's plugins for deep links, single instance, autostart and file dialogs against
 * real system resources: temporary folders, a Unix socket, a child process and the environment.
 * Environment variables steer the code to its folders and answers, so each test sets them before
 * the call they affect. The largest test plays both sides of a handover: the parent runs the first
 * instance on the GLib main context while a forked child acts as the second start.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <csignal>
#include <cstring>
#include <unistd.h>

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
  // back() needs at least one argument, which each row has.
  for (const auto& c : cases) EXPECT_EQ(deep_link_from_args(c.args, schemes), c.link) << c.args.back();
}

TEST(SingleInstance, HandoverMessageRoundTrip) {
  SecondStart s{{"/bin/q", "quorin://chats", "a\nb", "\xff"}, "/home/u"};
  std::string line = encode_second_start(s);
  ASSERT_EQ(line.back(), '\n');
  // The newline marks the end of a message, so the one inside "a\nb" must be escaped; the first
  // newline found has to be the last character.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  // The decoder expects the line without its ending newline.
  auto back = decode_second_start(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args[1], "quorin://chats");
  EXPECT_EQ(back->args[2], "a\nb");
  EXPECT_EQ(back->args[3], "\xEF\xBF\xBD");  // invalid UTF-8 is replaced, never sent raw
  EXPECT_EQ(back->cwd, "/home/u");
  // In turn: no text, a list instead of an object, an argument that is no string, a missing cwd
  // and a cwd that is no string.
  for (const char* bad : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "{\"args\":[],\"cwd\":1}"})
    EXPECT_FALSE(decode_second_start(bad)) << bad;
}

TEST(SingleInstance, InstanceFolderIsPrivate) {
  char tmpl[] = "/tmp/quorin-rt-XXXXXX";
  // mkdtemp writes the chosen name into its argument, which is why tmpl is an array and not a
  // pointer to a literal.
  fs::path rt = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
  auto dir = instance_directory("app.test");
  ASSERT_TRUE(dir) << dir.error();
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing folder that others can enter is refused, not quietly narrowed to 0700.
  chmod(dir->c_str(), 0755);
  EXPECT_FALSE(instance_directory("app.test"));
  fs::remove_all(*dir);
  // A link in place of the folder is refused too, although it leads to a real directory.
  fs::create_directory_symlink("/tmp", rt / "app.test");
  EXPECT_FALSE(instance_directory("app.test"));
  fs::remove_all(rt);
  unsetenv("XDG_RUNTIME_DIR");
}

namespace {

// Just enough of an application for the single-instance plugin: its arguments and restart hook.
class ArgsOnlyCore final : public quorin::shell::AppCore {
 public:
  explicit ArgsOnlyCore(std::vector<std::string> args) : args_(std::move(args)) {}
  // Aborts, so a plugin that came to depend on the context would end the test at once instead of
  // working with made-up values.
  const quorin::config::ApplicationContext& context() const override { std::abort(); }
  std::shared_ptr<quorin::shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<quorin::shell::Window>> windows() override { return {}; }
  void emit(std::string_view, const nlohmann::json&) override {}
  // Ends the forked child without exit handlers and without flushing stream buffers copied from
  // the test process.
  [[noreturn]] void exit(int code) override { std::_Exit(code); }
  [[noreturn]] void restart() override { std::abort(); }
  const std::vector<std::string>& args() const override { return args_; }
  std::any state(std::type_index) const override { return {}; }
  quorin::shell::Plugin* plugin(std::string_view) const override { return nullptr; }
  void send_channel(std::string_view, std::uint64_t, std::uint64_t, const nlohmann::json&) override {}
  void on_restart(std::function<void()>) override {}
  std::expected<void, std::string> add_plugin(std::unique_ptr<quorin::shell::Plugin>) override { return {}; }

 private:
  std::vector<std::string> args_;
};

}  // namespace

// A thousand connections that never send a byte neither keep a second start out nor make it fail:
// its handover arrives, and it ends with exit code 0.
TEST(SingleInstance, SecondStartGetsThroughSilentPeers) {
  char tmpl[] = "/tmp/quorin-rt-XXXXXX";
  fs::path rt = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Raises the soft limit to at most 4096 and never above the hard limit, which an unprivileged
  // process may not pass.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &files);
  // Both ends of a connection live in this process, so 1000 peers can take about 2000 descriptors;
  // hence the full number only from a limit of 2048.
  const int silent = files.rlim_cur >= 2048 ? 1000 : static_cast<int>(files.rlim_cur / 2);

  std::vector<std::string> received;
  quorin::shell::AppHandle first(std::make_shared<ArgsOnlyCore>(std::vector<std::string>{"/bin/q"}));
  SingleInstancePlugin server("app.silent.test", [&](quorin::shell::AppHandle&, std::vector<std::string> args,
                                                     std::string) { received = std::move(args); });
  // The first instance has to be listening before the peers connect and the child starts.
  ASSERT_TRUE(server.setup(first));

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (rt / "app.silent.test" / "instance.sock").string();
  // The size includes the ending zero. The path has 51 characters, so 52 bytes are copied, which
  // fits the 108 bytes Linux gives sun_path.
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  std::vector<int> peers;
  for (int i = 0; i < silent; ++i) {
    // Non-blocking, because this thread also has to accept: a connect that waited on a full queue
    // would never return.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      // The queue is full: let the instance take what is waiting, then go on.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // Takes back the loop's increment, so a failed attempt does not count as a peer.
      --i;
      continue;
    }
    peers.push_back(fd);
  }

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    quorin::shell::AppHandle second(
        std::make_shared<ArgsOnlyCore>(std::vector<std::string>{"/bin/q", "quorin://chats/after-silence"}));
    SingleInstancePlugin client("app.silent.test", {});
    (void)client.setup(second);  // hands over and ends with 0, or fails
    // Reached when setup returns instead of ending the process; 101 keeps that apart from the 0 of
    // a completed handover.
    std::_Exit(101);
  }
  int status = -1;
  const gint64 limit = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
  while (g_get_monotonic_time() < limit) {
    // The parent must keep serving its main context while it waits, since the first instance runs
    // in it. The call does not block, so the child and the time limit are checked in each round.
    g_main_context_iteration(nullptr, FALSE);
    if (waitpid(child, &status, WNOHANG) == child) break;
    g_usleep(1000);
  }
  // Still -1 means the child was not collected within 30 seconds. It is killed and waited for, so
  // no process stays behind, and WIFEXITED then fails the test.
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // The child may be gone before its message was dispatched here, so pending work is run until the
  // message arrives or nothing is left.
  while (received.empty() && g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received, (std::vector<std::string>{"/bin/q", "quorin://chats/after-silence"}));
  for (int fd : peers) close(fd);
  server.release();
  fs::remove_all(rt);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(Autostart, EntryStartsTheProgramInTheBackground) {
  char tmpl[] = "/tmp/quorin-cfg-XXXXXX";
  fs::path cfg = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);  // read by GLib on first use in this process
  Autostart a("app.quorin.desktop", "Quorin Desktop", "/opt/Quorin Desktop/quorin-desktop", {"--background"});
  fs::path entry = autostart_entry_path("app.quorin.desktop");
  // The suffix is added to the whole id, even though the id itself ends in ".desktop".
  ASSERT_EQ(entry, cfg / "autostart" / "app.quorin.desktop.desktop");
  EXPECT_EQ(a.is_enabled(), false);
  ASSERT_TRUE(a.enable());
  EXPECT_EQ(a.is_enabled(), true);
  std::ifstream f(entry);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  // The program path is quoted because of its space; the plain argument stays bare.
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
  // Two layers add up: quoting puts a backslash before $ and the quote, and the desktop file's
  // string rules double that backslash. So $ becomes \\$ in the file.
  EXPECT_EQ(desktop_exec_quote("/a$b\"c"), "\"/a\\\\$b\\\\\"c\"");
}

TEST(Dialog, TestBuildAnswersFromTheEnvironment) {
  // An empty handle is enough, as the answer comes from the environment and not from a window.
  quorin::shell::AppHandle none;
  // One path per line; the newline at the end does not add an empty path.
  setenv("QUORIN_TEST_OPEN_DIALOG", "/tmp/a.png\n/tmp/b.pdf\n", 1);
  EXPECT_EQ(pick_files(none, {"Bilder", {{"Bilder", {"png"}}}, true}),
            (std::vector<fs::path>{"/tmp/a.png", "/tmp/b.pdf"}));
  // With false for several files, just the first path is returned though two are set.
  EXPECT_EQ(pick_files(none, {"Bilder", {}, false}), std::vector<fs::path>{"/tmp/a.png"});
  setenv("QUORIN_TEST_OPEN_DIALOG", "", 1);
  // A variable that is set but empty gives an empty choice.
  EXPECT_TRUE(pick_files(none, {"Bilder", {}, false}).empty());
  unsetenv("QUORIN_TEST_OPEN_DIALOG");
}
