/* A minimal GTK + WebKitGTK host for start-up comparisons (scripts/measure-startup): one window,
 * one webview, the program's app scheme serving web/dist from disk, and a tiny page bridge that
 * answers the calls the page makes at start as a signed-out program would. WebDriver may drive it
 * (automation is allowed) so both hosts are measured the same way.
 * Usage: quorin-minimal-host WEB_DIST_FOLDER */
#include <string.h>
#include <webkit2/webkit2.h>

/* These are set in main() before the main loop runs, and the callbacks read them from there.
   `dist` points into argv and is not freed. */
static const char *dist;
static GtkWidget *window;
static WebKitWebView *view;

/* Runs in the top frame and leaves others without a bridge. The handler is registered with a
   reply, so postMessage gives a promise of the JSON text from on_message(): `ok` true resolves to
   `value`, otherwise `error` is thrown. */
static const char *bridge =
    "(function () {"
    "  if (window.top !== window) return;"
    "  var port = window.webkit.messageHandlers.minimal;"
    "  function invoke(command, args) {"
    "    return port.postMessage(JSON.stringify({ command: String(command), args: args || {} })).then(function (t) {"
    "      var a = JSON.parse(t); if (a.ok) return a.value; throw a.error; });"
    "  }"
    "  window.__QUORIN_SHELL__ = Object.freeze({ invoke: invoke,"
    "    listen: function () { return invoke('plugin:event|listen', {}); },"
    "    unlisten: function () { return Promise.resolve(); },"
    "    channel: function () { return Object.freeze({ __quorinChannel: 0 }); } });"
    "})();";

/* The last dot decides, so app.min.js counts as .js. The comparison is case-sensitive, and an
   unknown ending becomes a plain byte stream. The results are literals, which callers must not
   free. */
static const char *content_type(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js") || !strcmp(dot, ".mjs")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".png")) return "image/png";
  if (!strcmp(dot, ".json")) return "application/json";
  if (!strcmp(dot, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || !strcmp(path, "/")) path = "/index.html";
  /* A path with two dots in a row anywhere gets no file name and so ends in the same 404 as a
     missing file, which keeps requests from climbing out of the folder. */
  gchar *file = strstr(path, "..") ? NULL : g_build_filename(dist, path, NULL);
  gchar *data = NULL;
  gsize length = 0;
  if (!file || !g_file_get_contents(file, &data, &length, NULL)) {
    GError *error = g_error_new_literal(g_quark_from_static_string("minimal-host"), 404, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  /* The stream takes over `data` and releases it with g_free, so it must not be freed here as
     well. */
  GInputStream *stream = g_memory_input_stream_new_from_data(data, (gssize)length, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)length);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  /* The response takes ownership of `headers`, which is why they are not released below. */
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  /* These drop this function's own references; the request keeps what it needs until the body has
     been read. */
  g_object_unref(response);
  g_object_unref(stream);
  g_free(file);
}

/* The answers of a signed-out program to what the page asks at start; null for everything else. */
static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
  (void)m;
  (void)d;
  gchar *text = jsc_value_to_string(value);
  const char *answer = "{\"ok\":true,\"value\":null}";
  /* A plain substring test, which works because JSON.stringify puts no space around the colon. A
     change to how the bridge builds its message must keep this form. */
  if (text && strstr(text, "\"command\":\"auth_status\""))
    answer = "{\"ok\":true,\"value\":{\"authenticated\":false,\"session\":null,\"delegations\":[]}}";
  else if (text && strstr(text, "\"command\":\"plugin:event|listen\""))
    answer = "{\"ok\":true,\"value\":1}";
  else if (text && strstr(text, "\"command\":\"quorin_take_native_push_events\""))
    answer = "{\"ok\":true,\"value\":[]}";
  g_free(text);
  /* The string has to be created in the JavaScript context the message came from. */
  JSCValue *result = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  /* TRUE tells WebKit that the reply has been dealt with here. */
  return TRUE;
}

/* Hands the driver the one existing view instead of opening another, so the measured page is the
   one loaded at start. */
static WebKitWebView *automation_view(WebKitAutomationSession *s, gpointer d) {
  (void)s;
  (void)d;
  return view;
}

static void automation_started(WebKitWebContext *c, WebKitAutomationSession *session, gpointer d) {
  (void)c;
  (void)d;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quorin-minimal-host");
  webkit_automation_session_set_application_info(session, info);
  /* The session holds its own reference, so this one can go. */
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), NULL);
}

static void on_close(WebKitWebView *v, gpointer d) {
  (void)v;
  (void)d;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  if (argc < 2) {
    g_printerr("usage: quorin-minimal-host WEB_DIST_FOLDER\n");
    return 2;
  }
  dist = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_new();
  /* The scheme must be known before the view loads its first address, which uses it. */
  webkit_web_context_register_uri_scheme(context, "quorin-app", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  /* Pages from a custom scheme are not treated as secure by default, and web features limited to
     secure contexts would be missing. */
  webkit_security_manager_register_uri_scheme_as_secure(security, "quorin-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorin-app");
  /* The presence of the variable counts, not its value. Without it the window runs as an ordinary
     one. */
  gboolean automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != NULL;
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);
  }
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  /* Injected at document start, so window.__QUORIN_SHELL__ exists before the page's own scripts
     look for it. */
  WebKitUserScript *script = webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  /* The name must match messageHandlers.minimal in the bridge and the detail after :: in the
     signal below. */
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "minimal", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::minimal", G_CALLBACK(on_message), NULL);
  /* The context, content manager and automation flag can be set only while the view is being
     constructed, hence g_object_new with properties. */
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                      "is-controlled-by-automation", automation, NULL));
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorin");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  /* Closing the window and a close request from the page both end the main loop, and with it the
     program. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "close", G_CALLBACK(on_close), NULL);
  /* serve() looks at the path alone, so the host part of this address does not affect which file
     is read. */
  webkit_web_view_load_uri(view, "quorin-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
