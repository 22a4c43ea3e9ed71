/*
 * Applies a power hold or a frame-rate cap by recording it in the window first, then passing it to
 * the controller or web view if one exists; CtrlCallback applies the recorded values to a view
 * made later.
 */
#include "player/power_hold.h"

#include <charconv>

#include "app/log.h"
#include "player/page_suspend.h"
#include "player/pause_report.h"
#include "player/wallpaper_wnd.h"

void SetPowerHold(CWallpaperWnd& wnd, bool held) {
    const int value = held ? 1 : 0;
    if (wnd.m_held == value) return;
    wnd.m_held = value;
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] power rule: %s", held ? "held (hidden)" : "released");
    if (wnd.m_controller) wnd.m_controller->SetIsVisible(!wnd.m_held && !wnd.m_paused && !wnd.m_covered);
    // A held page's workers stop with it, as a paused one's do.
    SyncPageSuspension(wnd);
    ReportPauseState(wnd);
}

int FrameRateFromField(const std::optional<std::string>& field) {
    if (!field) return 0;
    int v = 0;
    const char* begin = field->data();
    const char* end = begin + field->size();
    // Overflow fails here too, so a number too big for int gives 0, not 240; trailing text is
    // ignored, so "60x" gives 60.
    if (std::from_chars(begin, end, v).ec != std::errc()) return 0;
    if (v < 0) return 0;
    return v > kMaxFrameRateCap ? kMaxFrameRateCap : v;
}

void SetFrameRateCap(CWallpaperWnd& wnd, int fps) {
    if (wnd.m_maxFps == fps) return;
    wnd.m_maxFps = fps;
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] frame-rate cap: %d", fps);
    if (wnd.m_webview) wnd.m_webview->SetFrameRateCap(fps);
}
