/*
 * Finds the media players on the D-Bus session bus, reads what they are playing and waits for news
 * from them. MprisBus keeps a private GLib context, made the thread default and iterated only by
 * its own calls, so the callbacks run on the owning thread and need no locks. After Connect, the
 * owner can alternate ReadPlayers and WaitForChange; the signal handlers merely leave flags and
 * activity stamps for those two. Wake is meant for other threads and cuts a blocking call short.
 * After a lost connection, connected() is false until another Connect succeeds.
 */
#include "platform/system/mpris.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/system/session_bus.h"
#include "platform/util/glib_ptr.h"

namespace platform {

namespace {

constexpr const char* kMprisPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

using Clock = std::chrono::steady_clock;

// The parent of `pid` from /proc/PID/stat (after the command name, which may
// hold blanks and parentheses); 0 when unknown.
int ParentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // In "4242 (a (b) c) S 1200" the last closing parenthesis is the one after c, so the rest
    // reads as state S and parent 1200.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// A process this program starts on purpose and whose media is its own: a
// wallpaper player (first argument "--player"), a WebKit helper process, or
// the sandbox launcher the web engine runs its web processes and its D-Bus
// proxy under (bwrap).
bool IsStartedByThisProgram(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t first = cmdline.find('\0');
    if (first == std::string::npos) return false;
    const std::string program = cmdline.substr(0, first);
    const size_t end = cmdline.find('\0', first + 1);
    const std::string arg1 = cmdline.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
    const size_t slash = program.rfind('/');
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    return arg1 == "--player" || base == "WebKitWebProcess" || base == "WebKitNetworkProcess" ||
           base == "WebKitGPUProcess" || base == "bwrap";
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never zero or less: GLib reads a timeout of -1 as its own default, so a deadline already
    // passed must become a very short wait instead.
    return left > 0 ? static_cast<int>(left) : 1;
}

std::string StringOf(GVariant* v) {
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return g_variant_get_string(v, nullptr);
    return {};
}

// xesam:artist is a list of names; some players send one string instead.
std::string ArtistOf(GVariant* v) {
    if (!v) return {};
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return g_variant_get_string(v, nullptr);
    if (!g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) return {};
    std::string out;
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
        GPtr<GVariant> item(g_variant_get_child_value(v, i));
        const char* s = g_variant_get_string(item.get(), nullptr);
        if (s && *s) {
            if (!out.empty()) out += ", ";
            out += s;
        }
    }
    return out;
}

}  // namespace

// Belongs to the thread that constructed it, since the destructor pops the context that the
// constructor pushed. Another thread may touch only woken and wake the context; the other fields
// are plain. context is declared first, so it is released after the members that use it.
struct MprisBus::Impl {
    GPtr<GMainContext> context;
    GRef<GDBusConnection> bus;
    GRef<GCancellable> cancellable;
    std::atomic<bool> woken{false};
    bool changed = false;
    bool closed = true;
    guint propertiesSub = 0;
    guint ownerSub = 0;
    gulong closedHandler = 0;
    // A counter, not a time: a larger value means more recent. It keeps rising across reconnects,
    // because Drop leaves it alone.
    uint64_t activity = 0;
    std::map<std::string, uint64_t> lastActive;  // by unique bus name

    // One asynchronous call in flight.
    struct Call {
        Impl* impl = nullptr;
        bool done = false;
        GPtr<GVariant> result;
    };
    int pending = 0;

    Impl() : context(g_main_context_new()), cancellable(GRef<GCancellable>::Adopt(g_cancellable_new())) {
        // GIO delivers asynchronous results and bus signals to the context that is the thread
        // default when the work begins, so this has to be in place before Connect.
        g_main_context_push_thread_default(context.get());
    }

    ~Impl() {
        Drop();
        // Let cancelled work finish on this context before it goes.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context.get());
    }

