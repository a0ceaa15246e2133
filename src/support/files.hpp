// Small POSIX file helpers: writing the files the modules keep, and reading files a user or
// another process names.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <filesystem>
#include <functional>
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
// over target and syncs the folder. A reader sees the old content or the new, never a part. Called
// from a worker task, it runs on the blocking pool.
std::expected<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::string temp_pattern, std::string_view content,
                                                           std::optional<mode_t> mode = std::nullopt);

// Removes the temporaries that replace_file_atomically left in `folder` when the process was killed
// before its rename: names made of a stem that `is_stem` accepts, a dot and the six letters or
// digits mkstemp chose; only regular files of this user not changed for `min_age` (a writer of
// another process may be busy with a young one). Links are never followed, the folder must be this
// user's own; failures are passed by. Answers how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view stem)>& is_stem,
                                     std::chrono::seconds min_age = std::chrono::seconds(60));

// A file opened for reading, checked on its descriptor: what was opened is what is read.
class ReadableFile {
 public:
  ReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  ReadableFile& operator=(ReadableFile&&) = delete;
  ReadableFile(const ReadableFile&) = delete;
  ~ReadableFile();

  int fd() const { return fd_; }
  // The length the opened file's metadata reports.
  std::uint64_t size() const { return size_; }
  // Reads up to buffer.size() bytes (fewer only at the end), retrying EINTR; errno on failure.
  std::expected<std::size_t, int> read(std::span<std::uint8_t> buffer) const;
  // True when no byte follows the bytes read so far.
  std::expected<bool, int> at_end() const;
  // The rest of the file, or as soon as more than `limit` bytes are held, those (so a result longer
  // than limit says the file is); errno on failure. Bytes: std::string or std::vector<std::uint8_t>.
  template <typename Bytes = std::string>
  std::expected<Bytes, int> read_all(std::size_t limit) const {
    Bytes out;
    std::array<std::uint8_t, 16384> buf{};
    while (out.size() <= limit) {
      const std::size_t want = std::min(buf.size(), limit + 1 - out.size());
      auto n = read(std::span<std::uint8_t>(buf.data(), want));
      if (!n) return std::unexpected(n.error());
      out.insert(out.end(), buf.data(), buf.data() + *n);
      if (*n < want) break;  // the end
    }
    return out;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

struct OpenFileError {
  enum Kind {
    open,         // the path could not be opened (errno)
    metadata,     // the opened file's metadata could not be read (errno)
    not_regular,  // a folder, pipe, device or socket
  } kind;
  int error = 0;
};

// Opens the path read-only, close-on-exec, without becoming a controlling terminal and without
// blocking (a pipe with no writer must not hold the open), then checks the opened descriptor: only
// a regular file is answered, with blocking reads again. extra_flags adds e.g. O_NOFOLLOW; a
// relative path is taken from the folder dir_fd names.
std::expected<ReadableFile, OpenFileError> open_regular_file(const std::filesystem::path& path, int extra_flags = 0,
                                                             int dir_fd = AT_FDCWD);

}  // namespace quorin::support
