#pragma once
// A watcher of the desktop's pointer, read on the calling thread. Nothing is
// grabbed: every application keeps receiving its input.
#include <functional>
#include <memory>

namespace platform {

struct PointerEvent {
    enum class Kind { Move, LeftDown, LeftUp, OtherButton };
    Kind kind = Kind::Move;
    int button = 0;  // the button number for button events (1 left, 3 right, 4..7 wheel)
    int x = 0;       // pointer position in desktop (screen) pixels at the event
    int y = 0;
};

class PointerHook {
public:
    // Watches the pointer of `display` (an X display name; null: this
    // session's). Null where the desktop's pointer cannot be watched: no
    // display, a server without XInput 2, or a Wayland session, which has no
    // pointer of the whole desktop (there the wallpaper surfaces take the
    // pointer themselves where nothing covers them).
    static std::unique_ptr<PointerHook> Open(const char* display = nullptr);
    virtual ~PointerHook() = default;

    // Reads events until Quit and calls `onEvent` for each, on the calling
    // thread. Motion that arrives in one burst is reported once, at the
    // position the pointer has when the burst has been read (and always
    // before a button event that followed it). A pointer warp is not seen.
    // Returns when Quit was called or the connection broke.
    virtual void Run(const std::function<void(const PointerEvent&)>& onEvent) = 0;
    // Makes Run return soon. Safe from any thread, before or during Run.
    virtual void Quit() = 0;

protected:
    PointerHook() = default;
    PointerHook(const PointerHook&) = delete;
    PointerHook& operator=(const PointerHook&) = delete;
};

}  // namespace platform
