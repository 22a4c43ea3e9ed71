/*
 * Answers which window is active and which output a rectangle belongs to, from a private Wayland
 * connection held by the single Tracker. Protocol callbacks write into Toplevel and PlasmaWindow
 * records, run either by a round trip or by the GLib watch on the socket, and the free functions
 * at the end read those records. ActiveToplevel refreshes first, then prefers the wlr toplevel
 * list and falls back to KWin's window list when no wlr toplevel is active. Once the connection
 * fails, Disconnect clears the records and later queries find nothing, since only the constructor
 * connects.
 */
#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plasma-window-management-client-protocol.h"
#include "platform/wayland/sway_tree.h"
#include "platform/wayland/wayland_outputs.h"
#include "platform/wayland/wayland_session.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace platform::wayland {

namespace {

// Filled by the kHandle callbacks, which get this record's address as their data, so it must stay
// at one address until its handle is destroyed.
struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    // The pending id is not cleared by "done", so a later batch that brings no app id keeps the
    // old one.
    std::string appId, pendingAppId;
    std::vector<wl_output*> outputs;
    // The states of the last "done" and those announced since.
    bool activated = false, maximized = false, fullscreen = false, minimized = false;
    // OnState rewrites these and OnDone copies them over, so a reader never sees half a batch,
    // such as a window already maximised but not yet marked active.
    bool pActivated = false, pMaximized = false, pFullscreen = false, pMinimized = false;
};

// A window of KDE's window management (KWin): it tells its geometry itself.
struct PlasmaWindow {
    // Released by OnPwUnmapped or Disconnect; the record does not free it when it is destroyed.
    org_kde_plasma_window* window = nullptr;
    std::string appId;
    uint32_t state = 0;  // ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_* flags
    Rect geometry;       // in the compositor's layout; empty until told
};

// The compositor's toplevel list on a connection of its own, kept current by
// a watch of its socket in the main loop. Made on first use, main thread.
class Tracker {
public:
    // The first call connects and waits for the compositor's answers, so it can block. Later calls
    // return the same object, even after its connection has been lost.
    static Tracker& Get() {
        static Tracker tracker;
        return tracker;
    }

    // Either protocol is enough. The end of the wlr list clears only m_manager, so a bound KWin
    // manager still counts.
    bool Available() const { return m_manager != nullptr || m_plasma != nullptr; }

    // Reads what the compositor has sent meanwhile and answers from it.
    void Refresh() {
        // The round trip runs waiting callbacks before it returns, so records may be added,
        // changed or freed here. Take pointers from Active() or ActivePlasmaWindow() only
        // afterwards.
        if (!m_display) return;
        if (wl_display_roundtrip(m_display) < 0) Disconnect();
    }

    // The result still belongs to m_toplevels and holds only until events are next dispatched. A
    // window flagged both activated and minimised is passed over.
    const Toplevel* Active() const {
        for (const auto& t : m_toplevels)
            if (t->activated && !t->minimized) return t.get();
        return nullptr;
    }

    const PlasmaWindow* ActivePlasmaWindow() const {
        for (const auto& w : m_plasmaWindows)
            if ((w->state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) &&
                !(w->state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED))
                return w.get();
        return nullptr;
    }

    // The first output that m_outputs knows wins, so a window spanning two outputs gets the one it
    // entered first. With no known output the rectangle is empty.
    Rect OutputRectOf(const Toplevel& t) const {
        for (wl_output* o : t.outputs)
            if (const Output* out = m_outputs->Find(o)) return OutputSet::RectOf(*out);
        return {};
    }

    std::vector<Monitor> Monitors() const { return m_outputs->Monitors(); }

private:
    Tracker() {
        // A null name lets libwayland pick the display from the environment. If that fails, the
        // managers stay null and the lists stay empty.
        m_display = wl_display_connect(nullptr);
        if (!m_display) return;
        m_registry = wl_display_get_registry(m_display);
        // Attached before the first round trip, because the globals announced during it would
        // otherwise have no handler.
        wl_registry_add_listener(m_registry, &kRegistry, this);
        // Globals, then the outputs' facts and the list's first toplevels,
        // then their states.
        for (int i = 0; i < 3 && m_display; ++i) {
            // Done in the second pass, when the first round trip has already delivered the
            // globals. The loop's m_display test stops further passes after a failed one.
            if (i == 1) m_outputs->BindLogical();
            if (wl_display_roundtrip(m_display) < 0) Disconnect();
        }
        if (!m_display) return;
        // Added only once the start-up round trips have succeeded. The id is kept so that
        // Disconnect can take the source out again.
        m_watch = g_unix_fd_add(wl_display_get_fd(m_display), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                                &Tracker::OnReadable, this);
    }

