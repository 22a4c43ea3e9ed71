/*
 * Lets a test play both sides around a tray icon. PrivateBus yields an address, FakeWatcher takes
 * the watcher name on that bus and records who registered, and Panel uses that record to call the
 * item as a desktop panel would. So the order is bus first, then the watcher with ok() checked,
 * then polling Item() until its strings are filled, then a Panel built from that pair. The bus has
 * to outlive the others, since they hold connections to it. Failures show up as an empty address,
 * a false ok(), or null, false or empty results, not as exceptions.
 */
#pragma once
// A tray host of the tests' own on a private session bus: the dbus-daemon,
// a StatusNotifierWatcher (what a desktop panel provides) and what a panel
// does with a registered item (read its properties, click it, walk and click
// its dbusmenu). Each runs on a connection and thread of its own, so the item
// answers on the program's (or this process's) main context.
#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/session_services.h"

namespace tray_test {

// GDBus checks incoming calls against this description and answers a wrong method or signature
// with an error itself, so OnCall can unpack "(&s)" without testing the type. Changing an argument
// here means changing the unpacking there.
inline const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// A private session bus, a child of this process ended by its pid (also
// when the test dies); `address` stays empty when it could not start.
struct PrivateBus {
    testing_support::SessionBus bus;
    std::string address;
    PrivateBus() {
        if (bus.Start()) address = bus.address();
    }
};

// Serves org.kde.StatusNotifierWatcher on its own thread and main context.
class FakeWatcher {
public:
    // Returns once the watcher thread has reported whether it got its connection and the answer to
    // its name request, so a program started afterwards can look for the watcher at once.
    explicit FakeWatcher(const std::string& address) : m_address(address) {
        std::promise<bool> ready;
        auto f = ready.get_future();
        // Started in the body, not in the initializer list, because Run uses members declared
        // after m_thread. The promise is a local of this constructor, so Run must set it exactly
        // once on every path, or f.get() blocks for good.
        m_thread = std::thread([this, &ready] { Run(ready); });
        m_ok = f.get();
    }
    ~FakeWatcher() {
        if (m_loop) g_main_loop_quit(m_loop);
        m_thread.join();
    }
    bool ok() const { return m_ok; }
    // "sender path" of the registered item, empty until one registered.
    std::pair<std::string, std::string> Item() {
        std::lock_guard lk(m_lock);
        return {m_sender, m_path};
    }

private:
    static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        auto* w = static_cast<FakeWatcher*>(self);
        // The bus fills in `sender`, the caller's unique name, and that is what gets stored. The
        // argument counts only when it is an object path: "/org/item" is kept as the path, while a
        // name such as "org.item" gives "/StatusNotifierItem". A later registration replaces the
        // earlier one.
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* arg = nullptr;
            g_variant_get(params, "(&s)", &arg);
            std::lock_guard lk(w->m_lock);
            w->m_sender = sender;
            w->m_path = (arg && arg[0] == '/') ? arg : "/StatusNotifierItem";
        }
        // A null value is sent as an empty reply, which fits both declared methods, as neither has
        // an out argument.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                           gpointer) {
        if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // What is left is the list of registered items, reported as empty even after a
        // registration; tests get the item from Item().
        return g_variant_new_strv(nullptr, 0);
    }

    void Run(std::promise<bool>& ready) {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers an object's calls to the context that was the thread's default at
        // registration. Without this push they would go to the global default context and not to
        // the loop run below.
        g_main_context_push_thread_default(ctx);
        GError* err = nullptr;
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        bool ok = conn != nullptr;
        if (ok) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeWatcher::OnCall, &FakeWatcher::OnGet, nullptr, {}};
            // The object is exported before the name is requested, so whoever sees the name appear
            // finds the object already there. The registration keeps its own reference to the
            // interface description, so `info` can be released right after.
            g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            g_dbus_node_info_unref(info);
            GVariant* r = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            ok = r != nullptr;
            if (r) g_variant_unref(r);
        }
        if (err) g_error_free(err);
        // The loop is created and run even when the connection failed, so the destructor has a
        // loop to quit and a thread to join in both cases. It is stored before the promise is set,
        // so m_loop is not null once the constructor has returned.
        m_loop = g_main_loop_new(ctx, FALSE);
        ready.set_value(ok);
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::string m_address;
    std::thread m_thread;
    // Written by the watcher thread and read by the destructor on another, hence atomic.
    std::atomic<GMainLoop*> m_loop{nullptr};
    bool m_ok = false;
    // Guards m_sender and m_path, which the watcher thread writes and Item() reads as one pair.
    std::mutex m_lock;
    std::string m_sender, m_path;
};

// What a panel does with an item, on a connection and thread of its own (the
// item answers on this process's main context, which the test keeps pumping).
struct Panel {
    // The methods below block the calling thread for up to 5 seconds per call; Panel starts no
    // thread itself. When the item lives in this process, call them from a thread other than the
    // one that runs its main context, or the item cannot answer before the timeout.
    GDBusConnection* conn = nullptr;
    std::string service, path;
    Panel(const std::string& address, const std::pair<std::string, std::string>& item)
        : service(item.first), path(item.second) {
        conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Panel() {
        if (conn) g_object_unref(conn);
    }
    // Returns the value taken out of its variant wrapper, as a reference the caller must unref, or
    // null when the call failed.
    GVariant* ItemProperty(const char* name) {
        GVariant* r =
            g_dbus_connection_call_sync(conn, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }
    // label -> menu item id of the top level of the item's menu.
    std::vector<std::pair<std::string, int>> MenuEntries(const std::string& menuPath) {
        std::vector<std::pair<std::string, int>> entries;
        GVariant* r =
            g_dbus_connection_call_sync(conn, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!r) return entries;
        guint revision = 0;
        GVariant* layout = nullptr;
        // The layout is (id, properties, children), so child 2 is the array of entries. Each entry
        // is itself wrapped in a variant and has the same three parts inside.
        g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            props = g_variant_get_child_value(child, 1);
            // g_variant_lookup leaves its output alone when the key is missing, so both must start
            // as null. The strings found point into `props` and are copied into `entries` before
            // it is released.
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "type", "&s", &type);
            // Separators are listed as "-" so that positions match the menu: Open, a separator and
            // Quit with ids 1, 2 and 3 give ("Open", 1), ("-", 2), ("Quit", 3). An entry without a
            // label gets an empty string.
            if (type && g_strcmp0(type, "separator") == 0)
                entries.emplace_back("-", id);
            else
                entries.emplace_back(label ? label : "", id);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(r);
        return entries;
    }
    // A click on the icon: Activate (primary) or SecondaryActivate.
    bool Activate(const char* method) {
        GVariant* r = g_dbus_connection_call_sync(conn, service.c_str(), path.c_str(), "org.kde.StatusNotifierItem",
                                                  method, g_variant_new("(ii)", 10, 10), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    // `id` is the number MenuEntries paired with the label. True means that the item replied
    // without an error, not that the action behind the entry has finished.
    bool Click(const std::string& menuPath, int id) {
        GVariant* r =
            g_dbus_connection_call_sync(conn, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
                                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
};

}  // namespace tray_test
