#include "push/push_events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/paths.hpp"
#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/random.hpp"

namespace quorin::push {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

// A failure to take one file; `for_good` when the file itself is at fault (the writer publishes
// whole files, so one that cannot be read or parsed now never will be).
struct TakeFailure {
  std::string text;
  bool for_good = true;
};

// A file already gone, or a lack of descriptors or memory, says nothing about the file.
bool passing_error(int e) { return e == EMFILE || e == ENFILE || e == ENOMEM || e == ENOENT; }

// Reads a regular file without following a link at its name and without blocking on it.
std::expected<std::string, TakeFailure> read_event_file(const fs::path& path) {
  auto file = support::open_regular_file(path, O_NOFOLLOW);
  if (!file) {
    if (file.error().kind == support::OpenFileError::not_regular)
      return std::unexpected(TakeFailure{"not a regular file", true});
    return std::unexpected(TakeFailure{errno_text(file.error().error), !passing_error(file.error().error)});
  }
  auto content = file->read_all(kMaxEventFileBytes);
  if (!content) return std::unexpected(TakeFailure{errno_text(content.error()), !passing_error(content.error())});
  if (content->size() > kMaxEventFileBytes) return std::unexpected(TakeFailure{"push event file too large"});
  return std::move(*content);
}

// Read, parse, delete: the first failing step answers its text and leaves the file.
std::expected<json::OrderedJson, TakeFailure> take_one(const fs::path& path) {
  auto content = read_event_file(path);
  if (!content) return std::unexpected(content.error());
  if (!support::is_valid_utf8(*content)) return std::unexpected(TakeFailure{"stream did not contain valid UTF-8"});
  auto value = json::parse_strict_ordered(*content);
  if (!value) return std::unexpected(TakeFailure{value.error()});
  if (::unlink(path.c_str()) != 0) return std::unexpected(TakeFailure{errno_text(errno), false});
  return std::move(*value);
}

// Moves a file that will never be taken into "rejected/" (made 0700 when missing), so the files
// after it in name order still are. False when it cannot be moved; it then stays where it is.
bool set_aside(const fs::path& folder, const std::string& name) {
  const fs::path rejected = folder / kRejectedFolder;
  if (::mkdir(rejected.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(rejected.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return ::rename((folder / name).c_str(), (rejected / name).c_str()) == 0;
}

// Files that failed for good and could not be set aside, remembered for the rest of the process
// by folder, name and identity (a new file under the same name is read again), so that they do
// not end every later call.
class Unmovable {
 public:
  bool contains(const fs::path& folder, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = files_.find({folder.string(), name});
    return it != files_.end() && identity_of(folder / name) == it->second;
  }
  void remember(const fs::path& folder, const std::string& name) {
    auto identity = identity_of(folder / name);
    if (!identity) return;
    std::lock_guard lock(mutex_);
    files_[{folder.string(), name}] = *identity;
  }
  // Names no longer listed are forgotten.
  void keep_only(const fs::path& folder, const std::vector<std::string>& listed) {
    std::lock_guard lock(mutex_);
    for (auto it = files_.begin(); it != files_.end();) {
      const bool gone = it->first.first == folder.string() &&
                        !std::binary_search(listed.begin(), listed.end(), it->first.second);
      it = gone ? files_.erase(it) : std::next(it);
    }
  }

 private:
  using Identity = std::tuple<dev_t, ino_t, off_t, std::int64_t>;
  static std::optional<Identity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Identity> files_;
};

Unmovable& unmovable() {
  static auto* files = new Unmovable;
  return *files;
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

std::size_t remove_stale_event_temporaries(const fs::path& folder) {
  return support::remove_stale_temporaries(folder, [](std::string_view stem) {
    return stem.size() > 1 && stem.front() == '.' && is_event_file_name(stem.substr(1));
  });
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
  unmovable().keep_only(folder, names);
  std::erase_if(names, [&](const std::string& name) { return unmovable().contains(folder, name); });
  if (names.size() > kEventsPerTake) names.resize(kEventsPerTake);
  json::OrderedJson events = json::OrderedJson::array();
  for (const auto& name : names) {
    auto value = take_one(folder / name);
    if (!value) {
      if (value.error().for_good && !set_aside(folder, name)) unmovable().remember(folder, name);
      if (events.empty()) return std::unexpected(std::move(value.error().text));
      break;  // the events taken so far are answered; the next call goes on after the failing file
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
