/*
 * Puts an icon with a menu into the desktop's tray and reports the chosen entry as a number. Add
 * first checks that a tray host is present, then builds a GTK menu whose items carry their command
 * id as object data and hands it to an AppIndicator. Choosing an entry fires "activate" on its
 * item, and OnItem reads the id back. Remove hides the icon and gives up the references Add kept.
 */
#include "platform/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/glib_ptr.h"
#include "platform/session_bus.h"
#include "platform/toolkit.h"

namespace platform {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

const char* kCommandKey = "kvs-tray-command";

}  // namespace

bool TrayHostAvailable() {
    if (!SessionBusConfigured()) return false;
    GError* raw = nullptr;
    auto bus = GRef<GDBusConnection>::Adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GPtr<GError> err(raw);
    if (!bus) return false;
    raw = nullptr;
    // Blocks for up to 2000 ms. On an error or timeout the reply is null, which counts as no host.
    GPtr<GVariant> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
    err.reset(raw);
    bool has = false;
    if (reply) {
        gboolean b = FALSE;
        g_variant_get(reply.get(), "(b)", &b);
        has = b;
    }
    return has;
}

struct Tray::Signals {
    static void OnItem(GtkMenuItem* item, gpointer self) noexcept {
        try {
            auto* t = static_cast<Tray*>(self);
            int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey));
            // A missing key reads as null and so as 0, the id that stands for no command.
            if (t->m_onCommand && command != 0) t->m_onCommand(command);
        } catch (...) {
        }
    }
};

Tray::Tray() = default;

Tray::~Tray() { Remove(); }

bool Tray::Add(const TrayParams& params, std::function<void(int)> onCommand) {
    if (m_indicator) return true;
    if (!ToolkitReady() || !TrayHostAvailable()) return false;
    m_onCommand = std::move(onCommand);

    // Sinks the menu's floating reference; menuRef drops it on an early return until release()
    // passes it to m_menu.
    auto menuRef = GRef<GtkWidget>::Adopt(gtk_menu_new());
    GtkWidget* menu = menuRef.get();
    GtkWidget* activateItem = nullptr;
    for (const TrayMenuItem& mi : params.menu) {
        GtkWidget* w = mi.command == 0 ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(mi.label.c_str());
        if (mi.command != 0) {
            g_object_set_data(G_OBJECT(w), kCommandKey, GINT_TO_POINTER(mi.command));
            g_signal_connect(w, "activate", G_CALLBACK(Signals::OnItem), this);
            // If entries share this command, the last one wins. Separators never get here, so an
            // activateCommand of 0 matches nothing.
            if (mi.command == params.activateCommand) activateItem = w;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    // GTK 3 widgets start hidden; without this the menu would have no visible entries.
    gtk_widget_show_all(menu);

    // The icon is given by its full path; the indicator then exports it as
    // the item's IconName with the folder as IconThemePath.
    std::string icon = params.iconPath.empty() ? std::string("application-x-executable") : params.iconPath;
    AppIndicator* ind =
        app_indicator_new(params.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!ind) return false;
    app_indicator_set_title(ind, params.tooltip.c_str());
    app_indicator_set_icon_full(ind, icon.c_str(), params.tooltip.c_str());
    app_indicator_set_menu(ind, GTK_MENU(menu));
    // The host's secondary click activates this item, so it arrives through OnItem like a normal
    // choice.
    if (activateItem) app_indicator_set_secondary_activate_target(ind, activateItem);
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    m_indicator = ind;
    m_menu = menuRef.release();  // the reference Remove drops
    return true;
}

void Tray::Remove() {
    // Both members are checked and nulled separately, so a repeated call does nothing.
    if (m_indicator) {
        AppIndicator* ind = static_cast<AppIndicator*>(m_indicator);
        app_indicator_set_status(ind, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(ind);
        m_indicator = nullptr;
    }
    if (m_menu) {
        GtkWidget* menu = static_cast<GtkWidget*>(m_menu);
        // The handlers hold a bare pointer to this Tray, so they must go before it does, even if
        // something else still references the widgets.
        g_signal_handlers_disconnect_by_data(menu, this);
        // Freeing this list frees its nodes, not the menu items.
        GPtr<GList> children(gtk_container_get_children(GTK_CONTAINER(menu)));
        for (GList* l = children.get(); l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, this);
        children.reset();
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        m_menu = nullptr;
    }
    m_onCommand = nullptr;
}

}  // namespace platform
