/*
 * Puts an icon with a menu in the desktop's notification area, over D-Bus where a tray host runs
 * and through GTK's status icon otherwise. Adding it builds one heap-allocated state object, whose
 * address is handed to the D-Bus, menu and GTK callbacks as their user data; clicks and chosen
 * entries come back through those callbacks to the owner's two functions. The D-Bus path publishes
 * the item object first, then its menu, then the bus name, and only then starts watching for the
 * host. Removal detaches the callbacks before it frees the state, since a late one would read
 * freed memory.
 */
#include "platform/desktop/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/toolkit.h"
#include "platform/system/session_bus.h"
#include "platform/util/glib_ptr.h"

namespace platform {

namespace {

// Serves both as the bus name to look for and as the interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu server is created at this path and the item's Menu property reports the same one, so
// the host finds the menu there.
constexpr const char* kMenuPath = "/MenuBar";
// Object-data key under which both kinds of menu entry, dbusmenu and GTK, carry their command id.
constexpr const char* kCommandKey = "kvs-tray-command";

// The item's interface as tray hosts expect it (freedesktop's StatusNotifierItem,
// which kept the org.kde names).
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// One icon picture of the item: width, height and ARGB32 pixels in network
// byte order, as the IconPixmap property carries them.
struct IconPixmap {
    int width = 0;
    int height = 0;
    // Holds width * height * 4 bytes with no row padding; a 22x22 picture takes 1936.
    std::vector<guint8> argb;
};

// Renders the icon file at several sizes so that a host can pick the nearest one. An empty path or
// an unreadable file gives an empty list, which is still a valid property value.
std::vector<IconPixmap> LoadPixmaps(const std::string& path) {
    std::vector<IconPixmap> out;
    if (path.empty()) return out;
    for (int size : {22, 32, 48, 64}) {
        GError* raw = nullptr;
        auto pixbuf = GRef<GdkPixbuf>::Adopt(gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, &raw));
        GPtr<GError> err(raw);
        // A file that fails to load at one size is not tried at the next; pictures already made
        // are kept.
        if (!pixbuf) break;
        // Shares the loaded picture when it already has alpha; otherwise the next step replaces it
        // with a copy whose added alpha channel is fully opaque.
        GRef<GdkPixbuf> rgba = pixbuf;
        if (!gdk_pixbuf_get_has_alpha(pixbuf.get()))
            rgba = GRef<GdkPixbuf>::Adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
        // The copy loop below steps four bytes per pixel, so any other layout is skipped here.
        if (!rgba || gdk_pixbuf_get_n_channels(rgba.get()) != 4 || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8)
            continue;
        IconPixmap pm;
        // Read back rather than taken from `size`, because the loader keeps the aspect ratio: a
        // 64x32 image asked for at 22 comes out 22x11.
        pm.width = gdk_pixbuf_get_width(rgba.get());
        pm.height = gdk_pixbuf_get_height(rgba.get());
        // Rows may be padded, so the distance between them can exceed width * 4 and has to come
        // from the pixbuf.
        const int stride = gdk_pixbuf_get_rowstride(rgba.get());
        const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
        pm.argb.reserve(static_cast<size_t>(pm.width) * pm.height * 4);
        for (int y = 0; y < pm.height; ++y) {
            const guint8* row = pixels + static_cast<size_t>(y) * stride;
            for (int x = 0; x < pm.width; ++x) {
                const guint8* px = row + x * 4;  // R G B A
                // Moves alpha to the front: a pixel stored as 11 22 33 FF becomes FF 11 22 33.
                // Writing single bytes gives network order on any CPU.
                pm.argb.insert(pm.argb.end(), {px[3], px[0], px[1], px[2]});
            }
        }
        out.push_back(std::move(pm));
    }
    return out;
}

// Returns a floating variant, which the caller hands on to GDBus or packs into a larger variant.
// The array type is fixed up front, so an empty list still yields a well-typed empty array.
GVariant* PixmapsVariant(const std::vector<IconPixmap>& pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const IconPixmap& pm : pixmaps) {
        // Copies the pixels, so the variant does not depend on the vector's lifetime. The "@ay"
        // below then takes over this floating value.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pm.argb.data(), pm.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", pm.width, pm.height, bytes);
    }
    return g_variant_builder_end(&b);
}

