/*
 * Finds the active window and the output under a rectangle by way of the wlr foreign-toplevel
 * protocol, on a Wayland connection separate from any other. Tracker owns that connection and its
 * Toplevel records; callbacks fill them during round trips or when the GLib watch sees data on the
 * socket. ActiveToplevel refreshes, picks the active record and takes its area from the output or
 * from sway, while OutputRectFor works from the outputs already known. A lost connection is not
 * reopened, so later queries find no window.
 */
#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/sway_tree.h"
#include "platform/wayland_outputs.h"
#include "platform/wayland_session.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace platform::wayland {

namespace {

// One window of the list. Its address is the data of the handle's listener, so it must not be
// copied or moved elsewhere while the handle exists.
struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string appId, pendingAppId;
    // Kept in the order the window entered them, which is the order OutputRectOf tries them in.
    std::vector<wl_output*> outputs;
    // The states of the last "done" and those announced since.
    bool activated = false, maximized = false, fullscreen = false, minimized = false;
    // Written by OnState and copied by OnDone, so that the states of one batch become visible
    // together.
    bool pActivated = false, pMaximized = false, pFullscreen = false, pMinimized = false;
};

// The compositor's toplevel list on a connection of its own, kept current by
// a watch of its socket in the main loop. Made on first use, main thread.
class Tracker {
public:
    // Connecting and the start-up round trips happen inside the first call, which therefore may
    // block.
    static Tracker& Get() {
        static Tracker tracker;
        return tracker;
    }

    // False if the compositor does not offer the protocol, has ended the list, or the connection
    // is gone.
    bool Available() const { return m_manager != nullptr; }

    // Reads what the compositor has sent meanwhile and answers from it.
    void Refresh() {
        // After a lost connection this does nothing. Otherwise the round trip may free records, so
        // pointers from an earlier Active() must not be used past it.
        if (!m_display) return;
        if (wl_display_roundtrip(m_display) < 0) Disconnect();
    }

    // Points into a record owned by m_toplevels; null if no window is both activated and not
    // minimised.
    const Toplevel* Active() const {
        for (const auto& t : m_toplevels)
            if (t->activated && !t->minimized) return t.get();
        return nullptr;
    }

    Rect OutputRectOf(const Toplevel& t) const {
        for (wl_output* o : t.outputs)
            if (const Output* out = m_outputs->Find(o)) return OutputSet::RectOf(*out);
        // Reached when the window has entered no output, or none that m_outputs can find.
        return {};
    }