    void Drop() {
        if (!bus) return;
        if (propertiesSub) g_dbus_connection_signal_unsubscribe(bus.get(), propertiesSub);
        if (ownerSub) g_dbus_connection_signal_unsubscribe(bus.get(), ownerSub);
        if (closedHandler) g_signal_handler_disconnect(bus.get(), closedHandler);
        propertiesSub = ownerSub = 0;
        closedHandler = 0;
        bus.reset();
        closed = true;
        lastActive.clear();
    }

    // Iterates the context until every call has completed. A Wake cancels
    // the calls (they then complete at once with an error).
    void WaitForCalls() {
        while (pending > 0) {
            // Wake ends the blocking iteration, after which this test runs again. Cancelled calls
            // still report through OnCallDone, so pending reaches zero in that case too.
            if (woken.load()) g_cancellable_cancel(cancellable.get());
            g_main_context_iteration(context.get(), TRUE);
        }
        // A cancelled GCancellable stays cancelled and would fail every later call at once, hence
        // a new one.
        if (g_cancellable_is_cancelled(cancellable.get())) cancellable = GRef<GCancellable>::Adopt(g_cancellable_new());
    }

    static void OnCallDone(GObject* source, GAsyncResult* res, gpointer data) noexcept {
        auto* call = static_cast<Call*>(data);
        // A failed call leaves no result; why it failed does not matter here.
        call->result.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
        call->done = true;
        --call->impl->pending;
    }

    // GLib holds only a bare pointer to call, which must therefore stay at its address until
    // OnCallDone has run: WaitForCalls has to come before the Call goes out of scope. A floating
    // params is taken over by GLib. The no-auto-start flag keeps a mere query from launching a
    // service.
    void Start(Call& call, const char* dest, const char* path, const char* iface, const char* method, GVariant* params,
               const GVariantType* replyType, Clock::time_point deadline) {
        call.impl = this;
        ++pending;
        g_dbus_connection_call(bus.get(), dest, path, iface, method, params, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               RemainingMs(deadline), cancellable.get(), OnCallDone, &call);
    }

    void Touch(const char* uniqueName) {
        if (uniqueName && *uniqueName) lastActive[uniqueName] = ++activity;
        // Set even without a name: a player leaving the bus is a change, though nobody is credited
        // with activity.
        changed = true;
    }

    static void OnProperties(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer self) noexcept {
        static_cast<Impl*>(self)->Touch(sender);
    }

    static void OnOwner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        const gchar* name = nullptr;
        const gchar* oldOwner = nullptr;
        const gchar* newOwner = nullptr;
        g_variant_get(params, "(&s&s&s)", &name, &oldOwner, &newOwner);
        // When a player quits, oldOwner might be ":1.42" and newOwner empty: the entry goes and
        // Touch only marks the change. When one appears, its owner is stamped as if it had just
        // been active.
        if (oldOwner && *oldOwner) impl->lastActive.erase(oldOwner);
        impl->Touch(newOwner);
    }

    static void OnClosed(GDBusConnection*, gboolean, GError*, gpointer self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        impl->closed = true;
        impl->changed = true;
    }
};

MprisBus::MprisBus() : m_impl(std::make_unique<Impl>()) {}

bool IsProcessOfThisProgram(int pid) {
    const int self = static_cast<int>(::getpid());
    if (pid == self) return true;
    // Up the chain of parents to this process; the process right below it
    // decides. Programs opened for the user (a browser for a link) are
    // children too, and their media is the user's.
    int below = pid;
    // Say this process is 100, its bwrap child 200 and a web process 300 below that: from 300 the
    // walk reaches 100 with below at 200, and bwrap gives true. A browser 400 started directly is
    // judged itself and gives false. The depth limit bounds the walk even if process ids change
    // hands meanwhile.
    for (int p = ParentOf(pid), depth = 0; p > 1 && depth < 64; ++depth) {
        if (p == self) return IsStartedByThisProgram(below);
        below = p;
        p = ParentOf(p);
    }
    return false;
}

MprisBus::~MprisBus() = default;

bool MprisBus::connected() const {
    return m_impl->bus && !m_impl->closed;
}