// Numbers the items of this process, so that a later or second icon asks for a bus name of its
// own.
std::atomic<int> g_itemCount{0};

// An XEmbed notification area (older panels: the system tray selection of
// the default screen has an owner).
bool XEmbedTrayAvailable() {
    GdkDisplay* display = gdk_display_get_default();
    // Under Wayland the X11 calls below would be given the wrong kind of display, so the answer is
    // no before they are reached.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    // The selection is per screen: screen 0 gives _NET_SYSTEM_TRAY_S0. A running notification area
    // is recognised by its owning that selection.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace

// Everything behind one added icon. Either the bus members or the status icon and popup menu are
// filled, depending on which path added it; Remove tells them apart by testing each member.
struct Tray::State {
    TrayParams params;
    std::function<void(int)> onCommand;
    std::function<void(TrayActivation)> onActivate;
    std::string busName;  // org.kde.StatusNotifierItem-PID-N
    std::string iconName;
    std::string iconThemePath;
    std::vector<IconPixmap> pixmaps;
    // Keeps the connection referenced, so that Remove can still unregister the object and release
    // the name on it.
    GRef<GDBusConnection> bus;
    // 0 means not registered; Remove then skips the matching call, which lets it clean up a
    // half-finished Add. The watch id below works the same way.
    guint objectId = 0;
    guint watchId = 0;
    // Set only after the bus has confirmed ownership, so Remove does not release a name that was
    // never obtained.
    bool ownsName = false;
    GRef<DbusmenuServer> menuServer;
    GRef<DbusmenuMenuitem> menuRoot;
    // Borrowed pointers, kept so that Remove can disconnect the handlers; they must not be used
    // after menuRoot is dropped.
    std::vector<DbusmenuMenuitem*> menuItems;  // children of menuRoot, which owns them
    // The XEmbed fallback: the toolkit's status icon and the menu it pops up.
    GRef<GObject> statusIcon;  // GtkStatusIcon
    GRef<GtkWidget> popupMenu;

    // Called from GTK's C code, which an exception must not unwind through, so whatever the
    // owner's callback throws is swallowed here. The other callbacks that call the owner do the
    // same.
    static void OnStatusActivate(GObject*, gpointer self) noexcept {
        try {
            auto* s = static_cast<State*>(self);
            if (s->onActivate) s->onActivate(TrayActivation::Primary);
        } catch (...) {
        }
    }
    // Opens the popup menu beside the icon. GTK's positioning function receives the icon as its
    // user data, and the button and time of the click are passed on for the menu's input grab.
    static void OnStatusPopup(GObject* icon, guint button, guint time, gpointer self) noexcept {
        auto* s = static_cast<State*>(self);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_menu_popup(GTK_MENU(s->popupMenu.get()), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                       time);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    static void OnPopupItem(GtkMenuItem* item, gpointer self) noexcept {
        try {
            auto* s = static_cast<State*>(self);
            // An entry without the key reads as a null pointer and thus as command 0, which is not
            // reported.
            const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey));
            if (s->onCommand && command != 0) s->onCommand(command);
        } catch (...) {
        }
    }

    // Handles the host's calls on the item object. The click coordinates are ignored.
    static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer self) noexcept {
        try {
            auto* s = static_cast<State*>(self);
            // Answers before the owner's callback runs, so the host is not kept waiting by
            // whatever the callback does. The interface's methods return no values, hence the null
            // result. This call also consumes the invocation.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The menu is the host's to show on the secondary click (it reads
            // the Menu property); ContextMenu and Scroll need nothing here.
            if (g_strcmp0(method, "Activate") == 0 && s->onActivate) s->onActivate(TrayActivation::Primary);
            if (g_strcmp0(method, "SecondaryActivate") == 0 && s->onActivate) s->onActivate(TrayActivation::Secondary);
        } catch (...) {
        }
    }

    // Answers the host's property reads from the state. An unknown name, or an exception while
    // building the value, falls through to the error at the end, since GDBus requires an error to
    // be set when null is returned.
    static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer self) noexcept {
        try {
            auto* s = static_cast<State*>(self);
            const std::string prop = name ? name : "";
            if (prop == "Category") return g_variant_new_string("ApplicationStatus");
            if (prop == "Id") return g_variant_new_string(s->params.id.c_str());
            if (prop == "Title") return g_variant_new_string(s->params.tooltip.c_str());
            if (prop == "Status") return g_variant_new_string("Active");
            if (prop == "WindowId") return g_variant_new_int32(0);
            if (prop == "IconName") return g_variant_new_string(s->iconName.c_str());
            if (prop == "IconThemePath") return g_variant_new_string(s->iconThemePath.c_str());
            if (prop == "IconPixmap") return PixmapsVariant(s->pixmaps);
            // There is no overlay or attention picture, yet the property still needs a value of
            // its declared type.
            if (prop == "OverlayIconPixmap" || prop == "AttentionIconPixmap") return PixmapsVariant({});
            if (prop == "OverlayIconName" || prop == "AttentionIconName" || prop == "AttentionMovieName")
                return g_variant_new_string("");
            // The fields are icon name, pictures, title and body text; the tooltip text goes in as
            // the title.
            if (prop == "ToolTip")
                return g_variant_new("(s@a(iiay)ss)", s->iconName.c_str(), PixmapsVariant({}),
                                     s->params.tooltip.c_str(), "");
            // Tells the host that a primary click should call Activate instead of opening the
            // menu.
            if (prop == "ItemIsMenu") return g_variant_new_boolean(FALSE);
            if (prop == "Menu") return g_variant_new_object_path(kMenuPath);
        } catch (...) {
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name ? name : "");
        return nullptr;
    }

    // The dbusmenu counterpart of OnPopupItem: the host draws the menu, and its choice arrives
    // here with the entry that carries the command id.
    static void OnMenuItem(DbusmenuMenuitem* item, guint, gpointer self) noexcept {
        try {
            auto* s = static_cast<State*>(self);
            const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey));
            if (s->onCommand && command != 0) s->onCommand(command);
        } catch (...) {
        }
    }

    // The host appeared (at once when it runs, or later after a panel
    // restart): the item registers with it by its bus name.
    static void OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) noexcept {
        auto* s = static_cast<State*>(self);
        // Sent without waiting for a reply, so a slow host does not block the main loop; a failed
        // registration goes unreported.
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", s->busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                               nullptr, nullptr);
    }
};

