// Test mode and the test directory of the native end-to-end harness.
#pragma once

#include <filesystem>
#include <optional>

namespace quorin::lifecycle {

inline constexpr const char* test_mode_variable = "QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST";
inline constexpr const char* test_directory_variable = "QUORIN_DESKTOP_NATIVE_LIFECYCLE_DIRECTORY";
inline constexpr std::string_view test_directory_prefix = "QuorinDesktopNativeLifecycle-";

// On exactly when the variable holds the single byte "1"; read afresh at every call.
bool is_lifecycle_test();

// The harness's test directory: a direct child of the canonical temporary folder named
// "QuorinDesktopNativeLifecycle-…", owned by this user and not writable by others. None otherwise.
std::optional<std::filesystem::path> isolated_lifecycle_directory();

// The same check for a given value and temporary folder (no test-mode check).
std::optional<std::filesystem::path> check_lifecycle_directory(const char* value, const std::filesystem::path& temp);

}  // namespace quorin::lifecycle
