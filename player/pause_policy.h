#pragma once
// The pause policy (timer 11, every 1000 ms) and the system-information push
// (timer 12, every 1500 ms) of the wallpaper window. Main thread only.
#include <string>

#include "platform/util/geometry.h"

class CWallpaperWnd;

// Timer 11: hides the web view while another application is in front (pause
// on focus) or covers its monitor (pause on maximise), shows it again when
// the desktop, a panel or nothing is in front.
void OnPauseTimer(CWallpaperWnd& wnd);
// Shows the web view, or hides it with its last frame kept in its place
// while the wallpaper is paused, covered or held by a power rule: every
// cause of hiding leaves the monitor its picture, never black.
void ApplyWallpaperVisibility(CWallpaperWnd& wnd);
// Shows the paused web view again (unless the wallpaper is covered) and
// clears m_paused. Needs m_controller.
void ResumeWallpaper(CWallpaperWnd& wnd);
// The native window became fully covered by other windows, or part of it
// shows again: a wallpaper nobody can see is hidden like a paused one, so it
// costs no drawing; it shows again at once, unless the pause policy holds it.
void OnWallpaperCovered(CWallpaperWnd& wnd, bool covered);
// Timer 12: one SampleSystemInformation() sample handed to the page's
// livelySystemInformation as a JSON string.
void OnSysInfoTimer(CWallpaperWnd& wnd);

// The decision alone, from the facts of the foreground window.
struct ForegroundFacts {
    bool exists = false;       // a foreground window is known
    bool isOwnWindow = false;  // it is this wallpaper window
    std::string className;     // "Progman", "WorkerW", "Shell_TrayWnd" for desktop/our wallpapers/panels
    Rect windowRect;           // root coordinates
    Rect monitorRect;          // full rectangle of the monitor holding most of it
    Rect ownMonitorRect;       // the monitor of this wallpaper (read with coveredOnly)
};
enum class PauseDecision { Resume, Pause };
// `coveredOnly`: a window that covers its monitor pauses only when that
// monitor is this wallpaper's own; the focus rule still pauses every one.
PauseDecision DecidePause(const ForegroundFacts& fg, bool pauseOnMaximize, bool pauseOnFocus, bool coveredOnly = false);

// Both rules of the 95 % test in 32-bit integer arithmetic: true when the
// window covers at least 95 % of the monitor's width and of its height.
bool CoversMonitor(const Rect& window, const Rect& monitor);
