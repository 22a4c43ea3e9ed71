/*
 * Listens to the pointer on a hook thread and turns moves and left-button events into messages for
 * one mailbox, from where they can go on to the players as text commands. StartMouseForwarding
 * sets the mailbox before it starts the thread, and StopMouseForwarding ends the thread and then
 * empties the mailbox reference. Moves are merged: the latest point lies in process-wide atomics
 * and at most one move message waits until TakeMouseMove collects it. Button events are posted one
 * by one with their own point. The thread and its handle share one State, so either may go first.
 */
#include "players/mouse_forwarding.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/desktop/pointer_hook.h"
#include "players/player_proxy.h"
#include "players/protocol.h"

namespace {

// Process-wide state shared by the hook thread and the main window.
std::mutex g_targetLock;
platform::MailboxRef g_target;  // empty while forwarding is off
std::atomic<int32_t> g_lastX{0};
std::atomic<int32_t> g_lastY{0};
std::atomic<int> g_movePending{0};
std::atomic<uint64_t> g_hookMoves{0};

// Copies the target under the lock and posts after releasing it, so a slow post does not hold up a
// thread that is changing the target.
bool PostToTarget(platform::Message& msg) {
    platform::MailboxRef target;
    {
        std::lock_guard<std::mutex> lock(g_targetLock);
        target = g_target;
    }
    return target && target.Post(msg);
}

}  // namespace

struct MouseHookThread::State {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Set and cleared under `lock`, so RequestQuit finds either a live hook or null.
    std::unique_ptr<platform::PointerHook> hook;  // set while reading
    bool reading = false;
    bool quit = false;
    bool ended = false;
    int exitCode = 0;
    uint64_t tid = 0;
    std::thread thread;

    // Asks the thread to end and wakes its hook. The caller holds `lock`.
    void RequestQuit() {
        quit = true;
        if (hook) hook->Quit();
    }
};

// x takes the high 32 bits and y the low 32. The cast of y to uint32_t stops its sign from
// spreading into x: (1, -1) packs to 0x00000001FFFFFFFF, whereas a sign-extended y would set the
// high half to ones and x would unpack as -1.
int64_t PackMousePoint(int x, int y) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y));
}

Point UnpackMousePoint(int64_t lparam) {
    const uint64_t u = static_cast<uint64_t>(lparam);
    return Point{static_cast<int32_t>(static_cast<uint32_t>(u >> 32)), static_cast<int32_t>(static_cast<uint32_t>(u))};
}

void MouseHookProc(const platform::PointerEvent& event) {
    using Kind = platform::PointerEvent::Kind;
    switch (event.kind) {
        case Kind::Move: {
            g_hookMoves.fetch_add(1, std::memory_order_relaxed);
            g_lastX.store(event.x);
            g_lastY.store(event.y);
            int expected = 0;
            // Only the change from 0 to 1 posts; later moves just overwrite the point. Moves to
            // (1,1), (2,2) and (3,3) before the handler runs give one message, and TakeMouseMove
            // then returns (3,3).
            if (g_movePending.compare_exchange_strong(expected, 1)) {
                platform::Message msg{WM_APP_MOUSE_MOVE, 0, 0, {}};
                // A move that cannot be posted must not block every later
                // one: only the handler would clear the flag, and it will
                // never run for this move.
                if (!PostToTarget(msg)) g_movePending.store(0);
            }
            break;
        }
        case Kind::LeftDown:
        case Kind::LeftUp: {
            platform::Message msg{WM_APP_MOUSE_BUTTON,
                                  event.kind == Kind::LeftDown ? WM_LBUTTONDOWN : WM_LBUTTONUP,
                                  PackMousePoint(event.x, event.y),
                                  {}};
            PostToTarget(msg);  // a failed post loses this click, nothing else
            break;
        }
        case Kind::OtherButton:
            break;  // right and middle buttons and the wheel are not forwarded
    }
}

void ForwardMouseEventTo(const std::vector<std::shared_ptr<PlayerProxy>>& players, uint32_t mouseMessage, int x,
                         int y) {
    // Built once and sent to each player; any other message value returns before anything is sent.
    std::string command;
    if (mouseMessage == kMouseMoveMessage)
        command = BuildMouseMoveCommand(x, y);
    else if (mouseMessage == kMouseLeftDown || mouseMessage == kMouseLeftUp)
        command = BuildMouseButtonCommand(mouseMessage, x, y);
    else
        return;
    for (const auto& proxy : players) {
        if (proxy) proxy->SendCommand(command);
    }
}

