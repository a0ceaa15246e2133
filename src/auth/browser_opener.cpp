/*
 * Hands an address to the platform's opener or, in testing builds, to a substitute program named
 * by the environment. Neither path waits for the browser to close.
 */
#include "auth/browser_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <quorin/build_settings.hpp>

#include "platform/opener.hpp"
#include "support/blocking_calls.hpp"

extern char** environ;

namespace quorin::auth {
namespace {

#ifdef QUORIN_TESTING
std::expected<void, std::string> run_test_browser(const char* program, const std::string& url) {
  std::string prog(program);
  std::string arg(url);
  // The argument list must end in a null pointer and hold writable strings, hence the local
  // copies.
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
  // posix_spawnp returns its error number directly instead of setting errno.
  if (rc != 0) return std::unexpected(std::system_category().message(rc));
  // Reap it whenever it ends; the sign-in does not wait for the browser.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait; without the retry the ended child would remain a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}
#endif

}  // namespace

std::expected<void, std::string> open_in_default_browser(const std::string& url) {
#ifdef QUORIN_TESTING
  {
    const char* program = std::getenv("QUORIN_DESKTOP_TEST_BROWSER");
    if (program != nullptr && *program != '\0') return off_workers([&] { return run_test_browser(program, url); });
  }
#endif
  return platform::open_url(url);
}

}  // namespace quorin::auth
