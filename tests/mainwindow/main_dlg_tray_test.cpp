// The tray icon on a real session bus: a private dbus-daemon and a small
// StatusNotifierWatcher of the test's own (what a desktop panel provides).
// The test reads the item the window exports and clicks its menu entries
// through the item's menu interface, as a panel does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "platform/top_window.h"

using namespace maindlg_test;

namespace {

const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// A private session bus, ended by its pid.
struct PrivateBus {
    std::string address;
    int pid = 0;
    PrivateBus() {
        std::string out;
        testing_support::Run("dbus-daemon --session --fork --print-address=1 --print-pid=1", &out);
        std::istringstream in(out);
        std::getline(in, address);
        in >> pid;
    }
    ~PrivateBus() {
        if (pid > 0) kill(pid, SIGTERM);
    }
};

// Serves org.kde.StatusNotifierWatcher on its own thread and main context.
class FakeWatcher {
public:
    explicit FakeWatcher(const std::string& address) : m_address(address) {
        std::promise<bool> ready;
        auto f = ready.get_future();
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
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* arg = nullptr;
            g_variant_get(params, "(&s)", &arg);
            std::lock_guard lk(w->m_lock);
            w->m_sender = sender;
            w->m_path = (arg && arg[0] == '/') ? arg : "/StatusNotifierItem";
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                           gpointer) {
        if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    void Run(std::promise<bool>& ready) {
        GMainContext* ctx = g_main_context_new();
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
            g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            g_dbus_node_info_unref(info);
            GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      nullptr);
            ok = r != nullptr;
            if (r) g_variant_unref(r);
        }
        if (err) g_error_free(err);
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
    std::atomic<GMainLoop*> m_loop{nullptr};
    bool m_ok = false;
    std::mutex m_lock;
    std::string m_sender, m_path;
};

// What a panel does with an item, on a connection and thread of its own (the
// item answers on this process's main context, which the test keeps pumping).
struct Panel {
    GDBusConnection* conn = nullptr;
    std::string service, path;
    Panel(const std::string& address, std::pair<std::string, std::string> item)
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
    GVariant* ItemProperty(const char* name) {
        GVariant* r = g_dbus_connection_call_sync(conn, service.c_str(), path.c_str(),
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }
    // label -> menu item id of the top level of the item's menu.
    std::vector<std::pair<std::string, int>> MenuEntries(const std::string& menuPath) {
        std::vector<std::pair<std::string, int>> entries;
        GVariant* r = g_dbus_connection_call_sync(conn, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                                  "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!r) return entries;
        guint revision = 0;
        GVariant* layout = nullptr;
        g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get_child(child, 0, "i", &id);
            props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "type", "&s", &type);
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
    bool Click(const std::string& menuPath, int id) {
        GVariant* r = g_dbus_connection_call_sync(conn, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                                  "Event",
                                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
};

// Runs `work` on a thread while this thread pumps the main context.
template <class F>
auto OffThread(F work) {
    auto fut = std::async(std::launch::async, work);
    PumpUntil([&] { return fut.wait_for(0s) == std::future_status::ready; }, 20s);
    return fut.get();
}

}  // namespace

TEST(MainDlgTray, IconTooltipMenuShowAndExit) {
    Server();
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    FakeWatcher watcher(bus.address);
    ASSERT_TRUE(watcher.ok());

    testing_support::TempDir dir;
    MainDlgPlaces places;
    places.wallpapersDir = dir / "wallpapers";
    places.settings.programDir = dir.path();
    places.settings.programPath = dir / "screen";
    places.settings.autostartDir = dir / "autostart";
    CMainDlg dlg(places);
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.m_trayAdded);
    ASSERT_TRUE(PumpUntil([&] { return !watcher.Item().first.empty(); }, 10s)) << "the item registers with the host";

    Panel panel(bus.address, watcher.Item());
    std::string title, menuPath, iconName, iconPath;
    std::vector<std::pair<std::string, int>> entries;
    OffThread([&] {
        if (GVariant* v = panel.ItemProperty("Title")) {
            title = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
        }
        if (GVariant* v = panel.ItemProperty("IconName")) {
            iconName = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
        }
        if (GVariant* v = panel.ItemProperty("Menu")) {
            menuPath = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
        }
        if (!menuPath.empty()) entries = panel.MenuEntries(menuPath);
        return 0;
    });
    EXPECT_EQ(title, "动态壁纸");
    EXPECT_NE(iconName.find("app_icon"), std::string::npos) << iconName;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "显示主窗口");
    EXPECT_EQ(entries[1].first, "-");
    EXPECT_EQ(entries[2].first, "退出");

    // Closing only hides; the tray's first entry brings the window back.
    dlg.OnCancel();
    ASSERT_FALSE(dlg.IsWindowVisible());
    EXPECT_TRUE(OffThread([&] { return panel.Click(menuPath, entries[0].second); }));
    EXPECT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 5s));

    // The primary click on the icon shows the window, and restores it when
    // minimised; the secondary (middle) click does too. The menu stays the
    // host's to show on the secondary click.
    for (const char* method : {"Activate", "SecondaryActivate"}) {
        dlg.OnCancel();
        ASSERT_FALSE(dlg.IsWindowVisible()) << method;
        EXPECT_TRUE(OffThread([&] { return panel.Activate(method); })) << method;
        EXPECT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 5s)) << method;
    }
    dlg.Window()->Minimize();
    ASSERT_TRUE(PumpUntil([&] { return dlg.Window()->IsMinimized(); }, 3s));
    EXPECT_TRUE(OffThread([&] { return panel.Activate("Activate"); }));
    EXPECT_TRUE(PumpUntil([&] { return !dlg.Window()->IsMinimized() && dlg.IsWindowVisible(); }, 5s));
    // Hosts that draw the icon from pictures get them too.
    size_t pixmaps = OffThread([&] {
        GVariant* v = panel.ItemProperty("IconPixmap");
        size_t n = v ? g_variant_n_children(v) : 0;
        if (v) g_variant_unref(v);
        return n;
    });
    EXPECT_GT(pixmaps, 0u);

    // "退出" ends the modal run and removes the icon.
    std::thread clicker([&] {
        std::this_thread::sleep_for(300ms);
        panel.Click(menuPath, entries[2].second);
    });
    int rc = dlg.DoModal();
    clicker.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dlg.ModalResult(), IDCANCEL);
    EXPECT_TRUE(dlg.m_exitRequested);
    EXPECT_FALSE(dlg.m_trayAdded);
    std::string after = OffThread([&] {
        GVariant* v = panel.ItemProperty("Title");
        std::string s = v ? g_variant_get_string(v, nullptr) : "";
        if (v) g_variant_unref(v);
        return s;
    });
    EXPECT_EQ(after, "") << "the item is gone";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
