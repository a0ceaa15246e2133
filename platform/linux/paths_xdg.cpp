/*
 * Finds the per-user data folder from XDG_DATA_HOME, else from HOME; empty or relative values are
 * skipped, and with neither the answer is nullopt.
 */
#include "platform/paths.hpp"

#include <cstdlib>

namespace quorin::platform {

std::optional<std::filesystem::path> user_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace quorin::platform
