/*
 * Reads window properties and geometry for the other X11 code and hands them back as plain values,
 * freeing Xlib's buffers on the way. The named and window-type readers all end in GetCardinals,
 * which answers an absent or unsuitable property with an empty vector. Nothing here traps X
 * errors, so a caller that asks about another program's window must set a trap itself.
 */
#include "platform/x11/x11_props.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace platform::x11 {

Display* GdkXDisplay() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(gd);
}

std::vector<unsigned long> GetCardinals(Display* d, Window w, Atom prop, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 4096 items; a longer property is cut there.
    if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) == Success && data &&
        format == 32) {
        // Xlib hands 32-bit items over as an array of unsigned long, which takes 8 bytes per item
        // on 64-bit Linux, so the cast must not be to a 32-bit type.
        auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

std::vector<unsigned long> GetNamedCardinals(Display* d, Window w, const char* prop, Atom type) {
    return GetCardinals(d, w, XInternAtom(d, prop, False), type);
}

std::vector<unsigned long> WindowTypes(Display* d, Window w) {
    return GetNamedCardinals(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
}

bool HasWindowType(Display* d, const std::vector<unsigned long>& types, const char* typeAtomName) {
    const Atom wanted = XInternAtom(d, typeAtomName, False);
    return std::find(types.begin(), types.end(), wanted) != types.end();
}

bool HasWindowType(Display* d, Window w, const char* typeAtomName) {
    return HasWindowType(d, WindowTypes(d, w), typeAtomName);
}

Rect RootGeometry(Display* d, Window w) {
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(d, w, &wa)) return {};
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame; translating the window's own corner gives root coordinates.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return Rect{x, y, x + wa.width, y + wa.height};
}

}  // namespace platform::x11
