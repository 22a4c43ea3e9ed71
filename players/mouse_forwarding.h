#pragma once
// Mouse forwarding: the pointer of the whole desktop, watched on a hook
// thread and handed to the main window, which relays it to every player.
//
// The hook thread (MouseHookThread) reads raw pointer events. For a move it
// stores the newest point and, only when no move message is queued yet,
// posts WM_APP_MOUSE_MOVE (no parameters: the point is read from here by the
// handler through TakeMouseMove). So the main window never has more than one
// move queued and always sees the newest point. A left button press or
// release posts WM_APP_MOUSE_BUTTON with wparam WM_LBUTTONDOWN/WM_LBUTTONUP
// and the point packed into lparam (PackMousePoint). Nothing else is
// forwarded (other buttons, the wheel), and nothing is ever grabbed: the
// desktop and every application still get all their input.
//
// Threads: Start/StopMouseForwarding and TakeMouseMove run on the main
// window's thread; MouseHookProc runs on the hook thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/system/post.h"
#include "platform/util/geometry.h"
#include "players/mouse_messages.h"

namespace platform {
struct PointerEvent;
}

class MouseHookThread;
class PlayerProxy;

// The pointer-move message number that ForwardMouseEvent takes (the
// buttons are WM_LBUTTONDOWN/WM_LBUTTONUP of players/mouse_messages.h).
constexpr uint32_t kMouseMoveMessage = 0x0200;

// Sets the target (where the messages go) and starts the hook thread, which
// watches `display` (null: $DISPLAY). Returns the thread's handle; a hook
// that cannot be installed (no display, no XInput 2) ends its thread at once
// and forwards nothing, but the handle is returned all the same (forwarding
// counts as started until it is stopped).
std::shared_ptr<MouseHookThread> StartMouseForwarding(platform::MailboxRef target, const char* display = nullptr);
// Tells the hook thread to end, waits up to 2000 ms for it, releases the
// handle (`thread` becomes null) and clears the target. Nothing without a
// thread, except clearing the target.
void StopMouseForwarding(std::shared_ptr<MouseHookThread>& thread);

// For WM_APP_MOUSE_MOVE: the newest point, and the pending flag cleared so
// that the next move posts again.
Point TakeMouseMove();

// Pointer moves the hook procedure has seen since the process started
// (diagnostics and the benchmark).
uint64_t MouseHookMoveCount();

// The newest point the hook procedure has seen, leaving the pending flag
// alone (diagnostics and tests).
Point LatestMouseMove();

// True while a WM_APP_MOUSE_MOVE is queued and not yet taken.
bool MouseMovePending();

// The hook procedure: one event from the pointer watcher.
void MouseHookProc(const platform::PointerEvent& event);

// Sends one mouse event to every player of `players` in order (null
// entries skipped): kMouseMoveMessage as mmove, WM_LBUTTONDOWN/UP as mbtn,
// anything else not at all. No filtering by monitor and no conversion: each
// player maps the screen point onto its own window. Call it with a copy of
// the player list taken under its lock, outside the lock.
void ForwardMouseEventTo(const std::vector<std::shared_ptr<PlayerProxy>>& players, uint32_t mouseMessage, int x, int y);

// The point of a WM_APP_MOUSE_BUTTON in its lparam.
int64_t PackMousePoint(int x, int y);
Point UnpackMousePoint(int64_t lparam);

class MouseHookThread {
public:
    ~MouseHookThread();
    MouseHookThread(const MouseHookThread&) = delete;
    MouseHookThread& operator=(const MouseHookThread&) = delete;

    // The thread's kernel id (known when StartMouseForwarding returns).
    uint64_t id() const;
    // True once the thread has ended (code 1: the hook could not be installed).
    bool ended() const;
    int exitCode() const;
    // Waits up to `timeout` until the hook is installed and reading (or the
    // thread has ended). True when it is reading.
    bool WaitUntilReading(std::chrono::milliseconds timeout) const;

    struct State;

private:
    friend std::shared_ptr<MouseHookThread> StartMouseForwarding(platform::MailboxRef, const char*);
    friend void StopMouseForwarding(std::shared_ptr<MouseHookThread>&);
    MouseHookThread() = default;
    std::shared_ptr<State> m_state;
};
