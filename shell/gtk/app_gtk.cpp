// The GTK3 + WebKitGTK backend of the shell: windows, the app scheme, the command bridge, the
// plugin router and page events.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <quorin/build_settings.hpp>

#include "config/csp.hpp"
#include "platform/opener.hpp"
#include "shell/builder.hpp"
#include "shell/core_plugins.hpp"
#include "shell/navigation.hpp"
#include "shell/router.hpp"
#include "shell/script_dialog.hpp"
#include "shell/web_process_heap.hpp"
#include "support/exit_holds.hpp"
#include "support/runtime.hpp"
#include "support/strict_json.hpp"
#include "webview_pace.hpp"

namespace quorin::shell {
namespace scripts {
extern const std::string_view bridge_js;
}

namespace {

constexpr const char* message_handler_name = "quorinShell";
constexpr const char* language_handler_name = "quorinLanguage";

// Callers pass a captureless lambda, turned into a function pointer by a leading +. The cast hides
// its type, so the compiler does not check that the parameters fit the signal, and a wrong list
// breaks only at run time. No destroy function is attached, so disconnecting a handler does not
// free its data.
template <typename F>
gulong connect_signal(gpointer instance, const char* signal, F callback, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), data, nullptr,
                               G_CONNECT_DEFAULT);
}

// From the kernel's generator: the window needs no crypto library at start.
std::string random_key() {
  // 24 bytes become 48 hex digits: the byte 0x3f adds '3' from its high four bits and 'f' from its
  // low four. Hex digits need no escaping where user_scripts() puts the key into the bridge
  // script.
  unsigned char bytes[24];
  // A short read counts as a failure too, so no key is built from bytes that were not filled.
  // _Exit ends the process at once, without destructors or exit handlers.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::fprintf(stderr, "error while running Quorin Desktop: no random source\n");
    std::_Exit(101);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

class GtkCore;

// One window as the rest of the shell sees it. Others may hold it through shared pointers for
// longer than GTK keeps the widgets, so the methods ask alive() first: once the window is
// destroyed, actions return an error and queries give false, empty text, a default rectangle or a
// scale of 1.0.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkCore* core, std::string label) : core_(core), label_(std::move(label)) {}
  ~GtkShellWindow() override = default;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override {
    if (!alive()) return std::unexpected(std::string("window not found"));
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  }
  std::expected<void, std::string> hide() override {
    if (!alive()) return std::unexpected(std::string("window not found"));
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
  }
  std::expected<void, std::string> unminimize() override {
    if (!alive()) return std::unexpected(std::string("window not found"));
    gtk_window_deiconify(window);
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    if (!alive()) return std::unexpected(std::string("window not found"));
    gtk_window_present(window);
    return {};
  }
  std::expected<void, std::string> toggle_maximize() override {
    if (!alive()) return std::unexpected(std::string("window not found"));
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return {};
  }
  bool is_visible() const override { return alive() && gtk_widget_get_visible(GTK_WIDGET(window)); }
  bool is_minimized() const override {
    if (!alive()) return false;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  }
  bool is_maximized() const override { return alive() && gtk_window_is_maximized(window); }
  bool is_focused() const override { return alive() && gtk_window_is_active(window); }
  bool is_fullscreen() const override {
    if (!alive()) return false;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
  }
  bool is_resizable() const override { return alive() && gtk_window_get_resizable(window); }
  bool is_decorated() const override { return alive() && gtk_window_get_decorated(window); }
  std::string title() const override {
    const char* t = alive() ? gtk_window_get_title(window) : nullptr;
    return t ? t : "";
  }
  Rect inner() const override {
    Rect r;
    if (!alive()) return r;
    // GTK reports application pixels, while the result is in device pixels: at scale 2, a window
    // at (100, 50) sized 800 by 600 gives (200, 100) and 1600 by 1200.
    double s = scale_factor();
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    r = {static_cast<int>(x * s), static_cast<int>(y * s), static_cast<int>(w * s), static_cast<int>(h * s)};
    return r;
  }
  Rect outer() const override {
    // Starts from the inner rectangle and keeps it while the widget has no GdkWindow yet; once it
    // has one, the extents include the window manager's frame.
    Rect r = inner();
    if (!alive()) return r;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (gw) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gw, &frame);
      double s = scale_factor();
      r = {static_cast<int>(frame.x * s), static_cast<int>(frame.y * s), static_cast<int>(frame.width * s),
           static_cast<int>(frame.height * s)};
    }
    return r;
  }
  double scale_factor() const override { return alive() ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1.0; }
  std::string current_url() const override {
    const char* u = alive() ? webkit_web_view_get_uri(view) : nullptr;
    return u ? u : "";
  }

  std::expected<void, std::string> evaluate_script(std::string_view script) override {
    if (!alive() || view == nullptr) return std::unexpected(std::string("window not found"));
    // The script is only handed over here: success means it was passed to WebKit, not that it ran.
    // The callback must still call the finish function to collect and free the result, and it
    // drops a script error. The explicit length lets the view go without a terminating null.
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v) g_object_unref(v);
          if (error) g_error_free(error);
        },
        nullptr);
    return {};
  }

  bool alive() const { return window != nullptr; }

  GtkCore* core_;
  std::string label_;
  // Borrowed pointers to widgets that GTK owns. create_window() fills both, and the destroy
  // handler sets both back to null, which is what alive() reports.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Page listeners of this webview: listener id -> event name. Cleared when a new page commits.
  std::map<std::uint64_t, std::string> listeners;
  // Counts the pages committed in this webview; callback channels belong to the one that opened them.
  std::uint64_t page_load = 0;
  // The interface's language as the page last reported it; the host's dialogs speak it.
  std::string ui_language = "de";
  // Long texts of calls still arriving. Cleared when a new page commits or the window goes.
  LongTextPieces long_texts;
};

