#pragma once
// A paused wallpaper's page is stopped, not only hidden: hiding ends the
// page's drawing, but its timers and workers would go on taking processor
// time. A second after the wallpaper was paused or covered (time for the
// page to see itself hidden and react), the page's web processes are
// stopped (SIGSTOP), and the periodic scripts (system information, audio
// frames, pointer moves) are not queued for it meanwhile; when the
// wallpaper shows again they continue at once. Main thread of a player.
#include <chrono>

class CWallpaperWnd;

// The window timer that suspends the page after kSuspendDelay.
inline constexpr unsigned PAGE_SUSPEND_TIMER_ID = 15;
inline constexpr std::chrono::milliseconds kSuspendDelay{1000};

// Suspends the page kSuspendDelay after the wallpaper was paused or covered
// (if it still is then), resumes it at once otherwise: the one call the
// pause rules make after each change. Logs each change.
void SyncPageSuspension(CWallpaperWnd& wnd);
// Resumes the page now (before a navigation: a stopped process cannot hand
// its page over); a later SyncPageSuspension suspends it again.
void ResumePage(CWallpaperWnd& wnd);
// True while the page is suspended.
bool PageSuspended(const CWallpaperWnd& wnd);
