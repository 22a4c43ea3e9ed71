/*
 * Each setter passes a task to the service thread, which stores the new value in a flag and then
 * emits the matching signal; method calls and property reads are answered from the same flags, so
 * a client that asks and one that listens learn the same state. The buses come first, because
 * PowerServices takes their addresses and connects while it is being constructed. Its constructor
 * returns once the objects are exported and the names requested, or once that has failed, which
 * ok() tells.
 */
#pragma once
// The power and session services the power rules listen to, served by the
// tests themselves: a private system bus and session bus (minimal
// configurations that activate nothing), UPower's OnBattery, logind's
// Manager.GetSession and a session's LockedHint, and the screen saver's
// GetActive and ActiveChanged. The services run on a thread and main context
// of their own, so the program answers on its own main context meanwhile.
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/harness.h"

namespace power_test {

// A dbus-daemon of the given type on a socket of its own, a child of this
// process ended by its pid (also when the test dies); `address` stays empty
// when it could not start.
struct TestBus {
    std::string address;
    std::unique_ptr<testing_support::Process> daemon;
    // The type also names the files, so both buses can share a folder: with type "system" it holds
    // system-bus.conf, system-bus and system-bus.log.
    TestBus(const std::string& dir, const char* type) {
        const std::string config = dir + "/" + type + "-bus.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it. The policy lets any client own any name, which
        // Own() depends on.
        std::ofstream(config) << "<busconfig><type>" << type << "</type><listen>unix:path=" << dir << "/" << type
                              << "-bus</listen><policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>";
        const std::string socket = dir + "/" + type + "-bus";
        // --nofork keeps the daemon as the direct child, so ending this Process ends the bus
        // itself.
        daemon = std::make_unique<testing_support::Process>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"},
            std::map<std::string, std::string>{}, socket + ".log");
        struct stat st;
        // The socket file appearing is the sign that the daemon is up. After ten seconds without
        // it the address is left empty.
        if (testing_support::WaitUntil([&] { return ::stat(socket.c_str(), &st) == 0; }, std::chrono::seconds(10)))
            address = "unix:path=" + socket;
    }
};

// Run() picks these interfaces by position, 0 to 3, so a new one belongs at the end or the indexes
// there must change. The last one is exported on the session bus, the others on the system bus.
inline const char* kSystemXml =
    "<node>"
    "<interface name='org.freedesktop.UPower'><property name='OnBattery' type='b' access='read'/></interface>"
    "<interface name='org.freedesktop.login1.Manager'><method name='GetSession'><arg type='s' direction='in'/>"
    "<arg type='o' direction='out'/></method></interface>"
    "<interface name='org.freedesktop.login1.Session'><property name='LockedHint' type='b' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.ScreenSaver'><method name='GetActive'><arg type='b' direction='out'/>"
    "</method><signal name='ActiveChanged'><arg type='b'/></signal></interface>"
    "</node>";
// GetSession returns this path, the session object is registered at it and LockedHint changes are
// emitted from it; all three must agree.
inline constexpr const char* kSessionPath = "/org/freedesktop/login1/session/test";

class PowerServices {
public:
    PowerServices(const std::string& systemAddress, const std::string& sessionAddress)
        : m_systemAddress(systemAddress), m_sessionAddress(sessionAddress) {
        std::promise<bool> ready;
        auto f = ready.get_future();
        m_thread = std::thread([this, &ready] { Run(ready); });
        // Waits for Run() to report. The promise lives on this stack and is passed by reference,
        // so Run() may not use it after setting the value.
        m_ok = f.get();
    }
    ~PowerServices() {
        if (m_loop) g_main_loop_quit(m_loop);
        // Run() still uses the members while it closes the connections, so they have to stay alive
        // until it returns.
        m_thread.join();
    }
    bool ok() const { return m_ok; }

    // Returns before the change is made, so callers must wait for its effect. The flag is set
    // before the signal goes out, so a client that reads the property on receiving it gets the new
    // value.
    void SetOnBattery(bool on) {
        Invoke([this, on] {
            m_onBattery = on;
            EmitChanged(m_system, "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery", on);
        });
    }
    void SetLocked(bool on) {
        Invoke([this, on] {
            m_locked = on;
            EmitChanged(m_system, kSessionPath, "org.freedesktop.login1.Session", "LockedHint", on);
        });
    }
    // The screen saver has a signal of its own carrying the bare boolean, and it goes out on the
    // session bus.
    void SetScreenSaver(bool on) {
        Invoke([this, on] {
            m_saver = on;
            g_dbus_connection_emit_signal(m_session, nullptr, "/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", on),
                                          nullptr);
        });
    }

