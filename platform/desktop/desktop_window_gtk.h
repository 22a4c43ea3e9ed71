#pragma once
// The GTK window that every backend's wallpaper window is: for the desktop
// window files of the platform layer only (desktop_window.h).
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop/desktop_window.h"
#include "platform/util/glib_ptr.h"

namespace platform {

struct DesktopWindow::Widget {
    GRef<GtkWidget> widget;  // our reference beside the one GTK keeps for a top-level
    WindowId id = 0;
    std::function<void(int, int)> onSize;
    int lastW = -1, lastH = -1;
    gulong sizeSignal = 0;
    struct Timer {
        guint source = 0;
        std::function<void()> fn;
    };
    std::map<unsigned, std::unique_ptr<Timer>> timers;
};

// A hidden, undecorated window of `type` titled `title`, with a black
// background, sized and moved to `rect`, taking no focus and kept out of
// taskbars and pagers; `desktopType` marks it a desktop-type window, so that
// pagers, docks and our own foreground rules read it as the desktop.
GtkWidget* NewWallpaperWidget(const std::string& title, const Rect& rect, GtkWindowType type, bool desktopType);

// For a realised wallpaper widget: gives it the arrow cursor and makes the
// state its DesktopWindow keeps, with the handle `id`, following its size.
std::unique_ptr<DesktopWindow::Widget> AdoptWallpaperWidget(GtkWidget* widget, WindowId id);

}  // namespace platform
