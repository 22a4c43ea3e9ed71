#pragma once
// CWallpaperWnd: the one native window of a wallpaper player. It covers one
// monitor on the desktop (player/desktop_attach.h) and hosts a web view that
// shows a theme's entry page from the theme's folder through a virtual host
// of that folder's own, "wp-DIGEST.local" (WallpaperHostName): the page's
// origin, and so its storage in the shared user-data folder, is the theme's
// alone and the same in every run. It offers the script operations that
// dispatch and the pause policy use, and hands its pointer, its timers, its
// place on the desktop and its page's stops to the player's other parts
// through handler slots (WallpaperHandlers) that the player's set-up fills
// in.
//
// Threads: everything - creation, web view callbacks, timers, scripts - runs
// on the player's main thread (the GTK main loop). Web view callbacks hold a
// weak token of the window, so a callback that arrives after the window was
// deleted does nothing.
//
// Ownership: the receive window owns the one CWallpaperWnd. The window owns
// its native window and its web view references (m_env, m_controller,
// m_webview); Close() runs the shutdown order.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop_window.h"
#include "platform/util/geometry.h"
#include "platform/web/webview.h"
#include "player/page_log_limit.h"
#include "players/protocol.h"
#include "players/restart_budget.h"

// Window timer ids of the pause policy.
inline constexpr unsigned PAUSE_TIMER_ID = 11;
inline constexpr unsigned SYSINFO_TIMER_ID = 12;
// The window's own timer that reports page messages dropped by the limit.
inline constexpr unsigned PAGE_LOG_TIMER_ID = 13;
// The one-shot timer of the trailing mouse move.
inline constexpr unsigned MOUSE_MOVE_TIMER_ID = 14;

// A wallpaper's web process is ended by the engine once its memory passes
// this many MiB; config.ini's [Performance] WebProcessMemoryLimit (a whole
// number of MiB, at least kMinWebProcessMemoryMiB) overrides it.
inline constexpr const char* kMemoryLimitKey = "WebProcessMemoryLimit";
inline constexpr unsigned kDefaultWebProcessMemoryMiB = 2048;
inline constexpr unsigned kMinWebProcessMemoryMiB = 64;
unsigned WallpaperMemoryLimitMiB();
// The options of a wallpaper's web environment: no private addresses, the
// web process's memory limit.
platform::WebViewEnvironmentOptions WallpaperEnvironmentOptions();

// The player's exit code when its page ended more often than the restart
// budget allows: the control process then tells the user instead of
// starting the player again.
inline constexpr int kExitPageKeptEnding = kPlayerExitPageKeptEnding;

// What the wallpaper window hands on to the player's other parts. The
// player's set-up (ConnectWallpaperWindow, player/run_player.h) fills the
// slots in; an empty slot does nothing. Each runs on the main thread while
// the window lives.
struct WallpaperHandlers {
    // The window's own pointer events, where its surface takes the pointer:
    // a move, and a left button (kMouseLeftDown / kMouseLeftUp) at a point,
    // screen pixels.
    std::function<void(int x, int y)> pointerMove;
    std::function<void(uint32_t w, int x, int y)> pointerButton;
    // The timers PAUSE_TIMER_ID, SYSINFO_TIMER_ID and MOUSE_MOVE_TIMER_ID ran
    // out.
    std::function<void()> pauseTimer;
    std::function<void()> sysInfoTimer;
    std::function<void()> trailingMoveTimer;
    // The web view's controller exists: the window goes onto the desktop,
    // before the view gets its bounds and is shown.
    std::function<void()> attach;
    // Close, once the controller is closed: the window leaves the desktop.
    std::function<void()> detach;
    // Before a theme switch navigates: a stopped page runs again (a stopped
    // process cannot hand its page over).
    std::function<void()> resumePage;
    // After a theme switch or a restart of the page: a hidden wallpaper's page
    // is stopped again.
    std::function<void()> syncPageSuspension;
    // The page's web process ended once more than the restart budget allows
    // (the player then ends with kExitPageKeptEnding).
    std::function<void()> pageGaveUp;
};

class CWallpaperWnd {
public:
    CWallpaperWnd();
    // Releases m_webview, m_controller and m_env (in that order), then the
    // native window. Does not detach: that is Close()'s job at shutdown.
    ~CWallpaperWnd();
    CWallpaperWnd(const CWallpaperWnd&) = delete;
    CWallpaperWnd& operator=(const CWallpaperWnd&) = delete;

    // Creates the hidden window at `rect` (none: the primary screen's size at
    // 0,0) and starts the web view; true when the start was accepted. The
    // page appears later. False without a desktop, or when the path has no
    // "/" or "\" separator (the window then remains, hidden). Called again
    // while a web view start is pending or failed, it reuses the existing
    // native window and does not start a second web view while one is
    // pending.
    bool CreateOnDesktop(const std::string& entryPath, const std::optional<Rect>& rect);
    // Shows another entry page in the existing web view (the old mapping
    // removed, the new folder mapped on its own host, which differs from the
    // old one unless it is the same folder); true when the navigation was
    // accepted. Without a web
    // view yet, falls back to CreateOnDesktop(entryPath, none).
    bool SwitchTheme(const std::string& entryPath);

