#include "auth/browser_opener.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <quorin/build_settings.hpp>

extern char** environ;

namespace quorin::auth {
namespace {

std::expected<void, std::string> run_test_browser(const char* program, const std::string& url) {
  std::string prog(program);
  std::string arg(url);
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(std::system_category().message(rc));
  // Reap it whenever it ends; the sign-in does not wait for the browser.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

std::expected<void, std::string> open_in_default_browser(const std::string& url) {
  if constexpr (build::testing_build) {
    const char* program = std::getenv("QUORIN_DESKTOP_TEST_BROWSER");
    if (program != nullptr && *program != '\0') return run_test_browser(program, url);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace quorin::auth
