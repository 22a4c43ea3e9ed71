#include "player/pause_report.h"

#include "player/wallpaper_wnd.h"

namespace {

// The player has one wallpaper window and one pipe: the state is the
// process's own.
struct PauseReport {
    std::function<void(bool)> reporter;
    bool told = false;  // the last state told: shown
};

PauseReport& State() {
    static PauseReport state;
    return state;
}

}  // namespace

void SetPauseReporter(std::function<void(bool)> reporter) {
    State().reporter = std::move(reporter);
    State().told = false;
}

void ReportPauseState(const CWallpaperWnd& wnd) {
    PauseReport& s = State();
    const bool paused = wnd.m_paused != 0 || wnd.m_covered != 0 || wnd.m_held != 0;
    if (paused == s.told || !s.reporter) return;
    s.told = paused;
    s.reporter(paused);
}
