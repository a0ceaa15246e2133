// Visible restart: the requesting instance records its process id in the restart intent and asks
// the shell to restart; the new instance consumes an intent of another process and shows its
// main window.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::desktop_lifecycle {

inline constexpr std::string_view intent_file_name = "visible-restart-v2";
inline constexpr std::string_view marker_restart_requested = "restart-requested";
inline constexpr std::string_view marker_visible_restart_consumed = "visible-restart-consumed";

inline constexpr std::string_view text_isolated_directory_unavailable = "Isolated restart directory unavailable";
inline constexpr std::string_view text_directory_unavailable = "Restart directory unavailable";
inline constexpr std::string_view text_persist_failed = "Could not persist restart intent";
inline constexpr std::string_view text_read_failed = "Could not read restart intent";
inline constexpr std::string_view text_consume_failed = "Could not consume restart intent";
inline constexpr std::string_view text_window_unavailable = "Main window unavailable";
inline constexpr std::string_view text_restore_failed = "Could not restore main window";
inline constexpr std::string_view text_show_failed = "Could not show main window";
inline constexpr std::string_view text_focus_failed = "Could not focus main window";

// Where the intent lives: the test directory in test mode, the application-data folder otherwise.
struct RestartEnvironment {
  bool test_mode = false;
  std::optional<std::filesystem::path> test_directory;  // only in test mode, already checked
  std::optional<std::filesystem::path> app_data_folder;  // unresolvable: none
};

// The user's application-data folder of the program ($XDG_DATA_HOME or ~/.local/share, joined with
// the identifier); none when neither can be resolved.
std::optional<std::filesystem::path> application_data_folder();

// The main window's three steps, each answering whether it worked.
struct MainWindowControl {
  std::function<bool()> unminimize;
  std::function<bool()> show;
  std::function<bool()> focus;
};

// Whole-text rule: one optional "+", then decimal digits, at most 4294967295.
std::optional<std::uint32_t> parse_restart_intent(std::string_view text);

std::expected<std::filesystem::path, std::string> restart_intent_path(const RestartEnvironment& env);

// Removes intent temporaries ("visible-restart-v2.XXXXXX") that a write killed before its rename
// left in the intent's folder; the folder is not made when missing.
void remove_stale_intent_temporaries(const RestartEnvironment& env);

// Writes the intent (temporary file, flushed, then renamed over the old one) and asks for the restart.
std::expected<void, std::string> desktop_restart_visible(const RestartEnvironment& env, std::uint32_t own_pid,
                                                         const std::function<void()>& request_restart);

// Restores, shows and focuses the window, stopping at the first failure; in test mode with
// "restart-requested" present, writes "visible-restart-consumed".
std::expected<void, std::string> desktop_show_main_window(const std::optional<MainWindowControl>& window,
                                                          const std::optional<std::filesystem::path>& test_directory);

// Consumes an intent of another process: `show_main_window` is desktop_show_main_window bound to
// the running window.
std::expected<bool, std::string> desktop_restore_visible_restart(
    const RestartEnvironment& env, std::uint32_t own_pid,
    const std::function<std::expected<void, std::string>()>& show_main_window);

// Small file helpers shared with the lifecycle test (no links followed, mode 0600). The writer opens
// without blocking and writes only a regular file with a single name.
bool is_regular_file_at(const std::filesystem::path& path);
bool write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace quorin::desktop_lifecycle
