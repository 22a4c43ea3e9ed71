#pragma once
// Small Xlib helpers shared by the X11 files of the platform layer.
#include <X11/Xlib.h>

#include <vector>

#include "platform/geometry.h"

namespace platform::x11 {

// GDK's own X connection, or null when GDK is not on X11.
Display* GdkXDisplay();
// A 32-bit-format property of `w` (cardinals, atoms, window ids), empty when
// absent or of another format.
std::vector<unsigned long> GetCardinals(Display* d, Window w, Atom prop, Atom type);
// The window's geometry in root coordinates (without a frame).
Rect RootGeometry(Display* d, Window w);

}  // namespace platform::x11
