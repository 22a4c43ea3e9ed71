/*
 * Puts the wallpaper window on the desktop and takes it off again. FindWallpaperParent asks the
 * platform layer what the desktop looks like, AttachToDesktop places the window by those facts and
 * then installs handlers for later restacking, covering and exposure, and DetachFromDesktop
 * removes it. Attaching needs an existing native window and runs once, guarded by m_attached;
 * detaching leaves that flag as it is.
 */
#include "player/desktop_attach.h"

#include <utility>

#include "app/log.h"
#include "player/wallpaper_wnd.h"

WallpaperParent FindWallpaperParent(const Rect& monitor) {
    WallpaperParent p;
    p.facts = platform::QueryDesktop(monitor);
    // Without a root there is no display: window stays 0, which AttachToDesktop takes as its sign
    // to stop.
    if (!p.facts.root) return p;
    if (p.facts.iconWindow) {
        p.window = p.facts.iconWindow;
        p.isWorkerW = 1;
    } else {
        p.window = p.facts.root;
        p.isWorkerW = 0;
    }
    return p;
}

void AttachToDesktop(CWallpaperWnd& wnd, std::function<void(bool covered)> onCovered) {
    if (wnd.m_attached || !wnd.HasNativeWindow()) return;
    WallpaperParent parent = FindWallpaperParent(wnd.m_desiredRect);
    const platform::WindowId progman = parent.facts.root;
    if (!parent.window) return;  // no display

    // The parent's client rectangle: the icon window's or the root's size.
    const Rect pr = parent.isWorkerW ? parent.facts.iconRect : parent.facts.rootRect;
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] parent=0x%lx isWorkerW=%d ParentClient=(%d,%d)-(%d,%d) Progman=0x%lx",
             parent.window, parent.isWorkerW, 0, 0, pr.Width(), pr.Height(), progman);

    // The same facts serve the placement and both log lines, so the log describes the desktop the
    // window was placed against.
    platform::DesktopStacking how = wnd.Native()->PlaceOnDesktop(wnd.m_desiredRect, parent.facts);
    const platform::WindowId defView = parent.facts.iconWindow;
    const platform::WindowId insertAfter = parent.facts.iconWindow;
    const Rect& want = wnd.m_desiredRect;
    // Read back after placement, so the log shows the wanted and the actual rectangle side by
    // side.
    const Rect got = wnd.Native()->WindowRect();
    WriteLog(LogChannel::Wallpaper,
             "[Wallpaper] attached: DefView=0x%lx insertAfter=0x%lx wanted=(%d,%d %dx%d) "
             "actualWindowRect=(%d,%d)-(%d,%d) window=0x%lx case=%s",
             defView, insertAfter, want.left, want.top, want.Width(), want.Height(), got.left, got.top, got.right,
             got.bottom, wnd.Native()->Xid(), wnd.Native()->PlacementName(how).c_str());
    wnd.m_attached = 1;

    // From now on the window keeps its place by itself; say when it had to.
    CWallpaperWnd* self = &wnd;
    wnd.Native()->SetPlacementHandler([self](const platform::DesktopWindow::Placement& p) {
        WriteLog(LogChannel::Wallpaper, "[Wallpaper] kept in place: window=0x%lx case=%s icon=0x%lx restacked=%d",
                 self->Native()->Xid(), platform::DesktopStackingName(p.how), p.iconWindow, p.restacked ? 1 : 0);
    });
    wnd.Native()->SetCoveredHandler(std::move(onCovered));
    // A window moved off the wallpaper: the page paints the exposed part.
    wnd.Native()->SetExposeHandler([self] {
        // The controller is looked up at each exposure because it may be gone by then. A paused or
        // covered page is not asked to paint.
        if (self->m_controller && !self->m_paused && !self->m_covered) self->m_controller->RepaintExposed();
    });
}

void DetachFromDesktop(CWallpaperWnd& wnd) {
    platform::DesktopWindow* native = wnd.Native();
    if (!native || !native->Exists()) return;
    // The id and rectangle are taken before the removal, which destroys the window they describe.
    const platform::WindowId id = native->Xid();
    const Rect area = native->WindowRect();
    native->RemoveFromDesktop();
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] detached: window=0x%lx repainted=(%d,%d %dx%d)", id, area.left,
             area.top, area.Width(), area.Height());
}
