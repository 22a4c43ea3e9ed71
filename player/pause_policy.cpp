/*
 * Decides when the wallpaper hides and carries it out. A timer gathers facts about the foreground
 * window, DecidePause turns them into a verdict without touching the window, and a change of
 * verdict sets or clears m_paused. Being covered is a separate flag with its own entry point.
 * After a flag changes, visibility is applied first, then page suspension, then the state is
 * reported.
 */
#include "player/pause_policy.h"

#include <cstdint>

#include "app/log.h"
#include "feeds/system_info.h"
#include "platform/desktop/desktop_session.h"
#include "platform/desktop/foreground.h"
#include "player/page_scripts.h"
#include "player/page_suspend.h"
#include "player/pause_report.h"
#include "player/wallpaper_wnd.h"

bool CoversMonitor(const Rect& window, const Rect& monitor) {
    // The window's width and height against 95 % of the monitor's, in
    // integers: w * 100 < mw * 95 means "less than 95 %".
    const int64_t w = window.Width(), h = window.Height();
    // Only sizes are compared, not positions. On a 1920x1080 monitor a window covers from
    // 1824x1026 up: 1824 * 100 equals 1920 * 95 and so is not less. Being short in either
    // direction is enough to fail.
    const int64_t mw = monitor.Width(), mh = monitor.Height();
    return !(w * 100 < mw * 95 || h * 100 < mh * 95);
}

PauseDecision DecidePause(const ForegroundFacts& fg, bool pauseOnMaximize, bool pauseOnFocus, bool coveredOnly) {
    if (!fg.exists || fg.isOwnWindow) return PauseDecision::Resume;
    if (fg.className == "Progman" || fg.className == "WorkerW" || fg.className == "Shell_TrayWnd")
        return PauseDecision::Resume;
    // The focus rule wins over the maximize rule and needs no rectangles, which is why
    // OnPauseTimer leaves them unfilled when it is on.
    if (pauseOnFocus) return PauseDecision::Pause;
    if (pauseOnMaximize) {
        if (!CoversMonitor(fg.windowRect, fg.monitorRect)) return PauseDecision::Resume;
        if (coveredOnly && fg.monitorRect != fg.ownMonitorRect) return PauseDecision::Resume;
        return PauseDecision::Pause;
    }
    return PauseDecision::Resume;
}

void OnPauseTimer(CWallpaperWnd& wnd) {
    // With both rules off this returns before the resume branch, so a wallpaper already paused
    // stays so until ResumeWallpaper runs.
    if (!wnd.m_controller || !(wnd.m_pauseOnMaximize || wnd.m_pauseOnFocus)) return;
    static bool toldUnknown = false;
    if (!toldUnknown && !platform::ForegroundWindowKnown()) {
        toldUnknown = true;
        WriteLog(LogChannel::Wallpaper,
                 "[Wallpaper] pause: the desktop does not tell which window is in front; the wallpaper never pauses "
                 "for another application");
    }
    // With no foreground window the facts keep exists false, which DecidePause answers with
    // Resume.
    ForegroundFacts facts;
    if (auto fg = platform::GetForegroundWindow()) {
        facts.exists = true;
        facts.isOwnWindow = wnd.Native() && fg->window == wnd.Native()->Xid();
        facts.className = fg->className;
        facts.windowRect = fg->rect;
        if (!wnd.m_pauseOnFocus) facts.monitorRect = platform::MonitorRectFor(fg->rect);
        // This wallpaper's monitor, found the same way, so the two compare
        // as equal rectangles.
        if (!wnd.m_pauseOnFocus && wnd.m_pauseCoveredOnly)
            facts.ownMonitorRect = platform::MonitorRectFor(wnd.m_desiredRect);
    }
    if (DecidePause(facts, wnd.m_pauseOnMaximize != 0, wnd.m_pauseOnFocus != 0, wnd.m_pauseCoveredOnly != 0) ==
        PauseDecision::Pause) {
        // The timer keeps firing while the verdict stands; acting only on the change avoids hiding
        // and logging again each time.
        if (!wnd.m_paused) {
            // The page stops drawing, but its last frame stays on the
            // monitor: a pause that reaches a monitor somebody looks at
            // never leaves it black.
            wnd.m_paused = 1;
            ApplyWallpaperVisibility(wnd);
            WriteLog(LogChannel::Wallpaper, "[Wallpaper] paused, last frame kept (in front: %s)",
                     facts.className.c_str());
            SyncPageSuspension(wnd);
        }
    } else if (wnd.m_paused) {
        ResumeWallpaper(wnd);
    }
    ReportPauseState(wnd);
}

void ApplyWallpaperVisibility(CWallpaperWnd& wnd) {
    if (!wnd.m_controller) return;
    // The same three flags as Hidden in page_suspend.cpp. The two tests must agree, or a visible
    // page could be suspended.
    if (wnd.m_paused || wnd.m_covered || wnd.m_held)
        wnd.m_controller->HideKeepingFrame();
    else
        wnd.m_controller->SetIsVisible(true);
}

void ResumeWallpaper(CWallpaperWnd& wnd) {
    // Clears only the pause; a wallpaper that is still covered or held stays hidden and its page
    // suspended.
    wnd.m_paused = 0;
    ApplyWallpaperVisibility(wnd);
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] resumed");
    SyncPageSuspension(wnd);
    ReportPauseState(wnd);
}

void OnWallpaperCovered(CWallpaperWnd& wnd, bool covered) {
    // Kept apart from m_paused, so uncovering a paused wallpaper does not show it.
    wnd.m_covered = covered ? 1 : 0;
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] %s window=0x%lx paused=%d",
             covered ? "covered by other windows, hidden" : "uncovered, shown",
             wnd.Native() ? wnd.Native()->Xid() : 0ul, wnd.m_paused);
    ApplyWallpaperVisibility(wnd);
    SyncPageSuspension(wnd);
    ReportPauseState(wnd);
}

void OnSysInfoTimer(CWallpaperWnd& wnd) {
    // Checked before sampling, so a suspended page costs no sampling and no scripts pile up for
    // it.
    if (!wnd.m_webview || PageSuspended(wnd)) return;
    wnd.ExecScript(BuildPageHookCall("livelySystemInformation", SampleSystemInformation()));
}
