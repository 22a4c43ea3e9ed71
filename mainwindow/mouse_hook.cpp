// MouseHook: the hook thread's lifetime and the relay of its messages to the
// players (main thread).
#include "mainwindow/mouse_hook.h"

#include <utility>

#include "players/mouse_forwarding.h"

MouseHook::MouseHook(platform::MailboxRef target, std::string display, Players players)
    : m_target(std::move(target)), m_display(std::move(display)), m_players(std::move(players)) {}

MouseHook::~MouseHook() = default;

void MouseHook::Start() {
    if (m_thread) return;
    m_thread = StartMouseForwarding(m_target, m_display.empty() ? nullptr : m_display.c_str());
    m_threadId = m_thread->id();
}

void MouseHook::Stop() {
    StopMouseForwarding(m_thread);
    m_threadId = 0;
}

void MouseHook::OnMove() {
    const Point p = TakeMouseMove();
    Forward(kMouseMoveMessage, p.x, p.y);
}

void MouseHook::OnButton(int64_t buttonMessage, int64_t packedPoint) {
    const Point p = UnpackMousePoint(packedPoint);
    Forward(static_cast<uint32_t>(buttonMessage), p.x, p.y);
}

void MouseHook::Forward(uint32_t mouseMessage, int x, int y) {
    // Copy under the lock, send outside it; the copy keeps each proxy alive
    // until its send has returned.
    ForwardMouseEventTo(m_players(), mouseMessage, x, y);
}