// One page dialog (alert, confirm, prompt, leave page) as a modal dialog of its window, answered
// through WebKit's script-dialog API when the user closes it.
struct PendingScriptDialog {
  // Holds a reference of its own, since the answer comes after the signal handler has returned.
  WebKitScriptDialog* dialog;
  GtkShellWindow* window;
  GtkWidget* entry = nullptr;
  // Set by the response handler before it destroys the box, so the destroy handler can tell an
  // answered dialog from one that goes away with its window.
  bool answered = false;
};

// Returns as soon as the box is shown; the answer follows from the response handler. TRUE tells
// WebKit that the dialog is dealt with here, so it shows none of its own. A type other than alert,
// prompt or confirm is treated as the leave-page question.
gboolean show_script_dialog(GtkShellWindow& w, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const ScriptDialogKind kind = type == WEBKIT_SCRIPT_DIALOG_ALERT     ? ScriptDialogKind::Alert
                                : type == WEBKIT_SCRIPT_DIALOG_PROMPT  ? ScriptDialogKind::Prompt
                                : type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? ScriptDialogKind::Confirm
                                                                       : ScriptDialogKind::LeavePage;
  const ScriptDialogTexts texts = script_dialog_texts(kind, w.ui_language);
  const char* message = webkit_script_dialog_get_message(dialog);
  std::string shown = message && *message ? message : texts.fallback_message;

  // The text comes from the page, so it goes in through "%s"; used as the format itself, a percent
  // sign in it would be interpreted. Destroy-with-parent makes the box go with its window, a case
  // the destroy handler below has to cover.
  GtkWidget* box = gtk_message_dialog_new(w.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          kind == ScriptDialogKind::Alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", shown.c_str());
  // Titled like the window it belongs to ("Quorin"), never by the page's address.
  const char* title = gtk_window_get_title(w.window);
  gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : "Quorin");
  if (!texts.cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(box), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), texts.accept.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

  auto* pending = new PendingScriptDialog{webkit_script_dialog_ref(dialog), &w};
  if (kind == ScriptDialogKind::Prompt) {
    pending->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(pending->entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), pending->entry, FALSE, FALSE, 0);
  }
  connect_signal(box, "response", (+[](GtkDialog* d, int response, gpointer data) {
                   auto* p = static_cast<PendingScriptDialog*>(data);
                   // Closing the box with Escape or its close button also arrives as a response,
                   // but not as OK, and so counts as a refusal.
                   const bool accepted = response == GTK_RESPONSE_OK;
                   switch (webkit_script_dialog_get_dialog_type(p->dialog)) {
                     case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                     case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                       webkit_script_dialog_confirm_set_confirmed(p->dialog, accepted);
                       break;
                     case WEBKIT_SCRIPT_DIALOG_PROMPT:
                       // A cancelled prompt answers null: no text is set.
                       if (accepted) webkit_script_dialog_prompt_set_text(p->dialog, gtk_entry_get_text(GTK_ENTRY(p->entry)));
                       break;
                     default:
                       break;
                   }
                   // Has to be set before gtk_widget_destroy(), which runs the destroy handler
                   // synchronously. That handler deletes p, so nothing here may touch it after the
                   // destroy.
                   p->answered = true;
                   webkit_script_dialog_close(p->dialog);
                   gtk_widget_destroy(GTK_WIDGET(d));
                 }),
                 pending);
  connect_signal(box, "destroy", (+[](GtkWidget*, gpointer data) {
                   auto* p = static_cast<PendingScriptDialog*>(data);
                   // Closed with its window: the page and its view are going, nothing is answered.
                   if (p->answered || p->window->view) webkit_script_dialog_unref(p->dialog);
                   delete p;
                 }),
                 pending);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(pending->entry ? pending->entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK));
  return TRUE;
}

}  // namespace

