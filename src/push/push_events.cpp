#include "push/push_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"
#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/random.hpp"

namespace quorin::push {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads a regular file without following a link at its name and without blocking on it.
std::expected<std::string, std::string> read_event_file(const fs::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  std::string content;
  std::array<char, 16384> buf{};
  for (;;) {
    ssize_t n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    content.append(buf.data(), static_cast<std::size_t>(n));
    if (content.size() > kMaxEventFileBytes) return std::unexpected(std::string("push event file too large"));
  }
  return content;
}

// Read, parse, delete: the first failing step answers its text and leaves the file.
std::expected<json::OrderedJson, std::string> take_one(const fs::path& path) {
  auto content = read_event_file(path);
  if (!content) return std::unexpected(content.error());
  if (!support::is_valid_utf8(*content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto value = json::parse_strict_ordered(*content);
  if (!value) return std::unexpected(value.error());
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text(errno));
  return value;
}

}  // namespace

std::expected<fs::path, std::string> push_events_folder() {
  auto data = platform::user_data_folder();
  if (!data) return std::unexpected(std::string(kNoDataFolderText));
  return *data / "Quorin" / "Push" / "events";
}

bool is_event_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

std::expected<json::OrderedJson, std::string> take_push_events(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return json::OrderedJson::array();
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry the listing cannot report ends the listing of this call
    std::string name = it->path().filename().string();
    if (!is_event_file_name(name)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kEventsPerTake) names.resize(kEventsPerTake);
  json::OrderedJson events = json::OrderedJson::array();
  for (const auto& name : names) {
    auto value = take_one(folder / name);
    if (!value) {
      if (events.empty()) return std::unexpected(value.error());
      break;  // the events taken so far are answered; the failing file stays for the next call
    }
    events.push_back(std::move(*value));
  }
  return events;
}

std::expected<json::OrderedJson, std::string> take_native_push_events() {
  auto folder = push_events_folder();
  if (!folder) return std::unexpected(folder.error());
  return take_push_events(*folder);
}

std::expected<fs::path, std::string> write_push_event(const fs::path& folder, const json::OrderedJson& event) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(std::string("the push events folder is not a folder of this user"));

  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  std::array<char, 32> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "%020lld", static_cast<long long>(nanos));
  std::string name = std::string(stamp.data()) + "-" + support::hex_lower(support::random_bytes(8)) + ".json";
  const fs::path target = folder / name;
  const std::string temp = (folder / ("." + name + ".XXXXXX")).string();
  // The temporary ends in random letters, never in ".json": a reader does not take it.
  std::string content = json::dump(event) + "\n";
  if (!support::replace_file_atomically(target, temp, content, 0600))
    return std::unexpected(std::string("the push event file could not be written"));
  return target;
}

}  // namespace quorin::push
