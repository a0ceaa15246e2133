#include "shell/web_process_heap.hpp"

#include <algorithm>
#include <string_view>

namespace quorin::shell {

std::vector<std::pair<std::string, std::string>> web_process_heap_environment(
    const std::function<const char*(const char*)>& getenv) {
  const char* tunables = getenv("GLIBC_TUNABLES");
  const std::string_view inherited = tunables ? tunables : "";
  if (getenv("MALLOC_TRIM_THRESHOLD_") || getenv("MALLOC_MMAP_THRESHOLD_") ||
      inherited.find("glibc.malloc.trim_threshold") != std::string_view::npos ||
      inherited.find("glibc.malloc.mmap_threshold") != std::string_view::npos)
    return {};
  return {{"MALLOC_TRIM_THRESHOLD_", "131072"}, {"MALLOC_MMAP_THRESHOLD_", "131072"}};
}

WebProcessPressure web_process_pressure(std::uint64_t physical_memory_bytes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  constexpr double release_from_mb = 32;
  constexpr double strict = 0.5;
  const auto limit = static_cast<unsigned>(std::clamp<std::uint64_t>(physical_memory_bytes / mib, 64, 3072));
  // The conservative share stays below the strict one whatever the machine.
  const double conservative = std::min(release_from_mb / limit, strict / 2);
  return {limit, conservative, strict, 10};
}

}  // namespace quorin::shell
