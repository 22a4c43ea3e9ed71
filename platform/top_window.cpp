/*
 * Wraps one fixed-size GTK window and turns its signals into the owner's callbacks. Create builds
 * and realizes the window without showing it and connects the static handlers with this object as
 * their data; RunModal then spins a nested loop until EndModal or the window's destruction quits
 * it. m_window doubles as the state flag: the methods that touch the GTK window check it first,
 * and it is cleared when the window is destroyed. m_result outlives the window, so RunModal can
 * still return it afterwards.
 */
#include "platform/top_window.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>

#include "platform/glib_ptr.h"
#include "platform/message_loop.h"
#include "platform/toolkit.h"

namespace platform {

// Each handler is noexcept and swallows what a callback throws, since an exception must not unwind
// through GTK's C frames.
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
            // The mask drops Caps Lock and Num Lock, so Escape still works with those on, while
            // Shift+Enter or Ctrl+Enter is left alone.
            guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
            if (mods != 0) return FALSE;
            if (ev->keyval == GDK_KEY_Escape) {
                if (w->m_callbacks.onCancel) w->m_callbacks.onCancel();
                return TRUE;
            }
            if (ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter || ev->keyval == GDK_KEY_ISO_Enter) {
                if (w->m_callbacks.onOk) w->m_callbacks.onOk();
                return TRUE;
            }
        } catch (...) {
        }
        // Also reached when a callback throws; that key then counts as unhandled.
        return FALSE;
    }

    // GTK's own handler runs first for this signal, so ClientRect already gives the new size
    // inside onSize.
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
            // Other state changes, such as focus, arrive here too; only a flip of the iconified
            // bit updates m_minimized.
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
            // The callback runs while m_window is still set. Quitting afterwards ends a RunModal
            // whose window went away without EndModal, with the last stored result.
            if (w->m_callbacks.onDestroy) w->m_callbacks.onDestroy();
            w->m_window = nullptr;
            if (w->m_loop) w->m_loop->Quit(w->m_result);
        } catch (...) {
        }
    }
};

TopWindow::TopWindow() = default;

TopWindow::~TopWindow() {
    if (m_window) {
        // Our callbacks must not run into an owner that is going away.
        m_callbacks = {};
        GtkWidget* w = static_cast<GtkWidget*>(m_window);
        // With the handlers gone, OnDestroy will not run, so m_window has to be cleared by hand
        // here.
        g_signal_handlers_disconnect_by_data(w, this);
        m_window = nullptr;
        gtk_widget_destroy(w);
    }
}

bool TopWindow::Create(const TopWindowParams& params, TopWindowCallbacks callbacks) {
    // A second call keeps the existing window and ignores the new params and callbacks.
    if (m_window) return true;
    if (!ToolkitReady() || !gdk_display_get_default()) return false;
    m_callbacks = std::move(callbacks);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_window = win;
    gtk_window_set_title(GTK_WINDOW(win), params.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), params.width, params.height);
    // A window that cannot be resized takes its size from this request, not from the default size;
    // without it the window would shrink to its content.
    gtk_widget_set_size_request(win, params.width, params.height);
    // No sizing border and no maximise box.
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NORMAL);
    if (params.centred) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    gtk_widget_set_app_paintable(win, FALSE);

    if (!params.iconPath.empty()) {
        // FALSE means the file could not be loaded; a themed stock icon then stands in.
        if (!gtk_window_set_icon_from_file(GTK_WINDOW(win), params.iconPath.c_str(), nullptr)) {
            gtk_window_set_icon_name(GTK_WINDOW(win), "application-x-executable");
        }
    } else {
        gtk_window_set_icon_name(GTK_WINDOW(win), "application-x-executable");
    }

    char css[128];
    // Only the low 24 bits count, padded to six digits: 0xFF001A2B becomes #001a2b. The text
    // therefore has a fixed length, well under the buffer's 128 bytes.
    std::snprintf(css, sizeof css, "window { background-color: #%06x; background-image: none; }",
                  static_cast<unsigned>(params.background & 0xFFFFFFu));
    auto provider = GRef<GtkCssProvider>::Adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    provider.reset();

    g_signal_connect(win, "delete-event", G_CALLBACK(Signals::OnDelete), this);
    g_signal_connect_after(win, "key-press-event", G_CALLBACK(Signals::OnKey), this);
    g_signal_connect(win, "size-allocate", G_CALLBACK(Signals::OnSizeAllocate), this);
    g_signal_connect(win, "window-state-event", G_CALLBACK(Signals::OnWindowState), this);
    g_signal_connect(win, "destroy", G_CALLBACK(Signals::OnDestroy), this);
    // Creates the GdkWindow before Show, so that the functions below can be set on it.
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

// Tells whether the window was shown, not whether it can be seen: a minimized one still counts.
bool TopWindow::IsVisible() const {
    return m_window && gtk_widget_get_visible(static_cast<GtkWidget*>(m_window));
}

// The origin stays at 0,0, so a 480 by 300 window gives right 480 and bottom 300; without a window
// the rectangle is empty.
Rect TopWindow::ClientRect() const {
    Rect r;
    if (!m_window) return r;
    GtkAllocation a;
    gtk_widget_get_allocation(static_cast<GtkWidget*>(m_window), &a);
    r.right = a.width;
    r.bottom = a.height;
    return r;
}

// Needs no window, so it may come before Create; true means only that the request was made.
bool TopWindow::RequestDarkTitleBar() {
    if (!ToolkitReady()) return false;
    PreferDarkTheme();
    return true;
}

unsigned long TopWindow::NativeId() const {
#ifdef GDK_WINDOWING_X11
    if (!m_window) return 0;
    GdkWindow* gw = gtk_widget_get_window(static_cast<GtkWidget*>(m_window));
    // One GTK build can carry several backends, so the type is checked at run time; under Wayland
    // the result is 0.
    if (gw && GDK_IS_X11_WINDOW(gw)) return GDK_WINDOW_XID(gw);
#endif
    return 0;
}

int TopWindow::RunModal() {
    if (!m_window) return m_result;
    MessageLoop loop;
    // Lets EndModal and OnDestroy reach this local loop; it must be null again before the local
    // goes out of scope.
    m_loop = &loop;
    loop.Run();
    m_loop = nullptr;
    return m_result;
}

void TopWindow::EndModal(int result) {
    // Stored first because RunModal returns m_result. The window itself stays open.
    m_result = result;
    if (m_loop) m_loop->Quit(result);
}

void TopWindow::Destroy() {
    if (!m_window || m_destroying) return;
    // Destroying the widget runs the owner's onDestroy while m_window is still set; the flag turns
    // a nested Destroy call into a no-op.
    m_destroying = true;
    gtk_widget_destroy(static_cast<GtkWidget*>(m_window));  // "destroy" clears m_window
    m_window = nullptr;
    m_destroying = false;
}

}  // namespace platform
