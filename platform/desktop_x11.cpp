/*
 * Finds out how the desktop is stacked and keeps a GTK window at its bottom as a wallpaper, on X11
 * by stacking requests and on Wayland through a layer-shell surface. QueryDesktop reports the
 * root, its rectangle and, on X11, an icon window over the monitor. DesktopWindow::Create makes
 * the window without showing it, PlaceOnDesktop uses those facts to show and stack it, and
 * RemoveFromDesktop takes it down for good. On X11 GDK's connection changes the window and a
 * second one observes it, so GDK's is synced before the other is asked about it.
 */
#include "platform/desktop_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "platform/glib_ptr.h"
#include "platform/pointer_hook_x11.h"
#include "platform/wayland_session.h"
#include "platform/x11_props.h"

namespace platform {

namespace {

using x11::GdkXDisplay;
using x11::GetCardinals;
using x11::HasWindowType;
using x11::RootGeometry;

// The mark on our own wallpaper windows, so that no player mistakes another
// player's wallpaper for a desktop-icon window.
constexpr const char* kOwnMarkAtom = "_KORVESSA_WALLPAPER";

// A second connection to the same X server, used for synchronous queries
// (geometry, stacking, waiting for the window manager) without taking events
// away from GDK's connection. Main thread only.
Display* g_queryDisplay = nullptr;
// Xlib keeps one error handler for the whole process, so the handler installed by QueryDisplay has
// to pass on errors of connections other than its own.
XErrorHandler g_previousHandler = nullptr;

// Errors on the query connection (a window that vanished between two
// requests) are expected and ignored; others go to the handler GDK set.
int OnXError(Display* d, XErrorEvent* e) {
    if (d == g_queryDisplay) return 0;
    return g_previousHandler ? g_previousHandler(d, e) : 0;
}

// Opens the query connection on first use and returns the same pointer from then on. A failed
// attempt is remembered too and not repeated, so the first call must come after GDK has opened its
// display; otherwise GDK's display name is not used and Xlib falls back to DISPLAY.
Display* QueryDisplay() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        GdkDisplay* gd = gdk_display_get_default();
        const char* name = (gd && GDK_IS_X11_DISPLAY(gd)) ? gdk_display_get_name(gd) : nullptr;
        g_queryDisplay = XOpenDisplay(name);
        if (g_queryDisplay) g_previousHandler = XSetErrorHandler(OnXError);
    }
    return g_queryDisplay;
}

