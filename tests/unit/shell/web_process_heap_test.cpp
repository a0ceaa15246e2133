#include "shell/web_process_heap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using quorin::shell::web_process_heap_environment;
using quorin::shell::web_process_pressure;

TEST(WebProcessHeap, FixedThresholdsUnlessTheEnvironmentSetsOneItself) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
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
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(web_process_heap_environment(lookup), c.expected);
  }
}

TEST(WebProcessHeap, PressureReleasesFrom32MegabytesAndKeepsWebKitsLimitAndStrictShare) {
  constexpr std::uint64_t mib = 1024 * 1024;
  struct Case {
    std::uint64_t memory;
    unsigned limit;
    double conservative;
  } cases[] = {
      {24 * 1024 * mib, 3072, 32.0 / 3072},  // WebKit's limit is at most 3 GB
      {3072 * mib, 3072, 32.0 / 3072},
      {2048 * mib, 2048, 32.0 / 2048},
      {100 * mib, 100, 0.25},  // the conservative share stays below the strict one
      {0, 64, 0.25},           // memory unknown
  };
  for (const auto& c : cases) {
    const auto p = web_process_pressure(c.memory);
    EXPECT_EQ(p.memory_limit_mb, c.limit) << c.memory;
    EXPECT_DOUBLE_EQ(p.conservative, c.conservative) << c.memory;
    EXPECT_DOUBLE_EQ(p.strict, 0.5);
    EXPECT_LT(p.conservative, p.strict);
    EXPECT_GT(p.poll_seconds, 0);
  }
}
