// Work that must not be cut off by the process ending: a credential write, a rotated token on its
// way to the store. While an ExitHold lives, the process's ways out (quit, restart) wait for it,
// bounded, before they end the process or hand it over to a new instance.
#pragma once

#include <chrono>

namespace quorin::support {

class ExitHold {
 public:
  ExitHold();
  ~ExitHold();
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
};

// How long a way out waits for the holds at most.
inline constexpr std::chrono::milliseconds kExitHoldLimit{5000};

// Waits until no hold is left or `limit` has passed; true when none is left.
bool wait_for_exit_holds(std::chrono::milliseconds limit = kExitHoldLimit);

// Flushes the standard streams, waits for the holds (bounded) and ends the process with `code`.
[[noreturn]] void end_process(int code);

}  // namespace quorin::support
