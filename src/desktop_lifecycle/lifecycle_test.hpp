// The native lifecycle test: markers written at each finished load of the main page, and a
// watcher that turns the harness's authorisation into a visible restart.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quorin::desktop_lifecycle {

inline constexpr std::string_view marker_webview_ready = "webview-ready";
inline constexpr std::string_view marker_relaunch_authorized = "relaunch-authorized";
inline constexpr std::string_view marker_relaunch_webview_ready = "relaunch-webview-ready";

// Evaluated in the main webview by the watcher; it discards the promise of the command.
inline constexpr std::string_view restart_script =
    R"js((()=>{window.__QUORIN_SHELL__.invoke("desktop_restart_visible")})())js";

struct WatchTiming {
  std::chrono::steady_clock::duration limit = std::chrono::seconds(75);
  std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100);
};

// What the page-load step needs of the shell.
struct LifecyclePageHooks {
  std::function<std::optional<std::filesystem::path>()> test_directory;  // isolated_lifecycle_directory
  std::function<void()> hide_main_window;                               // failures ignored
  // Hands a script to the main webview (posted to the main thread); the watcher owns its copy.
  std::function<void(std::string_view script)> evaluate_in_main_webview;
};

enum class PageLoadEvent { started, finished };

// Returns whether a watcher was started (for tests; the shell ignores it).
bool handle_lifecycle_page_load(std::string_view webview_label, PageLoadEvent event, const LifecyclePageHooks& hooks,
                                WatchTiming timing = {});

// The watcher's body; returns whether it asked for the restart.
bool watch_restart_authorization(const std::filesystem::path& directory,
                                 const std::function<void(std::string_view)>& evaluate, WatchTiming timing = {});

}  // namespace quorin::desktop_lifecycle
