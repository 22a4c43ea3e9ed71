#pragma once
// The environment that main-window tests run CMainDlg in, in process:
// one private Xvfb with openbox and one sandbox (TEMP, HOME, XDG folders)
// per test program, GTK initialised on it, and helpers that pump the GLib
// main context while waiting. ctest runs every test in a process of its
// own, so each test there gets a fresh server; run by hand, the tests of one
// program share it and each sets the monitor layout it needs.
//
// Players started by CMainDlg are real `build/screen --player` processes;
// they inherit this process's environment.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

class CMainDlg;

namespace maindlg_test {

using namespace std::chrono_literals;

// The process-wide X server and sandbox (made on first use).
testing_support::XServer& Server();
testing_support::Sandbox& Box();

// Sets the RandR monitors: one monitor over the whole 1280x720 screen, or two
// side by side (640x720 each) named A and B.
void SetMonitors(int count);

using testing_support::Pump;
using testing_support::PumpUntil;

// A theme folder "<root>/<name>" with LivelyInfo.json and a still index.html
// painted in `cssColour` (e.g. "#c03030"). Returns the folder.
std::string MakeTheme(const std::string& root, const std::string& name, const std::string& title,
                      const std::string& cssColour, const std::string& arguments = {});

// The pids of this process's children that run `screen --player`.
std::set<int> RunningPlayerPids();

// The geometry of the top-level X window(s) that process `pid` owns (via
// _NET_WM_PID): "WxH+X+Y" each.
std::vector<std::string> WindowGeometriesOfPid(int pid);

// The colour of one pixel of a screenshot, as "#rrggbb".
std::string PixelColour(const std::string& png, int x, int y);

// Takes screenshots into `png` until the pixel at (x, 360) of each column
// has its colour ("#rrggbb"); false when that does not happen in `timeout`.
bool WaitForColours(const std::vector<std::pair<int, std::string>>& columns, const std::string& png,
                    std::chrono::milliseconds timeout = 30s);

// Minimises the shown window and waits until the window manager has done it.
// A request that meets the window while it is still being mapped can be
// lost, so it is asked again every few seconds.
bool MinimizeAndWait(CMainDlg& dlg);

// Log text written since `mark` (a size of the log taken earlier).
size_t LogSize();
std::string LogSince(size_t mark);

}  // namespace maindlg_test
