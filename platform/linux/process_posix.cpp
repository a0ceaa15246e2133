/*
 * Runs a program with its standard output captured, under a time limit and an output limit. The
 * child starts in its own process group with both output streams on pipes; the parent polls these
 * and, where there is one, a pidfd until all are done or a limit is hit, and then kills the group.
 * After a successful spawn each path reaps the child once. The outcome comes from the wait status
 * unless a limit ended the run.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "support/blocking_calls.hpp"

extern char** environ;

namespace quorin::platform {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// Owns one descriptor, with -1 for none. reset() goes back to -1, so an end closed early is not
// closed again by the destructor; a copy would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read.fd = fds[0];
    write.fd = fds[1];
    return 0;
  }
};

// Starts the child; returns its pid or the error number.
std::expected<pid_t, int> spawn_child(const std::string& path, const std::vector<std::string>& args, Pipe& out,
                                      Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Order matters: the pipe ends are first copied onto 1 and 2, where the copies lose the
  // close-on-exec flag. Then everything from 3 up is closed, including descriptors the parent
  // opened without that flag.
  posix_spawn_file_actions_adddup2(&actions, out.write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no signal blocked and default handling, whatever the parent had set.
  // Group 0 makes it the leader of a new group numbered like its pid, which kill(-pid) relies on.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text;
  argv_text.push_back(path);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers look into argv_text, which must be complete by now: a later push_back could
  // move the strings.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// Waits for the child's end; the exit status, or -1 with errno.
int reap(pid_t pid, int& status) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return 0;
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

namespace {

std::expected<ProcessResult, std::string> run_captured_now(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const ProcessLimits& limits) {
  if (!program.is_absolute()) return std::unexpected(std::string("the program path is not absolute"));
  Pipe out, err;
  if (int e = out.open()) return std::unexpected(system_text(e));
  if (int e = err.open()) return std::unexpected(system_text(e));
  auto pid = spawn_child(program.string(), args, out, err);
  if (!pid) return std::unexpected(system_text(pid.error()));
  // While the parent held its own copies of the write ends, it would never read end-of-file.
  out.write.reset();
  err.write.reset();
  // The child's end is watched through a pidfd where the kernel has them, else found after the pipes close.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));

  const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
  ProcessResult result;
  bool exited = false;
  int status = 0;
  std::array<char, 16384> buf{};
  // Must run before reap(): until then the child's pid stays reserved even if it has already
  // ended, so the signals cannot hit an unrelated process.
  auto kill_group = [&](ProcessResult::End why) {
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
    result.end = why;
  };
  bool killed = false;
  while (!killed && (out.read.fd >= 0 || err.read.fd >= 0 || (!exited && pidfd.fd >= 0))) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_group(ProcessResult::End::timed_out);
      killed = true;
      break;
    }
    // poll() skips negative descriptors, so a closed pipe, an ended child or a missing pidfd drops
    // out of the wait.
    std::array<pollfd, 3> fds{{{out.read.fd, POLLIN, 0}, {err.read.fd, POLLIN, 0}, {exited ? -1 : pidfd.fd, POLLIN, 0}}};
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      kill_group(ProcessResult::End::signalled);
      reap(*pid, status);
      return std::unexpected(system_text(e));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out.read : err.read;
      ssize_t got = ::read(fd.fd, buf.data(), buf.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        int e = errno;
        kill_group(ProcessResult::End::signalled);
        reap(*pid, status);
        return std::unexpected(system_text(e));
      }
      if (got == 0) {
        fd.reset();
        continue;
      }
      // Only standard output is kept and counted; standard error is read and dropped so that the
      // child cannot block on a full pipe. The limit is tested after the append: with a limit of
      // 20000, two full reads of 16384 leave 32768 bytes in the result and end the run.
      if (i == 0) {
        result.out.append(buf.data(), static_cast<std::size_t>(got));
        if (result.out.size() > limits.output_limit) {
          kill_group(ProcessResult::End::output_too_long);
          killed = true;
          break;
        }
      }
    }
    // A pidfd turns readable when its process has ended.
    if (!killed && fds[2].fd >= 0 && fds[2].revents != 0) exited = true;
  }
  if (reap(*pid, status) != 0) return std::unexpected(system_text(errno));
  // The reason set by kill_group() stands; the wait status is not consulted.
  if (killed) return result;
  if (WIFEXITED(status)) {
    result.end = ProcessResult::End::exited;
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.end = ProcessResult::End::signalled;
  }
  return result;
}

}  // namespace

// The child is waited for off the workers: a task calling this holds no thread meanwhile.
std::expected<ProcessResult, std::string> run_captured(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessLimits& limits) {
  return off_workers([&] { return run_captured_now(program, args, limits); });
}

}  // namespace quorin::platform
