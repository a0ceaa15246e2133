#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "dialog/dialog.hpp"
#include "fixtures/stuck_tasks.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<GtkDialog*> open_dialogs() {
  std::vector<GtkDialog*> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) out.push_back(GTK_DIALOG(l->data));
  g_list_free(tops);
  return out;
}

// Runs the main loop until `done` holds or the limit passes.
template <typename Pred>
bool spin_until(Pred done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

}  // namespace

// Tasks waiting for the user in the file dialog are set aside: a quick task is answered while
// three dialogs are open, and each task gets its dialog's answer once the user closes it.
TEST(FileDialog, WaitingForTheUserHoldsNoWorker) {
  ::unsetenv("QUORIN_TEST_OPEN_DIALOG");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  quorin::Runtime::bind_main_thread();
  quorin::Runtime rt(quorin::testing::two_workers());
  quorin::testing::StuckTasks tasks(rt);
  std::vector<fs::path> chosen[3];
  tasks.spawn(3, [&](int i) {
    chosen[i] = quorin::shell::plugins::pick_files(quorin::shell::AppHandle{}, {"Bilder", {{"Bilder", {"png"}}}, false});
  });
  EXPECT_TRUE(spin_until([] { return open_dialogs().size() == 3; }));
  EXPECT_TRUE(tasks.quick_task_answered_first());
  for (GtkDialog* d : open_dialogs()) gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(spin_until([&] { return tasks.finished() == 3; }));
  for (const auto& c : chosen) EXPECT_TRUE(c.empty()) << "cancelled";
  rt.shutdown();
}
