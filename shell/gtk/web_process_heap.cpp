/*
 * Pins both malloc thresholds at 131072 bytes (128 KiB), or returns an empty list when either one
 * is already chosen through its own variable or a glibc tunable.
 */
#include "shell/web_process_heap.hpp"

#include <string_view>

namespace quorin::shell {

std::vector<std::pair<std::string, std::string>> web_process_heap_environment(
    const std::function<const char*(const char*)>& getenv) {
  const char* tunables = getenv("GLIBC_TUNABLES");
  // A string_view must not be built from null, so an unset variable is searched as empty text.
  const std::string_view inherited = tunables ? tunables : "";
  if (getenv("MALLOC_TRIM_THRESHOLD_") || getenv("MALLOC_MMAP_THRESHOLD_") ||
      inherited.find("glibc.malloc.trim_threshold") != std::string_view::npos ||
      inherited.find("glibc.malloc.mmap_threshold") != std::string_view::npos)
    return {};
  return {{"MALLOC_TRIM_THRESHOLD_", "131072"}, {"MALLOC_MMAP_THRESHOLD_", "131072"}};
}

}  // namespace quorin::shell
