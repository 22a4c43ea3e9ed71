#pragma once
// Tells the control process whether this player's wallpaper is shown: a
// pause note on the pipe each time that changes (paused by the policy,
// covered by other windows, or held by a power rule). Main thread only.
#include <functional>

class CWallpaperWnd;

// Where the notes go (the pipe), for the life of the player's loop; an empty
// function stops them.
void SetPauseReporter(std::function<void(bool paused)> reporter);
// Sends a note when the window's shown state differs from the last one told
// (a new player starts shown).
void ReportPauseState(const CWallpaperWnd& wnd);