// Asks the bus daemon whether the watcher's name has an owner, which does not launch a watcher.
// Blocks for up to two seconds on the reply; a failed or timed-out call counts as no host.
bool TrayHostAvailable() {
    if (!SessionBusConfigured()) return false;
    GError* raw = nullptr;
    auto bus = GRef<GDBusConnection>::Adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GPtr<GError> err(raw);
    if (!bus) return false;
    // GLib expects the error pointer to be null on entry to each call; ownership of the earlier
    // value lies with `err`.
    raw = nullptr;
    GPtr<GVariant> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
    err.reset(raw);
    bool has = false;
    if (reply) {
        // GLib writes a gboolean, which is int-sized, so the address of a C++ bool must not be
        // passed.
        gboolean b = FALSE;
        g_variant_get(reply.get(), "(b)", &b);
        has = b;
    }
    return has;
}

Tray::Tray() = default;

Tray::~Tray() {
    Remove();
}

// Chooses the path by asking for a host first. Once the D-Bus path is taken, a failure returns
// false and does not fall back to the status icon.
bool Tray::Add(const TrayParams& params, std::function<void(int)> onCommand,
               std::function<void(TrayActivation)> onActivate) {
    // A second Add leaves the present icon, menu and callbacks as they are and ignores the new
    // ones; call Remove first to change them.
    if (m_state) return true;
    if (!ToolkitReady()) return false;
    if (!TrayHostAvailable()) return AddStatusIcon(params, std::move(onCommand), std::move(onActivate));
    GError* raw = nullptr;
    auto bus = GRef<GDBusConnection>::Adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GPtr<GError> err(raw);
    if (!bus) return false;

    auto* s = new State;
    s->params = params;
    s->onCommand = std::move(onCommand);
    s->onActivate = std::move(onActivate);
    s->bus = bus;
    // For process 4242 the first item is org.kde.StatusNotifierItem-4242-1.
    s->busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_itemCount);
    // The icon by name, looked up in its own folder, and as pictures for the
    // hosts that take only those.
    if (params.iconPath.empty()) {
        // A stock name that the host resolves in its own icon theme, so no folder or pictures are
        // supplied.
        s->iconName = "application-x-executable";
    } else {
        GPtr<gchar> dir(g_path_get_dirname(params.iconPath.c_str()));
        GPtr<gchar> base(g_path_get_basename(params.iconPath.c_str()));
        std::string name = base.get();
        // Icon names carry no extension: /opt/app/tray.dark.png gives folder /opt/app and name
        // "tray.dark". A name whose only dot comes first is kept whole.
        if (size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        s->iconName = name;
        s->iconThemePath = dir.get();
        s->pixmaps = LoadPixmaps(params.iconPath);
    }
    // Stored before the steps that can fail, because their error paths call Remove, which works on
    // m_state.
    m_state = s;

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // No setter is given, as the interface declares its properties read-only.
    static const GDBusInterfaceVTable vtable = {&State::OnMethod, &State::OnGetProperty, nullptr, {}};
    raw = nullptr;
    if (node) {
        s->objectId =
            g_dbus_connection_register_object(bus.get(), kItemPath, node->interfaces[0], &vtable, s, nullptr, &raw);
        // Registration holds its own reference to the interface description, so the parsed node
        // can go at once.
        g_dbus_node_info_unref(node);
    }
    err.reset(raw);
    // Covers both a node that could not be parsed and a refused registration.
    if (s->objectId == 0) {
        Remove();
        return false;
    }

    // The menu, exported through dbusmenu on the same connection (the
    // server takes the process's shared session bus).
    s->menuServer = GRef<DbusmenuServer>::Adopt(dbusmenu_server_new(kMenuPath));
    s->menuRoot = GRef<DbusmenuMenuitem>::Adopt(dbusmenu_menuitem_new());
    for (const TrayMenuItem& mi : params.menu) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        // Separators get neither a command id nor a handler, so they cannot reach onCommand.
        if (mi.command == 0) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, mi.label.c_str());
            g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(mi.command));
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(State::OnMenuItem), s);
        }
        dbusmenu_menuitem_child_append(s->menuRoot.get(), item);
        s->menuItems.push_back(item);
        g_object_unref(item);  // the root holds it
    }
    dbusmenu_server_set_root(s->menuServer.get(), s->menuRoot.get());

    // Our own bus name, which the host tracks: when the program ends, the
    // name goes and the host drops the icon.
    raw = nullptr;
    GPtr<GVariant> reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", s->busName.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
    err.reset(raw);
    // Stays 0 when the call fails or times out, so the single test below catches that as well as a
    // refusal by the bus.
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    if (result != 1 /* primary owner */) {
        Remove();
        return false;
    }
    s->ownsName = true;
    // Comes last because the handler sends the host our bus name, and the host may then read the
    // object and menu straight away. No vanished handler is needed: the item stays exported and
    // registers again at the next appearance.
    s->watchId = g_bus_watch_name_on_connection(bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &State::OnWatcherAppeared, nullptr, s, nullptr);
    return true;
}

