// The heap settings the web and network processes inherit.
#pragma once

#include <cstdint>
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

// WebKit's memory-pressure handler in each web process: every `poll_seconds` it reads the process's own
// memory; past the conservative share of `memory_limit_mb` it drops caches it can rebuild (glyph widths,
// inactive fonts, unused resources) and gives the heap's freed pages back (malloc_trim), past the strict
// share it also drops compiled script code and collects. After a burst of work (a long list paged or
// scrolled) glibc keeps freed pages inside its heaps, tens of MB that the trim of the heap's top never
// reaches; the conservative release, from a small size on, returns them within one poll of the burst.
struct WebProcessPressure {
  unsigned memory_limit_mb;
  double conservative;
  double strict;
  double poll_seconds;
};

// The settings for a machine with `physical_memory_bytes` of memory: WebKit's own limit (the memory,
// at most 3 GB) and strict share, the conservative release from 32 MB of the process's own memory.
WebProcessPressure web_process_pressure(std::uint64_t physical_memory_bytes);

}  // namespace quorin::shell
