#include "platform/x11/desktop_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

#include "platform/desktop/desktop_window_gtk.h"
#include "platform/util/glib_ptr.h"
#include "platform/x11/x11_props.h"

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
XErrorHandler g_previousHandler = nullptr;

// Errors on the query connection (a window that vanished between two
// requests) are expected and ignored; others go to the handler GDK set.
int OnXError(Display* d, XErrorEvent* e) {
    if (d == g_queryDisplay) return 0;
    return g_previousHandler ? g_previousHandler(d, e) : 0;
}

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

Atom A(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

bool HasWindowManager(Display* d) {
    Window root = DefaultRootWindow(d);
    auto check = GetCardinals(d, root, A(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    return !check.empty() && check[0] != 0;
}

bool IsOwnWallpaper(Display* d, Window w) {
    return !GetCardinals(d, w, A(d, kOwnMarkAtom), XA_CARDINAL).empty();
}

// The root's children, bottom first, as the server stacks them.
std::vector<Window> RootChildren(Display* d) {
    std::vector<Window> out;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &r, &parent, &children, &n)) {
        out.assign(children, children + n);
        if (children) XFree(children);
    }
    return out;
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
    return RootChildren(d);
}

// Candidate top-levels, top first.
std::vector<Window> TopLevelsTopFirst(Display* d) {
    std::vector<Window> out = StackingBottomToTop(d);
    std::reverse(out.begin(), out.end());
    return out;
}

bool WindowViewable(Display* d, Window w) {
    XWindowAttributes wa{};
    return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
}

// The top-level (child of the root) that contains `w`, or `w` itself.
Window TopLevelOf(Display* d, Window w) {
    if (!w) return w;
    Window root = DefaultRootWindow(d);
    Window cur = w;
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

DesktopFacts x11::QueryDesktop(const Rect& monitor) {
    DesktopFacts f;
    Display* d = QueryDisplay();
    if (!d) return f;
    XSync(d, False);
    Window root = DefaultRootWindow(d);
    f.root = root;
    f.rootRect = RootGeometry(d, root);
    Rect mon = (monitor.Width() > 0 && monitor.Height() > 0) ? monitor : f.rootRect;
    const int64_t monArea = static_cast<int64_t>(mon.Width()) * mon.Height();
    const unsigned long self = static_cast<unsigned long>(getpid());
    for (Window w : TopLevelsTopFirst(d)) {
        if (!WindowViewable(d, w) || !HasWindowType(d, w, "_NET_WM_WINDOW_TYPE_DESKTOP") || IsOwnWallpaper(d, w))
            continue;
        auto pid = GetCardinals(d, w, A(d, "_NET_WM_PID"), XA_CARDINAL);
        if (!pid.empty() && pid[0] == self) continue;
        Rect r = RootGeometry(d, w);
        if (Overlap(r, mon) * 2 < monArea) continue;
        XWindowAttributes wa{};
        XGetWindowAttributes(d, w, &wa);
        f.iconWindow = w;
        f.iconRect = r;
        f.iconWindowHasAlpha = wa.depth == 32;
        break;
    }
    return f;
}

namespace {

// The placement state of one of this process's wallpaper windows.
struct PlacedWindow {
    GtkWidget* window = nullptr;  // while the window is there
    WindowId xid = 0;
    bool onDesktop = false;  // placed on the desktop: never takes pointer input

    // Keeping the place (PlaceOnDesktop onwards).
    Rect rect;           // the monitor rectangle it covers
    DesktopFacts facts;  // the icon window it is stacked against
    DesktopStacking how = DesktopStacking::Bottom;
    std::vector<Window> lastChildren;                            // the root's children when last checked
    std::deque<std::chrono::steady_clock::time_point> restacks;  // within the last second
    guint retrySource = 0;                                       // a check put off by the restack limit
    std::function<void(const DesktopWindow::Placement&)> onPlacement;
    // Covered: fully obscured for kCoverDelayMs. Without a compositing
    // manager the server's VisibilityNotify states tell; with one they never
    // do, and the windows stacked above are measured instead.
    bool obscured = false;
    guint measureSource = 0;  // a measurement of the windows above, soon
    bool covered = false;
    bool visibilityChanged = false;
    guint coverSource = 0;
    std::function<void(bool)> onCovered;
    bool exposePending = false;
    std::function<void()> onExpose;
};

}  // namespace

namespace {

// A window counts as covered only after it stayed fully obscured this long,
// so that the short moments of a restack never pause a wallpaper.
constexpr guint kCoverDelayMs = 300;
// A window manager or icon program that keeps restacking against us gets at
// most this many restacks a second; the next check then waits a second.
constexpr size_t kMaxRestacksPerSecond = 10;

// The placed windows of this process, watched through the query connection.
std::vector<PlacedWindow*> g_placed;
GSource* g_watch = nullptr;

bool IsPlaced(const PlacedWindow* s) {
    return std::find(g_placed.begin(), g_placed.end(), s) != g_placed.end();
}

PlacedWindow* PlacedByXid(Window w) {
    for (auto* s : g_placed)
        if (s->xid == w) return s;
    return nullptr;
}

DesktopStacking CaseFor(const DesktopFacts& f) {
    if (!f.iconWindow) return DesktopStacking::Bottom;
    return f.iconWindowHasAlpha ? DesktopStacking::BeneathIcons : DesktopStacking::AboveOpaqueIcons;
}

// Whether a compositing manager runs on the screen. Each window then draws
// into a picture of its own and the server counts every one as unobscured,
// so visibility events never say that the wallpaper is covered.
bool CompositorRuns(Display* d) {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, A(d, selection.c_str())) != None;
}

// Whether the viewable windows stacked above `self` among the root's
// `children` (bottom first) together hide all of `rect`. A window that may
// let the wallpaper show through hides nothing: one with an alpha channel,
// a shape of its own or an opacity below full.
bool HiddenByWindowsAbove(Display* d, const std::vector<Window>& children, Window self, const Rect& rect) {
    auto it = std::find(children.begin(), children.end(), self);
    if (it == children.end() || rect.Width() <= 0 || rect.Height() <= 0) return false;
    int shapeEvent = 0, shapeError = 0;
    const bool shapes = XShapeQueryExtension(d, &shapeEvent, &shapeError);
    const Atom opacity = A(d, "_NET_WM_WINDOW_OPACITY");
    const auto clamp = [](long v, long lo, long hi) { return std::max(lo, std::min(hi, v)); };
    Region hidden = XCreateRegion();
    for (++it; it != children.end(); ++it) {
        XWindowAttributes wa{};
        if (!XGetWindowAttributes(d, *it, &wa) || wa.map_state != IsViewable || wa.c_class != InputOutput) continue;
        if (wa.depth == 32 || IsOwnWallpaper(d, *it)) continue;
        const auto alpha = GetCardinals(d, *it, opacity, XA_CARDINAL);
        if (!alpha.empty() && alpha[0] < 0xffffffffUL) continue;
        if (shapes) {
            Bool bounding = False, clip = False;
            int bx, by, cx, cy;
            unsigned bw, bh, cw, ch;
            if (XShapeQueryExtents(d, *it, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) && bounding)
                continue;
        }
        const long border = 2L * wa.border_width;
        XRectangle r;
        r.x = static_cast<short>(clamp(wa.x, -32768, 32767));
        r.y = static_cast<short>(clamp(wa.y, -32768, 32767));
        r.width = static_cast<unsigned short>(clamp(wa.width + border, 0, 65535));
        r.height = static_cast<unsigned short>(clamp(wa.height + border, 0, 65535));
        XUnionRectWithRegion(&r, hidden, hidden);
    }
    const bool all = XRectInRegion(hidden, rect.left, rect.top, static_cast<unsigned>(rect.Width()),
                                   static_cast<unsigned>(rect.Height())) == RectangleIn;
    XDestroyRegion(hidden);
    return all;
}

// A window that shows or takes input where it lies.
bool Matters(Display* d, Window w) {
    return WindowViewable(d, w) && !IsOwnWallpaper(d, w);
}

// Whether `self` is out of its place among the root's `children` (bottom
// first): nothing that matters may lie below it (Bottom), between the icon
// window's top-level and it, or on the wrong side of that top-level. Other
// wallpapers of ours in between are fine: two players placed against one
// icon window must not push each other away for ever.
bool Misplaced(Display* d, const std::vector<Window>& children, Window self, Window target, DesktopStacking how) {
    const auto at = [&](Window w) {
        auto it = std::find(children.begin(), children.end(), w);
        return it == children.end() ? -1 : static_cast<int>(it - children.begin());
    };
    const int si = at(self);
    if (si < 0) return false;
    int from = 0, to = si;  // the windows in [from, to) must not matter
    if (how != DesktopStacking::Bottom) {
        const int ti = at(target);
        if (ti < 0) return false;
        if (how == DesktopStacking::AboveOpaqueIcons) {
            if (ti > si) return true;
            from = ti + 1;
        } else {
            if (ti < si) return true;
            from = si + 1;
            to = ti;
        }
    }
    for (int i = from; i < to; ++i)
        if (Matters(d, children[static_cast<size_t>(i)])) return true;
    return false;
}

void Restack(Display* d, Window self, Window target, DesktopStacking how) {
    XWindowChanges ch{};
    unsigned mask = CWStackMode;
    if (how == DesktopStacking::Bottom || !target) {
        ch.stack_mode = Below;  // no sibling: the bottom of the stack
    } else {
        ch.sibling = target;
        ch.stack_mode = how == DesktopStacking::AboveOpaqueIcons ? Above : Below;
        mask |= CWSibling;
    }
    XConfigureWindow(d, self, mask, &ch);
    XSync(d, False);
}

void UpdateCover(PlacedWindow& s);
void KeepPlace(PlacedWindow& s, bool recheckDesktop);

// Takes one restack from the window's budget; false when it is spent (and
// schedules the check again in a second).
bool TakeRestack(PlacedWindow& s) {
    const auto now = std::chrono::steady_clock::now();
    while (!s.restacks.empty() && now - s.restacks.front() > std::chrono::seconds(1)) s.restacks.pop_front();
    if (s.restacks.size() < kMaxRestacksPerSecond) {
        s.restacks.push_back(now);
        return true;
    }
    if (!s.retrySource) {
        s.retrySource = g_timeout_add(
            1000,
            +[](gpointer p) noexcept -> gboolean {
                auto* st = static_cast<PlacedWindow*>(p);
                st->retrySource = 0;
                if (IsPlaced(st)) KeepPlace(*st, true);
                return G_SOURCE_REMOVE;
            },
            &s);
    }
    return false;
}

template <class F, class... Args>
void CallHandler(const F& handler, Args&&... args) {
    F copy = handler;  // the handler may replace itself
    try {
        if (copy) copy(std::forward<Args>(args)...);
    } catch (...) {
    }
}

// Puts a placed window back in its place when the root's children changed.
// With `recheckDesktop` the icon window is looked up again first (windows
// came or went, or the window manager's list changed).
void KeepPlace(PlacedWindow& s, bool recheckDesktop) {
    Display* d = g_queryDisplay;
    if (!d || !s.window) return;
    std::vector<Window> children = RootChildren(d);
    if (!recheckDesktop && children == s.lastChildren) return;
    DesktopFacts facts = recheckDesktop ? x11::QueryDesktop(s.rect) : s.facts;
    const DesktopStacking how = CaseFor(facts);
    const Window target = how == DesktopStacking::Bottom ? 0 : TopLevelOf(d, facts.iconWindow);
    bool restacked = false;
    if (Misplaced(d, children, s.xid, target, how) && TakeRestack(s)) {
        Restack(d, s.xid, target, how);
        restacked = true;
        children = RootChildren(d);
    }
    s.lastChildren = std::move(children);
    const bool changed = how != s.how || facts.iconWindow != s.facts.iconWindow;
    s.facts = facts;
    s.how = how;
    if (changed) UpdateCover(s);
    if (changed || restacked) CallHandler(s.onPlacement, DesktopWindow::Placement{how, facts.iconWindow, restacked});
}

void UpdateCover(PlacedWindow& s) {
    // Beneath a transparent icon window the server counts the wallpaper as
    // obscured although a compositor shows it through the icons.
    const bool obscured = s.obscured && s.how != DesktopStacking::BeneathIcons;
    if (obscured) {
        if (s.covered || s.coverSource) return;
        s.coverSource = g_timeout_add(
            kCoverDelayMs,
            +[](gpointer p) noexcept -> gboolean {
                auto* st = static_cast<PlacedWindow*>(p);
                st->coverSource = 0;
                if (st->obscured && st->how != DesktopStacking::BeneathIcons && !st->covered) {
                    st->covered = true;
                    CallHandler(st->onCovered, true);
                }
                return G_SOURCE_REMOVE;
            },
            &s);
        return;
    }
    if (s.coverSource) {
        g_source_remove(s.coverSource);
        s.coverSource = 0;
    }
    if (s.covered) {
        s.covered = false;
        CallHandler(s.onCovered, false);
    }
}

// Under a compositing manager: measures the windows above a placed window
// a little after they changed (a drag brings many changes in a row), and
// takes the result as its visibility.
constexpr guint kMeasureDelayMs = 100;

void MeasureCoverSoon(PlacedWindow& s) {
    if (s.measureSource) return;
    s.measureSource = g_timeout_add(
        kMeasureDelayMs,
        +[](gpointer p) noexcept -> gboolean {
            auto* st = static_cast<PlacedWindow*>(p);
            st->measureSource = 0;
            Display* d = g_queryDisplay;
            if (!d || !IsPlaced(st) || !CompositorRuns(d)) return G_SOURCE_REMOVE;
            const bool obscured = HiddenByWindowsAbove(d, RootChildren(d), st->xid, st->rect);
            if (obscured != st->obscured) {
                st->obscured = obscured;
                UpdateCover(*st);
            }
            return G_SOURCE_REMOVE;
        },
        &s);
}

// Drains the query connection's events and acts on them for every placed
// window: the root's SubstructureNotify and the window manager's stacking
// list (keeping the place), and each window's own exposures and visibility.
void DispatchQueryEvents() {
    Display* d = g_queryDisplay;
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    const Atom stackingList = A(d, "_NET_CLIENT_LIST_STACKING");
    const Atom clientList = A(d, "_NET_CLIENT_LIST");
    bool reordered = false;  // a window was restacked, moved or resized
    bool changed = false;    // windows came, went, were mapped or the WM's list changed
    while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        switch (ev.type) {
            case Expose:
                if (ev.xexpose.count == 0)
                    if (auto* s = PlacedByXid(ev.xexpose.window)) s->exposePending = true;
                break;
            case VisibilityNotify:
                // Under a compositing manager the state says nothing: the
                // measurement of the windows above decides there.
                if (auto* s = PlacedByXid(ev.xvisibility.window)) {
                    if (CompositorRuns(d)) {
                        MeasureCoverSoon(*s);
                    } else {
                        s->obscured = ev.xvisibility.state == VisibilityFullyObscured;
                        s->visibilityChanged = true;
                    }
                }
                break;
            case PropertyNotify:
                if (ev.xproperty.window == root &&
                    (ev.xproperty.atom == stackingList || ev.xproperty.atom == clientList))
                    changed = true;
                break;
            case ConfigureNotify:
            case CirculateNotify:
            case GravityNotify:
                reordered = true;
                break;
            case CreateNotify:
            case DestroyNotify:
            case MapNotify:
            case UnmapNotify:
            case ReparentNotify:
                changed = true;
                break;
            default:
                break;
        }
    }
    // A handler may destroy any window: check before each step.
    const std::vector<PlacedWindow*> placed = g_placed;
    for (PlacedWindow* s : placed) {
        if (IsPlaced(s) && (changed || reordered)) {
            KeepPlace(*s, changed);
            if (IsPlaced(s)) MeasureCoverSoon(*s);
        }
        if (IsPlaced(s) && s->visibilityChanged) {
            s->visibilityChanged = false;
            UpdateCover(*s);
        }
        if (IsPlaced(s) && s->exposePending) {
            s->exposePending = false;
            CallHandler(s->onExpose);
        }
    }
}

// A GLib source over the query connection. Events that other calls on the
// connection already read into Xlib's queue count as ready too, so none
// waits for the next byte from the server.
struct WatchSource {
    GSource base;
    GPollFD fd;
};

gboolean WatchPrepare(GSource*, gint* timeout) noexcept {
    *timeout = -1;
    return g_queryDisplay && XEventsQueued(g_queryDisplay, QueuedAlready) > 0;
}

gboolean WatchCheck(GSource* source) noexcept {
    auto* w = reinterpret_cast<WatchSource*>(source);
    return g_queryDisplay && ((w->fd.revents & G_IO_IN) || XEventsQueued(g_queryDisplay, QueuedAlready) > 0);
}

gboolean WatchDispatch(GSource*, GSourceFunc, gpointer) noexcept {
    try {
        DispatchQueryEvents();
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_watchFuncs = {WatchPrepare, WatchCheck, WatchDispatch, nullptr, nullptr, nullptr};

void StartWatching(Display* d) {
    if (g_watch) return;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask | PropertyChangeMask);
    g_watch = g_source_new(&g_watchFuncs, sizeof(WatchSource));
    auto* w = reinterpret_cast<WatchSource*>(g_watch);
    w->fd.fd = ConnectionNumber(d);
    w->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(g_watch, &w->fd);
    g_source_set_name(g_watch, "desktop-placement");
    g_source_attach(g_watch, nullptr);
}

}  // namespace

namespace {

// A wallpaper window of the X11 desktop: the GTK window the face keeps, and
// its placement state.
class X11DesktopWindow final : public DesktopWindow {
public:
    X11DesktopWindow(std::unique_ptr<Widget> widget, std::unique_ptr<PlacedWindow> placed)
        : DesktopWindow(std::move(widget)), m_placed(std::move(placed)) {}
    ~X11DesktopWindow() override { Destroy(); }

    DesktopStacking PlaceOnDesktop(const Rect& rect, const DesktopFacts& facts) override;
    void SetPlacementHandler(std::function<void(const Placement&)> handler) override {
        m_placed->onPlacement = std::move(handler);
    }
    void SetCoveredHandler(std::function<void(bool)> handler) override { m_placed->onCovered = std::move(handler); }
    void SetExposeHandler(std::function<void()> handler) override { m_placed->onExpose = std::move(handler); }
    void RemoveFromDesktop() override;
    Rect WindowRect() const override;
    Point ScreenToClient(Point p) const override;
    void SetInputTransparent(bool transparent) override;

private:
    void OnDestroy() override;
    void OnDestroyed() override;

    std::unique_ptr<PlacedWindow> m_placed;
};

DesktopStacking X11DesktopWindow::PlaceOnDesktop(const Rect& rect, const DesktopFacts& facts) {
    DesktopStacking how = CaseFor(facts);
    if (!Exists()) return how;
    PlacedWindow& s = *m_placed;
    GtkWindow* w = GTK_WINDOW(Gtk().widget.get());
    gtk_window_move(w, rect.left, rect.top);
    gtk_window_resize(w, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    s.onDesktop = true;
    s.rect = rect;
    s.facts = facts;
    s.how = how;
    SetInputTransparent(true);

    Display* d = QueryDisplay();
    if (d) {
        // Selected before the window is mapped, so its first visibility
        // state arrives too.
        XSelectInput(d, s.xid, ExposureMask | VisibilityChangeMask);
        StartWatching(d);
        XSync(d, False);
    }
    if (!IsPlaced(&s)) g_placed.push_back(&s);
    gtk_widget_show(Gtk().widget.get());
    if (Display* gx = GdkXDisplay()) XSync(gx, False);
    if (!d) return how;

    const Window self = s.xid;
    PollFor([&] { return WindowViewable(d, self); }, 1500);
    if (RootGeometry(d, self) != rect)
        XMoveResizeWindow(d, self, rect.left, rect.top, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    Restack(d, self, how == DesktopStacking::Bottom ? 0 : TopLevelOf(d, facts.iconWindow), how);
    s.lastChildren = RootChildren(d);
    MeasureCoverSoon(s);  // already covered when placed, under a compositor
    return how;
}

void X11DesktopWindow::RemoveFromDesktop() {
    if (!Exists()) return;
    Rect area = WindowRect();
    gtk_widget_hide(Gtk().widget.get());
    Destroy();
    if (area.Width() > 0 && area.Height() > 0) RepaintRootArea(area);
}

Rect X11DesktopWindow::WindowRect() const {
    if (!Exists()) return {};
    if (Display* gx = GdkXDisplay()) XSync(gx, False);
    Display* d = QueryDisplay();
    if (!d) return {};
    return RootGeometry(d, m_placed->xid);
}

Point X11DesktopWindow::ScreenToClient(Point p) const {
    if (!Exists()) return p;
    GdkWindow* gw = gtk_widget_get_window(Gtk().widget.get());
    int ox = 0, oy = 0;
    if (gw) gdk_window_get_origin(gw, &ox, &oy);
    return Point{p.x - ox, p.y - oy};
}

void X11DesktopWindow::SetInputTransparent(bool transparent) {
    if (!Exists()) return;
    if (transparent || m_placed->onDesktop) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(Gtk().widget.get(), empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(Gtk().widget.get(), nullptr);
    }
}

void X11DesktopWindow::OnDestroy() {
    g_placed.erase(std::remove(g_placed.begin(), g_placed.end(), m_placed.get()), g_placed.end());
    for (guint* source : {&m_placed->retrySource, &m_placed->coverSource, &m_placed->measureSource}) {
        if (*source) g_source_remove(*source);
        *source = 0;
    }
    m_placed->window = nullptr;
}

void X11DesktopWindow::OnDestroyed() {
    if (Display* gx = GdkXDisplay()) XSync(gx, False);
}

}  // namespace

namespace x11 {

std::unique_ptr<DesktopWindow> CreateDesktopWindow(const std::string& title, const Rect& rect) {
    Display* xd = GdkXDisplay();
    if (!xd) return nullptr;
    // Override-redirect: the window manager neither frames nor stacks it.
    GtkWidget* w = NewWallpaperWidget(title, rect, GTK_WINDOW_POPUP, true);
    gtk_widget_realize(w);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) {
        gtk_widget_destroy(w);
        return nullptr;
    }
    auto placed = std::make_unique<PlacedWindow>();
    placed->window = w;
    placed->xid = gdk_x11_window_get_xid(gw);
    auto widget = AdoptWallpaperWidget(w, placed->xid);
    unsigned long one = 1;
    XChangeProperty(xd, placed->xid, XInternAtom(xd, kOwnMarkAtom, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&one), 1);
    XFlush(xd);
    return std::make_unique<X11DesktopWindow>(std::move(widget), std::move(placed));
}

}  // namespace x11

void RepaintRootArea(const Rect& area) {
    Display* d = GdkXDisplay();
    if (!d) d = QueryDisplay();
    if (!d) return;
    XClearArea(d, DefaultRootWindow(d), area.left, area.top, static_cast<unsigned>(std::max(area.Width(), 0)),
               static_cast<unsigned>(std::max(area.Height(), 0)), True);
    XFlush(d);
}

std::vector<WindowId> RootStackingOrder() {
    Display* d = QueryDisplay();
    if (!d) return {};
    XSync(d, False);
    const Atom wmState = A(d, "WM_STATE");
    // The client inside a window manager's frame carries WM_STATE.
    std::function<Window(Window, int)> client = [&](Window w, int depth) -> Window {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data);
        if (data) XFree(data);
        if (type != None || depth >= 3) return type != None ? w : 0;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(d, w, &r, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) found = client(children[i], depth + 1);
            if (children) XFree(children);
        }
        return found;
    };
    std::vector<WindowId> out;
    for (Window w : RootChildren(d)) {
        if (!WindowViewable(d, w)) continue;
        const Window c = client(w, 0);
        out.push_back(c ? c : w);
    }
    return out;
}

WindowId TopLevelAncestor(WindowId w) {
    Display* d = QueryDisplay();
    return d ? TopLevelOf(d, w) : w;
}

}  // namespace platform
