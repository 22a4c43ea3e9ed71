#include "player/recv_wnd.h"

#include "app/log.h"
#include "player/wallpaper_wnd.h"

CRecvWnd::CRecvWnd(std::function<void(int)> quit) : m_quit(std::move(quit)) {}

CRecvWnd::~CRecvWnd() {
    // No more messages: the loop has ended, and the reader's last post (the
    // pipe's end) must not be handled while the wallpaper window shuts down,
    // should that run the main context.
    if (m_mailbox) m_mailbox->Close();
    if (m_wallpaper) {
        // Close releases the controller, the web view and the environment
        // and detaches the window from the desktop (with its repaint).
        if (m_wallpaper->HasNativeWindow()) m_wallpaper->Close();
        m_wallpaper.reset();
    }
    m_mailbox.reset();
}

bool CRecvWnd::CreateMsgOnly() {
    if (m_mailbox) return true;
    m_mailbox = std::make_unique<platform::Mailbox>([this](platform::Message& msg) { OnMessage(msg); });
    return static_cast<bool>(m_mailbox->Ref());
}

CWallpaperWnd& CRecvWnd::NewWallpaper() {
    m_wallpaper = std::make_unique<CWallpaperWnd>();
    if (m_setUpWallpaper) m_setUpWallpaper(*m_wallpaper);
    return *m_wallpaper;
}

platform::MailboxRef CRecvWnd::Ref() const {
    return m_mailbox ? m_mailbox->Ref() : platform::MailboxRef();
}

void CRecvWnd::OnMessage(platform::Message& msg) {
    switch (msg.id) {
        case WM_PLAYER_COMMAND: {
            std::string* line = msg.payload.Get<std::string>();
            if (!line) return;  // a command without text is ignored
            const std::string copy = std::move(*line);
            msg.payload = {};
            if (m_onCommand) m_onCommand(copy);
            break;
        }
        case WM_PLAYER_PIPE_CLOSED:
            WriteLog(LogChannel::Player, "pipe disconnected, quitting");
            PostQuitMessage(0);
            break;
        default:
            break;
    }
}
