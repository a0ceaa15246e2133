/*
 * Runs a D-Bus notification service on a private connection and thread, so tests can see what a
 * client sent and play the desktop's part. The constructor connects, registers the object, starts
 * the loop thread and only then asks for the bus name; the destructor undoes this through
 * Impl::close(). Incoming calls reach Impl::handle() on the loop thread, which records them under
 * one mutex, wakes waiters and runs the test's hook. The getters copy the records under that same
 * mutex, while signals go straight out on the connection from the calling thread.
 */
#include "fakes/fake_notification_server.hpp"

#include <gio/gio.h>

#include <fstream>
#include <stdexcept>

namespace quorin::fakes {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against this description and refuses an unlisted method or wrong
// argument types before handle() runs. A new method therefore needs an entry here and a branch
// there, and the format strings in handle() must agree with the types below.
constexpr const char* kInterfaceXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>)XML";

// Takes ownership of the error: the text is copied before the free, so the caller must not use the
// pointer again. A null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Turns one hint value, already taken out of its variant box, into JSON. Only the types tested
// here keep their JSON form: a byte 1 becomes the number 1.
nlohmann::json variant_json(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return g_variant_get_string(v, nullptr);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(v);
  // Other types become text with type annotations, so an unsigned 16-bit 5 is stored as the string
  // "uint16 5".
  gchar* text = g_variant_print(v, TRUE);
  std::string printed = text;
  g_free(text);
  return printed;
}

}  // namespace

nlohmann::json NotifyCall::to_json() const {
  // nlohmann::json builds an object from this list because each element is a pair whose first item
  // is a string.
  return {{"id", id},           {"appName", app_name}, {"replacesId", replaces_id}, {"appIcon", app_icon},
          {"summary", summary}, {"body", body},        {"actions", actions},        {"hints", hints},
          {"expireTimeout", expire_timeout}};
}

// Holds the GLib objects and the recorded state. The GLib members are set up by the constructor
// and released once by close(); the members from calls onward are shared between the loop thread
// and test threads and need the mutex.
struct FakeNotificationServer::Impl {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<NotifyCall> calls;
  std::vector<std::uint32_t> closes;
  std::vector<std::string> information_callers;
  std::function<void(const std::string&)> information_hook;
  std::optional<std::string> notify_error;
  std::function<void(const NotifyCall&)> notify_hook;
  std::function<void(std::uint32_t)> close_hook;
  // Starts at 1 because a replaces_id of 0 means a new notification.
  std::uint32_t next_id = 1;

  // The name of the process behind a bus name, asked of the bus itself.
  std::string process_name(const gchar* sender) {
    // This blocks the loop thread for up to two seconds. The reply still arrives, since GDBus
    // reads the socket on its own worker thread.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return "";
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    // If the process has already ended, the file does not open and the name stays empty.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }

  // Runs on the loop thread, one call at a time. Each branch must answer the invocation exactly
  // once, as answering gives it up together with params. Hooks are copied under the lock and
  // called after it is released, so a hook may use the getters or setters; calling it with the
  // mutex held would deadlock there.
  void handle(const gchar* sender, const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
    std::string m = method;
    if (m == "GetServerInformation") {
      std::string caller = process_name(sender);
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(mutex);
        information_callers.push_back(caller);
        hook = information_hook;
      }
      changed.notify_all();
      // This hook runs before the answer, so the caller stays waiting until the hook returns.
      if (hook) hook(caller);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "quorin-fake-notifications", "Quorin tests", "1", "1.2"));
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "Notify") {
      NotifyCall call;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      // The & strings point into params and are copied into call below. The two iterators are
      // owned here and must be freed.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions, &hints,
                    &call.expire_timeout);
      call.app_name = app;
      call.app_icon = icon;
      call.summary = summary;
      call.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
      g_variant_iter_free(actions);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // The key is borrowed but each value is a new reference, hence the unref in the loop. If a
      // key comes twice, the later value wins.
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        call.hints[key] = variant_json(value);
        g_variant_unref(value);
      }
      g_variant_iter_free(hints);
      std::function<void(const NotifyCall&)> hook;
      {
        std::lock_guard lock(mutex);
        // A refused call is not recorded, uses up no id, wakes no waiter and runs no hook.
        if (notify_error) {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                     notify_error->c_str());
          return;
        }
        // A replacement keeps its id. Calls with replaces_id 0, 0, 1, 0 are answered 1, 2, 1, 3,
        // and all four are recorded.
        call.id = call.replaces_id != 0 ? call.replaces_id : next_id++;
        calls.push_back(call);
        hook = notify_hook;
      }
      changed.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
      // The answer is queued first, so a signal emitted by the hook follows the id on the
      // connection.
      if (hook) hook(call);
    } else if (m == "CloseNotification") {
      std::uint32_t id = 0;
      g_variant_get(params, "(u)", &id);
      std::function<void(std::uint32_t)> hook;
      {
        std::lock_guard lock(mutex);
        // Only the request is recorded. NotificationClosed is not sent from here; a test emits it
        // itself, from the hook if it likes.
        closes.push_back(id);
        hook = close_hook;
      }
      changed.notify_all();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (hook) hook(id);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // The null destination broadcasts to all listeners, and the floating args are consumed by the
  // emit call. It takes no lock, so hooks can use it too.
  void emit(const char* signal, GVariant* args) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, signal, args, &error))
      throw std::runtime_error("emitting " + std::string(signal) + ": " + take_error(error));
    // Waits until the signal has been written out, so it is on its way when the caller continues.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

  // Also cleans up a half-built server, hence the null checks. The pointers are not reset, so it
  // must run only once: from a failing constructor or from the destructor, never both.
  void close() {
    if (loop && thread.joinable()) {
      // Through the context, so the quit also lands when the loop has not started running yet.
      g_main_context_invoke(
          context,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
      // The thread must end before the connection and context it uses are released.
      thread.join();
    }
    if (connection) {
      if (registration) g_dbus_connection_unregister_object(connection, registration);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }
};

namespace {

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<FakeNotificationServer::Impl*>(data)->handle(sender, method, params, invocation);
}

// The null entries are the property getter and setter; the interface declares no properties.
const GDBusInterfaceVTable kVtable = {on_method, nullptr, nullptr, {}};

}  // namespace

