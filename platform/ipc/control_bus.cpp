/*
 * Exports a control object on the session bus, turning method calls into calls of one handler and
 * state changes into signals. The constructor connects, registers the object and then asks for the
 * name. Each incoming call passes a check of the caller's user, has its strings collected and goes
 * to the handler with an answer function, which may be kept and called later. If a step of the
 * set-up fails the object stays inert: exported() is false and the signals are dropped.
 */
#include "platform/ipc/control_bus.h"

#include <gio/gio.h>
#include <unistd.h>

#include "platform/system/session_bus.h"

namespace platform {

namespace {

// The contract with clients, parsed at run time. The argument types here must match the values
// built in PendingCall::Answer and the Emit methods; only the first interface is registered.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.korvessalo.VantrelDesktop">
    <method name="Apply">
      <arg name="theme" type="s" direction="in"/>
      <arg name="monitor" type="s" direction="in"/>
      <arg name="result" type="s" direction="out"/>
    </method>
    <method name="Stop">
      <arg name="result" type="s" direction="out"/>
    </method>
    <method name="Next">
      <arg name="monitor" type="s" direction="in"/>
      <arg name="result" type="s" direction="out"/>
    </method>
    <method name="ListThemes">
      <arg name="themes" type="a(ss)" direction="out"/>
    </method>
    <method name="Monitors">
      <arg name="monitors" type="a(siiii)" direction="out"/>
    </method>
    <method name="SetProperty">
      <arg name="theme" type="s" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="s" direction="in"/>
      <arg name="result" type="s" direction="out"/>
    </method>
    <signal name="WallpaperChanged">
      <arg name="monitor" type="s"/>
      <arg name="theme" type="s"/>
    </signal>
    <signal name="Paused">
      <arg name="monitor" type="s"/>
      <arg name="paused" type="b"/>
    </signal>
  </interface>
</node>)xml";

// One call waiting for its answer; answered with an error if it never is.
struct PendingCall {
    GDBusMethodInvocation* invocation;
    std::string method;
    PendingCall(GDBusMethodInvocation* inv, std::string m) : invocation(inv), method(std::move(m)) {}
    // Runs when the last copy of the answer function is gone. It thereby covers a handler that is
    // not set, throws or forgets the call, so the client need not wait for its own time-out.
    ~PendingCall() {
        if (invocation) g_dbus_method_invocation_return_dbus_error(invocation, kControlBusErrorRefused, "no answer");
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // Sends the reply in the shape the method declares; only the first answer counts, later ones
    // find no invocation. A method that returns anything but a single string needs a branch of its
    // own here. If both flags are set, `invalid` picks the error's name.
    void Answer(const BusAnswer& a) {
        if (!invocation) return;
        GDBusMethodInvocation* inv = invocation;
        invocation = nullptr;  // the return calls below take it
        if (a.refused || a.invalid) {
            g_dbus_method_invocation_return_dbus_error(
                inv, a.invalid ? kControlBusErrorInvalid : kControlBusErrorRefused, a.message.c_str());
        } else if (method == "ListThemes") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ss)"));
            for (const auto& [folder, title] : a.themes)
                g_variant_builder_add(&b, "(ss)", folder.c_str(), title.c_str());
            // g_variant_new uses up the builder, and the return call takes the floating value, so
            // neither is released here.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ss))", &b));
        } else if (method == "Monitors") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(siiii)"));
            for (const BusMonitor& m : a.monitors)
                g_variant_builder_add(&b, "(siiii)", m.name.c_str(), m.x, m.y, m.width, m.height);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a(siiii))", &b));
        } else {
            g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", a.message.c_str()));
        }
    }
};

// The bus gives strings that are valid UTF-8; titles and names from the
// library may not be, and a GVariant must never be built from those.
std::string ValidUtf8(const std::string& s) {
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

}  // namespace

// True when the bus says that `sender` runs as this process's user.
bool SameUser(GDBusConnection* bus, const gchar* sender) {
    if (!sender) return true;  // a peer-to-peer connection: no bus in between
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
        g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    guint32 uid = 0;
    g_variant_get(r, "(u)", &uid);
    g_variant_unref(r);
    return uid == getuid();
}

// Registered with GDBus as a raw pointer, so it must keep its address until the object is
// unregistered.
struct ControlBus::Impl {
    BusCallHandler onCall;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint nameOwner = 0;

