/*
 * Puts a tray icon on the session bus as a StatusNotifierItem object, with its menu as a
 * com.canonical.dbusmenu object beside it. The factory at the end builds a tray and starts it:
 * start() connects, registers both objects, asks for a bus name and then watches for the tray
 * watcher, to which the item is announced when it appears. From then on hosts drive the code: they
 * read properties, fetch the menu layout and send clicks, and GDBus hands each request to a static
 * function that gets the tray as its data pointer. Clicks and menu choices end in the caller's
 * callbacks. GDBus delivers these requests in the main context that was the thread's default when
 * start() ran, and one of them opens a GTK menu, so start() belongs on the GTK thread.
 */
#include "shell/gtk/sni_tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>

namespace pelu::shell::gtk {
namespace {

// The registration with the watcher passes a bus name and no path, so hosts look for the item at
// this conventional path. The menu path, in contrast, is told to them through the item's "Menu"
// property.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves as the watcher's bus name and also as the interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks calls against this description before they reach the handlers: an undeclared member
// or arguments of another type are refused there. A type changed here must be changed in
// item_property or item_call too, since they build and read values by these signatures.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The signatures here are what lets menu_call unpack its parameters with fixed format strings
// without checking their types first. The format strings and the values returned there have to
// follow any change made here.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// Numbers the trays of this process so that two of them get different bus names; atomic, so two
// threads creating trays cannot draw the same number.
std::atomic<int> next_item{1};

// Menu entries have three numbers that must not be mixed up: the index into config_.menu, the
// D-Bus id, which is index + 1 because id 0 is the menu's root, and the entry's own id from the
// configuration, which is what the callback receives.
class Tray : public SniTray {
 public:
  Tray(TrayConfig config, std::string title, std::string icon_name, SniCallbacks callbacks)
      : config_(std::move(config)),
        title_(std::move(title)),
        icon_name_(std::move(icon_name)),
        callbacks_(std::move(callbacks)) {}

  // Also cleans up after a start() that failed halfway, so each step is undone only if its id or
  // pointer was set. The session bus connection is shared by the whole process and outlives this
  // reference; the watch and the objects hold a raw pointer to this tray and must therefore be
  // removed explicitly, before the members go.
  ~Tray() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    if (connection_) {
      if (item_id_) g_dbus_connection_unregister_object(connection_, item_id_);
      if (menu_id_) g_dbus_connection_unregister_object(connection_, menu_id_);
      g_object_unref(connection_);
    }
    if (popup_) gtk_widget_destroy(popup_);
  }

  const std::string& bus_name() const override { return bus_name_; }