    // Sets every video and audio element of the page to m_volume percent.
    void ApplyVolume();
    // Hands the page the starting property values of the theme shown
    // (LivelyProperties.json in m_themeFolder) through livelyPropertyListener.
    void InjectThemeDefaults();
    // Calls the page's livelyCurrentTrack with the text as a string, or with
    // null for none or an empty text. The text is kept and handed again to
    // each page that finishes loading later, so a page that was still loading
    // when the track arrived (or a theme switched to afterwards) shows it too.
    void PushCurrentTrack(const std::optional<std::string>& json);
    // Runs a script in the page, no result. kE_FAIL without a web view.
    platform::HResult ExecScript(const std::optional<std::string>& script);

    // Device pixels per CSS pixel of `window`; 1.0 for none.
    static double GetWindowScale(const platform::DesktopWindow* window);

    // The native window, or null before creation and after Close().
    platform::DesktopWindow* Native() const { return m_window.get(); }
    bool HasNativeWindow() const { return m_window && m_window->Exists(); }

    // Window timers PAUSE_TIMER_ID (1000 ms pause check),
    // SYSINFO_TIMER_ID (1500 ms system-information push) and
    // MOUSE_MOVE_TIMER_ID (the trailing mouse move), each running its
    // handler slot; other ids are ignored. No-ops without a native window.
    void SetTimer(unsigned id, unsigned periodMs);
    void KillTimer(unsigned id);
    void OnTimer(unsigned id);

    // The player's shutdown order: close the controller, release
    // m_controller, m_webview and m_env, then the detach slot. Safe twice.
    void Close();

    // ---- State (read by dispatch, the desktop attachment and the pause
    // policy) ----
    std::shared_ptr<platform::WebViewEnvironment> m_env;
    std::shared_ptr<platform::WebViewController> m_controller;
    std::shared_ptr<platform::WebView> m_webview;  // null: every script op is a no-op
    std::string m_themeFolder;                     // folder of the entry page shown; mapped to the host
    std::string m_entryPath;                       // "/" + entry page file name
    std::string m_hostName;                        // current virtual host; empty until first mapping
    Rect m_desiredRect;                            // monitor rectangle, root coordinates
    int m_attached = 0;
    int m_interactive = 0;
    int m_pauseOnMaximize = 0;
    int m_pauseOnFocus = 0;
    // 1: a window that covers a monitor pauses only that monitor's
    // wallpaper, not every one (the coveredonly command).
    int m_pauseCoveredOnly = 0;
    int m_paused = 0;
    // 1 while other windows cover the whole wallpaper (a window manager
    // raised something over it): the web view is hidden as when paused.
    int m_covered = 0;
    // 1 while a power rule holds the wallpaper (on battery, session locked,
    // screen saver; player/power_hold.h): hidden as when paused.
    int m_held = 0;
    // The frame-rate cap of the page, frames per second; 0 none.
    int m_maxFps = 0;
    int m_volume = 100;           // 0..100
    uint32_t m_lastMoveTick = 0;  // mouse-move throttle (dispatch)
    // The latest point (screen pixels) the throttle dropped, waiting for the
    // trailing-move timer; empty when none waits.
    std::optional<Point> m_pendingMove;
    int m_sysInfo = 0;
    int m_navigating = 0;                       // 1 from a navigation's start to its completion
    std::optional<std::string> m_currentTrack;  // the last track text pushed; none before the first
    WallpaperHandlers m_handlers;

private:
    platform::HResult InitWebView2();
    platform::HResult CreateControllerInCurrentEnv();
    platform::HResult EnvCallback(platform::HResult hr, std::shared_ptr<platform::WebViewEnvironment> env);
    platform::HResult CtrlCallback(platform::HResult hr, std::shared_ptr<platform::WebViewController> controller,
                                   platform::DesktopWindow* ownerAtRequest);
    void OnWebMessage(const std::optional<std::string>& text);
    void OnWebMessagesDropped(uint64_t count);
    // Starts the timer that reports dropped page messages, unless it runs.
    void ArmDroppedPageReport();
    void ReportDroppedPageMessages(uint64_t count);
    void OnNavigationCompleted(bool ok, platform::WebErrorStatus status);
    // The page's web process went: logged, and the page loaded again within
    // the restart budget.
    void OnWebProcessEnded(platform::WebProcessEnd why);
    void OnSize(int width, int height);

    std::unique_ptr<platform::DesktopWindow> m_window;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // weak token for callbacks
    bool m_startPending = false;                              // environment or controller requested, not completed
    PageLogLimit m_pageLogLimit;                              // page messages that reach the log
    RestartBudget m_pageRestarts;                             // reloads after the web process ended
    unsigned m_memoryLimitMiB = 0;                            // given to the environment
};

// ---- Pieces of the window's addresses, separate for tests ----

// Splits an entry path at its last "/" or "\" (whichever comes later):
// folder before it, "/" + file name after it. False without a separator.
bool SplitEntryPath(const std::string& path, std::string& folder, std::string& entry);

// Hexadecimal digits of the folder digest in a host name (64 bits).
inline constexpr size_t kHostDigestDigits = 16;
// The virtual host of a theme folder: "wp-" + the first kHostDigestDigits
// hex digits of the SHA-256 of the folder's canonical path + ".local". Two
// folders get two hosts; one folder the same host in every player and run.
std::string WallpaperHostName(const std::string& folder);
// The address of an entry page on its host: the file name percent-encoded,
// so that "100%.html" or "%41.html" load that very file.
std::string EntryAddress(const std::string& hostName, const std::string& entryPath);
