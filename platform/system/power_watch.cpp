/*
 * Keeps three yes/no facts about the machine current and calls back when one flips. The
 * constructor starts separate asynchronous chains on the system and session buses, which leave
 * proxies or a signal subscription in Impl; from then on D-Bus events drive the updates. Update
 * reads properties again from the proxies' caches, while screen saver news arrives as a value
 * through SetSaver, and both store the facts before they call out. Callbacks carry a raw Impl
 * pointer, so the destructor cancels pending calls and completions look at the error before they
 * touch that pointer.
 */
#include "platform/system/power_watch.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "platform/system/session_bus.h"
#include "platform/util/glib_ptr.h"

namespace platform {

namespace {
constexpr const char* kUPowerName = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";

// The destructor cancels, so the Impl behind a completion's pointer may be gone by then: each
// completion asks this before it uses that pointer.
bool Cancelled(const GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Looks only in the proxy's local cache, so it does not wait for the bus. A null proxy, a property
// that is not cached and a value of another type all give false.
bool BoolProperty(GDBusProxy* proxy, const char* name) {
    if (!proxy) return false;
    GVariant* v = g_dbus_proxy_get_cached_property(proxy, name);
    if (!v) return false;
    const bool on = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    g_variant_unref(v);
    return on;
}
}  // namespace

struct PowerWatch::Impl {
    Changed changed;
    PowerFacts facts;
    // Passed to every asynchronous call made here, so a single cancel in the destructor reaches
    // whichever step is pending.
    GRef<GCancellable> cancel = GRef<GCancellable>::Adopt(g_cancellable_new());
    // This and `session` stay null until their proxy is built; until then Update takes their facts
    // as false.
    GRef<GDBusProxy> upower;
    GRef<GDBusProxy> session;
    GRef<GDBusConnection> sessionBus;
    // Subscription id, needed to unsubscribe; 0 means there is none.
    guint saverSignal = 0;

    // Works out both property facts anew, whichever proxy signalled. The copy carries
    // screenSaverActive over unchanged, and the comparison drops signals about other properties:
    // if OnBattery was true and still is, nobody is called.
    void Update() {
        PowerFacts next = facts;
        next.onBattery = BoolProperty(upower.get(), "OnBattery");
        next.sessionLocked = BoolProperty(session.get(), "LockedHint");
        if (next == facts) return;
        // Stored before the call, so Current() asked from inside the callback already gives the
        // new state.
        facts = next;
        if (changed) changed(facts);
    }
    void SetSaver(bool active) {
        if (facts.screenSaverActive == active) return;
        facts.screenSaverActive = active;
        if (changed) changed(facts);
    }

    // Called from GLib's C code, which an exception must not cross, so whatever the user's
    // callback throws ends here.
    static void OnProperties(GDBusProxy*, GVariant*, GStrv, gpointer self) noexcept {
        try {
            static_cast<Impl*>(self)->Update();
        } catch (...) {
        }
    }
    static void OnOwner(GObject*, GParamSpec*, gpointer self) noexcept {
        try {
            static_cast<Impl*>(self)->Update();
        } catch (...) {
        }
    }

    static void OnUPower(GObject*, GAsyncResult* res, gpointer self) noexcept {
        GError* raw = nullptr;
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(res, &raw);
        GPtr<GError> error(raw);
        if (Cancelled(error.get()) || !proxy) return;
        auto* impl = static_cast<Impl*>(self);
        impl->upower = GRef<GDBusProxy>::Adopt(proxy);
        g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(OnProperties), impl);
        // Follows the service as it leaves or joins the bus, so that its fact is worked out again
        // then too.
        g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(OnOwner), impl);
        // The proxy loads its properties while it is being built, so the starting value is read
        // now and not at the first change.
        impl->Update();
    }

