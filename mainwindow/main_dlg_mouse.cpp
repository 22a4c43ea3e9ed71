// CMainDlg's part of mouse forwarding: the hook's start and stop; the relay
// is the MouseHook's (mainwindow/mouse_hook.h).
#include "mainwindow/main_dlg.h"

MouseHook& CMainDlg::MouseRelay() {
    if (!m_mouseHook)
        m_mouseHook = std::make_unique<MouseHook>(Ref(), m_hooks->hookDisplay, [this] { return CopyPlayers(); });
    return *m_mouseHook;
}

void CMainDlg::StartMouseHook() {
    MouseRelay().Start();
}

void CMainDlg::StopMouseHook() {
    if (m_mouseHook) m_mouseHook->Stop();
}