private:
    void Invoke(std::function<void()> fn) {
        // The C callback takes only a pointer, so the function moves to the heap; the destroy
        // notify frees it after the single run.
        auto* heap = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            m_ctx, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    // Broadcasts the standard property notice: interface, changed values, invalidated names. Going
    // on battery sends "org.freedesktop.UPower", {"OnBattery": true} and an empty list, the null
    // builder standing for the last.
    static void EmitChanged(GDBusConnection* c, const char* path, const char* iface, const char* prop, bool v) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", prop, g_variant_new_boolean(v));
        g_dbus_connection_emit_signal(c, nullptr, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                      g_variant_new("(sa{sv}as)", iface, &changed, nullptr), nullptr);
    }
    // Serves all the exported interfaces, telling calls apart by method name alone. The session id
    // given to GetSession is ignored: every id leads to the same test session.
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                       GDBusMethodInvocation* inv, gpointer self) {
        auto* s = static_cast<PowerServices*>(self);
        if (g_strcmp0(method, "GetSession") == 0)
            g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", kSessionPath));
        else if (g_strcmp0(method, "GetActive") == 0)
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", s->m_saver.load()));
        else
            g_dbus_method_invocation_return_value(inv, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                           gpointer self) {
        auto* s = static_cast<PowerServices*>(self);
        if (g_strcmp0(prop, "OnBattery") == 0) return g_variant_new_boolean(s->m_onBattery.load());
        // LockedHint is the only other property declared in the XML, so it needs no name check;
        // another property would need its own branch.
        return g_variant_new_boolean(s->m_locked.load());
    }
    // Opens a separate connection instead of the process-wide shared one. The message bus flag
    // makes GDBus introduce itself to the bus, which must happen before a name can be requested.
    // Returns null on failure.
    static GDBusConnection* Connect(const std::string& address) {
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    // False when the request fails or gets no reply within 5000 ms.
    static bool Own(GDBusConnection* c, const char* name) {
        GVariant* r = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }

    void Run(std::promise<bool>& ready) {
        m_ctx = g_main_context_new();
        // GDBus delivers calls on the context that is the thread's default when an object is
        // registered, so this must precede the registrations.
        g_main_context_push_thread_default(m_ctx);
        m_system = Connect(m_systemAddress);
        m_session = Connect(m_sessionAddress);
        bool ok = m_system && m_session;
        if (ok) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kSystemXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&PowerServices::OnCall, &PowerServices::OnGet, nullptr, {}};
            // Objects are exported before the names are requested, so a client that sees a name
            // appear already finds its object.
            g_dbus_connection_register_object(m_system, "/org/freedesktop/UPower", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            g_dbus_connection_register_object(m_system, "/org/freedesktop/login1", info->interfaces[1], &vtable, this,
                                              nullptr, nullptr);
            g_dbus_connection_register_object(m_system, kSessionPath, info->interfaces[2], &vtable, this, nullptr,
                                              nullptr);
            g_dbus_connection_register_object(m_session, "/org/freedesktop/ScreenSaver", info->interfaces[3], &vtable,
                                              this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            ok = Own(m_system, "org.freedesktop.UPower") && Own(m_system, "org.freedesktop.login1") &&
                 Own(m_session, "org.freedesktop.ScreenSaver");
        }
        m_loop = g_main_loop_new(m_ctx, FALSE);
        // Reported on failure too, or the constructor would wait forever. The loop is created
        // first, so the destructor has one to quit.
        ready.set_value(ok);
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        for (GDBusConnection* c : {m_system, m_session}) {
            // A connection that could not be opened is null here.
            if (!c) continue;
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        g_main_context_pop_thread_default(m_ctx);
        g_main_context_unref(m_ctx);
    }

    std::string m_systemAddress, m_sessionAddress;
    std::thread m_thread;
    GMainContext* m_ctx = nullptr;
    // Written by the service thread and read by the destructor on the owner's thread.
    std::atomic<GMainLoop*> m_loop{nullptr};
    GDBusConnection* m_system = nullptr;
    GDBusConnection* m_session = nullptr;
    std::atomic<bool> m_onBattery{false}, m_locked{false}, m_saver{false};
    bool m_ok = false;
};

}  // namespace power_test