    static void OnSession(GObject*, GAsyncResult* res, gpointer self) noexcept {
        GError* raw = nullptr;
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(res, &raw);
        GPtr<GError> error(raw);
        if (Cancelled(error.get()) || !proxy) return;
        auto* impl = static_cast<Impl*>(self);
        impl->session = GRef<GDBusProxy>::Adopt(proxy);
        g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(OnProperties), impl);
        impl->Update();
    }

    // logind's answer to GetSession: the object whose LockedHint is watched.
    static void OnSessionPath(GObject* source, GAsyncResult* res, gpointer self) noexcept {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw);
        GPtr<GError> error(raw);
        if (Cancelled(error.get()) || !reply) return;
        auto* impl = static_cast<Impl*>(self);
        const gchar* path = nullptr;
        // "&o" lends a pointer into the reply instead of copying, so the reply may be released
        // only after the call that uses the path.
        g_variant_get(reply, "(&o)", &path);
        g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kLogindName, path,
                                 kLogindSession, impl->cancel.get(), OnSession, impl);
        g_variant_unref(reply);
    }

    static void OnSystemBus(GObject*, GAsyncResult* res, gpointer self) noexcept {
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_finish(res, &raw);
        GPtr<GError> error(raw);
        if (Cancelled(error.get()) || !bus) return;
        auto* impl = static_cast<Impl*>(self);
        const char* id = std::getenv("XDG_SESSION_ID");
        g_dbus_connection_call(bus, kLogindName, kLogindPath, kLogindManager, "GetSession",
                               g_variant_new("(s)", id && *id ? id : "auto"), G_VARIANT_TYPE("(o)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, impl->cancel.get(), OnSessionPath, impl);
        // Drops the reference that g_bus_get_finish returned; the pending call holds its own on
        // the connection.
        g_object_unref(bus);
    }

    static void OnSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* params, gpointer self) noexcept {
        try {
            // The subscription accepts any sender, so the arguments may have any shape; unpacking
            // with "(b)" requires exactly that type.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
            gboolean active = FALSE;
            g_variant_get(params, "(b)", &active);
            static_cast<Impl*>(self)->SetSaver(active != FALSE);
        } catch (...) {
        }
    }

    static void OnSaverActive(GObject* source, GAsyncResult* res, gpointer self) noexcept {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw);
        GPtr<GError> error(raw);
        if (Cancelled(error.get()) || !reply) return;
        gboolean active = FALSE;
        // No type check is needed: the call named "(b)" as its reply type, and GDBus turns any
        // other reply into an error.
        g_variant_get(reply, "(b)", &active);
        g_variant_unref(reply);
        try {
            static_cast<Impl*>(self)->SetSaver(active != FALSE);
        } catch (...) {
        }
    }

    static void OnSessionBus(GObject*, GAsyncResult* res, gpointer self) noexcept {
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_finish(res, &raw);
        GPtr<GError> error(raw);
        if (Cancelled(error.get()) || !bus) return;
        auto* impl = static_cast<Impl*>(self);
        impl->sessionBus = GRef<GDBusConnection>::Adopt(bus);
        // Subscribed before GetActive is asked, so that a change between the answer and the
        // subscription cannot be missed.
        impl->saverSignal =
            g_dbus_connection_signal_subscribe(bus, nullptr, kSaverName, "ActiveChanged", nullptr, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, OnSaverSignal, impl, nullptr);
        g_dbus_connection_call(bus, kSaverName, kSaverPath, kSaverName, "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, impl->cancel.get(), OnSaverActive, impl);
    }
};

PowerWatch::PowerWatch(Changed changed) : m_impl(std::make_unique<Impl>()) {
    // Set before any call starts, since the completions reach it through Impl. They are delivered
    // by the main context, so none runs inside this constructor.
    m_impl->changed = std::move(changed);
    Impl* impl = m_impl.get();
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kUPowerName, kUPowerPath,
                             kUPowerName, impl->cancel.get(), Impl::OnUPower, impl);
    g_bus_get(G_BUS_TYPE_SYSTEM, impl->cancel.get(), Impl::OnSystemBus, impl);
    // Only a session bus that is there already; none is ever launched.
    if (SessionBusConfigured()) g_bus_get(G_BUS_TYPE_SESSION, impl->cancel.get(), Impl::OnSessionBus, impl);
}

PowerWatch::~PowerWatch() {
    // Pending completions still run after this, but with the cancelled error, and return without
    // touching the freed Impl.
    g_cancellable_cancel(m_impl->cancel.get());
    // The handlers hold a raw Impl pointer and would outlive it if something else still held a
    // reference to the proxy.
    if (m_impl->upower) g_signal_handlers_disconnect_by_data(m_impl->upower.get(), m_impl.get());
    if (m_impl->session) g_signal_handlers_disconnect_by_data(m_impl->session.get(), m_impl.get());
    // The session bus connection is shared across the process and lives on, so the subscription
    // has to be removed by hand.
    if (m_impl->sessionBus && m_impl->saverSignal)
        g_dbus_connection_signal_unsubscribe(m_impl->sessionBus.get(), m_impl->saverSignal);
}

PowerFacts PowerWatch::Current() const {
    return m_impl->facts;
}

}  // namespace platform