// The fallback for sessions without a tray host. Its one failure is the check at the top, made
// before anything is allocated, so there is nothing to undo.
bool Tray::AddStatusIcon(const TrayParams& params, std::function<void(int)> onCommand,
                         std::function<void(TrayActivation)> onActivate) {
    if (!XEmbedTrayAvailable()) return false;
    auto* s = new State;
    s->params = params;
    s->onCommand = std::move(onCommand);
    s->onActivate = std::move(onActivate);
    s->popupMenu = GRef<GtkWidget>::Adopt(gtk_menu_new());
    for (const TrayMenuItem& mi : params.menu) {
        GtkWidget* w = mi.command == 0 ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(mi.label.c_str());
        if (mi.command != 0) {
            g_object_set_data(G_OBJECT(w), kCommandKey, GINT_TO_POINTER(mi.command));
            g_signal_connect(w, "activate", G_CALLBACK(State::OnPopupItem), s);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(s->popupMenu.get()), w);
    }
    // New menu entries start hidden and would be missing from the popup.
    gtk_widget_show_all(s->popupMenu.get());
    // The toolkit shows (and builds the window of) a status icon as it makes
    // it. Its own naming call would take that window down and build it
    // again, and the rebuilt window then also takes the answer to the first
    // one's size request, which unbalances the toolkit's update freezes (a
    // Gdk-CRITICAL on stderr once the tray maps it): the window's class is
    // set on the window itself instead.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = params.iconPath.empty() ? gtk_status_icon_new_from_icon_name("application-x-executable")
                                                  : gtk_status_icon_new_from_file(params.iconPath.c_str());
    gtk_status_icon_set_title(icon, params.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, params.tooltip.c_str());
    // Without an X11 window or an id there is no class to set. Xlib declares the hint's strings
    // non-const but only reads them, which is why the casts are acceptable.
    if (const guint32 xid = gtk_status_icon_get_x11_window_id(icon); xid != 0 && !params.id.empty()) {
        XClassHint hint{const_cast<char*>(params.id.c_str()), const_cast<char*>(params.id.c_str())};
        XSetClassHint(gdk_x11_display_get_xdisplay(gdk_display_get_default()), xid, &hint);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    s->statusIcon = GRef<GObject>::Adopt(G_OBJECT(icon));
    g_signal_connect(icon, "activate", G_CALLBACK(State::OnStatusActivate), s);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(State::OnStatusPopup), s);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    m_state = s;
    return true;
}