    static void OnMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) noexcept {
        auto* self = static_cast<Impl*>(data);
        // A session bus is this user's alone as a rule; a caller of another
        // user (a bus opened up by its configuration) is still refused.
        if (!SameUser(self->bus, sender)) {
            g_dbus_method_invocation_return_dbus_error(invocation, kControlBusErrorRefused, "caller of another user");
            return;
        }
        // The bus daemon already checked the arguments against the
        // introspection data; all of them are strings.
        std::vector<std::string> args;
        const gsize n = g_variant_n_children(params);
        for (gsize i = 0; i < n; ++i) {
            GVariant* child = g_variant_get_child_value(params, i);
            // The order is kept: for Apply, args[0] is the theme and args[1] the monitor.
            if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING))
                args.emplace_back(g_variant_get_string(child, nullptr));
            g_variant_unref(child);
        }
        auto pending = std::make_shared<PendingCall>(invocation, method);
        try {
            // Copies of this function share one PendingCall, which keeps the invocation alive
            // after this callback has returned. All text is repaired before the reply is built.
            BusAnswerFn answer = [pending](BusAnswer a) {
                a.message = ValidUtf8(a.message);
                for (auto& [folder, title] : a.themes) {
                    folder = ValidUtf8(folder);
                    title = ValidUtf8(title);
                }
                for (BusMonitor& m : a.monitors) m.name = ValidUtf8(m.name);
                pending->Answer(a);
            };
            // An exception is swallowed, since it must not pass through GLib's C code; the client
            // then gets the "no answer" error.
            if (self->onCall) self->onCall(method, args, std::move(answer));
        } catch (...) {
        }
    }
};

ControlBus::ControlBus(BusCallHandler onCall) : m_impl(std::make_unique<Impl>()) {
    m_impl->onCall = std::move(onCall);
    if (!SessionBusConfigured()) return;
    GError* err = nullptr;
    m_impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!m_impl->bus) {
        g_clear_error(&err);
        return;
    }
    m_impl->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // No property getter or setter is given, as the interface declares no properties.
    static const GDBusInterfaceVTable vtable = {Impl::OnMethodCall, nullptr, nullptr, {}};
    m_impl->registration = g_dbus_connection_register_object(m_impl->bus, kControlBusPath, m_impl->node->interfaces[0],
                                                             &vtable, m_impl.get(), nullptr, &err);
    if (!m_impl->registration) {
        g_clear_error(&err);
        return;
    }
    // The name is requested after the object is registered, so a client that sees the name appear
    // finds the object there. If another process holds the name, the request waits in the bus's
    // queue.
    m_impl->nameOwner = g_bus_own_name_on_connection(m_impl->bus, kControlBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                     nullptr, nullptr, nullptr);
}

// The name goes first, so that new clients stop coming, then the object, whose callbacks use this
// Impl.
ControlBus::~ControlBus() {
    if (m_impl->nameOwner) g_bus_unown_name(m_impl->nameOwner);
    if (m_impl->registration) g_dbus_connection_unregister_object(m_impl->bus, m_impl->registration);
    if (m_impl->node) g_dbus_node_info_unref(m_impl->node);
    if (m_impl->bus) {
        // Messages are written in the background; without the flush, a signal emitted just before
        // might be lost if the process exits now.
        g_dbus_connection_flush_sync(m_impl->bus, nullptr, nullptr);
        g_object_unref(m_impl->bus);
    }
}

// Tells of the registered object only, not of whether the bus name was obtained.
bool ControlBus::exported() const {
    return m_impl->registration != 0;
}

void ControlBus::EmitWallpaperChanged(const std::string& monitor, const std::string& theme) {
    if (!m_impl->registration) return;
    // No destination is given, so the signal goes to every subscriber. g_variant_new copies the
    // strings, and the repaired temporaries live until the call is complete.
    g_dbus_connection_emit_signal(m_impl->bus, nullptr, kControlBusPath, kControlBusInterface, "WallpaperChanged",
                                  g_variant_new("(ss)", ValidUtf8(monitor).c_str(), ValidUtf8(theme).c_str()), nullptr);
}

void ControlBus::EmitPaused(const std::string& monitor, bool paused) {
    if (!m_impl->registration) return;
    g_dbus_connection_emit_signal(m_impl->bus, nullptr, kControlBusPath, kControlBusInterface, "Paused",
                                  g_variant_new("(sb)", ValidUtf8(monitor).c_str(), paused ? TRUE : FALSE), nullptr);
}

}  // namespace platform