struct Builder::Parts {
  // Owned here for the whole run; build() lends the router plain pointers to them.
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  PageLoadHook page_load;
  WindowEventHook window_event;
  CommandHandler handler;
  std::map<std::type_index, std::any> states;
  std::vector<std::string> args;
};

namespace {

class GtkCore final : public AppCore, public std::enable_shared_from_this<GtkCore> {
 public:
  config::ApplicationContext ctx;
  Builder::Parts parts;
  // One key per run. user_scripts() writes it into the bridge, on_message() refuses a message
  // without it, and call_page() sends it along with each delivery.
  std::string key = random_key();
  // Read and changed without a lock, so it belongs to the main thread; emit() and send_channel()
  // move there first. Closed windows stay listed, which is why window() and windows() also ask
  // alive().
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> window_map;
  // Declared after parts and so destroyed before it, since it holds pointers to plugins that parts
  // owns.
  std::unique_ptr<Router> router;
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  bool inspectable = false;
  // Starts at 1 because add_listener() returns 0 for an unknown window. The count runs on across
  // windows and pages, so an id is not handed out twice.
  std::uint64_t next_listener_id = 1;

  const config::ApplicationContext& context() const override { return ctx; }
  std::shared_ptr<Window> window(std::string_view label) override {
    auto it = window_map.find(label);
    if (it == window_map.end() || !it->second->alive()) return nullptr;
    return it->second;
  }
  std::vector<std::shared_ptr<Window>> windows() override {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& [_, w] : window_map)
      if (w->alive()) out.push_back(w);
    return out;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (!Runtime::on_main_thread()) {
      // The event name is copied because the view may not last until the main thread gets to it;
      // the shared pointer keeps the core alive until then.
      auto self = shared_from_this();
      Runtime::post_main([self, e = std::string(event), payload] { self->emit(e, payload); });
      return;
    }
    std::string text = json::dump(payload);
    for (auto& [_, w] : window_map) {
      if (!w->alive()) continue;
      for (auto& [id, name] : w->listeners)
        if (name == event) deliver(*w, id, text);
    }
  }
  // Unlike emit() this does not switch threads, so it must be called on the main thread. An
  // unknown or closed window is passed over silently.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    auto it = window_map.find(label);
    if (it == window_map.end() || !it->second->alive()) return;
    std::string text = json::dump(payload);
    for (auto& [id, name] : it->second->listeners)
      if (name == event) deliver(*it->second, id, text);
  }
  // Credential writes in flight (a rotated refresh token) end first, bounded.
  [[noreturn]] void exit(int code) override { support::end_process(code); }
  [[noreturn]] void restart() override {
    // Let answers that are on their way (the page's restart call itself) reach the page first.
    gint64 until = g_get_monotonic_time() + 150 * 1000;
    // Runs pending main-loop work without blocking, sleeping 5 ms whenever there is none, for 150
    // ms in total. Ordinary handlers can therefore run inside this call.
    while (g_get_monotonic_time() < until)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    // The new instance starts once the lock is released: a refresh of this one must be done by then.
    (void)support::wait_for_exit_holds();
    // The hooks run in the order on_restart() received them and before the spawn, so whatever they
    // release is free when the new process starts.
    for (auto& fn : before_restart) fn();
    std::vector<char*> argv;
    for (auto& a : parts.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!argv.empty() && argv[0] != nullptr) {
      // The path read at start: after an update has replaced the file, /proc/self/exe names the
      // old, deleted file.
      if (!self_exe.empty()) argv[0] = self_exe.data();
      g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
      if (error) {
        std::fprintf(stderr, "restart failed: %s\n", error->message);
        g_error_free(error);
      }
    }
    exit(0);
  }
  const std::vector<std::string>& args() const override { return parts.args; }
  std::any state(std::type_index type) const override {
    auto it = parts.states.find(type);
    return it == parts.states.end() ? std::any{} : it->second;
  }

  std::vector<std::function<void()>> before_restart;
  // Gives null while the builder's plugins are being set up, because build() creates the router
  // only afterwards.
  Plugin* plugin(std::string_view name) const override { return router ? router->find(name) : nullptr; }
  void on_restart(std::function<void()> fn) override { before_restart.push_back(std::move(fn)); }
  std::expected<void, std::string> add_plugin(std::unique_ptr<Plugin> p) override {
    // Setup comes first, so a plugin that fails is not routed and is freed on return. The call
    // needs the router, which build() makes after the builder's plugins are set up. Windows that
    // already exist do not get the page script, as scripts are gathered when a window is created.
    AppHandle h = handle();
    if (auto r = p->setup(h); !r) return r;
    router->add(std::move(p));
    return {};
  }
  // Read while the core is constructed. It stays empty if the link cannot be read, and restart()
  // then keeps argv[0] as given. Not const, since restart() needs a writable pointer into it.
  std::string self_exe = [] {
    char* self = g_file_read_link("/proc/self/exe", nullptr);
    std::string path = self ? self : "";
    g_free(self);
    return path;
  }();

  // Calls the bridge's delivery function with the payload as a string argument (never as script).
  void deliver(GtkShellWindow& w, std::uint64_t id, const std::string& payload_text) {
    // Evaluates to false, instead of throwing, if the bridge has not defined the function in this
    // page.
    call_page(w, "return window.__QUORIN_SHELL_DELIVER__ ? window.__QUORIN_SHELL_DELIVER__(k, i, p) : false;", id,
              payload_text);
  }

  // Calls a bridge function with the key, an id and a JSON text as arguments (never as script text).
  void call_page(GtkShellWindow& w, const char* body, std::uint64_t id, const std::string& payload_text) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "k", "s", key.c_str());
    // Sent as a double, the number type of JavaScript, so ids stay exact up to 2^53.
    g_variant_dict_insert(&dict, "i", "d", static_cast<double>(id));
    g_variant_dict_insert(&dict, "p", "s", payload_text.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    webkit_web_view_call_async_javascript_function(
        w.view, body, -1,
        args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v) g_object_unref(v);
          if (error) g_error_free(error);
        },
        nullptr);
  }

  void send_channel(std::string_view label, std::uint64_t page_load, std::uint64_t channel,
                    const nlohmann::json& message) override {
    std::string text = json::dump(message);  // on the sending thread
    if (!Runtime::on_main_thread()) {
      auto self = shared_from_this();
      Runtime::post_main([self, l = std::string(label), page_load, channel, t = std::move(text)] {
        self->deliver_channel(l, page_load, channel, t);
      });
      return;
    }
    deliver_channel(label, page_load, channel, text);
  }
  void deliver_channel(std::string_view label, std::uint64_t page_load, std::uint64_t channel, const std::string& text) {
    auto it = window_map.find(label);
    if (it == window_map.end() || !it->second->alive()) return;
    // Channel ids start again with every page: a message for an earlier page is not this page's.
    if (it->second->page_load != page_load) return;
    // Example: page 3 opened channel 1, then a reload makes page 4 with its own channel 1. A late
    // message marked (3, 1) has been dropped by now and cannot reach the new page's callback.
    call_page(*it->second, "return window.__QUORIN_SHELL_CHANNEL__ ? window.__QUORIN_SHELL_CHANNEL__(k, i, p) : false;",
              channel, text);
  }

  std::uint64_t add_listener(std::string_view label, std::string event) {
    auto it = window_map.find(label);
    if (it == window_map.end()) return 0;
    std::uint64_t id = next_listener_id++;
    it->second->listeners[id] = std::move(event);
    return id;
  }
  void remove_listener(std::string_view label, std::uint64_t id) {
    auto it = window_map.find(label);
    if (it != window_map.end()) it->second->listeners.erase(id);
  }

  AppHandle handle() { return AppHandle(shared_from_this()); }

  std::string user_scripts() const {
    std::string all(scripts::bridge_js);
    // Only the first occurrence is replaced; 7 is the length of "__KEY__".
    auto pos = all.find("__KEY__");
    if (pos != std::string::npos) all.replace(pos, 7, key);
    // Page scripts of every routed plugin (core plugins and registered ones), once each.
    for (Plugin* p : router->all())
      if (auto s = p->page_script()) {
        // Ends whatever came before: the line break closes a trailing line comment, the semicolon
        // an unfinished statement.
        all += "\n;";
        all += *s;
      }
    return all;
  }

  void create_window(const config::WindowConfig& wc);
  void on_message(GtkShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  bool take_long_text_piece(GtkShellWindow& w, nlohmann::json& msg);
  void serve(WebKitURISchemeRequest* request);
};

