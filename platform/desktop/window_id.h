#pragma once
// A window as the desktop backend names it. Callers compare handles, log
// them and hand them back to the platform layer; only the backend that gave
// a handle reads it. The X11 backend's handles are X window ids; the Wayland
// backend's stand for its surfaces, the compositor's toplevels and the
// outputs that stand for the desktop. 0 is none.

namespace platform {

using WindowId = unsigned long;

}  // namespace platform
