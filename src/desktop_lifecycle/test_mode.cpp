/*
 * Decides from the environment whether the process runs under the test harness and which directory
 * it may then use. The mode is tested first; the directory value is then resolved to its real path
 * and put through name, parent, owner and permission checks, and a failure at any step yields no
 * directory. Callers receive the resolved path, not the text of the variable.
 */
#include "desktop_lifecycle/test_mode.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quorin::lifecycle {
namespace fs = std::filesystem;

bool is_lifecycle_test() {
  const char* v = std::getenv(test_mode_variable);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

namespace {

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    auto c1 = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    // These limits on the second byte go beyond the continuation check: lower values after E0 or
    // F0 are overlong forms, higher ones after ED are surrogates, and higher ones after F4 exceed
    // U+10FFFF. ED A0 80, for example, would decode to U+D800 and is refused.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<fs::path> check_lifecycle_directory(const char* value, const fs::path& temp) {
  if (value == nullptr) return std::nullopt;
  std::error_code ec;
  fs::path dir = fs::canonical(fs::path(value), ec);
  if (ec) return std::nullopt;
  fs::path tmp = fs::canonical(temp, ec);
  if (ec) return std::nullopt;
  fs::path name = dir.filename();
  std::string last = name.native();
  if (last.empty() || !valid_utf8(last)) return std::nullopt;
  if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
  fs::path parent = dir.parent_path();
  auto a = parent.begin(), b = tmp.begin();
  for (; a != parent.end() && b != tmp.end(); ++a, ++b)
    if (a->native() != b->native()) return std::nullopt;
  // Both paths must run out together, which makes the directory a direct child. With /tmp as the
  // temporary folder, /tmp/a/QuorinDesktopNativeLifecycle-1 is refused because its parent has the
  // extra part "a".
  if (a != parent.end() || b != tmp.end()) return std::nullopt;
  if (last.size() < test_directory_prefix.size() || last.compare(0, test_directory_prefix.size(), test_directory_prefix) != 0)
    return std::nullopt;
  // The temporary folder is shared: the directory must be ours and closed to others.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::nullopt;
  return dir;
}

std::optional<fs::path> isolated_lifecycle_directory() {
  if (!is_lifecycle_test()) return std::nullopt;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return check_lifecycle_directory(std::getenv(test_directory_variable), temp);
}

}  // namespace quorin::lifecycle