// Undoes either kind of Add, including one that stopped halfway: each step runs only if its member
// was set, and the state is deleted at the end.
void Tray::Remove() {
    State* s = m_state;
    if (!s) return;
    // Cleared first, so that Added() already reports false during the teardown and a nested Remove
    // returns at once.
    m_state = nullptr;
    if (s->statusIcon) {
        // Matches handlers by their user data, so each signal connected with this state is
        // detached in one call.
        g_signal_handlers_disconnect_by_data(s->statusIcon.get(), s);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(GTK_STATUS_ICON(s->statusIcon.get()), FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        s->statusIcon = {};
    }
    if (s->popupMenu) {
        // The returned list belongs to the caller but the widgets in it do not, so only the list
        // itself is freed below.
        GList* children = gtk_container_get_children(GTK_CONTAINER(s->popupMenu.get()));
        for (GList* l = children; l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, s);
        g_list_free(children);
        gtk_widget_destroy(s->popupMenu.get());
        s->popupMenu = {};
    }
    // Stops host notifications first; otherwise a reappearing host could trigger a registration
    // for an item being taken down.
    if (s->watchId) g_bus_unwatch_name(s->watchId);
    // Must precede the release of menuRoot, which keeps these items alive. The host or the server
    // may hold references of its own, so the handlers are cut explicitly.
    for (DbusmenuMenuitem* item : s->menuItems) g_signal_handlers_disconnect_by_data(item, s);
    s->menuItems.clear();
    s->menuServer = {};
    s->menuRoot = {};
    if (s->objectId && s->bus) g_dbus_connection_unregister_object(s->bus.get(), s->objectId);
    // The session connection is shared by the process and outlives this icon, so the name has to
    // be given up explicitly for the host to drop the item. The call waits up to two seconds, and
    // its outcome is ignored because teardown goes on regardless.
    if (s->ownsName && s->bus) {
        GPtr<GVariant> reply(g_dbus_connection_call_sync(
            s->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", s->busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    }
    delete s;
}

}  // namespace platform
