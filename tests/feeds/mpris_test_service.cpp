/*
 * Runs a fake media player in a child process and gives tests the functions to start and drive it.
 * StartService launches the test program again with role arguments; a static initialiser
 * recognises them and enters the service loop before main, so no tests run in the child. The child
 * keeps one state struct, which a Set call over the bus replaces and property reads and change
 * signals report. The parent shares no memory with it: each SetState or NameHasOwner call opens
 * its own connection to the given bus address and closes it again.
 */
#include "mpris_test_service.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstring>

namespace mpris_test {

namespace {

using namespace std::chrono_literals;

// GDBus checks incoming calls against this description. The four input types of Set must therefore
// agree with the format string that unpacks them in MethodCall and the one that packs them in
// SetState.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
  <interface name="org.screen.TestControl">
    <method name="Set">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Lives on the stack of ServiceRole, which never returns, so the pointer handed to the D-Bus
// callbacks stays valid for the life of the process.
struct ServiceState {
    GDBusConnection* bus = nullptr;
    std::string status = "Stopped";
    std::string title;
    std::vector<std::string> artists;
    std::string artUrl;
};

// Returns a new floating reference that the receiving builder or GDBus takes over. Empty fields
// are left out instead of being sent as empty strings, so a test can present a player that names
// no track.
GVariant* Metadata(const ServiceState& s) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path("/org/screen/track/1"));
    if (!s.title.empty()) g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(s.title.c_str()));
    if (!s.artists.empty()) {
        GVariantBuilder a;
        g_variant_builder_init(&a, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& x : s.artists) g_variant_builder_add(&a, "s", x.c_str());
        g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_builder_end(&a));
    }
    if (!s.artUrl.empty()) g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(s.artUrl.c_str()));
    return g_variant_builder_end(&b);
}

// The interface name is not needed, because the property names differ across the declared
// interfaces.
GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* prop, GError**,
                      gpointer data) {
    auto* s = static_cast<ServiceState*>(data);
    if (std::strcmp(prop, "PlaybackStatus") == 0) return g_variant_new_string(s->status.c_str());
    if (std::strcmp(prop, "Metadata") == 0) return Metadata(*s);
    if (std::strcmp(prop, "Identity") == 0) return g_variant_new_string("screen test player");
    return nullptr;
}

// Stores the new state, emits the change signal and only then replies, so a caller that has its
// reply knows the signal was sent first.
void MethodCall(GDBusConnection* bus, const gchar*, const gchar* path, const gchar*, const gchar* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<ServiceState*>(data);
    if (std::strcmp(method, "Set") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.screen.Error", "unknown");
        return;
    }
    const gchar *status, *title, *art;
    GVariantIter* artists;
    // The &s formats lend pointers into params without copying, so the strings are copied into the
    // state below. The array comes back as an allocated iterator, which has to be freed.
    g_variant_get(params, "(&s&sas&s)", &status, &title, &artists, &art);
    s->status = status;
    s->title = title;
    s->artUrl = art;
    s->artists.clear();
    const gchar* a;
    while (g_variant_iter_next(artists, "&s", &a)) s->artists.emplace_back(a);
    g_variant_iter_free(artists);
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(s->status.c_str()));
    g_variant_builder_add(&changed, "{sv}", "Metadata", Metadata(*s));
    // The null destination broadcasts the signal to all subscribers. The last null becomes an
    // empty list of invalidated properties, since the new values travel in the signal itself.
    g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &changed, nullptr),
                                  nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Drops every method call to the player object: the caller never hears back.
GDBusMessage* Swallow(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer) {
    // Only calls to the player's path are dropped. Replies from the bus must pass, or the
    // RequestName call in ServiceRole would time out and the name would never be owned.
    if (incoming && g_dbus_message_get_message_type(msg) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_path(msg), "/org/mpris/MediaPlayer2") == 0) {
        // A filter owns the message it is given, so dropping one means releasing it here.
        g_object_unref(msg);
        return nullptr;
    }
    return msg;
}

