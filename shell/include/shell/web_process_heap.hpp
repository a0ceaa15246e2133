// The heap settings the web and network processes inherit.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorin::shell {

// glibc raises its trim and mmap thresholds after each large block it frees (up to 32 and 64 MB) and
// from then on keeps that much freed memory in its heaps: a web process that painted and paged a long
// list holds tens of MB it no longer uses. Fixed thresholds give such blocks back as they are freed.
// Answers the environment variables to set for the processes WebKit starts, given this process's
// environment: nothing when it already sets a malloc threshold (that choice stands).
std::vector<std::pair<std::string, std::string>> web_process_heap_environment(
    const std::function<const char*(const char*)>& getenv);

}  // namespace quorin::shell