// False lets the server create a missing atom, so a lookup of an unknown name still gives a usable
// atom; a property under it is then simply absent.
Atom A(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// A window manager following the EWMH standard names its check window in this root property. The
// answer decides whether stacking is asked of the manager by message or done directly.
bool HasWindowManager(Display* d) {
    Window root = DefaultRootWindow(d);
    auto check = GetCardinals(d, root, A(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    return !check.empty() && check[0] != 0;
}

// Only the presence of the mark counts, not its value. Create sets it on each X11 window before
// that window is first shown.
bool IsOwnWallpaper(Display* d, Window w) {
    return !GetCardinals(d, w, A(d, kOwnMarkAtom), XA_CARDINAL).empty();
}

// The root's top-levels, bottom first: the window manager's stacking list of
// client windows when it keeps one, else all of the root's children.
std::vector<Window> StackingBottomToTop(Display* d) {
    Window root = DefaultRootWindow(d);
    std::vector<Window> out;
    if (HasWindowManager(d)) {
        auto stacking = GetCardinals(d, root, A(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
        if (!stacking.empty()) {
            out.assign(stacking.begin(), stacking.end());
            return out;
        }
    }
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // XQueryTree also lists children bottom first, so both sources give the same order. With a
    // reparenting window manager these are frames, not client windows. A failed query leaves the
    // list empty.
    if (XQueryTree(d, root, &r, &parent, &children, &n)) {
        out.assign(children, children + n);
        if (children) XFree(children);
    }
    return out;
}

// Candidate top-levels, top first.
std::vector<Window> TopLevelsTopFirst(Display* d) {
    std::vector<Window> out = StackingBottomToTop(d);
    std::reverse(out.begin(), out.end());
    return out;
}

// IsViewable asks that the window and all its ancestors are mapped. A window that vanished
// meanwhile makes the query fail and counts as not viewable.
bool WindowViewable(Display* d, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
}

// Asks the window manager to restack `w` relative to `sibling`, with `detail` being Above or
// Below; a sibling of None means relative to the whole stack. The message goes to the root with
// the substructure masks, as EWMH demands, because that is where the manager listens. It is only a
// request, so PlaceOnDesktop polls for the outcome.
void SendRestack(Display* d, Window w, Window sibling, int detail) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = A(d, "_NET_RESTACK_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager-like tool, so the request is honoured
    ev.xclient.data.l[1] = static_cast<long>(sibling);
    ev.xclient.data.l[2] = detail;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}

// Index in bottom-to-top order, or -1.
int StackIndex(const std::vector<WindowId>& order, WindowId w) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == w) return static_cast<int>(i);
    return -1;
}

// Tests the condition before the clock, so it runs at least once even with a time-out of 0. The
// calling thread sleeps between tries and handles no GTK events meanwhile; a slow condition can
// also stretch the wait past the limit.
template <class Pred>
bool PollFor(Pred pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

const char* DesktopStackingName(DesktopStacking s) {
    switch (s) {
        case DesktopStacking::Bottom:
            return "bottom (no icon window)";
        case DesktopStacking::BeneathIcons:
            return "beneath transparent icon window";
        case DesktopStacking::AboveOpaqueIcons:
            return "above opaque icon window";
        case DesktopStacking::BackgroundLayer:
            return "background layer";
    }
    return "?";
}

namespace {

// Under Wayland the output that holds the monitor stands for the desktop
// window, the layout's bounding box for its rectangle; there is no icon
// window. Nothing without layer-shell: wallpapers cannot be placed there.
DesktopFacts QueryWaylandDesktop(const Rect& monitor) {
    DesktopFacts f;
    if (!wayland::LayerShellAvailable()) return f;
    const auto outputs = wayland::QueryOutputs();
    if (!outputs || outputs->empty()) return f;
    Rect box = outputs->front().rect;
    // Starting below zero makes the first output win even when it does not overlap the monitor at
    // all, so `root` is set whenever there is an output.
    int64_t bestArea = -1;
    for (const auto& o : *outputs) {
        box = Rect{std::min(box.left, o.rect.left), std::min(box.top, o.rect.top), std::max(box.right, o.rect.right),
                   std::max(box.bottom, o.rect.bottom)};
        const int64_t a = Overlap(o.rect, monitor);
        // Equal overlap goes to the primary output. For two 1920x1080 outputs side by side and a
        // monitor equal to the right one, the left scores 0 and is taken first, then the right
        // replaces it with 2073600; the box becomes 0,0 to 3840,1080.
        if (a > bestArea || (a == bestArea && o.primary)) {
            bestArea = a;
            f.root = static_cast<WindowId>(o.atom);
        }
    }
    f.rootRect = box;
    return f;
}

}  // namespace

DesktopFacts QueryDesktop(const Rect& monitor) {
    if (wayland::SessionIsWayland()) return QueryWaylandDesktop(monitor);
    DesktopFacts f;
    Display* d = QueryDisplay();
    if (!d) return f;
    XSync(d, False);
    Window root = DefaultRootWindow(d);
    f.root = root;
    f.rootRect = RootGeometry(d, root);
    // An empty monitor rectangle stands for the whole root, so the overlap test below always has
    // an area to measure against.
    Rect mon = (monitor.Width() > 0 && monitor.Height() > 0) ? monitor : f.rootRect;
    const int64_t monArea = static_cast<int64_t>(mon.Width()) * mon.Height();
    const unsigned long self = static_cast<unsigned long>(getpid());
    // The search runs from the top and stops at the first match, so of several desktop windows the
    // uppermost one is reported.
    for (Window w : TopLevelsTopFirst(d)) {
        if (!WindowViewable(d, w) || !HasWindowType(d, w, "_NET_WM_WINDOW_TYPE_DESKTOP") || IsOwnWallpaper(d, w))
            continue;
        auto pid = GetCardinals(d, w, A(d, "_NET_WM_PID"), XA_CARDINAL);
        // Windows of this very process are passed over by process id as well, whether or not they
        // carry the mark. A window without the property stays a candidate.
        if (!pid.empty() && pid[0] == self) continue;
        Rect r = RootGeometry(d, w);
        // The window must cover at least half of the monitor. On 1920x1080 (2073600 pixels) one of
        // 960x1080 covers 1036800 and just passes; a narrower one of that height does not.
        if (Overlap(r, mon) * 2 < monArea) continue;
        XWindowAttributes wa{};
        XGetWindowAttributes(d, w, &wa);
        f.iconWindow = w;
        f.iconRect = r;
        // A 32-bit visual carries an alpha channel, so a wallpaper beneath can show through. If
        // the window vanished before the query, the zeroed depth reads as opaque.
        f.iconWindowHasAlpha = wa.depth == 32;
        break;
    }
    return f;
}

// What a DesktopWindow owns. The size signal holds a raw pointer to this object, so it must stay
// at one address on the heap until Destroy has disconnected the signal.
struct DesktopWindow::State {
    GtkWidget* window = nullptr;
    WindowId xid = 0;
    std::function<void(int, int)> onSize;
    int lastW = -1, lastH = -1;
    bool onDesktop = false;  // placed on the desktop: never takes pointer input
    std::unique_ptr<wayland::Surface> surface;  // the layer-shell surface under Wayland
    gulong sizeSignal = 0;
    struct Timer {
        guint source = 0;
        std::function<void()> fn;
    };
    // Each GLib source points at its Timer, which is why a Timer is allocated on its own and its
    // source is removed before it is freed.
    std::map<unsigned, std::unique_ptr<Timer>> timers;
};

DesktopWindow::DesktopWindow(std::unique_ptr<State> state) : m_state(std::move(state)) {}

DesktopWindow::~DesktopWindow() {
    Destroy();
}

std::unique_ptr<DesktopWindow> DesktopWindow::Create(const std::string& title, const Rect& rect) {
    const bool onWayland = wayland::SessionIsWayland();
    Display* xd = onWayland ? nullptr : GdkXDisplay();
    // Either an X11 display or a Wayland session with layer-shell is needed; otherwise the caller
    // gets null.
    if (!xd && !(onWayland && wayland::LayerShellAvailable())) return nullptr;
    auto st = std::make_unique<State>();
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    st->window = w;
    // Our own reference besides GTK's keeps the pointer valid until Destroy; the failure paths
    // below therefore both destroy and unref.
    g_object_ref_sink(w);
    gtk_window_set_title(GTK_WINDOW(w), title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(w), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w), TRUE);
    // GTK takes no size below 1, so an empty rectangle still gives a 1x1 window.
    gtk_window_set_default_size(GTK_WINDOW(w), std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    gtk_window_move(GTK_WINDOW(w), rect.left, rect.top);
    auto css = GRef<GtkCssProvider>::Adopt(gtk_css_provider_new());
    // Plain black shows until something is drawn in the window. The class name limits the rule to
    // this window's own style.
    gtk_css_provider_load_from_data(css.get(), "window.kvs-wallpaper{background-color:#000000;}", -1, nullptr);
    GtkStyleContext* sc = gtk_widget_get_style_context(w);
    gtk_style_context_add_class(sc, "kvs-wallpaper");
    gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    css.reset();
    if (onWayland) {
        // The surface's role is given before the window is realised.
        st->surface = wayland::MakeBackgroundSurface(w, rect);
        if (!st->surface) {
            gtk_widget_destroy(w);
            g_object_unref(w);
            return nullptr;
        }
    }
    // Realising creates the GDK window, and with it the X11 id, without mapping it; the cursor and
    // the mark below need it.
    gtk_widget_realize(w);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || (!onWayland && !GDK_IS_X11_WINDOW(gw))) {
        st->surface.reset();
        gtk_widget_destroy(w);
        g_object_unref(w);
        return nullptr;
    }
    if (auto arrow = GRef<GdkCursor>::Adopt(gdk_cursor_new_from_name(gdk_display_get_default(), "default")))
        gdk_window_set_cursor(gw, arrow.get());
    // A surface has no X11 id; its GDK window's address names it in the log.
    st->xid = onWayland ? static_cast<WindowId>(reinterpret_cast<uintptr_t>(gw)) : gdk_x11_window_get_xid(gw);
    if (xd) {
        // Xlib reads format 32 data as an array of C longs, even where a long has 64 bits, so the
        // variable must not be a 32-bit integer.
        unsigned long one = 1;
        XChangeProperty(xd, st->xid, XInternAtom(xd, kOwnMarkAtom, False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&one), 1);
        XFlush(xd);
    }
    State* raw = st.get();
    st->sizeSignal =
        g_signal_connect(w, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer p) noexcept {
                             auto* s = static_cast<State*>(p);
                             // Allocations that repeat the size are dropped. The initial -1 lets
                             // the first one through.
                             if (a->width == s->lastW && a->height == s->lastH) return;
                             s->lastW = a->width;
                             s->lastH = a->height;
                             try {
                                 // An exception must not leave a callback called from GTK's C
                                 // code, and this one is noexcept, so it would end the process.
                                 if (s->onSize) s->onSize(a->width, a->height);
                             } catch (...) {
                             }
                         }),
                         raw);
    return std::unique_ptr<DesktopWindow>(new DesktopWindow(std::move(st)));
}

// Destroy clears the window pointer but keeps the state, so this is the test for a live window
// that the other methods begin with.
bool DesktopWindow::Exists() const {
    return m_state && m_state->window;
}
WindowId DesktopWindow::Xid() const {
    return Exists() ? m_state->xid : 0;
}
void* DesktopWindow::NativeParent() const {
    // The GtkWidget itself, lent and not handed over: it is no longer valid after Destroy.
    return Exists() ? m_state->window : nullptr;
}

// Shows the window and puts it into the desktop's stack, returning the placement that was asked
// for, not one confirmed by the server. On X11 it can block for about 2.5 seconds in its two
// waits. `facts` is a snapshot: should the icon window have gone since, the errors are ignored and
// the second wait ends early.
DesktopStacking DesktopWindow::PlaceOnDesktop(const Rect& rect, const DesktopFacts& facts) {
    DesktopStacking how = DesktopStacking::Bottom;
    if (!Exists()) return how;
    if (m_state->surface) {
        // The compositor sizes the anchored surface to its output and keeps
        // it on the background layer: showing it is all there is to do.
        m_state->onDesktop = true;
        gtk_widget_show(m_state->window);
        return DesktopStacking::BackgroundLayer;
    }
    GtkWindow* w = GTK_WINDOW(m_state->window);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DESKTOP);
    gtk_window_stick(w);
    gtk_window_set_keep_below(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_move(w, rect.left, rect.top);
    gtk_window_resize(w, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    GdkGeometry geo{};
    // Equal minimum and maximum tell the window manager that the size is fixed, so that it does
    // not fit the window into the work area beside panels.
    geo.min_width = geo.max_width = std::max(rect.Width(), 1);
    geo.min_height = geo.max_height = std::max(rect.Height(), 1);
    gtk_window_set_geometry_hints(w, nullptr, &geo, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    m_state->onDesktop = true;
    SetInputTransparent(true);
    gtk_widget_show(m_state->window);
    // The query connection can only see what the server has already processed, so the requests GDK
    // has queued are pushed through first.
    if (Display* gx = GdkXDisplay()) XSync(gx, False);

    Display* d = QueryDisplay();
    if (!d) return how;
    const Window self = m_state->xid;
    const bool wm = HasWindowManager(d);
    // The window manager maps and places the window asynchronously; wait a
    // bounded time so that the stacking and the logged rectangle are final.
    PollFor([&] { return WindowViewable(d, self) && RootGeometry(d, self) == rect; }, 1500);
    if (!wm) {
        // No window manager: our own request decides the position.
        XMoveResizeWindow(d, self, rect.left, rect.top, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    }

    if (facts.iconWindow) {
        how = facts.iconWindowHasAlpha ? DesktopStacking::BeneathIcons : DesktopStacking::AboveOpaqueIcons;
        // A transparent icon window lets the wallpaper show from below. An opaque one would hide
        // it, so the wallpaper goes above and covers the icons.
        const int mode = facts.iconWindowHasAlpha ? Below : Above;
        if (wm) {
            SendRestack(d, self, facts.iconWindow, mode);
        } else {
            // Without a window manager no one redirects the request, and the server restacks the
            // window itself. The sibling must share our parent, which holds here as both are
            // children of the root.
            XWindowChanges ch{};
            ch.sibling = facts.iconWindow;
            ch.stack_mode = mode;
            XConfigureWindow(d, self, CWSibling | CWStackMode, &ch);
        }
        XSync(d, False);
        PollFor(
            [&] {
                auto order = RootStackingOrder();
                // A window manager's list names client windows; otherwise the
                // order is the root's children, so compare top-level ancestors.
                const int a = wm ? StackIndex(order, self) : StackIndex(order, TopLevelAncestor(self));
                const int b =
                    wm ? StackIndex(order, facts.iconWindow) : StackIndex(order, TopLevelAncestor(facts.iconWindow));
                // A window missing from the list will give no position to compare, so the wait
                // ends instead of using up its second.
                if (a < 0 || b < 0) return true;
                // Directly adjacent is the goal. For the order wallpaper, icons, panel, a is 0 and
                // b is 1, which fits "beneath"; for icons, wallpaper, a is 1 and b is 0, which
                // fits "above".
                return facts.iconWindowHasAlpha ? a == b - 1 : a == b + 1;
            },
            1000);
    } else {
        if (wm) {
            // The desktop layer is the lowest; keep-below asks the same.
            SendRestack(d, self, None, Below);
        } else {
            XLowerWindow(d, self);
        }
        XSync(d, False);
    }
    return how;
}

// Ends the window as well as hiding it: afterwards Exists is false and a new DesktopWindow is
// needed to show a wallpaper again.
void DesktopWindow::RemoveFromDesktop() {
    if (!Exists()) return;
    if (m_state->surface) {
        // The compositor repaints what the surface covered.
        gtk_widget_hide(m_state->window);
        Destroy();
        return;
    }
    // The rectangle must be read while the window still exists; after Destroy, WindowRect returns
    // an empty one and nothing would be repainted.
    Rect area = WindowRect();
    gtk_widget_hide(m_state->window);
    Destroy();
    if (area.Width() > 0 && area.Height() > 0) RepaintRootArea(area);
}

bool DesktopWindow::IsVisible() const {
    return Exists() && gtk_widget_get_visible(m_state->window);
}

Rect DesktopWindow::ClientRect() const {
    if (!Exists()) return {};
    int w = 0, h = 0;
    GdkWindow* gw = gtk_widget_get_window(m_state->window);
    // Once mapped, the GDK window's size counts; before that only the size GTK intends to give it
    // is known.
    if (gw && gtk_widget_get_mapped(m_state->window)) {
        w = gdk_window_get_width(gw);
        h = gdk_window_get_height(gw);
    } else {
        gtk_window_get_size(GTK_WINDOW(m_state->window), &w, &h);
    }
    return Rect{0, 0, w, h};
}

// Under Wayland the output is added, so a surface on DP-1 gives "background layer of DP-1".
std::string DesktopWindow::PlacementName(DesktopStacking how) const {
    std::string name = DesktopStackingName(how);
    if (m_state && m_state->surface) name += " of " + m_state->surface->output;
    return name;
}

Rect DesktopWindow::WindowRect() const {
    if (!Exists()) return {};
    if (m_state->surface) {
        // A surface knows no place of its own: it lies at its output's origin.
        const Rect c = ClientRect();
        const Rect& o = m_state->surface->outputRect;
        // An output at 1920,0 with a 1920x1080 surface gives 1920,0 to 3840,1080.
        return Rect{o.left, o.top, o.left + c.Width(), o.top + c.Height()};
    }
    // Flushes pending moves and resizes on GDK's connection, or the query below could still see
    // the old place.
    if (Display* gx = GdkXDisplay()) XSync(gx, False);
    Display* d = QueryDisplay();
    if (!d) return {};
    return RootGeometry(d, m_state->xid);
}

Point DesktopWindow::ScreenToClient(Point p) const {
    if (!Exists()) return p;
    if (m_state->surface) {
        const Rect& o = m_state->surface->outputRect;
        // With the output's origin at 1920,0, the screen point 2000,50 becomes 80,50.
        return Point{p.x - o.left, p.y - o.top};
    }
    GdkWindow* gw = gtk_widget_get_window(m_state->window);
    int ox = 0, oy = 0;
    if (gw) gdk_window_get_origin(gw, &ox, &oy);
    return Point{p.x - ox, p.y - oy};
}

double DesktopWindow::ScaleFactor() const {
    if (!Exists()) return 1.0;
    // A surface's coordinates are the compositor's logical pixels, which are
    // the page's CSS pixels already, whatever the output's scale.
    if (m_state->surface) return 1.0;
    int f = gtk_widget_get_scale_factor(m_state->window);
    return f > 0 ? static_cast<double>(f) : 1.0;
}

void DesktopWindow::SetInputTransparent(bool transparent) {
    if (!Exists()) return;
    if (m_state->surface) {
        // Nothing covers a background surface's own input: it takes the
        // pointer where no window lies over it, or none at all.
        wayland::SetSurfaceInput(*m_state->surface, !transparent);
        return;
    }
    // An empty region lets every click fall through to what lies below, while a null one further
    // down removes the shape and restores normal input. Once the window is on the desktop, a
    // request for input is overruled.
    if (transparent || m_state->onDesktop) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(m_state->window, empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(m_state->window, nullptr);
    }
}

// The handler hears of later changes only: a size already reported is not repeated for it, so set
// it before the window is shown to catch the first one.
void DesktopWindow::SetSizeHandler(std::function<void(int, int)> handler) {
    if (m_state) m_state->onSize = std::move(handler);
}

// Without a layer-shell surface the handler is dropped. An X11 window on the desktop has an empty
// input shape and receives no pointer events to pass on.
void DesktopWindow::SetPointerHandler(std::function<void(const PointerEvent&)> handler) {
    if (m_state && m_state->surface) m_state->surface->onPointer = std::move(handler);
}

void DesktopWindow::SetTimer(unsigned id, unsigned periodMs, std::function<void()> handler) {
    if (!Exists()) return;
    // A timer already running under this id must go first. Its source points at the Timer object
    // that storing the new one would free.
    KillTimer(id);
    auto t = std::make_unique<State::Timer>();
    t->fn = std::move(handler);
    State::Timer* raw = t.get();
    t->source = g_timeout_add(
        periodMs,
        +[](gpointer p) noexcept -> gboolean {
            auto* timer = static_cast<State::Timer*>(p);
            // The handler may kill or restart this very
            // timer; keep the callable alive meanwhile.
            std::function<void()> fn = timer->fn;
            try {
                if (fn) fn();
            } catch (...) {
            }
            // Harmless after the handler killed its own timer: GLib ignores the result for a
            // source that was already removed.
            return G_SOURCE_CONTINUE;
        },
        raw);
    m_state->timers[id] = std::move(t);
}

void DesktopWindow::KillTimer(unsigned id) {
    if (!m_state) return;
    auto it = m_state->timers.find(id);
    if (it == m_state->timers.end()) return;
    // The source is removed before its Timer is erased, so that it cannot fire on freed memory.
    g_source_remove(it->second->source);
    m_state->timers.erase(it);
}

bool DesktopWindow::HasTimer(unsigned id) const {
    return m_state && m_state->timers.count(id) != 0;
}

// Releases everything tied to the window and may be called repeatedly, as the destructor does
// after RemoveFromDesktop. Timers and the size signal go first because their callbacks use the
// state; the surface goes before the widget it was made for.
void DesktopWindow::Destroy() {
    if (!Exists()) return;
    for (auto& [id, t] : m_state->timers) g_source_remove(t->source);
    m_state->timers.clear();
    g_signal_handler_disconnect(m_state->window, m_state->sizeSignal);
    m_state->surface.reset();
    gtk_widget_destroy(m_state->window);
    g_object_unref(m_state->window);
    m_state->window = nullptr;
    // Waits until the server has really removed the window, so that a following RepaintRootArea or
    // stacking query no longer finds it.
    if (Display* gx = GdkXDisplay()) XSync(gx, False);
}

void RepaintRootArea(const Rect& area) {
    Display* d = GdkXDisplay();
    if (!d) d = QueryDisplay();
    if (!d) return;
    // The final True also sends expose events, so that whoever draws on the root paints again. X
    // takes a width or height of 0 as "up to the window's edge", so callers should filter out
    // empty areas as RemoveFromDesktop does.
    XClearArea(d, DefaultRootWindow(d), area.left, area.top, static_cast<unsigned>(std::max(area.Width(), 0)),
               static_cast<unsigned>(std::max(area.Height(), 0)), True);
    XFlush(d);
}

std::vector<WindowId> RootStackingOrder() {
    Display* d = QueryDisplay();
    if (!d) return {};
    XSync(d, False);
    // Returned without conversion, which works because an X window id and WindowId are both
    // unsigned long.
    return StackingBottomToTop(d);
}

// Climbs from `w` to the ancestor that is a direct child of the root, which is the frame if a
// window manager reparented the window. A window lying directly below the root is its own answer,
// and if a query fails on the way, `w` comes back unchanged.
WindowId TopLevelAncestor(WindowId w) {
    Display* d = QueryDisplay();
    if (!d || !w) return w;
    Window root = DefaultRootWindow(d);
    Window cur = w;
    // The bound keeps the climb finite even if the tree is rearranged while it is being walked.
    for (int i = 0; i < 64; ++i) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, cur, &r, &parent, &children, &n)) return w;
        if (children) XFree(children);
        if (parent == root || parent == 0) return cur;
        cur = parent;
    }
    return cur;
}

}  // namespace platform
