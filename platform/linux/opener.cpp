/*
 * Opens web addresses and local paths with the desktop's default program through GIO. Both entry
 * points run off the workers, first offer the target to a test log that can take it instead, and
 * otherwise pass launch() a URI.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <quorin/build_settings.hpp>

#include "support/blocking_calls.hpp"

namespace quorin::platform {
namespace {

std::expected<void, std::string> launch(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

bool record_for_tests(std::string_view url) {
  // True means the target was taken, even if the log could not be opened or written: with the
  // variable set, a test starts no real program. Other builds stop at this line.
  if constexpr (!quorin::build::testing_build) return false;
  const char* log = std::getenv("QUORIN_TEST_OPENER_LOG");
  if (log == nullptr || *log == '\0') return false;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  std::string line(url);
  line += '\n';
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
  return true;
}

}  // namespace

// Launching may wait on D-Bus and the file system: never on a worker.
std::expected<void, std::string> open_url(std::string_view url) {
  return off_workers([url]() -> std::expected<void, std::string> {
    if (record_for_tests(url)) return {};
    std::string u(url);
    return launch(u.c_str());
  });
}

std::expected<void, std::string> open_path(std::string_view path) {
  return off_workers([path]() -> std::expected<void, std::string> {
    std::string p(path);
    if (record_for_tests(p)) return {};
    GFile* file = g_file_new_for_path(p.c_str());
    // Percent-escapes the path, so a file named "a b" becomes "a%20b".
    char* uri = g_file_get_uri(file);
    auto result = launch(uri);
    g_free(uri);
    g_object_unref(file);
    return result;
  });
}

}  // namespace quorin::platform
