/*
 * Checks which malloc settings are added to an environment, read through a caller-supplied lookup.
 * Either both thresholds are returned or none.
 */
#include "shell/web_process_heap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using quorin::shell::web_process_heap_environment;

TEST(WebProcessHeap, FixedThresholdsUnlessTheEnvironmentSetsOneItself) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  // A GLIBC_TUNABLES entry suppresses these only if it names one of the two thresholds; arena_max
  // alone does not.
  const Settings ours = {{"MALLOC_TRIM_THRESHOLD_", "131072"}, {"MALLOC_MMAP_THRESHOLD_", "131072"}};
  struct Case {
    std::map<std::string, std::string> environment;
    Settings expected;
  } cases[] = {
      {{}, ours},
      {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=2"}}, ours},
      {{{"GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX:glibc.malloc.mmap_threshold=65536"}}, {}},
      {{{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=1048576"}}, {}},
      {{{"MALLOC_TRIM_THRESHOLD_", "0"}}, {}},
      {{{"MALLOC_MMAP_THRESHOLD_", "4096"}}, {}},
  };
  for (const auto& c : cases) {
    // Returns nullptr for an unset name, as getenv does; the pointer stays valid because the map
    // outlives the call.
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(web_process_heap_environment(lookup), c.expected);
  }
}