FakeNotificationServer::FakeNotificationServer(std::string bus_address) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  GError* error = nullptr;
  if (bus_address.empty()) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) throw std::runtime_error("fake notification server: " + take_error(error));
    bus_address = address;
    g_free(address);
  }
  s.context = g_main_context_new();
  s.loop = g_main_loop_new(s.context, FALSE);
  s.node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  // Object calls are dispatched on the context that is thread-default at registration. Without
  // this push they would go to the creating thread's context and wait for a loop that the test may
  // not run.
  g_main_context_push_thread_default(s.context);
  s.connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (s.connection) {
    // With exit-on-close set, GLib would end the test process when the bus goes away.
    g_dbus_connection_set_exit_on_close(s.connection, FALSE);
    s.registration = g_dbus_connection_register_object(s.connection, kPath, s.node->interfaces[0], &kVtable, &s,
                                                       nullptr, &error);
  }
  // Pushing also acquired the context, so it must be released here before the loop thread can take
  // it over.
  g_main_context_pop_thread_default(s.context);
  if (!s.connection || !s.registration) {
    std::string text = take_error(error);
    // A constructor that throws gets no destructor call, so the cleanup is done by hand.
    s.close();
    throw std::runtime_error("fake notification server: " + text);
  }
  // Started before the name is requested, so a client that sees the name appear finds its calls
  // served.
  s.thread = std::thread([ctx = s.context, loop = s.loop] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(ctx);
  });
  // DO_NOT_QUEUE: fail at once when another server holds the name.
  GVariant* reply = g_dbus_connection_call_sync(s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  // 1 means this connection is now the primary owner of the name.
  if (result != 1) {
    // The reply was released above; here the pointer only tells a refusal from a failed call.
    std::string text = reply ? "the name " + std::string(kName) + " is taken" : take_error(error);
    s.close();
    throw std::runtime_error("fake notification server: " + text);
  }
}

FakeNotificationServer::~FakeNotificationServer() { impl_->close(); }

std::vector<NotifyCall> FakeNotificationServer::notifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

std::vector<std::uint32_t> FakeNotificationServer::close_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}

bool FakeNotificationServer::wait_for_notifications(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Counts calls recorded since the start, so earlier ones satisfy the wait at once. Refused
  // Notify calls do not count.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->calls.size() >= n; });
}

std::vector<std::string> FakeNotificationServer::information_callers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->information_callers;
}

void FakeNotificationServer::on_information_request(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->information_hook = std::move(fn);
}

void FakeNotificationServer::emit_action_invoked(std::uint32_t id, const std::string& action_key) {
  impl_->emit("ActionInvoked", g_variant_new("(us)", id, action_key.c_str()));
}

void FakeNotificationServer::emit_notification_closed(std::uint32_t id, std::uint32_t reason) {
  impl_->emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

// Stays in force for later calls until set to nullopt. An empty string still makes Notify fail.
void FakeNotificationServer::fail_notify(std::optional<std::string> message) {
  std::lock_guard lock(impl_->mutex);
  impl_->notify_error = std::move(message);
}

void FakeNotificationServer::on_notify(std::function<void(const NotifyCall&)> fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->notify_hook = std::move(fn);
}

void FakeNotificationServer::on_close_request(std::function<void(std::uint32_t)> fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->close_hook = std::move(fn);
}

}  // namespace quorin::fakes