// Becomes the service and ends only with the process. Exit status 2 means there was no bus
// connection, 3 that the name request failed.
[[noreturn]] void ServiceRole(const std::string& name, bool hang) {
    GError* err = nullptr;
    ServiceState state;
    state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    // This runs during static initialisation, so _exit is used to leave without running exit
    // handlers or static destructors.
    if (!state.bus) ::_exit(2);
    // Ends the child when its bus goes away, so it does not outlive a test's private bus.
    g_dbus_connection_set_exit_on_close(state.bus, TRUE);
    if (hang) {
        g_dbus_connection_add_filter(state.bus, Swallow, nullptr, nullptr);
    } else {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
        static const GDBusInterfaceVTable vtable = {MethodCall, GetProperty, nullptr, {}};
        // The objects are registered before the name is requested, because the parent calls Set as
        // soon as it sees the name owned.
        for (int i = 0; node->interfaces[i]; ++i)
            g_dbus_connection_register_object(state.bus, "/org/mpris/MediaPlayer2", node->interfaces[i], &vtable,
                                              &state, nullptr, nullptr);
    }
    const std::string busName = "org.mpris.MediaPlayer2." + name;
    GVariant* r = g_dbus_connection_call_sync(
        state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", busName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) ::_exit(3);
    g_variant_unref(r);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    ::_exit(0);
}

// Initialising this constant is what starts the role. With other arguments it yields 0 and the
// test program continues to main as usual.
const int kRole = [] {
    const auto args = testing_support::OwnCommandLine();
    if (args.size() >= 3 && args[1] == "--mpris-service") ServiceRole(args[2], args.size() >= 4 && args[3] == "--hang");
    // Started the way a wallpaper player is (first argument --player).
    if (args.size() >= 4 && args[1] == "--player" && args[2] == "--mpris-service") ServiceRole(args[3], false);
    return 0;
}();

// Opens a separate connection to the given address instead of the process-wide shared one, so
// tests can address several buses. Returns null on failure; otherwise the caller closes and
// releases it.
GDBusConnection* Connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

}  // namespace

// A failed connection or call also gives false, which lets StartService poll this while the child
// is still coming up.
bool NameHasOwner(const std::string& busAddress, const std::string& busName) {
    GDBusConnection* bus = Connect(busAddress);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", busName.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return has;
}

std::unique_ptr<testing_support::Process> StartService(const std::string& name, bool hang,
                                                       const std::string& busAddress, bool asPlayer) {
    std::vector<std::string> argv = {testing_support::OwnCommandLine()[0], "--mpris-service", name};
    // Inserted right after the program name, giving PROGRAM --player --mpris-service NAME, the
    // order the role check expects.
    if (asPlayer) argv.insert(argv.begin() + 1, "--player");
    if (hang) argv.push_back("--hang");
    auto p = std::make_unique<testing_support::Process>(
        argv, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", busAddress}});
    testing_support::WaitUntil([&] { return NameHasOwner(busAddress, "org.mpris.MediaPlayer2." + name); }, 10s);
    return p;
}

// True means the service replied, so its state is already replaced and its signal sent. A service
// started with hang never replies, and the call gives false after five seconds.
bool SetState(const std::string& busAddress, const std::string& name, const std::string& status,
              const std::string& title, const std::vector<std::string>& artists, const std::string& artUrl) {
    GDBusConnection* bus = Connect(busAddress);
    if (!bus) return false;
    GVariantBuilder a;
    g_variant_builder_init(&a, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& x : artists) g_variant_builder_add(&a, "s", x.c_str());
    GVariant* r = g_dbus_connection_call_sync(
        bus, ("org.mpris.MediaPlayer2." + name).c_str(), "/org/mpris/MediaPlayer2", "org.screen.TestControl", "Set",
        g_variant_new("(ssass)", status.c_str(), title.c_str(), &a, artUrl.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // The reply was released above; here the pointer is only compared with null to tell whether
    // one came.
    return r != nullptr;
}

}  // namespace mpris_test
