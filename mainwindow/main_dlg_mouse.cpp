// CMainDlg's part of mouse forwarding: the hook thread's lifetime and the
// relay of its messages to the players (main thread).
#include "mainwindow/main_dlg.h"

#include "players/mouse_forwarding.h"

void CMainDlg::StartMouseHook() {
    if (m_hookThread) return;
    m_hookThread = StartMouseForwarding(Ref(), m_hookDisplay.empty() ? nullptr : m_hookDisplay.c_str());
    m_hookThreadId = m_hookThread->id();
}

void CMainDlg::StopMouseHook() {
    StopMouseForwarding(m_hookThread);
    m_hookThreadId = 0;
}

void CMainDlg::OnAppMouseMove() {
    const Point p = TakeMouseMove();
    ForwardMouseEvent(kMouseMoveMessage, p.x, p.y);
}

void CMainDlg::OnAppMouseButton(int64_t buttonMessage, int64_t packedPoint) {
    const Point p = UnpackMousePoint(packedPoint);
    ForwardMouseEvent(static_cast<uint32_t>(buttonMessage), p.x, p.y);
}

void CMainDlg::ForwardMouseEvent(uint32_t mouseMessage, int x, int y) {
    // Copy under the lock, send outside it; the copy keeps each proxy alive
    // until its send has returned.
    ForwardMouseEventTo(CopyPlayers(), mouseMessage, x, y);
}
