#pragma once
// The Wayland suite runs under one headless sway per test program.
//
// The program's main() (sway_main.cpp) first runs as the caller: it makes
// the compositor's unprivileged user when started as root (sway refuses to
// run as root), starts sway for that user with its own 0700 runtime folder
// (headless backend, pixman renderer, one 1280x720 output), and runs this
// same program again as that user inside the session, where the tests run.
// The program and every player the tests start then belong to that user.
// Without a sway that starts, the program prints why and reports the suite
// skipped (exit code 77). Where KWin is installed, the KWinWallpaper tests
// then run under a KWin nested in that sway. Then, where weston is installed, it does the same
// under a headless weston, a compositor without layer-shell, for the
// NoLayerShell tests.
//
// The same program also serves as helper processes: a plain GTK window
// (another application) and a control process that applies a theme and
// then waits to be ended, which the tests start, and
// `test_wayland --role=click X Y W H`, a click at a point of a W x H layout
// for trying the program by hand inside a session.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace sway_test {

// Inside the session: the compositor's socket as the session hands it over
// (an absolute path, so a sandbox's own XDG_RUNTIME_DIR does not hide it).
std::string WaylandSocket();

// Runs `swaymsg ARGS` (already quoted for the shell); its exit code.
int Swaymsg(const std::string& args, std::string* output = nullptr);
// A screenshot of the whole layout; true when grim wrote it.
bool Grim(const std::string& pngPath);

// The arguments that start this program as a helper: a GTK window titled
// `title`, or a control process that applies the theme in folder `theme`
// of library `library` to every monitor and says "APPLIED" on its output.
std::vector<std::string> WindowRoleCommand(const std::string& title, bool maximised = false);
std::vector<std::string> ControlRoleCommand(const std::string& library, const std::string& theme);

// A pointer device of the tests' own (zwlr_virtual_pointer_v1): moves to a
// point of the layout and clicks the left button there.
class VirtualPointer {
public:
    // Null when the compositor offers no virtual pointers.
    static std::unique_ptr<VirtualPointer> Create();
    ~VirtualPointer();
    // Absolute motion to (x, y) of a layout `width` x `height` pixels.
    void MoveTo(int x, int y, int width, int height);
    void Click();

    struct Impl;

private:
    VirtualPointer() = default;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sway_test
