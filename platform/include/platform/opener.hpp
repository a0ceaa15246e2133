// Opening addresses and files with the system's default application (never through a shell).
// Launching may wait on D-Bus: called from a worker task, it runs on the blocking pool.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorin::platform {

// Opens an address (https:, mailto:, …) with the default handler for its scheme.
// In a test build with QUORIN_TEST_OPENER_LOG set, appends the address as one line to that file
// instead, so end-to-end tests can see what would have been opened.
std::expected<void, std::string> open_url(std::string_view url);

// Opens a local file with the default application for its type.
std::expected<void, std::string> open_path(std::string_view path);

}  // namespace quorin::platform
