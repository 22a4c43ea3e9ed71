#include "platform/desktop/top_window.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>

#include "platform/desktop/toolkit.h"
#include "platform/system/message_loop.h"
#include "platform/util/glib_ptr.h"

namespace platform {

struct TopWindow::Signals {
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
        try {
            auto* w = static_cast<TopWindow*>(self);
            if (w->m_callbacks.onCancel) w->m_callbacks.onCancel();
        } catch (...) {
        }
        return TRUE;  // the owner decides; the window is never destroyed by the close button
    }

    // Connected after the window's own handler: a focused child (the web
    // view) gets the key first, and only keys it left alone reach here.
    static gboolean OnKey(GtkWidget*, GdkEventKey* ev, gpointer self) noexcept {
        try {
            auto* w = static_cast<TopWindow*>(self);
            guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
            if (mods != 0) return FALSE;
            // Escape belongs to the page: it closes the open menu or dialog
            // there, and never hides the window (without a tray icon a
            // hidden window has no way back but a new start).
            if (ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter || ev->keyval == GDK_KEY_ISO_Enter) {
                if (w->m_callbacks.onOk) w->m_callbacks.onOk();
                return TRUE;
            }
        } catch (...) {
        }
        return FALSE;
    }

    static void OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self) noexcept {
        try {
            auto* w = static_cast<TopWindow*>(self);
            if (w->m_callbacks.onSize) w->m_callbacks.onSize();
        } catch (...) {
        }
    }

    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer self) noexcept {
        try {
            auto* w = static_cast<TopWindow*>(self);
            if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
                w->m_minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                if (w->m_callbacks.onSize) w->m_callbacks.onSize();
            }
        } catch (...) {
        }
        return FALSE;
    }

    static void OnDestroy(GtkWidget*, gpointer self) noexcept {
        try {
            auto* w = static_cast<TopWindow*>(self);
            if (w->m_callbacks.onDestroy) w->m_callbacks.onDestroy();
            w->m_window = nullptr;
            if (w->m_loop) w->m_loop->Quit(w->m_result);
        } catch (...) {
        }
    }
};

namespace {

// Room the window's frame takes around the client area: a server-side title
// bar and border under X11; on Wayland the client-side title bar with its
// shadows, and the compositor's panels, which the work area does not show
// there.
constexpr int kFrameWidthX11 = 16;
constexpr int kFrameHeightX11 = 48;
constexpr int kFrameWidthWayland = 64;
constexpr int kFrameHeightWayland = 120;

}  // namespace

void TopWindow::FitIntoWorkArea(int& width, int& height) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    bool x11 = false;
#ifdef GDK_WINDOWING_X11
    x11 = GDK_IS_X11_DISPLAY(display);
#endif
    GdkRectangle area{0, 0, 0, 0};
    if (x11) {
        // Centred on the whole screen, the window may span monitors: the
        // room is the screen (the root window), which the window manager
        // narrows further where it keeps panels.
        gdk_window_get_geometry(gdk_get_default_root_window(), &area.x, &area.y, &area.width, &area.height);
    } else {
        // A Wayland compositor places the window on one output.
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) gdk_monitor_get_workarea(monitor, &area);
    }
    if (area.width == 0 || area.height == 0) return;
    const int maxWidth = area.width - (x11 ? kFrameWidthX11 : kFrameWidthWayland);
    const int maxHeight = area.height - (x11 ? kFrameHeightX11 : kFrameHeightWayland);
    if (maxWidth > 200 && width > maxWidth) width = maxWidth;
    if (maxHeight > 200 && height > maxHeight) height = maxHeight;
}

TopWindow::TopWindow() = default;

TopWindow::~TopWindow() {
    if (m_window) {
        // Our callbacks must not run into an owner that is going away.
        m_callbacks = {};
        GtkWidget* w = static_cast<GtkWidget*>(m_window);
        g_signal_handlers_disconnect_by_data(w, this);
        m_window = nullptr;
        gtk_widget_destroy(w);
    }
}