    ~Tracker() { Disconnect(); }

    // Proxies go first and the display last, because a proxy must not outlive its connection. Each
    // pointer is cleared after release, so the destructor can call this again after an earlier
    // failure.
    void Disconnect() {
        if (m_watch) g_source_remove(m_watch);
        m_watch = 0;
        for (auto& t : m_toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
        m_toplevels.clear();
        // Plasma windows are let go on this side only: the requests of the
        // window interface are never sent.
        for (auto& w : m_plasmaWindows) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(w->window));
        m_plasmaWindows.clear();
        if (m_plasma) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_plasma));
        m_plasma = nullptr;
        if (m_manager) zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
        m_manager = nullptr;
        // Swapped for a fresh set rather than null, since Monitors() and OutputRectOf() use
        // m_outputs without a check.
        m_outputs = std::make_unique<OutputSet>();
        if (m_registry) wl_registry_destroy(m_registry);
        m_registry = nullptr;
        if (m_display) wl_display_disconnect(m_display);
        m_display = nullptr;
    }

    static gboolean OnReadable(gint, GIOCondition condition, gpointer data) noexcept {
        auto* self = static_cast<Tracker*>(data);
        // An error or hang-up is tested first, so nothing is dispatched on a broken connection.
        if ((condition & (G_IO_ERR | G_IO_HUP)) || wl_display_dispatch(self->m_display) < 0) {
            // Returning G_SOURCE_REMOVE already makes GLib drop this source. Clearing the id keeps
            // Disconnect from removing it a second time.
            self->m_watch = 0;
            self->Disconnect();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<Tracker*>(data);
        // The output set looks at each global first; one it claims is not tested against the
        // window protocols.
        if (self->m_outputs->OnGlobal(registry, name, interface, version)) return;
        if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !self->m_manager) {
            // Binds the lower of the offered version and 3: an offer of 2 binds 2, an offer of 5
            // binds 3. Asking for more than is offered is a protocol error, and a higher version
            // could send events kHandle has no slot for.
            const uint32_t v = version < 3 ? version : 3;
            self->m_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, v));
            zwlr_foreign_toplevel_manager_v1_add_listener(self->m_manager, &kManager, self);
        } else if (std::strcmp(interface, org_kde_plasma_window_management_interface.name) == 0 && !self->m_plasma) {
            // Version 8 has every event read here (geometry came with 6).
            const uint32_t v = version < 8 ? version : 8;
            self->m_plasma = static_cast<org_kde_plasma_window_management*>(
                wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, v));
            org_kde_plasma_window_management_add_listener(self->m_plasma, &kPlasma, self);
        }
    }

    static void OnShowDesktop(void*, org_kde_plasma_window_management*, uint32_t) {}
    static void OnPlasmaWindow(void* data, org_kde_plasma_window_management* manager, uint32_t id) {
        auto* self = static_cast<Tracker*>(data);
        auto w = std::make_unique<PlasmaWindow>();
        w->window = org_kde_plasma_window_management_get_window(manager, id);
        if (!w->window) return;
        // The listener keeps the raw pointer while the vector takes ownership. Moving the
        // unique_ptr does not move the record, so the pointer stays good.
        org_kde_plasma_window_add_listener(w->window, &kPlasmaWindow, w.get());
        self->m_plasmaWindows.push_back(std::move(w));
    }
    static void OnPwTitle(void*, org_kde_plasma_window*, const char*) {}
    static void OnPwAppId(void* data, org_kde_plasma_window*, const char* appId) {
        static_cast<PlasmaWindow*>(data)->appId = appId ? appId : "";
    }
    static void OnPwState(void* data, org_kde_plasma_window*, uint32_t flags) {
        // The event carries the whole set of flags, so it replaces the old value and takes effect
        // at once, with no "done" step as for Toplevel.
        static_cast<PlasmaWindow*>(data)->state = flags;
    }
    static void OnPwDesktop(void*, org_kde_plasma_window*, int32_t) {}
    static void OnPwIconName(void*, org_kde_plasma_window*, const char*) {}
    static void OnPwUnmapped(void* data, org_kde_plasma_window*) {
        Tracker& self = Get();
        for (auto it = self.m_plasmaWindows.begin(); it != self.m_plasmaWindows.end(); ++it) {
            if (it->get() == data) {
                // Destroyed before the erase, which frees the record holding the pointer. The
                // erase also invalidates the iterator, hence the break.
                wl_proxy_destroy(reinterpret_cast<wl_proxy*>((*it)->window));
                self.m_plasmaWindows.erase(it);
                break;
            }
        }
    }
    static void OnPwInitialState(void*, org_kde_plasma_window*) {}
    static void OnPwParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
    // Turns position and size into edges: x 100 and width 800 give left 100 and right 900. The
    // mask clears the top bit, so the unsigned size cannot turn negative in the cast.
    static void OnPwGeometry(void* data, org_kde_plasma_window*, int32_t x, int32_t y, uint32_t w, uint32_t h) {
        static_cast<PlasmaWindow*>(data)->geometry =
            Rect{x, y, x + static_cast<int32_t>(w & 0x7fffffff), y + static_cast<int32_t>(h & 0x7fffffff)};
    }
    static void OnPwIcon(void*, org_kde_plasma_window*) {}
    static void OnPwPid(void*, org_kde_plasma_window*, uint32_t) {}
    static void OnPwDesktopEntered(void*, org_kde_plasma_window*, const char*) {}
    static void OnPwDesktopLeft(void*, org_kde_plasma_window*, const char*) {}

    static void OnGlobalRemove(void* data, wl_registry*, uint32_t name) {
        static_cast<Tracker*>(data)->m_outputs->OnGlobalRemove(name);
    }

    static void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<Tracker*>(data);
        auto t = std::make_unique<Toplevel>();
        t->handle = handle;
        // Attached while the new handle's event is being handled, so the title, app id and state
        // events that follow find their record.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandle, t.get());
        self->m_toplevels.push_back(std::move(t));
    }

    static void OnFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* self = static_cast<Tracker*>(data);
        // The compositor ends the list: nothing is known from here on.
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        // Cleared so that Disconnect does not destroy the manager twice and Available() stops
        // counting it.
        self->m_manager = nullptr;
    }

    static void OnTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void OnAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
        static_cast<Toplevel*>(data)->pendingAppId = appId ? appId : "";
    }
    static void OnOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
        static_cast<Toplevel*>(data)->outputs.push_back(output);
    }
    static void OnOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
        auto& v = static_cast<Toplevel*>(data)->outputs;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (*it == output) {
                // Removes one entry only and leaves the loop, as the erase invalidates the
                // iterator. An output that was never entered changes nothing.
                v.erase(it);
                break;
            }
        }
    }
    static void OnState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto* t = static_cast<Toplevel*>(data);
        // Each event lists all states that hold, so one missing from the array has ended and must
        // be reset first.
        t->pActivated = t->pMaximized = t->pFullscreen = t->pMinimized = false;
        const auto* s = static_cast<const uint32_t*>(states->data);
        // The array's size is in bytes: 8 bytes hold two states. An empty array leaves all four
        // flags false.
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
            switch (s[i]) {
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED:
                    t->pActivated = true;
                    break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED:
                    t->pMaximized = true;
                    break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN:
                    t->pFullscreen = true;
                    break;
                case ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED:
                    t->pMinimized = true;
                    break;
                default:
                    break;
            }
        }
    }
    static void OnDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* t = static_cast<Toplevel*>(data);
        // Publishes the batch; Active() reads only these copies, not the pending values.
        t->appId = t->pendingAppId;
        t->activated = t->pActivated;
        t->maximized = t->pMaximized;
        t->fullscreen = t->pFullscreen;
        t->minimized = t->pMinimized;
    }
    static void OnClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        Tracker& self = Get();
        for (auto it = self.m_toplevels.begin(); it != self.m_toplevels.end(); ++it) {
            if (it->get() == data) {
                self.m_toplevels.erase(it);
                break;
            }
        }
        // Uses the handle passed in, because the record that also held it has just been erased.
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr org_kde_plasma_window_management_listener kPlasma = {&Tracker::OnShowDesktop,
                                                                          &Tracker::OnPlasmaWindow};
    // Slots are matched by position to the protocol's event order. Events of no interest still
    // need an empty handler, as libwayland aborts on a null slot.
    static constexpr org_kde_plasma_window_listener kPlasmaWindow = {
        &Tracker::OnPwTitle,      &Tracker::OnPwAppId,    &Tracker::OnPwState,        &Tracker::OnPwDesktop,
        &Tracker::OnPwIconName,   &Tracker::OnPwUnmapped, &Tracker::OnPwInitialState, &Tracker::OnPwParent,
        &Tracker::OnPwGeometry,   &Tracker::OnPwIcon,     &Tracker::OnPwPid,          &Tracker::OnPwDesktopEntered,
        &Tracker::OnPwDesktopLeft};
    static constexpr wl_registry_listener kRegistry = {&Tracker::OnGlobal, &Tracker::OnGlobalRemove};
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManager = {&Tracker::OnToplevel, &Tracker::OnFinished};
    static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandle = {
        &Tracker::OnTitle, &Tracker::OnAppId, &Tracker::OnOutputEnter, &Tracker::OnOutputLeave,
        &Tracker::OnState, &Tracker::OnDone,  &Tracker::OnClosed,      &Tracker::OnParent};

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    std::unique_ptr<OutputSet> m_outputs = std::make_unique<OutputSet>();
    // Held by pointer so that growth of the vector does not move records whose addresses the
    // listeners keep.
    std::vector<std::unique_ptr<Toplevel>> m_toplevels;
    org_kde_plasma_window_management* m_plasma = nullptr;
    std::vector<std::unique_ptr<PlasmaWindow>> m_plasmaWindows;
    guint m_watch = 0;
};

}  // namespace

