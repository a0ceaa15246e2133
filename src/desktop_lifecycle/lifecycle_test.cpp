/*
 * Runs a restart handshake with a test harness through marker files in one directory. The first
 * finished load of the main page hides the window, writes a ready marker and starts a detached
 * watcher, which waits for authorization, creates the restart marker and evaluates the restart
 * script. A later load that finds the restart marker reports the relaunched page as ready and
 * starts no watcher.
 */
#include "desktop_lifecycle/lifecycle_test.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "desktop_lifecycle/visible_restart.hpp"

namespace quorin::desktop_lifecycle {
namespace fs = std::filesystem;

bool watch_restart_authorization(const fs::path& directory, const std::function<void(std::string_view)>& evaluate,
                                 WatchTiming timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.limit;
  const fs::path authorized = directory / marker_relaunch_authorized;
  for (;;) {
    if (is_regular_file_at(authorized)) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(timing.interval);
  }
  // Looked at again after the deadline, so a marker that appears just as time runs out still
  // counts.
  if (!is_regular_file_at(authorized)) return false;
  const fs::path requested = directory / marker_restart_requested;
  // O_EXCL lets a single watcher win: if the page loads twice before the authorization, the second
  // watcher finds the file and returns without asking for another restart.
  int fd = ::open(requested.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string_view content = "restart\n";
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // The marker must be complete before the script runs, because the page load after the restart
  // decides by its presence.
  evaluate(restart_script);
  ::close(fd);
  return true;
}

bool handle_lifecycle_page_load(std::string_view webview_label, PageLoadEvent event, const LifecyclePageHooks& hooks,
                                WatchTiming timing) {
  if (event != PageLoadEvent::finished || webview_label != "main") return false;
  auto directory = hooks.test_directory ? hooks.test_directory() : std::nullopt;
  if (!directory) return false;
  if (is_regular_file_at(*directory / marker_restart_requested)) {
    (void)write_whole_file(*directory / marker_relaunch_webview_ready, "ready\n");
    return false;
  }
  if (hooks.hide_main_window) hooks.hide_main_window();
  if (!write_whole_file(*directory / marker_webview_ready, "ready\n")) return false;
  try {
    // Everything is captured by value, since the detached thread outlives this call and the
    // caller's hooks.
    std::thread([dir = *directory, evaluate = hooks.evaluate_in_main_webview, timing] {
      watch_restart_authorization(dir, evaluate, timing);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::exit(101);
  }
  return true;
}

}  // namespace quorin::desktop_lifecycle