GtkCore* core_of(gpointer p) { return static_cast<GtkCore*>(p); }

void finish_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(g_quark_from_static_string("quorin-app"), 404, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers a request for the app scheme from ctx.assets. Each path finishes the request once: with
// an error for a foreign origin or a missing asset, else with the asset and its headers.
void GtkCore::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || origin_of(uri) != config::app_origin) {
    finish_error(request, "unknown origin");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = config::serve_asset(ctx.assets, path ? path : "/", ctx.config.csp);
  if (!answer) {
    finish_error(request, "asset not found");
    return;
  }
  // The stream reads the decoded asset itself (no further copy) and frees it when WebKit is done.
  auto* body = new std::string(std::move(answer->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // body can still be read here because our reference to bytes holds it; the free function cannot
  // run before the last line gives that reference up.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (answer->csp) soup_message_headers_append(headers, "Content-Security-Policy", answer->csp->c_str());
  // The response takes over the headers, so they are not among the releases below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct Reply {
  // Both references are taken when the message arrives and given back by the responder's function,
  // which also deletes this record and so may run only once. They let a command answer after
  // on_message() has returned.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// {"key","command":"","call":N,"text":I,"seq":K,"piece":"..."}: piece K of text I of call N.
// Pieces come in order, before their call.
bool GtkCore::take_long_text_piece(GtkShellWindow& w, nlohmann::json& msg) {
  // On a non-const object, [] adds a null for a missing member, so an absent field fails the type
  // checks below and does not throw. The references stay valid because adding members does not
  // move the existing ones.
  auto& piece = msg["piece"];
  const auto& call = msg["call"];
  const auto& text = msg["text"];
  const auto& seq = msg["seq"];
  if (!piece.is_string() || !call.is_number_unsigned() || !text.is_number_unsigned() || !seq.is_number_unsigned()) {
    // Still ends the call when it names one, so none of its later pieces is taken.
    if (call.is_number_unsigned()) w.long_texts.drop(call.get<std::uint64_t>());
    return false;
  }
  return w.long_texts.take(call.get<std::uint64_t>(), text.get<std::size_t>(), seq.get<std::size_t>(),
                           std::move(piece.get_ref<std::string&>()));
}

void GtkCore::on_message(GtkShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The context is borrowed from the value, which may be gone once the handler returns, so the
  // record takes its own reference.
  JSCContext* js = jsc_value_get_context(value);
  auto* held = new Reply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
  Responder responder = Responder::with_text([held](std::string text) {
    JSCValue* answer = jsc_value_new_string(held->js, text.c_str());
    webkit_script_message_reply_return_value(held->reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(held->reply);
    g_object_unref(held->js);
    delete held;
  });

  if (!jsc_value_is_string(value)) {
    responder.reject("invalid call");
    return;
  }
  char* raw = jsc_value_to_string(value);
  // text looks into raw, so the parse, the size and the search for an unreadable piece's call
  // number must all come before g_free(raw).
  const std::string_view text = raw ? raw : "";
  const std::size_t message_bytes = text.size();
  auto parsed = json::parse_strict(text);
  // A piece that cannot be read (a lone surrogate, say) still ends its call.
  if (!parsed) {
    if (auto call = long_text_piece_call(text, key)) w.long_texts.drop(*call);
  }
  g_free(raw);
  // The object check has to come before the member access, since [] with a name throws on an array
  // or a string. Missing members turn into null and fail the string checks.
  if (!parsed || !parsed->is_object() || !(*parsed)["key"].is_string() || !(*parsed)["command"].is_string()) {
    responder.reject("invalid call");
    return;
  }
  auto& msg = *parsed;
  if (msg["key"].get<std::string>() != key) {
    responder.reject("invalid call");
    return;
  }
  Invocation inv;
  inv.command = msg["command"].get<std::string>();
  // A piece of a long string argument of a call still to come.
  if (inv.command.empty() && msg.contains("piece")) {
    if (!take_long_text_piece(w, msg)) {
      responder.reject("invalid call");
      return;
    }
    responder.resolve(nullptr);
    return;
  }
  if (msg.contains("texts")) {
    const auto& texts = msg["texts"];
    std::optional<LongTextPieces::Texts> pieces;
    // With a readable call number finish() runs even if the count is not a number, using 0 in its
    // place; the message is still refused afterwards. Accepted pieces travel with the call as
    // long_texts.
    if (msg["call"].is_number_unsigned()) {
      pieces = w.long_texts.finish(msg["call"].get<std::uint64_t>(),
                                   texts.is_number_unsigned() ? texts.get<std::size_t>() : 0);
    }
    if (!texts.is_number_unsigned() || !pieces) {
      responder.reject("invalid call");
      return;
    }
    inv.long_texts = std::move(*pieces);
  }
  if (msg.contains("args") && msg["args"].is_object()) inv.payload = std::move(msg["args"]);
  // Origin and address come from the view itself, not from the message, so the page cannot name
  // another one. page_load records which page is asking, for channel messages sent back later.
  std::string url = w.current_url();
  inv.origin = origin_of(url);
  inv.caller.window_label = w.label();
  inv.caller.webview_label = w.label();
  inv.caller.local = is_app_address(url);
  inv.page_load = w.page_load;
  inv.message_bytes = message_bytes;
  // From here the invocation owns the answer; the local responder must not be used again.
  inv.responder = std::move(responder);
  inv.app = handle();
  router->route(std::move(inv));
}

void GtkCore::create_window(const config::WindowConfig& wc) {
  // The map keeps the object after GTK has destroyed the widgets. The signal handlers below hold
  // plain pointers to it, so the entry has to stay while one of them can still run.
  auto w = std::make_shared<GtkShellWindow>(this, wc.label);
  window_map[wc.label] = w;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = user_scripts();
  // The bridge carries the key, so it goes into the top frame only and embedded frames do not
  // receive it. The media guard below goes into all frames. Both run at document start, before the
  // page's own scripts.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  WebKitUserScript* guard =
      webkit_user_script_new(std::string(subframe_media_guard_js).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, guard);
  webkit_user_script_unref(guard);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, message_handler_name, nullptr);

  // A GTK callback gets a single data pointer, so core and window are paired here. Both are plain
  // pointers and keep nothing alive.
  struct Ctx {
    GtkCore* core;
    GtkShellWindow* window;
  };
  auto* c = new Ctx{this, w.get()};
  connect_signal(
      ucm, (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
      (+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* cx = static_cast<Ctx*>(data);
        cx->core->on_message(*cx->window, value, reply);
        return TRUE;
      }),
      c);

  connect_signal(
      ucm, (std::string("script-message-received::") + language_handler_name).c_str(),
      (+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* cx = static_cast<Ctx*>(data);
        // Two checks apply: the view must be on an app address, and language_report() must accept
        // the text together with the key. Otherwise the last known language stays, which is "de"
        // at the start.
        if (!is_app_address(cx->window->current_url())) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        if (auto language = language_report(text ? text : "", cx->core->key)) cx->window->ui_language = *language;
        g_free(text);
      }),
      c);
  webkit_user_content_manager_register_script_message_handler(ucm, language_handler_name);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, inspectable);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (wc.background_throttling == "disabled") keep_pace_when_hidden(settings);
  // This only makes capture available; each request is still decided in the permission-request
  // handler below.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The real-program tests get WebKit's generated camera and microphone.
  if (inspectable) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

  // Context, content manager and automation flag can be set only while the view is being
  // constructed, so g_object_new() passes them in and no later call could. The view takes its own
  // references to settings and manager, so ours are dropped right after.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            ucm, "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  w->view = WEBKIT_WEB_VIEW(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, wc.title.c_str());
  gtk_window_set_default_size(w->window, static_cast<int>(wc.width), static_cast<int>(wc.height));
  gtk_window_set_resizable(w->window, wc.resizable);
  if (wc.min_width || wc.min_height) {
    GdkGeometry geometry{};
    // A side without a minimum counts as 0: min_width 900 alone gives 900 by 0, which limits the
    // width only.
    geometry.min_width = static_cast<int>(wc.min_width.value_or(0));
    geometry.min_height = static_cast<int>(wc.min_height.value_or(0));
    gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  const auto& icon = ctx.default_window_icon;
  if (icon.width > 0) {
    // Four bytes per pixel and rows without padding: an icon 32 pixels wide has a row length of
    // 128 bytes. g_bytes_new() copies the pixels, so the pixbuf does not depend on ctx.
    GBytes* px = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(w->window, pb);
    g_object_unref(pb);
    g_bytes_unref(px);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  // Showing a window does not show its children, so the view is shown by itself; after that it is
  // enough to show or hide the window.
  gtk_widget_show(view);

  connect_signal(window, "delete-event", (+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* cx = static_cast<Ctx*>(data);
                     WindowEvent ev{WindowEventKind::CloseRequested};
                     auto h = cx->core->handle();
                     if (cx->core->parts.window_event) cx->core->parts.window_event(h, *cx->window, ev);
                     // The hook can set prevent_default on ev. TRUE then keeps the window open;
                     // FALSE lets GTK go on to destroy it, which leads to the handler below.
                     return ev.prevent_default ? TRUE : FALSE;
                   }),
                   new Ctx{this, w.get()});
  connect_signal(window, "destroy", (+[](GtkWidget*, gpointer data) {
                     auto* cx = static_cast<Ctx*>(data);
                     // The hook runs before the pointers are cleared, so it can still find this
                     // window by its label; afterwards window() no longer returns it.
                     WindowEvent ev{WindowEventKind::Destroyed};
                     auto h = cx->core->handle();
                     if (cx->core->parts.window_event) cx->core->parts.window_event(h, *cx->window, ev);
                     cx->window->window = nullptr;
                     cx->window->view = nullptr;
                     cx->window->listeners.clear();
                     cx->window->long_texts.clear();
                   }),
                   new Ctx{this, w.get()});
  connect_signal(window, "focus-in-event", (+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* cx = static_cast<Ctx*>(data);
                     WindowEvent ev{WindowEventKind::Focused};
                     auto h = cx->core->handle();
                     if (cx->core->parts.window_event) cx->core->parts.window_event(h, *cx->window, ev);
                     return FALSE;
                   }),
                   new Ctx{this, w.get()});

  connect_signal(view, "load-changed", (+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     auto* cx = static_cast<Ctx*>(data);
                     // A commit replaces the document, and the listeners and text pieces of the
                     // old page mean nothing to the new one. Raising page_load makes channel
                     // messages still on their way to the old page fail the check in
                     // deliver_channel().
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       cx->window->listeners.clear();
                       cx->window->long_texts.clear();
                       ++cx->window->page_load;
                     }
                     if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
                     if (!cx->core->parts.page_load) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     PageLoad load{cx->window->label(), uri ? uri : "", event == WEBKIT_LOAD_FINISHED};
                     auto h = cx->core->handle();
                     cx->core->parts.page_load(h, *cx->window, load);
                   }),
                   new Ctx{this, w.get()});

  // The main frame stays on the app origin; only a link the user activated goes to the system
  // browser, under the external-link rule. New windows are never opened.
  connect_signal(view, "decide-policy",
                   (+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     // New-window decisions use the same class as navigations, so the cast holds
                     // for both types let through above.
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     NavigationRequest request;
                     request.uri = uri ? uri : "";
                     request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
                     request.link_clicked =
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
                     request.user_gesture = webkit_navigation_action_is_user_gesture(action);
                     request.redirect = webkit_navigation_action_is_redirect(action);
                     NavigationDecision verdict = decide_navigation(request);
                     if (verdict.allow) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     // The view stays where it is whether or not the address goes to the browser.
                     // Opening it can take time, so that happens on a blocking thread and the
                     // result is dropped.
                     webkit_policy_decision_ignore(decision);
                     if (!verdict.open_in_browser.empty())
                       Runtime::instance().spawn_blocking(
                           [u = std::move(verdict.open_in_browser)] { (void)platform::open_url(u); });
                     return TRUE;
                   }),
                   nullptr);
  connect_signal(view, "script-dialog", (+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                     return show_script_dialog(*static_cast<Ctx*>(data)->window, dialog);
                   }),
                   new Ctx{this, w.get()});
  // Capture devices: allowed for the app's own page in the main window, refused everywhere else.
  // Other permission requests keep WebKit's own handling.
  connect_signal(view, "permission-request",
                   (+[](WebKitWebView* v, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                     if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
                     auto* cx = static_cast<Ctx*>(data);
                     const char* uri = webkit_web_view_get_uri(v);
                     if (allow_user_media({cx->window->label(), uri ? uri : ""}))
                       webkit_permission_request_allow(request);
                     else
                       webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   new Ctx{this, w.get()});
  connect_signal(view, "close", (+[](WebKitWebView*, gpointer data) {
                     auto* cx = static_cast<Ctx*>(data);
                     // Destroying the window runs its destroy handler at once and clears the
                     // pointer; the test avoids a second destroy if the window has already gone.
                     if (cx->window->window) gtk_widget_destroy(GTK_WIDGET(cx->window->window));
                     // Only the automation session closes the view; the program ends with it.
                     if (cx->core->automation) cx->core->exit(0);
                   }),
                   new Ctx{this, w.get()});

  std::string url = wc.url;
  // A url without a scheme is taken as a path in the app: "index.html" is appended to app_origin
  // after a slash. One that contains "://" is loaded as it stands.
  if (url.find("://") == std::string::npos) url = std::string(config::app_origin) + "/" + url;
  // Loaded only now, with the handlers connected, so the events of the first load are not missed.
  // A window that is not visible loads its page as well.
  webkit_web_view_load_uri(w->view, url.c_str());
  if (wc.visible) gtk_widget_show(window);
}

}  // namespace

