/*
 * Shows GTK's native open dialog on the main thread while the calling task waits. The chosen paths
 * go straight into a local variable of the waiting caller, so the response handler fills it first
 * and wakes the caller last. In a test build the answer can come from the environment, and then no
 * dialog is made.
 */
#include "dialog/dialog.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <quorin/build_settings.hpp>
#include <sstream>

#include "support/runtime.hpp"

namespace quorin::shell::plugins {

namespace {

// A local path for a dialog item given as a path or an address; empty when it names no local file.
std::filesystem::path local_path_of(const std::string& item) {
  if (item.find(':') == std::string::npos || item.starts_with("/")) return item;
  GFile* file = g_file_new_for_uri(item.c_str());
  char* path = g_file_get_path(file);
  std::filesystem::path out = path ? std::filesystem::path(path) : std::filesystem::path();
  g_free(path);
  g_object_unref(file);
  return out;
}

// The caller's result and its wake-up; the caller waits until `done` has run.
struct Pending {
  // Points at a local of pick_files, so it is valid only until `done` runs; after that the caller
  // may return.
  std::vector<std::filesystem::path>* chosen = nullptr;
  std::function<void()> done;
};

}  // namespace

std::vector<std::filesystem::path> pick_files(const AppHandle& app, const OpenDialogOptions& options) {
  if constexpr (quorin::build::testing_build) {
    if (const char* answer = std::getenv("QUORIN_TEST_OPEN_DIALOG")) {
      std::vector<std::filesystem::path> out;
      std::istringstream lines(answer);
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(local_path_of(line));
      // Behaves like a single-choice dialog: three lines with `multiple` off leave only the first.
      if (!options.multiple && out.size() > 1) out.resize(1);
      return out;
    }
  }
  // The dialog runs on the main thread; a task waits for the user set aside, holding no worker.
  std::vector<std::filesystem::path> chosen;
  Runtime::await([&](std::function<void()> done) {
    auto pending = std::make_shared<Pending>(Pending{&chosen, std::move(done)});
    AppHandle::post_main([app, options, pending] {
      // The first visible top-level window becomes the parent; with none visible it stays null and
      // the dialog has no parent. Only the list is freed, as the windows in it are not owned here.
      GtkWindow* parent = nullptr;
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && !parent) parent = GTK_WINDOW(l->data);
      g_list_free(tops);
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
      for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
          // "mp3" becomes "*.[mM][pP]3": digits and other characters go in unchanged.
          std::string pattern = "*.";
          for (char c : ext) {
            // case-insensitive pattern: [pP][nN][gG]
            if (g_ascii_isalpha(c)) {
              pattern += '[';
              pattern += g_ascii_tolower(c);
              pattern += g_ascii_toupper(c);
              pattern += ']';
            } else {
              pattern += c;
            }
          }
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
      }
      // The signal carries only a raw pointer, so a heap copy of the shared pointer keeps Pending
      // alive until the response handler deletes it.
      auto* held = new std::shared_ptr<Pending>(pending);
      g_signal_connect_data(dialog, "response", reinterpret_cast<GCallback>(+[](GtkNativeDialog* d, gint response, gpointer data) {
                              auto* p = static_cast<std::shared_ptr<Pending>*>(data);
                              std::vector<std::filesystem::path> out;
                              // Any response other than accept leaves `out` empty, which the
                              // caller sees as cancelled.
                              if (response == GTK_RESPONSE_ACCEPT) {
                                GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
                                for (GSList* f = files; f; f = f->next) {
                                  char* path = g_file_get_path(G_FILE(f->data));
                                  out.push_back(path ? std::filesystem::path(path) : std::filesystem::path());
                                  g_free(path);
                                }
                                g_slist_free_full(files, g_object_unref);
                              }
                              *(*p)->chosen = std::move(out);
                              // Moved out first, because deleting `p` may free the Pending that
                              // holds it.
                              auto wake = std::move((*p)->done);
                              g_object_unref(d);
                              delete p;
                              // Must be the last step: once woken, pick_files may return and the
                              // vector behind `chosen` is gone.
                              wake();
                            }),
                            held, nullptr, G_CONNECT_DEFAULT);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
      (void)app;
    });
  });
  return chosen;
}

}  // namespace quorin::shell::plugins
