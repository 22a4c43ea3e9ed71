#pragma once
// MouseHook: the main window's part of mouse forwarding. It owns the
// pointer-hook thread while players run and relays what the hook posts to
// the window (WM_APP_MOUSE_MOVE, WM_APP_MOUSE_BUTTON) to every player, as
// mmove and mbtn. Main window thread throughout; the hook thread itself is
// players/mouse_forwarding.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/post.h"

class MouseHookThread;
class PlayerProxy;

class MouseHook {
public:
    using Players = std::function<std::vector<std::shared_ptr<PlayerProxy>>()>;
    // `target` is the window the hook posts to; `display` is where it reads
    // the pointer (empty: $DISPLAY); `players` gives a copy of the running
    // players each time an event is relayed.
    MouseHook(platform::MailboxRef target, std::string display, Players players);
    ~MouseHook();
    MouseHook(const MouseHook&) = delete;
    MouseHook& operator=(const MouseHook&) = delete;

    // Starts the hook thread unless it runs.
    void Start();
    // Stops it (within 2 s) and clears the target.
    void Stop();
    bool Running() const { return m_thread != nullptr; }
    // The hook thread's id, 0 while off.
    uint64_t ThreadId() const { return m_threadId; }

    void OnMove();                                              // WM_APP_MOUSE_MOVE
    void OnButton(int64_t buttonMessage, int64_t packedPoint);  // WM_APP_MOUSE_BUTTON
    // One mmove or mbtn to every player, from a copy of the list.
    void Forward(uint32_t mouseMessage, int x, int y);

private:
    platform::MailboxRef m_target;
    std::string m_display;
    Players m_players;
    std::shared_ptr<MouseHookThread> m_thread;  // null while forwarding is off
    uint64_t m_threadId = 0;
};