// ---- Builder ----

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

// Appends, unlike the hook setters below, where a second call replaces the first. The order of
// calls is the order of setup.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
  parts_->page_load = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  parts_->window_event = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  parts_->args = std::move(args);
  return *this;
}
Builder& Builder::manage_any(std::type_index type, std::any state) {
  // emplace() leaves an existing entry alone and reports it, so a second state of one type ends
  // the process and does not replace the first.
  if (!parts_->states.emplace(type, std::move(state)).second) {
    std::fprintf(stderr, "state for type '%s' is already being managed\n", type.name());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return *this;
}

struct App::Impl {
  std::shared_ptr<GtkCore> core;
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App::~App() = default;
AppHandle App::handle() const { return impl_->core->handle(); }

std::expected<App, std::string> Builder::build(config::ApplicationContext context) {
  // Comes before the plugins' setup because a plugin may emit there, and emit() asks whether it is
  // on the main thread.
  Runtime::bind_main_thread();
  g_set_prgname(std::string(quorin::build::identifier).c_str());
  g_set_application_name(std::string(quorin::build::product_name).c_str());

  auto core = std::make_shared<GtkCore>();
  core->ctx = std::move(context);
  // Empties the builder, so it is good for one build only.
  core->parts = std::move(*parts_);

  // Plugins are set up first, in registration order: a second start ends here, before any
  // window-system work (so it also works without a display).
  {
    AppHandle handle = core->handle();
    for (auto& p : core->parts.plugins)
      if (auto r = p->setup(handle); !r) return std::unexpected(r.error());
  }

  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("failed to initialize GTK (no display)"));

  const bool test_mode = [] {
    const char* v = std::getenv("QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST");
    return v && std::string_view(v) == "1";
  }();
  // Remote inspection and WebDriver automation exist only in a test build running in test mode.
  const bool inspection = quorin::build::testing_build && test_mode;
  // WebKitWebDriver announces itself through WEBKIT_INSPECTOR_SERVER when it starts the program.
  const bool driver = inspection && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  // Removed from the environment before the WebKit context exists, so an inherited value cannot
  // open an inspector in an ordinary run.
  if (!inspection) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  } else if (!g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    // The main window's "--remote-debugging-port=N" becomes WebKit's inspector server on loopback.
    for (const auto& wc : core->ctx.config.windows) {
      if (wc.label != "main" || !wc.additional_browser_args) continue;
      const std::string& a = *wc.additional_browser_args;
      // 24 is the length of the flag. From "--x --remote-debugging-port=9222 --y" the first cut
      // leaves "9222 --y" and the second, at the space, "9222"; without a space the whole rest is
      // the port. rfind() makes the last such flag count.
      auto pos = a.rfind("--remote-debugging-port=");
      if (pos == std::string::npos) continue;
      std::string port = a.substr(pos + 24);
      port = port.substr(0, port.find(' '));
      g_setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + port).c_str(), TRUE);
    }
  }
  core->automation = driver;
  core->inspectable = inspection;

  // The web and network processes, started below, inherit heap thresholds that give freed memory back.
  for (const auto& [name, value] : web_process_heap_environment([](const char* name) { return g_getenv(name); }))
    g_setenv(name.c_str(), value.c_str(), TRUE);

  // The page's storage (local storage, IndexedDB) persists in the user's data folder.
  {
    std::string folder(quorin::build::identifier);
    char* data_dir = g_build_filename(g_get_user_data_dir(), folder.c_str(), nullptr);
    char* cache_dir = g_build_filename(g_get_user_cache_dir(), folder.c_str(), nullptr);
    WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
    g_free(data_dir);
    g_free(cache_dir);
    core->web_context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
  }
  // Must be registered before a view loads an app address. The handler gets a plain core pointer,
  // so the core has to outlive the requests of this context.
  webkit_web_context_register_uri_scheme(
      core->web_context, std::string(config::app_scheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { core_of(data)->serve(request); }, core.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
  // Registering the scheme as secure makes app pages a secure context, which WebKit demands for
  // camera and microphone access. CORS-enabled lets cross-origin requests to the scheme go through
  // the usual checks and not be refused outright.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::app_scheme).c_str());

  if (core->automation) {
    webkit_web_context_set_automation_allowed(core->web_context, TRUE);
    connect_signal(core->web_context, "automation-started",
                     (+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(quorin::build::product_name).c_str());
                       webkit_application_info_set_version(info, 0, 1, 104);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       connect_signal(session, "create-web-view",
                                        (+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          // WebDriver asks for a view and gets the one already in
                                          // the main window, not a new one; the answer is null if
                                          // that window does not exist.
                                          auto w = core_of(d)->window("main");
                                          if (!w) return nullptr;
                                          return static_cast<GtkShellWindow*>(w.get())->view;
                                        }),
                                        data);
                     }),
                     core.get());
  }

  // Made after the plugins' setup and before any window, since create_window() collects the page
  // scripts through it.
  core->router = std::make_unique<Router>(core->ctx.permissions, core->parts.handler);
  // The shell's own plugins come first; a plugin registered under one of their names replaces it.
  std::vector<std::unique_ptr<Plugin>> plugins = make_core_plugins(
      [c = core.get()](std::string_view label, std::string event) { return c->add_listener(label, std::move(event)); },
      [c = core.get()](std::string_view label, std::uint64_t id) { c->remove_listener(label, id); },
      [c = core.get()](std::string_view label, std::string_view event, const nlohmann::json& payload) {
        if (label.empty())
          c->emit(event, payload);
        else
          c->emit_to(label, event, payload);
      });
  // These pass into the router's ownership, while the registered ones stay in parts. Their
  // callbacks above use a plain core pointer: a shared one would form a ring from core to router
  // to plugin and back, and the core would not be released.
  for (auto& p : plugins) core->router->add(std::move(p));
  for (auto& p : core->parts.plugins) core->router->add_borrowed(p.get());

  auto impl = std::make_unique<App::Impl>();
  impl->core = core;
  return App(std::move(impl));
}

void App::run() {
  auto core = impl_->core;
  // The ready event: create the configured windows, then run the setup hook.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        // Runs once, when gtk_main() begins. Windows come before the setup hook so that the hook
        // can find them by label; a failed hook ends the process with 101.
        auto* c = static_cast<GtkCore*>(data);
        for (const auto& wc : c->ctx.config.windows)
          if (wc.create) c->create_window(wc);
        if (c->parts.setup) {
          auto h = c->handle();
          if (auto r = c->parts.setup(h); !r) {
            std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
            c->exit(101);
          }
        }
        return G_SOURCE_REMOVE;
      },
      core.get(), nullptr);
  gtk_main();
  // Reached when the main loop is quit. Leaving through exit() and not by returning lets
  // credential writes still under way finish first.
  core->exit(0);
}


}  // namespace quorin::shell