void MprisBus::Wake() {
    // The flag must be set before the wakeup, or the waiting thread could find it still clear and
    // go back to sleep.
    m_impl->woken = true;
    g_main_context_wakeup(m_impl->context.get());
}

bool MprisBus::Connect(std::chrono::milliseconds timeout) {
    Impl& d = *m_impl;
    d.Drop();
    if (!SessionBusConfigured()) return false;
    GPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!address) return false;
    struct Pending {
        bool done = false;
        GDBusConnection* bus = nullptr;
    } result;
    g_dbus_connection_new_for_address(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, d.cancellable.get(),
        [](GObject*, GAsyncResult* res, gpointer data) noexcept {
            auto* r = static_cast<Pending*>(data);
            r->bus = g_dbus_connection_new_for_address_finish(res, nullptr);
            r->done = true;
        },
        &result);
    address.reset();
    GPtr<GSource> timer(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(
        timer.get(),
        [](gpointer c) noexcept -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(c));
            return G_SOURCE_REMOVE;
        },
        d.cancellable.get(), nullptr);
    g_source_attach(timer.get(), d.context.get());
    // The wait must go on until done, even after a wake or the timeout, because the callback
    // writes into result on this stack frame. Cancelling makes the pending connect complete with
    // an error, which sets done.
    while (!result.done) {
        if (d.woken.load()) g_cancellable_cancel(d.cancellable.get());
        g_main_context_iteration(d.context.get(), TRUE);
    }
    // The timer holds a bare pointer to the cancellable, so it goes before the cancellable may be
    // replaced.
    g_source_destroy(timer.get());
    timer.reset();
    if (g_cancellable_is_cancelled(d.cancellable.get())) d.cancellable = GRef<GCancellable>::Adopt(g_cancellable_new());
    if (!result.bus) return false;
    d.bus = GRef<GDBusConnection>::Adopt(result.bus);
    d.closed = false;
    g_dbus_connection_set_exit_on_close(d.bus.get(), FALSE);
    d.closedHandler = g_signal_connect(d.bus.get(), "closed", G_CALLBACK(Impl::OnClosed), &d);
    d.propertiesSub = g_dbus_connection_signal_subscribe(d.bus.get(), nullptr, "org.freedesktop.DBus.Properties",
                                                         "PropertiesChanged", kMprisPath, kPlayerInterface,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, Impl::OnProperties, &d, nullptr);
    // The namespace match covers names such as org.mpris.MediaPlayer2.foo, so players that come,
    // go or change owner are noticed without being known in advance.
    d.ownerSub = g_dbus_connection_signal_subscribe(
        d.bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        "org.mpris.MediaPlayer2", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, Impl::OnOwner, &d, nullptr);
    d.changed = true;
    return true;
}

