/*
 * Shows a tray icon by serving a StatusNotifierItem object and a menu on the session D-Bus.
 * build_tray stores the options in the single Tray and asks for the bus; once that answers,
 * export_tray builds the menu, registers the item object, requests its bus name and watches for a
 * tray host. The host then reads the icon and texts through get_property and reports clicks
 * through method_call, which passes them to on_icon, while menu choices go to on_menu. The bus
 * callbacks hold a bare pointer to the Tray, so it must outlive them.
 */
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "shell/tray.hpp"

namespace quorin::shell {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
// Used both as the value of the Menu property and as the path of the menu server; the two must
// agree, or the host finds no menu.
constexpr const char* menu_path = "/MenuBar";

// export_tray registers interfaces[0], so the item's interface has to stay first. A property added
// here also needs a branch in get_property.
constexpr const char* introspection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

struct Tray {
  AppHandle app;
  TrayOptions options;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  DbusmenuServer* menu_server = nullptr;
  // Empty until export_tray has registered the item object.
  std::string bus_name;
  guint watcher_watch = 0;
};

Tray* the_tray = nullptr;  // lives until the process ends

// Without an icon, or with a width of zero, the array stays empty but keeps the type that the
// property's signature requires.
GVariant* pixmap(const Tray& t) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (t.options.icon && t.options.icon->width > 0) {
    const auto& icon = *t.options.icon;
    // ARGB32 in network byte order.
    std::vector<guint8> argb(icon.rgba.size());
    // Moves alpha to the front: the RGBA bytes 10 20 30 255 become 255 10 20 30. The i + 3 bound
    // keeps an incomplete last pixel from being read past the end.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    // GLib copies the bytes here, so argb may go out of scope afterwards. The @ay format then puts
    // this variant into the tuple as it is.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height), bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data) {
  auto* t = static_cast<Tray*>(data);
  std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(t->options.id.c_str());
  if (n == "Title") return g_variant_new_string(t->options.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
  if (n == "IconPixmap") return pixmap(*t);
  if (n == "ToolTip") {
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
    // g_variant_new consumes the builder as an empty icon list. The tooltip text goes into the
    // third field, and the icon name and last field stay empty.
    return g_variant_new("(sa(iiay)ss)", "", &empty, t->options.tooltip.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(t->options.menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(menu_path);
  // Not reached for the names in the XML, each of which has a branch above.
  return nullptr;
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  std::string m = method;
  TrayEvent ev;
  bool report = false;
  // Scroll falls past this block: it gets an empty reply and raises no event.
  if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
    g_variant_get(params, "(ii)", &ev.x, &ev.y);
    ev.kind = TrayEvent::Kind::Click;
    ev.state = TrayEvent::State::Up;
    ev.button = m == "Activate" ? TrayEvent::Button::Left
                : m == "SecondaryActivate" ? TrayEvent::Button::Middle
                                           : TrayEvent::Button::Right;
    report = true;
  }
  // The reply goes out before the callback, so the host does not wait for the app's work. This
  // call also gives up the invocation, which owns params, so the coordinates must be read before
  // it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (report && t->options.on_icon) t->options.on_icon(t->app, ev);
}

// Sent without a reply callback, so the outcome is not looked at. bus_name must be set before this
// runs.
void register_with_watcher(Tray* t) {
  g_dbus_connection_call(t->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                         g_variant_new("(s)", t->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// The rest of the build, once the session bus is reached. Failures leave the program without an icon.
void export_tray(Tray* t) {
  // The menu.
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& item : t->options.menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    if (item.separator) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      // The handler may run long after this loop, so it gets its own copy of the id. The copy
      // belongs to the signal connection, whose destroy function deletes it.
      auto* id = new std::string(item.id);
      g_signal_connect_data(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                            reinterpret_cast<GCallback>(+[](DbusmenuMenuitem*, guint, gpointer data) {
                              if (the_tray && the_tray->options.on_menu)
                                the_tray->options.on_menu(the_tray->app, *static_cast<std::string*>(data));
                            }),
                            id, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                            G_CONNECT_DEFAULT);
    }
    dbusmenu_menuitem_child_append(root, mi);
    // The parent holds its own reference, so the one from creation is dropped here.
    g_object_unref(mi);
  }
  t->menu_server = dbusmenu_server_new(menu_path);
  dbusmenu_server_set_root(t->menu_server, root);
  g_object_unref(root);

  // The item, then its bus name: once the name is visible, the object answers.
  GError* error = nullptr;
  t->node = g_dbus_node_info_new_for_xml(introspection, &error);
  static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
  if (!t->node || !g_dbus_connection_register_object(t->bus, item_path, t->node->interfaces[0], &vtable, t, nullptr,
                                                     &error)) {
    std::fprintf(stderr, "the tray icon could not be built: %s\n", error ? error->message : "tray object");
    if (error) g_error_free(error);
    // bus_name is still empty at this point, so tray_bus_name() goes on returning an empty string.
    return;
  }
  // Process 4242 asks for "org.kde.StatusNotifierItem-4242-1". The name is stored before the watch
  // starts, because the watch callback sends it to the host.
  t->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  g_bus_own_name_on_connection(t->bus, t->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                               nullptr);
  // Register now and again whenever a tray host (watcher) appears.
  t->watcher_watch = g_bus_watch_name_on_connection(
      t->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { register_with_watcher(static_cast<Tray*>(data)); },
      nullptr, t, nullptr);
}

}  // namespace

std::string tray_bus_name() { return the_tray ? the_tray->bus_name : std::string(); }

// Success means only that no tray existed and the bus was asked for; the icon appears later, once
// the bus answers and the export succeeds.
std::expected<void, std::string> build_tray(const AppHandle& app, TrayOptions options) {
  if (the_tray) return std::unexpected(std::string("the tray icon exists already"));
  auto t = std::make_unique<Tray>();
  t->app = app;
  t->options = std::move(options);
  // Set before the bus is asked, so a second build is refused while the first is still pending. It
  // stays set when the bus cannot be reached.
  the_tray = t.release();
  // The bus is reached without blocking the main loop; the icon is exported when it answers.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
              auto* tray = static_cast<Tray*>(data);
              GError* error = nullptr;
              tray->bus = g_bus_get_finish(result, &error);
              // No session bus: there is no tray host either; the program runs without an icon.
              if (error) g_error_free(error);
              if (tray->bus) export_tray(tray);
            },
            the_tray);
  return {};
}

}  // namespace quorin::shell
