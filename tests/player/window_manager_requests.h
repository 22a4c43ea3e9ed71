#pragma once
// Requests to the window manager that the player's window tests make of
// another application's window, as a user's click would.
#include <string>

// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wallpaper_test {

// Asks the window manager to maximise the first client window titled
// `title`; false when no such window is in its client list (yet).
inline bool MaximiseByTitle(const std::string& display, const std::string& title) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    Window root = DefaultRootWindow(d);
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    bool done = false;
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW, &actual,
                           &format, &n, &after, &data) == Success &&
        data) {
        auto* wins = reinterpret_cast<Window*>(data);
        for (unsigned long i = 0; i < n && !done; ++i) {
            char* name = nullptr;
            if (!XFetchName(d, wins[i], &name) || !name) continue;
            if (title == name) {
                XEvent ev{};
                ev.xclient.type = ClientMessage;
                ev.xclient.window = wins[i];
                ev.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
                ev.xclient.format = 32;
                ev.xclient.data.l[0] = 1;  // add
                ev.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
                ev.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
                ev.xclient.data.l[3] = 1;
                XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
                done = true;
            }
            XFree(name);
        }
    }
    if (data) XFree(data);
    XSync(d, False);
    XCloseDisplay(d);
    return done;
}

}  // namespace wallpaper_test
