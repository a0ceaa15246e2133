/*
 * Replaces files by way of a temporary that is written, synced and renamed, clears away
 * temporaries left by an interrupted replacement, and opens files for reading. The cleanup knows a
 * temporary by its tail of a dot and six characters, so a temp_pattern has to end in ".XXXXXX" to
 * be found by it. Folder and file checks use fstat on an open descriptor, so what was checked is
 * what is then used, even if the path changes meanwhile.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "support/blocking_calls.hpp"

namespace quorin::support {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void fsync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

namespace {

std::expected<void, ReplaceError> replace_now(const std::filesystem::path& target, std::string& temp_pattern,
                                              std::string_view content, std::optional<mode_t> mode) {
  int fd = ::mkstemp(temp_pattern.data());
  if (fd < 0) return std::unexpected(ReplaceError::create);
  // Mode and sync come before the rename, so the target's name does not lead to a file whose
  // content or mode is still unfinished.
  bool ok = write_all(fd, content) && (!mode || ::fchmod(fd, *mode) == 0) && ::fsync(fd) == 0;
  // Closed even when an earlier step failed, and an error of close itself also stops the rename.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp_pattern.c_str(), target.c_str()) != 0) {
    ::unlink(temp_pattern.c_str());
    return std::unexpected(ReplaceError::write);
  }
  fsync_directory(target.parent_path());
  return {};
}

}  // namespace

// Writing and syncing wait on the disk: never on a worker.
std::expected<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::string temp_pattern, std::string_view content,
                                                           std::optional<mode_t> mode) {
  return off_workers([&] { return replace_now(target, temp_pattern, content, mode); });
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view stem)>& is_stem,
                                     std::chrono::seconds min_age) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  struct stat dir_st {};
  if (::fstat(dir_fd, &dir_st) != 0 || dir_st.st_uid != ::geteuid()) {
    ::close(dir_fd);
    return 0;
  }
  // On success the stream owns dir_fd and closedir closes it; after a failure it is still to be
  // closed here.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // At least one character of stem, the dot and six of suffix. In "store.aB3xY9", 12 long, the
    // dot is at index 5 and the stem is "store".
    if (name.size() < 8 || name[name.size() - 7] != '.') continue;
    const std::string_view suffix = name.substr(name.size() - 6);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    if (!is_stem(name.substr(0, name.size() - 7))) continue;
    struct stat st {};
    if (::fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A change time in the future gives a negative age, which is below the default min_age, so the
    // file stays.
    if (now - changed < min_age) continue;
    if (::unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> ReadableFile::read(std::span<std::uint8_t> buffer) const {
  std::size_t filled = 0;
  // A single read may bring fewer bytes than asked for. Because of this loop a short count means
  // the end of the file, which read_all relies on.
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

std::expected<bool, int> ReadableFile::at_end() const {
  // The probe uses up a byte if there is one, so this belongs after the last wanted read.
  std::uint8_t probe = 0;
  auto n = read(std::span<std::uint8_t>(&probe, 1));
  if (!n) return std::unexpected(n.error());
  return *n == 0;
}

std::expected<ReadableFile, OpenFileError> open_regular_file(const std::filesystem::path& path, int extra_flags,
                                                             int dir_fd) {
  const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags);
  if (fd < 0) return std::unexpected(OpenFileError{OpenFileError::open, errno});
  // The error comes in as an argument, so errno is read before close can overwrite it.
  auto refuse = [fd](OpenFileError::Kind kind, int error) {
    ::close(fd);
    return std::unexpected(OpenFileError{kind, error});
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(OpenFileError::metadata, errno);
  if (!S_ISREG(st.st_mode)) return refuse(OpenFileError::not_regular, 0);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(OpenFileError::metadata, errno);
  return ReadableFile(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace quorin::support