    std::vector<X11Monitor> Monitors() const { return m_outputs->Monitors(); }

private:
    Tracker() {
        m_display = wl_display_connect(nullptr);
        if (!m_display) return;
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &kRegistry, this);
        // Globals, then the outputs' facts and the list's first toplevels,
        // then their states.
        for (int i = 0; i < 3 && m_display; ++i) {
            // Needs the globals from the first round trip, so it waits for the second pass; the
            // answers to it then come with the remaining passes.
            if (i == 1) m_outputs->BindLogical();
            if (wl_display_roundtrip(m_display) < 0) Disconnect();
        }
        if (!m_display) return;
        // Watches for hang-up and error as well as data, so that a vanished compositor is noticed
        // without a query.
        m_watch = g_unix_fd_add(wl_display_get_fd(m_display), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                                &Tracker::OnReadable, this);
    }

    ~Tracker() { Disconnect(); }

    // Releases everything that hangs on the connection before the connection itself. Clearing each
    // pointer lets the destructor run it again after a failure has already done so.
    void Disconnect() {
        if (m_watch) g_source_remove(m_watch);
        m_watch = 0;
        for (auto& t : m_toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
        m_toplevels.clear();
        if (m_manager) zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
        m_manager = nullptr;
        // Gives an empty replacement, because the queries dereference m_outputs without a null
        // check.
        m_outputs = std::make_unique<OutputSet>();
        if (m_registry) wl_registry_destroy(m_registry);
        m_registry = nullptr;
        if (m_display) wl_display_disconnect(m_display);
        m_display = nullptr;
    }

    static gboolean OnReadable(gint, GIOCondition condition, gpointer data) noexcept {
        auto* self = static_cast<Tracker*>(data);
        if ((condition & (G_IO_ERR | G_IO_HUP)) || wl_display_dispatch(self->m_display) < 0) {
            // GLib drops the source on the return value below; with the id cleared, Disconnect
            // does not try to remove it as well.
            self->m_watch = 0;
            self->Disconnect();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<Tracker*>(data);
        // Globals claimed by the output set end here and are not compared with the toplevel
        // manager.
        if (self->m_outputs->OnGlobal(registry, name, interface, version)) return;
        if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !self->m_manager) {
            // Caps the version at 3 and never asks for more than is offered: 1 stays 1, 4 becomes
            // 3. The cap also keeps out events for which kHandle has no slot.
            const uint32_t v = version < 3 ? version : 3;
            self->m_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, v));
            zwlr_foreign_toplevel_manager_v1_add_listener(self->m_manager, &kManager, self);
        }
    }

    static void OnGlobalRemove(void* data, wl_registry*, uint32_t name) {
        static_cast<Tracker*>(data)->m_outputs->OnGlobalRemove(name);
    }

    static void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<Tracker*>(data);
        auto t = std::make_unique<Toplevel>();
        t->handle = handle;
        // The listener holds a bare pointer to the record. It stays valid through the move below,
        // which hands over ownership but leaves the object in place.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandle, t.get());
        self->m_toplevels.push_back(std::move(t));
    }

    static void OnFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* self = static_cast<Tracker*>(data);
        // The compositor ends the list: nothing is known from here on.
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        // Keeps Disconnect from destroying the manager again.
        self->m_manager = nullptr;
    }

    static void OnTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void OnAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
        // A null id is stored as empty, since a std::string cannot be assigned from null. It
        // becomes visible only at OnDone.
        static_cast<Toplevel*>(data)->pendingAppId = appId ? appId : "";
    }
    static void OnOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
        static_cast<Toplevel*>(data)->outputs.push_back(output);
    }
    static void OnOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) {
        auto& v = static_cast<Toplevel*>(data)->outputs;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (*it == output) {
                // The break must follow, as the erase invalidates the iterator.
                v.erase(it);
                break;
            }
        }
    }
    static void OnState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto* t = static_cast<Toplevel*>(data);
        // The array names every state now in force. Without the reset, a window once maximised
        // would stay so after being restored.
        t->pActivated = t->pMaximized = t->pFullscreen = t->pMinimized = false;
        const auto* s = static_cast<const uint32_t*>(states->data);
        // Converts bytes to entries: a size of 12 gives three states. Values not listed in the
        // switch are ignored.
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
        // pendingAppId is left as it is, so a batch with only new states copies the same id again.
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
        // Done after the search, whether or not a record matched; the erased record does not
        // destroy its handle.
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr wl_registry_listener kRegistry = {&Tracker::OnGlobal, &Tracker::OnGlobalRemove};
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManager = {&Tracker::OnToplevel, &Tracker::OnFinished};
    // The order is that of the protocol's events, not a free choice: swapping two entries would
    // send an event to the wrong handler.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandle = {
        &Tracker::OnTitle, &Tracker::OnAppId, &Tracker::OnOutputEnter, &Tracker::OnOutputLeave,
        &Tracker::OnState, &Tracker::OnDone,  &Tracker::OnClosed,      &Tracker::OnParent};

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    std::unique_ptr<OutputSet> m_outputs = std::make_unique<OutputSet>();
    // The unique_ptrs keep each record in place when the vector grows, as the listeners depend on
    // its address.
    std::vector<std::unique_ptr<Toplevel>> m_toplevels;
    guint m_watch = 0;
};

}  // namespace

bool ToplevelListAvailable() {
    return Tracker::Get().Available();
}

std::optional<ForegroundWindow> ActiveToplevel() {
    Tracker& t = Tracker::Get();
    // Brings the records up to date before one is chosen; in the other order the chosen pointer
    // could be left dangling.
    t.Refresh();
    const Toplevel* active = t.Active();
    if (!active) return std::nullopt;
    ForegroundWindow fg;
    fg.window = static_cast<WindowId>(reinterpret_cast<uintptr_t>(active->handle));
    // Cuts long ids to 63 bytes; substr from 0 is also valid on an empty id.
    fg.className = active->appId.substr(0, 63);
    // A maximised or full-screen window covers its output. Of any other the
    // protocol tells no size; sway, whose normal layout tiles windows to
    // fill their output, tells it on its own socket.
    if (active->maximized || active->fullscreen) {
        fg.rect = t.OutputRectOf(*active);
    } else if (auto tree = sway::RequestTree()) {
        // Both steps may give nothing, for instance when the compositor is not sway; rect then
        // keeps its initial value, but the window is still reported.
        if (auto area = sway::FocusedWindowArea(*tree)) fg.rect = *area;
    }
    return fg;
}

Rect OutputRectFor(const Rect& r) {
    // Does not refresh, so outputs are as of the last dispatched events. The copy must live until
    // the return because `best` points into it.
    const auto monitors = Tracker::Get().Monitors();
    const X11Monitor* best = nullptr;
    int64_t bestArea = 0;
    for (const auto& m : monitors) {
        const int64_t a = Overlap(r, m.rect);
        // Starting from 0 with a strict comparison leaves `best` null if nothing overlaps, and the
        // first output wins a tie.
        if (a > bestArea) {
            bestArea = a;
            best = &m;
        }
    }
    // Order of choice: largest overlap, then the primary output, then an empty rectangle.
    if (best) return best->rect;
    for (const auto& m : monitors)
        if (m.primary) return m.rect;
    return {};
}

}  // namespace platform::wayland
