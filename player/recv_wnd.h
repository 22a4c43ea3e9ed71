#pragma once
// CRecvWnd: the player's receive window. It has no face: a mailbox on the
// main thread's GLib context that receives the reader thread's lines and the
// pipe's end, and it owns the player's one CWallpaperWnd.
//
// Threads: created, used and destroyed on the main thread; other threads only
// post through Ref().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/system/post.h"

class CWallpaperWnd;

// Messages of the receive window.
inline constexpr uint32_t WM_PLAYER_COMMAND = 0x8001;      // payload: std::string, one command line
inline constexpr uint32_t WM_PLAYER_PIPE_CLOSED = 0x8002;  // no payload

class CRecvWnd {
public:
    // `quit` ends the player's message loop with the given code; it is what
    // "post a quit message" does here.
    explicit CRecvWnd(std::function<void(int)> quit);
    // The shutdown order: the mailbox stops taking messages, then the
    // wallpaper window's Close (controller closed, web view released,
    // detached from the desktop), then its deletion.
    ~CRecvWnd();
    CRecvWnd(const CRecvWnd&) = delete;
    CRecvWnd& operator=(const CRecvWnd&) = delete;

    // Binds the mailbox to the main thread's context ("kvs-player-recv").
    // False when that fails.
    bool CreateMsgOnly();
    platform::MailboxRef Ref() const;

    void PostQuitMessage(int code) {
        if (m_quit) m_quit(code);
    }
    // Main thread: runs one posted message.
    void OnMessage(platform::Message& msg);

    // What runs each command line: the player's set-up hands in the command
    // dispatch (player/run_player.h). Without one, command lines are dropped.
    void SetCommandHandler(std::function<void(const std::string&)> handler) { m_onCommand = std::move(handler); }

    // Readies each new wallpaper window (its handler slots): the player's
    // set-up hands in ConnectWallpaperWindow.
    void SetWallpaperSetUp(std::function<void(CWallpaperWnd&)> setUp) { m_setUpWallpaper = std::move(setUp); }
    // Makes the one wallpaper window (m_wallpaper, replacing any) and readies it.
    CWallpaperWnd& NewWallpaper();

    // Null until the first theme command.
    std::unique_ptr<CWallpaperWnd> m_wallpaper;

private:
    std::function<void(int)> m_quit;
    std::function<void(const std::string&)> m_onCommand;
    std::function<void(CWallpaperWnd&)> m_setUpWallpaper;
    std::unique_ptr<platform::Mailbox> m_mailbox;
};
