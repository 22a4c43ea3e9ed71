#pragma once
// The desktop's pointer under X11: the X11 backend of pointer_hook.h.
// XInput 2 raw events on the root window, read on the calling thread through
// a display connection of its own.
#include <memory>

#include "platform/desktop/pointer_hook.h"

namespace platform::x11 {

// Connects to `display` (null: $DISPLAY) and asks for raw motion and raw
// button events of all master pointers. Null when there is no display or
// the server lacks XInput 2.
std::unique_ptr<PointerHook> OpenPointerHook(const char* display);

}  // namespace platform::x11
