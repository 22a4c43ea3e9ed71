#pragma once
// What the control process's power rules and frame-rate cap do in a player:
// the hold command hides the wallpaper's web view as a pause does (on
// battery, while the session is locked or the screen saver runs), and the
// maxfps command caps the page's frame rate. A hold is one more reason for
// the view to stay hidden beside the pause policy's and the covered state:
// the view shows only when none of them holds it. Main thread only.
#include <optional>
#include <string>

class CWallpaperWnd;

// Sets m_held and shows or hides the view accordingly.
void SetPowerHold(CWallpaperWnd& wnd, bool held);

// The caps offered; any other positive number is taken as it is, up to
// kMaxFrameRateCap.
inline constexpr int kMaxFrameRateCap = 240;
// "v" of the maxfps command: its integer, 0 when missing, malformed or
// negative, at most kMaxFrameRateCap.
int FrameRateFromField(const std::optional<std::string>& field);
// Sets m_maxFps and hands it to the page.
void SetFrameRateCap(CWallpaperWnd& wnd, int fps);