  // Success means the objects are registered and the name has been asked for, not that an icon is
  // visible: without a watcher on the bus the tray simply waits for one. Every failing step
  // returns at once, so `error` is still null when the next call receives it, as GError requires.
  // Connecting blocks the calling thread.
  Status start() {
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection_) return failure("session bus", error);
    GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!item_info) return failure("item interface", error);
    GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, &error);
    if (!menu_info) {
      g_dbus_node_info_unref(item_info);
      return failure("menu interface", error);
    }
    // The null entry is the property setter; both interfaces declare their properties as
    // read-only, so it is not needed.
    static const GDBusInterfaceVTable item_vtable = {&Tray::item_call, &Tray::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {&Tray::menu_call, &Tray::menu_property, nullptr, {}};
    item_id_ = g_dbus_connection_register_object(connection_, kItemPath, item_info->interfaces[0], &item_vtable, this,
                                                  nullptr, &error);
    // Skipped when the first registration failed, because `error` is then already set and must not
    // be passed on to another call.
    if (item_id_) {
      menu_id_ = g_dbus_connection_register_object(connection_, kMenuPath, menu_info->interfaces[0], &menu_vtable,
                                                    this, nullptr, &error);
    }
    // The registrations keep their own reference to the interface descriptions, so the parsed
    // nodes can be released on success and on failure alike.
    g_dbus_node_info_unref(item_info);
    g_dbus_node_info_unref(menu_info);
    if (!item_id_ || !menu_id_) return failure("register object", error);
    // Process id plus counter, for example "org.kde.StatusNotifierItem-4242-1" for the first tray
    // of process 4242.
    bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_item++);
    own_id_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                           nullptr, nullptr, nullptr);
    // Comes last because the watcher may already be running: once announced, the item can be
    // queried at once, so its objects must be registered and its name requested by then. The
    // callback runs again whenever the watcher's name gets a new owner, so a restarted panel gets
    // the icon back.
    watch_id_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &Tray::watcher_appeared, nullptr, this, nullptr);
    return {};
  }

 private:
  // Takes over `error` and frees it after its message has been copied into the text; a null error
  // gives "unknown error".
  static Status failure(const char* what, GError* error) {
    std::string text = fmt::format("tray icon could not be created: {}: {}", what, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return Err{text};
  }

  static void watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    // No reply callback is given, so the call returns at once and its result is not looked at.
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Gives a list with one image, or an empty list when there are no usable pixels. The result is a
  // floating reference that the receiver takes over.
  GVariant* pixmap() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (has_pixmap()) {
      // The cast comes before the multiplication so that the product is computed in std::size_t.
      std::size_t pixels = std::size_t(config_.icon_width) * config_.icon_height;
      // RGBA -> ARGB32 in network byte order.
      std::vector<guint8> argb(pixels * 4);
      for (std::size_t i = 0; i < pixels; ++i) {
        // Alpha moves from last to first: the bytes 10 20 30 FF (red, green, blue, alpha) become
        // FF 10 20 30. Writing single bytes gives this order on any machine, whatever its
        // endianness.
        argb[i * 4 + 0] = config_.icon_rgba[i * 4 + 3];
        argb[i * 4 + 1] = config_.icon_rgba[i * 4 + 0];
        argb[i * 4 + 2] = config_.icon_rgba[i * 4 + 1];
        argb[i * 4 + 3] = config_.icon_rgba[i * 4 + 2];
      }
      // Copies the bytes, so the local buffer may go when this block ends.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", gint(config_.icon_width), gint(config_.icon_height), bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Guards the loop in pixmap() against reading past the buffer: a 32 by 32 icon needs exactly
  // 4096 bytes, and any other size counts as no icon at all.
  bool has_pixmap() const {
    std::size_t pixels = std::size_t(config_.icon_width) * config_.icon_height;
    return pixels > 0 && config_.icon_rgba.size() == pixels * 4;
  }

  // Hosts look the name up first and take the pixels when their theme has
  // no such icon; without pixels, the generic program icon.
  std::string icon_name() const { return has_pixmap() ? icon_name_ : "application-x-executable"; }

  // An array without elements cannot show its type, so the element type has to be named.
  static GVariant* empty_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Returns a new floating value that GDBus takes over, or null with `error` set.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(self->config_.id.c_str());
    if (property == "Title") return g_variant_new_string(self->title_.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconName") return g_variant_new_string(self->icon_name().c_str());
    if (property == "IconPixmap") return self->pixmap();
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmap();
    if (property == "OverlayIconName" || property == "AttentionIconName" || property == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (property == "ToolTip") {
      // The four fields are icon name, icon pixels, title and text; the configured tooltip goes in
      // as the title and the text stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), self->config_.tooltip.c_str(), "");
    }
    // True asks the host to open the menu on a left click instead of calling Activate, so the left
    // click callback may then not be reached.
    if (property == "ItemIsMenu") return g_variant_new_boolean(self->config_.show_menu_on_left_click);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  void click(TrayClick kind) {
    if (callbacks_.on_click) callbacks_.on_click(kind);
  }

  // Common end of the D-Bus events and the GTK popup. The upper bound is checked here because menu
  // ids arrive from other processes; the event handlers check only that an id is at least 1 before
  // subtracting.
  void menu_item(std::size_t index) {
    if (index < config_.menu.size() && callbacks_.on_menu_item) callbacks_.on_menu_item(config_.menu[index].id);
  }

  // For hosts that ask us to show the menu ourselves.
  void popup_menu() {
    // The previous menu is kept after it closes and is destroyed only here or in the destructor,
    // so at most one exists per tray.
    if (popup_) gtk_widget_destroy(popup_);
    popup_ = gtk_menu_new();
    for (std::size_t i = 0; i < config_.menu.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(config_.menu[i].text.c_str());
      // The index travels inside the pointer value itself, so nothing is allocated. Index 0 is
      // stored as a null pointer and reads back as 0.
      g_object_set_data(G_OBJECT(item), "pelu-index", GSIZE_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         static_cast<Tray*>(data)->menu_item(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "pelu-index")));
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(popup_), item);
    }
    gtk_widget_show_all(popup_);
    gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    // Copied because answering gives up the invocation that the method name came with.
    std::string name = method;
    // Answer first: the handlers may take a while or end the process.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      self->click(TrayClick::Left);
    } else if (name == "SecondaryActivate") {
      self->click(TrayClick::Middle);
    } else if (name == "ContextMenu") {
      // The callback runs before the menu opens. A Scroll call matches none of these branches and
      // is only answered.
      self->click(TrayClick::Right);
      self->popup_menu();
    }
  }

  // Builds one dbusmenu node: id, properties and an always empty child list. `index` must be
  // inside the menu, which the callers check beforehand.
  GVariant* item_layout(std::size_t index) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // A single "_" would be read as a mnemonic marker.
    std::string label;
    for (char c : config_.menu[index].text) {
      // Doubles each underscore, so "save_as" is sent as "save__as" and shown with one.
      if (c == '_') label += '_';
      label += c;
    }
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    // The id is one above the index: the first entry has id 1, as 0 belongs to the root.
    return g_variant_new("(i@a{sv}@av)", gint(index + 1), g_variant_builder_end(&props),
                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
  }

  // The invisible top node with id 0. The "children-display" property tells the host that it has
  // entries below it, and is sent even when the entries themselves are left out.
  GVariant* root_layout(bool with_children) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (with_children) {
      for (std::size_t i = 0; i < config_.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", item_layout(i));
      }
    }
    return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&props), g_variant_builder_end(&children));
  }

  // Each branch answers the invocation exactly once and returns; leaving one without an answer
  // would keep the caller waiting until its timeout.
  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    std::string name = method;
    if (name == "GetLayout") {
      gint parent = 0, depth = -1;
      // The list of wanted property names is skipped with a null pointer; the layout carries all
      // properties whatever was asked for.
      g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
      GVariant* layout;
      if (parent == 0) {
        // Depth 0 means the node alone. Since entries have no children of their own, -1 (no limit)
        // and 1 give the same result.
        layout = self->root_layout(depth != 0);
      } else if (parent >= 1 && std::size_t(parent) <= self->config_.menu.size()) {
        layout = self->item_layout(std::size_t(parent - 1));
      } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
        return;
      }
      // The revision can stay 1 because the menu does not change after construction. The "@" hands
      // the floating layout over to the new tuple.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout));
      return;
    }
    if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(aias)", &ids, nullptr);
      GVariantBuilder result;
      g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
      gint id;
      // Ids without an entry are left out of the answer: with three entries, a request for 0, 2
      // and 9 returns properties for 0 and 2.
      while (g_variant_iter_next(ids, "i", &id)) {
        GVariant* layout = nullptr;
        if (id == 0) layout = self->root_layout(false);
        else if (id >= 1 && std::size_t(id) <= self->config_.menu.size()) layout = self->item_layout(std::size_t(id - 1));
        if (!layout) continue;
        // Turns the floating reference into an owned one, so that the layout can be read and then
        // released here. Child 1 of the tuple is its property dictionary, for which the result
        // builder takes a reference of its own.
        layout = g_variant_ref_sink(layout);
        GVariant* props = g_variant_get_child_value(layout, 1);
        g_variant_builder_add(&result, "(i@a{sv})", id, props);
        g_variant_unref(props);
        g_variant_unref(layout);
      }
      // The "ai" format allocated this iterator, so it has to be freed here.
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
      return;
    }
    if (name == "GetProperty") {
      gint id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      if (id >= 1 && std::size_t(id) <= self->config_.menu.size() && std::string(property) == "label") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(v)", g_variant_new_string(self->config_.menu[std::size_t(id - 1)].text.c_str())));
      } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
      }
      return;
    }
    if (name == "Event") {
      gint id = 0;
      const gchar* event = nullptr;
      // The "&" borrows the event name from the parameters instead of copying it.
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // Decided before the answer is sent, since the borrowed name belongs to the call being
      // answered. The host gets its reply before the menu callback runs, so a slow callback does
      // not hold it up.
      bool clicked = std::string(event) == "clicked";
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (clicked && id >= 1) self->menu_item(std::size_t(id - 1));
      return;
    }
    if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      // The clicks are collected first and carried out after the answer, in the order they
      // arrived, for the same reason as with a single event.
      std::vector<std::size_t> clicked;
      gint id;
      const gchar* event;
      GVariant* payload;
      guint32 timestamp;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &payload, &timestamp)) {
        if (std::string(event) == "clicked" && id >= 1) clicked.push_back(std::size_t(id - 1));
        // Each step of the iterator gives a new reference to the event's data, while the event
        // name is only borrowed.
        g_variant_unref(payload);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      for (auto index : clicked) self->menu_item(index);
      return;
    }
    if (name == "AboutToShow") {
      // False tells the host that the layout it has is still current, which holds because the menu
      // is fixed.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      return;
    }
    if (name == "AboutToShowGroup") {
      GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, none2));
      return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer) {
    std::string property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    // With length 0 the null pointer is not read; the result is an empty string array.
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // Not changed after construction: menu indices and ids handed to hosts or stored in the popup
  // stay valid as long as the tray exists.
  TrayConfig config_;
  std::string title_;
  std::string icon_name_;
  SniCallbacks callbacks_;
  // An owned reference to the shared session bus connection; null until start() has connected.
  GDBusConnection* connection_ = nullptr;
  // Zero means not registered, owned or watched; the destructor relies on this.
  guint item_id_ = 0, menu_id_ = 0, own_id_ = 0, watch_id_ = 0;
  std::string bus_name_;
  GtkWidget* popup_ = nullptr;
};

}  // namespace

// On failure the local pointer destroys the half-started tray, which releases whatever start() had
// already acquired, and the caller receives the error text instead.
Result<std::unique_ptr<SniTray>> create_sni_tray(const TrayConfig& config, const std::string& title,
                                                 const std::string& icon_name, SniCallbacks callbacks) {
  auto tray = std::make_unique<Tray>(config, title, icon_name, std::move(callbacks));
  Status started = tray->start();
  if (!started.ok()) return Err{started.take_error()};
  return std::unique_ptr<SniTray>(std::move(tray));
}

}  // namespace pelu::shell::gtk
