// Child processes with captured output.
//
// The program is started by its absolute path, never looked up in PATH. It gets /dev/null as
// standard input, pipes for standard output and standard error, no other inherited descriptors,
// default signal handling, a process group of its own, and the caller's environment and working
// directory. The call blocks until the child has ended and both pipes are read to their end, or
// until a limit is reached; then the whole process group is killed and reaped. A worker task that
// calls it waits set aside while the blocking pool runs the child.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin::platform {

struct ProcessLimits {
  std::chrono::milliseconds time_limit{30'000};
  std::size_t output_limit = 1 << 20;  // bytes of standard output kept; more ends the child
};

struct ProcessResult {
  enum class End {
    exited,            // ended by itself: exit_code holds its code
    signalled,         // ended by a signal it did not catch
    timed_out,         // killed at the time limit
    output_too_long,   // killed when standard output passed the output limit
  };
  End end = End::exited;
  int exit_code = -1;
  std::string out;  // standard output (standard error is read and dropped)
};

// Fails with the system's text when the child cannot be started, or when waiting or reading fails.
std::expected<ProcessResult, std::string> run_captured(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessLimits& limits = {});

}  // namespace quorin::platform
