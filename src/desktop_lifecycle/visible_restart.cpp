/*
 * Carries a request to show the window across a restart, in a small file that holds the
 * requester's process id. The old process stores the file and then asks for the restart; the new
 * one reads it, compares the id with its own, shows the window and deletes the file. Both sides
 * locate the file through the same path function, so they must be given matching environments.
 */
#include "desktop_lifecycle/visible_restart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/paths.hpp"
#include "support/files.hpp"

namespace quorin::desktop_lifecycle {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view identifier = "app.quorin.desktop";

enum class ReadResult { ok, missing, failed };

ReadResult read_small_file(const fs::path& path, std::string& out, std::size_t limit) {
  auto file = support::open_regular_file(path, O_NOFOLLOW);
  if (!file) {
    const auto& e = file.error();
    // Absence is the normal state when no restart was requested, so it is kept apart from a link,
    // a permission problem or another failure to open.
    return e.kind == support::OpenFileError::open && e.error == ENOENT ? ReadResult::missing : ReadResult::failed;
  }
  // A text longer than limit is far longer than any intent: invalid either way.
  auto text = file->read_all(limit);
  if (!text) return ReadResult::failed;
  out = std::move(*text);
  return ReadResult::ok;
}

}  // namespace

std::optional<fs::path> application_data_folder() {
  auto data = platform::user_data_folder();
  if (!data) return std::nullopt;
  return *data / identifier;
}

bool is_regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool write_whole_file(const fs::path& path, std::string_view content) {
  // As the reader opens: no link followed, never blocking (a FIFO of that name stays unopened for
  // writing rather than holding the caller), and only a regular file with no other name is written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  // The tests run on the open descriptor, so the file tested is the file written. Truncation comes
  // last: O_TRUNC in the open would already have emptied a file that is refused here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  bool ok = support::write_all(fd, content);
  // The close stands first so that it also runs after a failed write; its own failure counts as a
  // failed write too.
  return (::close(fd) == 0) && ok;
}

std::optional<std::uint32_t> parse_restart_intent(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value small enough that the next multiplication cannot
    // overflow 64 bits. "4294967296" passes as 429496729 and is refused at its last digit.
    if (value > 4294967295ull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<fs::path, std::string> restart_intent_path(const RestartEnvironment& env) {
  fs::path folder;
  if (env.test_mode) {
    // Test mode without a directory is an error and does not fall back to the application-data
    // folder, so a test leaves the user's own intent alone.
    if (!env.test_directory) return std::unexpected(std::string(text_isolated_directory_unavailable));
    folder = *env.test_directory;
  } else {
    if (!env.app_data_folder) return std::unexpected(std::string(text_directory_unavailable));
    folder = *env.app_data_folder;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::unexpected(std::string(text_directory_unavailable));
  return folder / intent_file_name;
}

void remove_stale_intent_temporaries(const RestartEnvironment& env) {
  const auto& folder = env.test_mode ? env.test_directory : env.app_data_folder;
  if (!folder) return;
  (void)support::remove_stale_temporaries(*folder, [](std::string_view stem) { return stem == intent_file_name; });
}

std::expected<void, std::string> desktop_restart_visible(const RestartEnvironment& env, std::uint32_t own_pid,
                                                         const std::function<void()>& request_restart) {
  auto path = restart_intent_path(env);
  if (!path) return std::unexpected(path.error());
  // Written beside the intent and renamed over it, so a reader never sees a partial intent.
  if (!support::replace_file_atomically(*path, (path->parent_path() / (std::string(intent_file_name) + ".XXXXXX")).string(),
                                        std::to_string(own_pid)))
    return std::unexpected(std::string(text_persist_failed));
  // Asked for only once the intent is in place, because the next instance learns from that file
  // that it must show its window.
  request_restart();
  return {};
}

std::expected<void, std::string> desktop_show_main_window(const std::optional<MainWindowControl>& window,
                                                          const std::optional<fs::path>& test_directory) {
  if (!window) return std::unexpected(std::string(text_window_unavailable));
  if (!window->unminimize()) return std::unexpected(std::string(text_restore_failed));
  if (!window->show()) return std::unexpected(std::string(text_show_failed));
  if (!window->focus()) return std::unexpected(std::string(text_focus_failed));
  // Reached after all three window steps have worked, so the marker proves a restored window. A
  // failure to write it does not fail the command.
  if (test_directory && is_regular_file_at(*test_directory / marker_restart_requested))
    (void)write_whole_file(*test_directory / marker_visible_restart_consumed, "visible\n");
  return {};
}

std::expected<bool, std::string> desktop_restore_visible_restart(
    const RestartEnvironment& env, std::uint32_t own_pid,
    const std::function<std::expected<void, std::string>()>& show_main_window) {
  auto path = restart_intent_path(env);
  if (!path) return std::unexpected(path.error());
  std::string text;
  switch (read_small_file(*path, text, 64)) {
    case ReadResult::missing: return false;
    case ReadResult::failed: return std::unexpected(std::string(text_read_failed));
    case ReadResult::ok: break;
  }
  auto pid = parse_restart_intent(text);
  if (!pid) return std::unexpected(std::string(text_read_failed));
  // An own id means that the restart has not happened yet, so the intent stays for the successor.
  // If process 4100 wrote "4100", a call in 4100 returns false, while process 4200 goes on to show
  // the window.
  if (*pid == own_pid) return false;
  if (auto shown = show_main_window(); !shown) return std::unexpected(shown.error());
  // Deleted after the window is shown, so a failed show leaves the intent for another attempt. If
  // the deletion fails, the caller gets an error although the window is already visible.
  if (::unlink(path->c_str()) != 0) return std::unexpected(std::string(text_consume_failed));
  return true;
}

}  // namespace quorin::desktop_lifecycle
