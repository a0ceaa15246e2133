#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::expected<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                           std::string temp_pattern, std::string_view content,
                                                           std::optional<mode_t> mode) {
  int fd = ::mkstemp(temp_pattern.data());
  if (fd < 0) return std::unexpected(ReplaceError::create);
  bool ok = write_all(fd, content) && (!mode || ::fchmod(fd, *mode) == 0) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp_pattern.c_str(), target.c_str()) != 0) {
    ::unlink(temp_pattern.c_str());
    return std::unexpected(ReplaceError::write);
  }
  fsync_directory(target.parent_path());
  return {};
}

}  // namespace quorin::support
