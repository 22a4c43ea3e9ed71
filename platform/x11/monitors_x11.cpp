/*
 * Takes a snapshot of the X server's monitors over a connection opened and closed within the call.
 * QueryMonitors copies each monitor's name, rectangle, size and outputs into plain values, with
 * AtomName and ReadEdidProperty fetching the server-side strings and bytes. Once the connection is
 * closed, a last pass over the copies settles which one is primary. Servers older than RandR 1.5
 * take an early path that describes the whole screen as one monitor.
 */
#include "platform/x11/monitors_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace platform::x11 {
namespace {

// Copies the name so that Xlib's own buffer can be freed here; None and a failed lookup both give
// an empty string.
std::string AtomName(Display* dpy, Atom atom) {
    if (atom == None) return {};
    char* s = XGetAtomName(dpy, atom);
    if (!s) return {};
    std::string name(s);
    XFree(s);
    return name;
}

std::vector<uint8_t> ReadEdidProperty(Display* dpy, RROutput output, Atom edidAtom) {
    std::vector<uint8_t> bytes;
    if (edidAtom == None) return bytes;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Up to 1024 longs (4 KiB): far more than any EDID with extensions.
    if (XRRGetOutputProperty(dpy, output, edidAtom, 0, 1024, False, False, AnyPropertyType, &actualType, &actualFormat,
                             &count, &after, &data) == Success &&
        data) {
        // Only 8-bit integer data is taken as EDID bytes; another type or format leaves the result
        // empty, but the buffer is freed either way.
        if (actualType == XA_INTEGER && actualFormat == 8) bytes.assign(data, data + count);
        XFree(data);
    }
    return bytes;
}

}  // namespace

std::optional<std::vector<Monitor>> QueryMonitors(const char* displayName) {
    Display* dpy = XOpenDisplay(displayName);
    if (!dpy) return std::nullopt;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // RandR 1.4 fails this test, 1.5 and 2.0 pass it. The version query also tells the server
    // which version this client speaks.
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase) || !XRRQueryVersion(dpy, &major, &minor) ||
        (major < 1 || (major == 1 && minor < 5))) {
        // A server without monitor lists still has its screen: one monitor
        // that covers it, primary, without outputs to name it by.
        Monitor whole;
        whole.name = "screen";
        // Interned with False, so the atom is created when absent and the id is a real one like
        // those of listed monitors.
        whole.id = XInternAtom(dpy, "screen", False);
        const int s = DefaultScreen(dpy);
        whole.rect = Rect{0, 0, DisplayWidth(dpy, s), DisplayHeight(dpy, s)};
        whole.widthMm = DisplayWidthMM(dpy, s);
        whole.heightMm = DisplayHeightMM(dpy, s);
        whole.primary = true;
        XCloseDisplay(dpy);
        return std::vector<Monitor>{whole};
    }
    const Window root = DefaultRootWindow(dpy);
    // "EDID" is the property name of current drivers; very old ones used "EdidData".
    Atom edidAtom = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);

    std::vector<Monitor> result;
    int count = 0;
    // True asks for active monitors only. The list owns each monitor's outputs array, so it is
    // freed after the loop.
    XRRMonitorInfo* infos = XRRGetMonitors(dpy, root, True, &count);
    for (int i = 0; infos && i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        Monitor m;
        m.id = info.name;
        m.name = AtomName(dpy, info.name);
        m.rect = Rect{info.x, info.y, info.x + info.width, info.y + info.height};
        m.primary = info.primary != 0;
        m.widthMm = info.mwidth;
        m.heightMm = info.mheight;
        for (int o = 0; o < info.noutput; ++o) {
            MonitorOutput out;
            // Without screen resources the outputs have no name and the mode stays unset, yet
            // their EDID is still read.
            if (res) {
                if (XRROutputInfo* oi = XRRGetOutputInfo(dpy, res, info.outputs[o])) {
                    out.name.assign(oi->name, oi->nameLen);
                    // The mode size comes from the first output alone, and only while a CRTC
                    // drives it. It is the CRTC's size in pixels, which can differ from the
                    // monitor's rectangle.
                    if (o == 0 && oi->crtc != None) {
                        if (XRRCrtcInfo* ci = XRRGetCrtcInfo(dpy, res, oi->crtc)) {
                            m.modeWidth = static_cast<int>(ci->width);
                            m.modeHeight = static_cast<int>(ci->height);
                            XRRFreeCrtcInfo(ci);
                        }
                    }
                    XRRFreeOutputInfo(oi);
                }
            }
            out.edid = ReadEdidProperty(dpy, info.outputs[o], edidAtom);
            m.outputs.push_back(std::move(out));
        }
        result.push_back(std::move(m));
    }
    if (infos) XRRFreeMonitors(infos);
    if (res) XRRFreeScreenResources(res);
    XCloseDisplay(dpy);

    // Leaves exactly one primary in a non-empty list. If none is marked, with monitors at
    // (-1920,0)-(0,1080) and (0,0)-(1920,1080), the second is picked: right and bottom edges are
    // exclusive, so the first does not hold the point (0,0).
    bool anyPrimary = false;
    for (auto& m : result) {
        if (m.primary && anyPrimary) m.primary = false;  // one primary only: the first marked
        anyPrimary = anyPrimary || m.primary;
    }
    if (!anyPrimary && !result.empty()) {
        size_t pick = 0;
        for (size_t i = 0; i < result.size(); ++i) {
            const Rect& r = result[i].rect;
            if (r.left <= 0 && 0 < r.right && r.top <= 0 && 0 < r.bottom) {
                pick = i;
                break;
            }
        }
        result[pick].primary = true;
    }
    return result;
}

}  // namespace platform::x11
