// The user's folders.
#pragma once

#include <filesystem>
#include <optional>

namespace quorin::platform {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when
// HOME is absolute; none when neither is.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace quorin::platform
