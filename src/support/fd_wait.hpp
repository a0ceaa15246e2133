// Waiting for a descriptor to become readable or writable, as a wait the runtime knows: a worker
// task is set aside meanwhile and holds no thread; one watcher thread polls for every such wait.
#pragma once

#include <chrono>

namespace quorin::support {

enum class FdWait { ready, deadline, failed };

// Waits until `fd` reports any of `events` (POLLIN, POLLOUT; an error or hang-up counts as ready)
// or until the deadline, an instant of monotonic_now(), passes. On `failed` *error holds the errno. Outside a worker task the
// calling thread polls itself.
FdWait wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline, int* error = nullptr);

}  // namespace quorin::support