bool ToplevelListAvailable() {
    return Tracker::Get().Available();
}

std::optional<ForegroundWindow> ActiveToplevel() {
    Tracker& t = Tracker::Get();
    // Must come before Active(), since the round trip may free the record a pointer refers to.
    t.Refresh();
    const Toplevel* active = t.Active();
    if (!active) {
        // KWin: its window list tells the window's own geometry, so the 95 %
        // rule reads every window as it is, maximised or not.
        const PlasmaWindow* w = t.ActivePlasmaWindow();
        if (!w) return std::nullopt;
        ForegroundWindow fg;
        fg.window = static_cast<WindowId>(reinterpret_cast<uintptr_t>(w->window));
        // Keeps at most 63 bytes: an id of 70 is cut to its first 63, a shorter or empty one
        // passes whole.
        fg.className = w->appId.substr(0, 63);
        fg.rect = w->geometry;
        return fg;
    }
    ForegroundWindow fg;
    // The id is made from the proxy's address, so it has meaning only inside this process and
    // while the handle lives.
    fg.window = static_cast<WindowId>(reinterpret_cast<uintptr_t>(active->handle));
    fg.className = active->appId.substr(0, 63);
    // A maximised or full-screen window covers its output. Of any other the
    // protocol tells no size; sway, whose normal layout tiles windows to
    // fill their output, tells it on its own socket.
    if (active->maximized || active->fullscreen) {
        fg.rect = t.OutputRectOf(*active);
    } else if (auto tree = sway::RequestTree()) {
        // Only the tree is passed, so the area is that of the window sway reports as focused.
        // Without a tree or an area, rect keeps its initial value.
        if (auto area = sway::FocusedWindowArea(*tree)) fg.rect = *area;
    }
    return fg;
}

Rect OutputRectFor(const Rect& r) {
    // A local copy, without a refresh, so it is as current as the last dispatched events. `best`
    // points into it and must not outlive it.
    const auto monitors = Tracker::Get().Monitors();
    const Monitor* best = nullptr;
    int64_t bestArea = 0;
    for (const auto& m : monitors) {
        const int64_t a = Overlap(r, m.rect);
        // Strictly greater, so a tie keeps the earlier output and zero overlap never wins. With
        // overlaps of 120000 and 280000 the second output is taken.
        if (a > bestArea) {
            bestArea = a;
            best = &m;
        }
    }
    // When no output overlaps, the primary one stands in; with no primary either, the result is an
    // empty rectangle.
    if (best) return best->rect;
    for (const auto& m : monitors)
        if (m.primary) return m.rect;
    return {};
}

}  // namespace platform::wayland
