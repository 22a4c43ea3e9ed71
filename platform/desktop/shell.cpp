/*
 * Carries out desktop requests through GIO and GTK behind one shared Shell object. Paths become
 * file URIs and then take the same launch route as addresses, while trashing works on the path
 * directly. Launching and trashing report failure by their return value, and the message box
 * blocks its caller until it is answered.
 */
#include "platform/desktop/shell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/util/glib_ptr.h"

namespace platform {
namespace {

class GtkDesktopShell final : public Shell {
public:
    bool OpenUri(const std::string& uri) override {
        if (uri.empty()) return false;
        GError* raw = nullptr;
        // A launch context from the default display gives the handler the
        // startup notification and the display it should open on.
        GRef<GAppLaunchContext> ctx;
        // Without a display the context stays null and the launch is still tried.
        if (GdkDisplay* display = gdk_display_get_default())
            ctx = GRef<GAppLaunchContext>::Adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
        gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), ctx.get(), &raw);
        // Takes over the error so that it is freed; the caller learns only that the launch failed.
        GPtr<GError> err(raw);
        return ok != FALSE;
    }

    bool OpenPath(const std::string& path) override {
        // An empty path gives an empty URI, so nothing is launched for it.
        std::string uri = FileUriFromPath(path);
        return !uri.empty() && OpenUri(uri);
    }

    bool CopyTextToClipboard(const std::string& text) override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return false;
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        if (!clipboard) return false;
        // The length is in bytes, not characters: "确定" in UTF-8 counts as 6.
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        // Lets a clipboard manager keep the text after the program ends.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return true;
    }

    bool MoveToTrash(const std::string& path, std::string* error) override {
        auto file = GRef<GFile>::Adopt(g_file_new_for_path(path.c_str()));
        GError* raw = nullptr;
        gboolean ok = g_file_trash(file.get(), nullptr, &raw);
        GPtr<GError> err(raw);
        if (!ok && error) *error = err ? err->message : "trash failed";
        return ok != FALSE;
    }

    void ShowMessageBox(void* owner, const std::string& text, const std::string& caption) override {
        if (!gdk_display_get_default()) return;
        // An owner that is not a GtkWindow counts as none, and the dialog is then centred on the
        // screen.
        GtkWindow* parent = owner && GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_INFO,
            GTK_BUTTONS_NONE, "%s", text.c_str());
        // The program speaks Chinese whatever the session's locale.
        gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
        if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        // Runs a nested main loop, so timeouts and other handlers can fire before this call
        // returns.
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
};

}  // namespace

Shell& DesktopShell() {
    static GtkDesktopShell shell;
    return shell;
}

std::string FileUriFromPath(const std::string& path) {
    if (path.empty()) return {};
    auto file = GRef<GFile>::Adopt(g_file_new_for_path(path.c_str()));
    GPtr<gchar> uri(g_file_get_uri(file.get()));
    return uri ? std::string(uri.get()) : std::string();
}

}  // namespace platform
