#pragma once
// Small Xlib helpers shared by the X11 files of the platform layer.
#include <X11/Xlib.h>

#include <vector>

#include "platform/util/geometry.h"

namespace platform::x11 {

// GDK's own X connection, or null when GDK is not on X11.
Display* GdkXDisplay();
// A 32-bit-format property of `w` (cardinals, atoms, window ids), empty when
// absent or of another format.
std::vector<unsigned long> GetCardinals(Display* d, Window w, Atom prop, Atom type);
// The same, with the property given by its atom's name.
std::vector<unsigned long> GetNamedCardinals(Display* d, Window w, const char* prop, Atom type);
// The window's _NET_WM_WINDOW_TYPE atoms, empty when it sets none.
std::vector<unsigned long> WindowTypes(Display* d, Window w);
// Whether `types` (as WindowTypes reads them) holds the type atom named
// `typeAtomName`, e.g. "_NET_WM_WINDOW_TYPE_DESKTOP".
bool HasWindowType(Display* d, const std::vector<unsigned long>& types, const char* typeAtomName);
// The same, reading the window's types.
bool HasWindowType(Display* d, Window w, const char* typeAtomName);
// The window's geometry in root coordinates (without a frame).
Rect RootGeometry(Display* d, Window w);

}  // namespace platform::x11
