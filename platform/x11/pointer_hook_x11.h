#pragma once
// A watcher of the desktop's pointer: XInput 2 raw events on the root
// window, read on the calling thread through a display connection of its
// own. Nothing is grabbed: every application keeps receiving its input.
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

struct PointerEvent {
    enum class Kind { Move, LeftDown, LeftUp, OtherButton };
    Kind kind = Kind::Move;
    int button = 0;  // the X button number for button events (1 left, 3 right, 4..7 wheel)
    int x = 0;       // pointer position in root-window (screen) pixels at the event
    int y = 0;
};

class PointerHook {
public:
    // Connects to `display` (null: $DISPLAY) and asks for raw motion and raw
    // button events of all master pointers. Null when there is no display or
    // the server lacks XInput 2.
    static std::unique_ptr<PointerHook> Open(const char* display = nullptr);
    ~PointerHook();
    PointerHook(const PointerHook&) = delete;
    PointerHook& operator=(const PointerHook&) = delete;

    // Reads events until Quit and calls `onEvent` for each, on the calling
    // thread. Motion that arrives in one burst is reported once, at the
    // position the pointer has when the burst has been read (and always
    // before a button event that followed it). A pointer warp raises no raw
    // event and so is not seen. Returns when Quit was called or the
    // connection broke.
    void Run(const std::function<void(const PointerEvent&)>& onEvent);
    // Makes Run return soon. Safe from any thread, before or during Run.
    void Quit();

private:
    PointerHook() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