// Counts merged moves too, and restarting the forwarding does not reset it.
uint64_t MouseHookMoveCount() {
    return g_hookMoves.load(std::memory_order_relaxed);
}

bool MouseMovePending() {
    return g_movePending.load() != 0;
}

Point LatestMouseMove() {
    return Point{g_lastX.load(), g_lastY.load()};
}

// The handler of WM_APP_MOUSE_MOVE has to call this: until the flag is cleared, further moves post
// nothing.
Point TakeMouseMove() {
    const Point p = LatestMouseMove();
    g_movePending.store(0);
    return p;
}

std::shared_ptr<MouseHookThread> StartMouseForwarding(platform::MailboxRef target, const char* display) {
    {
        std::lock_guard<std::mutex> lock(g_targetLock);
        g_target = std::move(target);
    }
    // A move queued to an earlier target that never handled it must not
    // hold back the moves of this one.
    g_movePending.store(0);
    std::shared_ptr<MouseHookThread> handle(new MouseHookThread());
    auto state = std::make_shared<MouseHookThread::State>();
    handle->m_state = state;
    const std::string displayName = display ? display : "";
    // The thread captures copies, so neither the handle nor the caller's `display` string has to
    // outlive this call.
    state->thread = std::thread([state, displayName] {
        {
            std::lock_guard<std::mutex> lock(state->lock);
            state->tid = static_cast<uint64_t>(::syscall(SYS_gettid));
            state->changed.notify_all();
        }
        std::unique_ptr<platform::PointerHook> hook =
            platform::PointerHook::Open(displayName.empty() ? nullptr : displayName.c_str());
        platform::PointerHook* h = hook.get();
        {
            std::lock_guard<std::mutex> lock(state->lock);
            // A quit request made while the hook was still opening had no hook to wake, so it is
            // checked here, before reading starts. Exit code 1 means the hook did not open, 0 that
            // the thread was asked to quit.
            if (!hook || state->quit) {
                state->ended = true;
                state->exitCode = hook ? 0 : 1;
                state->changed.notify_all();
                return;
            }
            // The raw pointer `h` stays valid after this move, because only this thread takes the
            // hook out of the state again.
            state->hook = std::move(hook);
            state->reading = true;
            state->changed.notify_all();
        }
        h->Run(MouseHookProc);
        std::unique_ptr<platform::PointerHook> closing;
        {
            std::lock_guard<std::mutex> lock(state->lock);
            // Taken out under the lock so that RequestQuit can no longer reach the hook, then
            // destroyed without holding the lock.
            closing = std::move(state->hook);
            state->reading = false;
        }
        closing.reset();  // the hook's connection goes: nothing stays selected
        std::lock_guard<std::mutex> lock(state->lock);
        state->ended = true;
        state->exitCode = 0;
        state->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->lock);
    // Waits for the thread id only. The hook may still be opening or may fail; WaitUntilReading
    // tells which.
    state->changed.wait(lock, [&] { return state->tid != 0; });
    return handle;
}

void StopMouseForwarding(std::shared_ptr<MouseHookThread>& thread) {
    if (thread) {
        // Keeps the state alive past thread.reset(), which may delete the handle.
        const std::shared_ptr<MouseHookThread::State> state = thread->m_state;
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(state->lock);
            state->RequestQuit();
            ended = state->changed.wait_for(lock, std::chrono::milliseconds(2000), [&] { return state->ended; });
        }
        // A thread that did not end in time keeps its own share of the state
        // and finishes on its own.
        if (ended)
            state->thread.join();
        else
            state->thread.detach();
        thread.reset();
    }
    // Runs for a null handle too.
    std::lock_guard<std::mutex> lock(g_targetLock);
    g_target = platform::MailboxRef();
}

MouseHookThread::~MouseHookThread() {
    if (m_state && m_state->thread.joinable()) {
        // Dropped without StopMouseForwarding: stop it the same way.
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->RequestQuit();
        }
        // Destroying a std::thread that is still joinable would terminate the process; detaching
        // also avoids waiting here.
        m_state->thread.detach();
    }
}

uint64_t MouseHookThread::id() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->tid;
}

bool MouseHookThread::ended() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->ended;
}

// Also 0 before the thread has ended, so it means something only once ended() is true.
int MouseHookThread::exitCode() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->exitCode;
}

bool MouseHookThread::WaitUntilReading(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_state->lock);
    // Waking on `ended` as well lets a failed open return false at once instead of using up the
    // timeout.
    m_state->changed.wait_for(lock, timeout, [&] { return m_state->reading || m_state->ended; });
    return m_state->reading;
}
