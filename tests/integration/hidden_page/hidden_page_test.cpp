#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "webview_pace.hpp"

namespace {

// Runs a script (an async function body) in the page and waits for its result as text.
std::optional<std::string> run(WebKitWebView* view, const char* body) {
  struct Result {
    bool done = false;
    std::optional<std::string> text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (v) {
          char* s = jsc_value_to_string(v);
          r->text = s;
          g_free(s);
          g_object_unref(v);
        }
        if (error) g_error_free(error);
        r->done = true;
      },
      &result);
  const gint64 limit = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
  while (!result.done && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
  return result.text;
}

}  // namespace

// The window is shown, then hidden: twenty chained 10 ms timeouts take about 0.2 s. A throttled page
// lets each one past the fifth wait about a second.
TEST(HiddenPage, TimersKeepTheirPace) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WebKitSettings* settings = webkit_settings_new();
  quorin::shell::keep_pace_when_hidden(settings);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // A script called while the page is still being committed is cancelled with it: wait for the load.
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<html><body>pace</body></html>", "https://pace.test/");
  const gint64 load_limit = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
  while (!loaded && g_get_monotonic_time() < load_limit) g_main_context_iteration(nullptr, TRUE);
  g_signal_handlers_disconnect_by_data(view, &loaded);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(run(view, "return await new Promise((r) => { const f = () => document.readyState === 'complete' ? "
                      "r(document.visibilityState) : setTimeout(f, 10); f(); });"),
            "visible");

  gtk_widget_hide(window);
  ASSERT_EQ(run(view, "return await new Promise((r) => { const f = () => document.visibilityState === 'hidden' ? "
                      "r('hidden') : setTimeout(f, 10); f(); });"),
            "hidden");
  // The chain runs on its own and reports through the title: a call or poll into the page would
  // count as activity and keep it unthrottled.
  run(view, "const t0 = performance.now(); let n = 0; const next = () => { if (++n > 20) "
            "document.title = 'done ' + (performance.now() - t0); else setTimeout(next, 10); }; next(); return 0;");
  std::optional<std::string> ms;
  const gint64 limit = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
  while (g_get_monotonic_time() < limit) {
    const char* title = webkit_web_view_get_title(view);
    if (title && std::string_view(title).starts_with("done ")) {
      ms = std::string(title + 5);
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  ASSERT_TRUE(ms.has_value());
  EXPECT_LT(std::stod(*ms), 5000.0) << "twenty 10 ms timeouts in the hidden page took " << *ms << " ms";
  gtk_widget_destroy(window);
}
