#include "platform/x11/pointer_hook_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>

namespace platform::x11 {

namespace {

struct Impl {
    Display* dpy = nullptr;
    int xiOpcode = 0;
    int quitFd = -1;
    Window root = 0;

    ~Impl() {
        if (dpy) XCloseDisplay(dpy);
        if (quitFd >= 0) ::close(quitFd);
    }

    bool QueryPointer(int& x, int& y) {
        Window r = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(dpy, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) return false;
        x = rx;
        y = ry;
        return true;
    }
};

// Raw XInput 2 events of the root window, on a display connection of its own.
class XInputPointerHook final : public PointerHook {
public:
    explicit XInputPointerHook(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    void Run(const std::function<void(const PointerEvent&)>& onEvent) override;
    void Quit() override;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace

std::unique_ptr<PointerHook> OpenPointerHook(const char* display) {
    auto impl = std::make_unique<Impl>();
    impl->dpy = XOpenDisplay(display);
    if (!impl->dpy) return nullptr;
    int event = 0, error = 0;
    if (!XQueryExtension(impl->dpy, "XInputExtension", &impl->xiOpcode, &event, &error)) return nullptr;
    // 2.1 and later deliver raw events also while another client holds a grab.
    int major = 2, minor = 2;
    if (XIQueryVersion(impl->dpy, &major, &minor) != Success || major < 2) return nullptr;
    impl->root = DefaultRootWindow(impl->dpy);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(impl->dpy, impl->root, &mask, 1);
    XSync(impl->dpy, False);

    impl->quitFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->quitFd < 0) return nullptr;
    return std::make_unique<XInputPointerHook>(std::move(impl));
}

void XInputPointerHook::Quit() {
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_impl->quitFd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void XInputPointerHook::Run(const std::function<void(const PointerEvent&)>& onEvent) {
    Impl& d = *m_impl;
    const int xfd = ConnectionNumber(d.dpy);
    bool moved = false;
    auto flushMove = [&] {
        if (!moved) return;
        moved = false;
        PointerEvent ev;
        ev.kind = PointerEvent::Kind::Move;
        if (d.QueryPointer(ev.x, ev.y)) onEvent(ev);
    };
    for (;;) {
        // Read everything queued, then report the burst's motion once.
        while (XPending(d.dpy) > 0) {
            XEvent xev;
            XNextEvent(d.dpy, &xev);
            XGenericEventCookie* cookie = &xev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != d.xiOpcode) continue;
            if (!XGetEventData(d.dpy, cookie)) continue;
            if (cookie->evtype == XI_RawMotion) {
                moved = true;
            } else if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                flushMove();
                PointerEvent ev;
                ev.button = raw->detail;
                if (raw->detail == 1)
                    ev.kind =
                        cookie->evtype == XI_RawButtonPress ? PointerEvent::Kind::LeftDown : PointerEvent::Kind::LeftUp;
                else
                    ev.kind = PointerEvent::Kind::OtherButton;
                if (d.QueryPointer(ev.x, ev.y)) onEvent(ev);
            }
            XFreeEventData(d.dpy, cookie);
        }
        flushMove();
        // The pointer query is a round trip: events that came in with its
        // reply sit in Xlib's queue, where poll() cannot see them.
        if (XQLength(d.dpy) > 0) continue;

        pollfd fds[2] = {{xfd, POLLIN, 0}, {d.quitFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLHUP | POLLERR)) return;
        // XPending reads the socket; a broken connection ends in Xlib's
        // I/O error handler, as for every client of this server.
    }
}

}  // namespace platform::x11
