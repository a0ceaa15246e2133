// Native file dialogs for the program's own file pickers. The page's dialog commands are refused by
// the permission set; the page's alert and confirm stay the webview's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace quorin::shell::plugins {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png", "pdf"
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
};

// Shows a native open dialog over the window "main" and waits for the choice. Call it from a task
// (set aside while the user chooses, holding no worker) or the blocking pool, never from the main
// thread. Returns the chosen files in the dialog's order; empty when cancelled. A chosen item that
// names no local file (a remote location) is an empty path.
// In a test build, QUORIN_TEST_OPEN_DIALOG answers instead of a dialog: its lines are the chosen
// items (paths, or file: addresses), an empty value cancels.
std::vector<std::filesystem::path> pick_files(const AppHandle& app, const OpenDialogOptions& options);

class DialogPlugin final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  void invoke(PluginCall call) override { unknown_command(call); }
};

}  // namespace quorin::shell::plugins