std::optional<std::vector<MprisPlayer>> MprisBus::ReadPlayers(std::chrono::milliseconds timeout) {
    Impl& d = *m_impl;
    if (!connected()) return std::nullopt;
    // Cleared before asking, not after: a signal that arrives while replies are awaited sets it
    // again, and the next WaitForChange returns at once.
    d.changed = false;
    // One deadline spans both rounds of calls: with a timeout of 1000 ms, 300 ms spent on the list
    // leave 700 ms for the rest.
    const auto deadline = Clock::now() + timeout;
    Impl::Call list;
    d.Start(list, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
            G_VARIANT_TYPE("(as)"), deadline);
    d.WaitForCalls();
    if (!list.result) return std::nullopt;
    std::vector<std::string> names;
    {
        GPtr<GVariant> arr(g_variant_get_child_value(list.result.get(), 0));
        const gsize n = g_variant_n_children(arr.get());
        for (gsize i = 0; i < n; ++i) {
            GPtr<GVariant> item(g_variant_get_child_value(arr.get(), i));
            const char* s = g_variant_get_string(item.get(), nullptr);
            if (g_str_has_prefix(s, kMprisPrefix)) names.emplace_back(s);
        }
        list.result.reset();
    }
    std::sort(names.begin(), names.end());
    if (d.woken.exchange(false)) return std::nullopt;

    // Owner and properties of every player, all asked at once.
    std::deque<Impl::Call> owners(names.size());
    std::deque<Impl::Call> pids(names.size());
    std::deque<Impl::Call> props(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        d.Start(owners[i], "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                g_variant_new("(s)", names[i].c_str()), G_VARIANT_TYPE("(s)"), deadline);
        d.Start(pids[i], "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", g_variant_new("(s)", names[i].c_str()), G_VARIANT_TYPE("(u)"), deadline);
        d.Start(props[i], names[i].c_str(), kMprisPath, "org.freedesktop.DBus.Properties", "GetAll",
                g_variant_new("(s)", kPlayerInterface), G_VARIANT_TYPE("(a{sv})"), deadline);
    }
    d.WaitForCalls();
    const bool interrupted = d.woken.exchange(false);
    std::vector<MprisPlayer> players;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string owner;
        if (owners[i].result) {
            const gchar* s = nullptr;
            g_variant_get(owners[i].result.get(), "(&s)", &s);
            owner = s ? s : "";
            owners[i].result.reset();
        }
        guint32 pid = 0;
        if (pids[i].result) {
            g_variant_get(pids[i].result.get(), "(u)", &pid);
            pids[i].result.reset();
        }
        // Without properties the player is left out. A missing owner or process id is tolerated:
        // lastActive is then 0 or ownProcess false.
        if (!props[i].result) continue;
        MprisPlayer p;
        p.busName = names[i];
        p.ownProcess = pid != 0 && IsProcessOfThisProgram(static_cast<int>(pid));
        GPtr<GVariant> dict(g_variant_get_child_value(props[i].result.get(), 0));
        GPtr<GVariant> status(g_variant_lookup_value(dict.get(), "PlaybackStatus", G_VARIANT_TYPE_STRING));
        if (status) p.playbackStatus = StringOf(status.get());
        if (GPtr<GVariant> meta{g_variant_lookup_value(dict.get(), "Metadata", G_VARIANT_TYPE_VARDICT)}) {
            p.title = StringOf(GPtr<GVariant>(g_variant_lookup_value(meta.get(), "xesam:title", nullptr)).get());
            p.artist = ArtistOf(GPtr<GVariant>(g_variant_lookup_value(meta.get(), "xesam:artist", nullptr)).get());
            p.artUrl = StringOf(GPtr<GVariant>(g_variant_lookup_value(meta.get(), "mpris:artUrl", nullptr)).get());
        }
        dict.reset();
        props[i].result.reset();
        // Signals carry the sender's unique name, such as ":1.42", while names holds well-known
        // ones; the owner links the two.
        auto it = d.lastActive.find(owner);
        p.lastActive = it != d.lastActive.end() ? it->second : 0;
        players.push_back(std::move(p));
    }
    if (interrupted || d.closed) return std::nullopt;
    // Names without a single answer count as a failed read, so an empty list means only that no
    // player was present.
    if (!names.empty() && players.empty()) return std::nullopt;
    return players;
}

// True for a change, including one noted before the call; false for a timeout or a wake alone.
// When a change and a wake coincide, the result is true and the wake is used up as well. Without a
// timeout the wait has no time limit.
bool MprisBus::WaitForChange(std::optional<std::chrono::milliseconds> timeout) {
    Impl& d = *m_impl;
    bool timedOut = false;
    GPtr<GSource> timer;
    if (timeout) {
        timer.reset(g_timeout_source_new(static_cast<guint>(timeout->count())));
        g_source_set_callback(
            timer.get(),
            [](gpointer flag) noexcept -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timedOut, nullptr);
        g_source_attach(timer.get(), d.context.get());
    }
    while (!d.changed && !timedOut && !d.woken.load()) g_main_context_iteration(d.context.get(), TRUE);
    if (timer) {
        // The context holds its own reference to the timer, so merely releasing this one would
        // leave it attached with a pointer to timedOut after the function has returned.
        g_source_destroy(timer.get());
        timer.reset();
    }
    d.woken = false;
    const bool changed = d.changed;
    d.changed = false;
    return changed;
}

}  // namespace platform
