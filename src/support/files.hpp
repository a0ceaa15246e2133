// Small POSIX file-writing helpers shared by the modules that keep files of their own.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::support {

// Writes all of data to fd, retrying short writes and EINTR. False on any other error.
bool write_all(int fd, std::string_view data);

// Flushes a folder's entries (after a rename into it); errors are ignored.
void fsync_directory(const std::filesystem::path& dir);

enum class ReplaceError {
  create,  // the temporary file could not be created
  write,   // writing, syncing or renaming it failed (the temporary is removed)
};

// Replaces target atomically: writes content to a new file from temp_pattern (a path in target's
// folder ending in "XXXXXX", created 0600 by mkstemp), applies mode if given, syncs it, renames it
// over target and syncs the folder. A reader sees the old content or the new, never a part.
std::expected<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::string temp_pattern, std::string_view content,
                                                           std::optional<mode_t> mode = std::nullopt);

}  // namespace quorin::support
