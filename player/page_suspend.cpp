/*
 * Keeps the page's web processes in step with the window's hidden flags: showing resumes at once,
 * hiding only starts a timer. The controller itself holds the suspended state, so no flag here can
 * drift from it.
 */
#include "player/page_suspend.h"

#include "app/log.h"
#include "player/wallpaper_wnd.h"

namespace {

void SetPageSuspended(CWallpaperWnd& wnd, bool suspended) {
    if (!wnd.m_controller || PageSuspended(wnd) == suspended) return;
    int count = 0;
    wnd.m_controller->SuspendWebProcesses(suspended, &count);
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] page %s (%d web process%s)", suspended ? "suspended" : "resumed",
             count, count == 1 ? "" : "es");
}

bool Hidden(const CWallpaperWnd& wnd) {
    return wnd.m_paused || wnd.m_covered || wnd.m_held;
}

}  // namespace

void SyncPageSuspension(CWallpaperWnd& wnd) {
    platform::DesktopWindow* native = wnd.HasNativeWindow() ? wnd.Native() : nullptr;
    if (!Hidden(wnd)) {
        if (native) native->KillTimer(PAGE_SUSPEND_TIMER_ID);
        SetPageSuspended(wnd, false);
        return;
    }
    // A timer already running is left alone, so repeated calls while hidden do not push the
    // suspension back.
    if (!native || PageSuspended(wnd) || native->HasTimer(PAGE_SUSPEND_TIMER_ID)) return;
    // The timer belongs to the native window and goes with it.
    native->SetTimer(PAGE_SUSPEND_TIMER_ID, static_cast<unsigned>(kSuspendDelay.count()), [&wnd] {
        // Stopped first, which makes the timer fire once and lets a later hide start it again.
        if (wnd.Native()) wnd.Native()->KillTimer(PAGE_SUSPEND_TIMER_ID);
        if (Hidden(wnd)) SetPageSuspended(wnd, true);
    });
}

void ResumePage(CWallpaperWnd& wnd) {
    if (wnd.HasNativeWindow()) wnd.Native()->KillTimer(PAGE_SUSPEND_TIMER_ID);
    SetPageSuspended(wnd, false);
}

bool PageSuspended(const CWallpaperWnd& wnd) {
    return wnd.m_controller && wnd.m_controller->WebProcessesSuspended();
}