bool TopWindow::Create(const TopWindowParams& params, TopWindowCallbacks callbacks) {
    if (m_window) return true;
    if (!ToolkitReady() || !gdk_display_get_default()) return false;
    m_callbacks = std::move(callbacks);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_window = win;
    gtk_window_set_title(GTK_WINDOW(win), params.title.c_str());
    // The client area keeps its size, unless the screen's work area is too
    // small for it with the frame: then it shrinks so the whole window, its
    // lower edge included, stays on screen.
    int width = params.width, height = params.height;
    FitIntoWorkArea(width, height);
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    m_clientWidth = width;
    m_clientHeight = height;
    // No sizing border and no maximise box.
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NORMAL);
    if (params.centred) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    gtk_widget_set_app_paintable(win, FALSE);

    if (!params.iconPath.empty()) {
        if (!gtk_window_set_icon_from_file(GTK_WINDOW(win), params.iconPath.c_str(), nullptr)) {
            gtk_window_set_icon_name(GTK_WINDOW(win), "application-x-executable");
        }
    } else {
        gtk_window_set_icon_name(GTK_WINDOW(win), "application-x-executable");
    }

    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: #%06x; background-image: none; }",
                  static_cast<unsigned>(params.background & 0xFFFFFFu));
    auto provider = GRef<GtkCssProvider>::Adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    provider.reset();

    g_signal_connect(win, "delete-event", G_CALLBACK(Signals::OnDelete), this);
    g_signal_connect_after(win, "key-press-event", G_CALLBACK(Signals::OnKey), this);
    g_signal_connect(win, "size-allocate", G_CALLBACK(Signals::OnSizeAllocate), this);
    g_signal_connect(win, "window-state-event", G_CALLBACK(Signals::OnWindowState), this);
    g_signal_connect(win, "destroy", G_CALLBACK(Signals::OnDestroy), this);
    gtk_widget_realize(win);
    // A dialog frame: move, minimise and close, no resizing or maximising
    // (window managers read these as Motif hints).
    if (GdkWindow* gw = gtk_widget_get_window(win))
        gdk_window_set_functions(gw, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
    return true;
}

void TopWindow::Show() {
    if (m_window) gtk_widget_show(static_cast<GtkWidget*>(m_window));
}

void TopWindow::Restore() {
    if (m_window) gtk_window_deiconify(GTK_WINDOW(m_window));
}

void TopWindow::Present() {
    if (m_window) gtk_window_present(GTK_WINDOW(m_window));
}

void TopWindow::Hide() {
    if (m_window) gtk_widget_hide(static_cast<GtkWidget*>(m_window));
}

void TopWindow::Minimize() {
    if (m_window) gtk_window_iconify(GTK_WINDOW(m_window));
}

bool TopWindow::IsVisible() const {
    return m_window && gtk_widget_get_visible(static_cast<GtkWidget*>(m_window));
}

Rect TopWindow::ClientRect() const {
    Rect r;
    if (!m_window) return r;
    // The client area is what the window's child gets: with client-side
    // decorations (Wayland) the window's own allocation also holds its title
    // bar and shadows, and a web view sized to that would run past the
    // visible area.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(m_window));
    if (child && gtk_widget_get_realized(child)) {
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        if (a.width > 1 && a.height > 1) {
            r.right = a.width;
            r.bottom = a.height;
            return r;
        }
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
    r.right = w > 1 ? w : m_clientWidth;
    r.bottom = h > 1 ? h : m_clientHeight;
    return r;
}

bool TopWindow::RequestDarkTitleBar() {
    if (!ToolkitReady()) return false;
    PreferDarkTheme();
    return true;
}

unsigned long TopWindow::NativeId() const {
#ifdef GDK_WINDOWING_X11
    if (!m_window) return 0;
    GdkWindow* gw = gtk_widget_get_window(static_cast<GtkWidget*>(m_window));
    if (gw && GDK_IS_X11_WINDOW(gw)) return GDK_WINDOW_XID(gw);
#endif
    return 0;
}

int TopWindow::RunModal() {
    if (!m_window) return m_result;
    MessageLoop loop;
    m_loop = &loop;
    loop.Run();
    m_loop = nullptr;
    return m_result;
}

void TopWindow::EndModal(int result) {
    m_result = result;
    if (m_loop) m_loop->Quit(result);
}

void TopWindow::Destroy() {
    if (!m_window || m_destroying) return;
    m_destroying = true;
    gtk_widget_destroy(static_cast<GtkWidget*>(m_window));  // "destroy" clears m_window
    m_window = nullptr;
    m_destroying = false;
}

}  // namespace platform
