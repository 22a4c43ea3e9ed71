#pragma once
// A fixed-size top-level application window with a modal run: what the main
// window's dialog frame is on this desktop (a GtkWindow).
//
// Main thread only (the thread that runs the GTK main loop). The window owns
// no child widget of its own: a web view controller may take the whole
// client area (NativeParent()).
#include <cstdint>
#include <functional>
#include <string>

#include "platform/util/geometry.h"

namespace platform {

class MessageLoop;

struct TopWindowParams {
    std::string title;
    int width = 0;  // client size in pixels
    int height = 0;
    uint32_t background = 0;  // 0xRRGGBB, painted where no child covers the window
    std::string iconPath;     // PNG or SVG file; empty or unreadable: the theme's default icon
    bool centred = true;
};

struct TopWindowCallbacks {
    // The window manager's close (Escape does not close the window): the
    // window stays; the owner decides (hide, end the run, ...).
    std::function<void()> onCancel;
    // Enter that no child handled (the owner normally ignores it).
    std::function<void()> onOk;
    // The client area was (re)allocated, minimised or restored.
    std::function<void()> onSize;
    // The native window is being destroyed (once).
    std::function<void()> onDestroy;
};

class TopWindow {
public:
    TopWindow();
    ~TopWindow();  // destroys the native window when it still exists
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;

    // Makes the native window (hidden). False without a display.
    bool Create(const TopWindowParams& params, TopWindowCallbacks callbacks);
    bool Exists() const { return m_window != nullptr; }

    void Show();     // maps the window
    void Restore();  // undoes a minimise
    void Present();  // raises it and asks for the focus
    void Hide();
    void Minimize();
    bool IsVisible() const;
    bool IsMinimized() const { return m_minimized; }
    // Client rectangle (origin 0, 0).
    Rect ClientRect() const;
    // Asks the desktop for the dark title bar (prefer-dark theme variant);
    // false when the toolkit is not ready.
    bool RequestDarkTitleBar();
    // The X11 window id, 0 before realisation or on another backend.
    unsigned long NativeId() const;
    // The GtkWindow*, as a web view controller's parent.
    void* NativeParent() const { return m_window; }

    // Runs the main loop until EndModal; returns its result.
    int RunModal();
    // Ends RunModal with `result`. Safe when no modal run is active.
    void EndModal(int result);
    // Destroys the native window now (onDestroy runs first).
    void Destroy();

    struct Signals;  // C trampolines (implementation detail)

private:
    friend struct Signals;
    void* m_window = nullptr;       // GtkWidget*
    MessageLoop* m_loop = nullptr;  // the active modal run
    int m_result = 0;
    bool m_minimized = false;
    bool m_destroying = false;
    int m_clientWidth = 0;  // the client size asked for (after fitting)
    int m_clientHeight = 0;
    // Shrinks a client size that would not fit the work area together with
    // the window's frame: the whole screen under X11, the primary
    // output's work area on Wayland.
    static void FitIntoWorkArea(int& width, int& height);
    TopWindowCallbacks m_callbacks;
};

}  // namespace platform
