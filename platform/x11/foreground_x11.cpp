/*
 * Answers two questions about the X11 screen: which window is in front, and which monitor a
 * rectangle belongs to. ActiveWindow reads the root's active-window property, gives the window a
 * class name from its type or its class hint, and measures it through FrameRect. MonitorRectFor
 * works on its own, choosing among the server's monitors by overlap. Both use GDK's X connection
 * and give an empty answer when there is none.
 */
#include "platform/x11/foreground_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <vector>

#include "platform/x11/x11_props.h"

namespace platform::x11 {

namespace {

// Frame-inclusive rectangle: the window's geometry grown by the frame
// extents the window manager publishes.
Rect FrameRect(Display* d, Window w) {
    Rect r = RootGeometry(d, w);
    // Stops before the extents are added, so that a window that could not be measured stays an
    // empty rectangle instead of becoming a small one around 0,0.
    if (r == Rect{}) return {};
    auto ext = GetNamedCardinals(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // The four numbers come in the order left, right, top, bottom. A window at (100,100)-(500,400)
    // with extents 2, 2, 30, 2 gives (98,70)-(502,402).
    if (ext.size() == 4) {
        r.left -= static_cast<int32_t>(ext[0]);
        r.right += static_cast<int32_t>(ext[1]);
        r.top -= static_cast<int32_t>(ext[2]);
        r.bottom += static_cast<int32_t>(ext[3]);
    }
    return r;
}

}  // namespace

std::optional<ForegroundWindow> ActiveWindow() {
    Display* d = GdkXDisplay();
    if (!d) return std::nullopt;
    GdkDisplay* gd = gdk_display_get_default();
    // The active window belongs to another program and can vanish between any two requests.
    // Without the trap, the resulting X error would reach the default handler and end this
    // process.
    gdk_x11_display_error_trap_push(gd);
    Window root = DefaultRootWindow(d);
    auto active = GetNamedCardinals(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    std::optional<ForegroundWindow> out;
    if (!active.empty() && active[0] != 0) {
        Window w = active[0];
        ForegroundWindow fg;
        fg.window = w;
        // Read once for both checks; the root has no type of its own.
        const auto types = w == root ? std::vector<unsigned long>{} : WindowTypes(d, w);
        if (w == root || HasWindowType(d, types, "_NET_WM_WINDOW_TYPE_DESKTOP")) {
            fg.className = "Progman";
        } else if (HasWindowType(d, types, "_NET_WM_WINDOW_TYPE_DOCK")) {
            fg.className = "Shell_TrayWnd";
        } else {
            XClassHint hint{};
            if (XGetClassHint(d, w, &hint)) {
                if (hint.res_class) fg.className = hint.res_class;
                // Class names longer than 63 bytes are cut to 63, so comparisons must use the cut
                // form.
                if (fg.className.size() > 63) fg.className.resize(63);
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
        }
        fg.rect = FrameRect(d, w);
        out = fg;
    }
    if (gdk_x11_display_error_trap_pop(gd) != 0 && out) {
        // The window went away while we looked: nothing is in front.
        out.reset();
    }
    return out;
}

Rect MonitorRectFor(const Rect& r) {
    Display* d = GdkXDisplay();
    if (!d) return {};
    Window root = DefaultRootWindow(d);
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n);
    // The strict comparison below keeps the earlier monitor on a tie. For r = (1800,0)-(2600,1000)
    // on two 1920-wide monitors side by side, the areas are 120000 and 680000, so the second wins.
    Rect best{};
    int64_t bestArea = 0;
    Rect primary{};
    bool havePrimary = false;
    Rect origin{};
    bool haveOrigin = false;
    for (int i = 0; i < n; ++i) {
        Rect m{mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height};
        int64_t area = Overlap(r, m);
        if (area > bestArea) {
            bestArea = area;
            best = m;
        }
        if (mons[i].primary && !havePrimary) {
            primary = m;
            havePrimary = true;
        }
        if (!haveOrigin && m.left <= 0 && m.top <= 0 && m.right > 0 && m.bottom > 0) {
            origin = m;
            haveOrigin = true;
        }
        // The first monitor stands in until one that holds the point (0,0) replaces it; haveOrigin
        // stays false so that the search goes on.
        if (i == 0 && !haveOrigin) origin = m;
    }
    if (mons) XRRFreeMonitors(mons);
    if (bestArea > 0) return best;
    if (havePrimary) return primary;
    if (n > 0) return origin;
    XWindowAttributes wa{};
    XGetWindowAttributes(d, root, &wa);
    return Rect{0, 0, wa.width, wa.height};
}

}  // namespace platform::x11
