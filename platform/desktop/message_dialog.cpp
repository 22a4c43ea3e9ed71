#include "platform/desktop/message_dialog.h"

#include <gtk/gtk.h>
#include <cstdio>

#include "platform/desktop/toolkit.h"

namespace platform {
namespace {

bool EnsureToolkit() {
    if (ToolkitReady()) return true;
    int argc = 0;
    char** argv = nullptr;
    return InitToolkit(&argc, &argv);
}

// Runs one dialog to its answer. The dialog is a toplevel of its own: it is
// centred, kept above other windows and shown in the taskbar, since there is
// no main window it could belong to.
int RunDialog(GtkMessageType type, GtkButtonsType buttons, const std::string& caption, const std::string& text,
              int defaultResponse) {
    // The buttons carry the program's own Chinese words, whatever the
    // session's locale (GTK's stock ones would say Yes/No/OK there).
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    if (buttons == GTK_BUTTONS_YES_NO)
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "否", GTK_RESPONSE_NO, "是", GTK_RESPONSE_YES, nullptr);
    else
        gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    // The texts carry their own line breaks: the label keeps them as they
    // are instead of wrapping a short last piece ("据。") onto a line of its
    // own, and the dialog is wide enough for its whole title.
    if (GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* c = children; c; c = c->next)
            if (GTK_IS_LABEL(c->data)) gtk_label_set_line_wrap(GTK_LABEL(c->data), FALSE);
        g_list_free(children);
    }
    gtk_widget_set_size_request(dialog, 420, -1);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (defaultResponse != GTK_RESPONSE_NONE) gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultResponse);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response;
}

}  // namespace

bool AskYesNo(const std::string& caption, const std::string& text) {
    if (!EnsureToolkit()) {
        std::fprintf(stderr, "%s: %s\n(no display to ask on)\n", caption.c_str(), text.c_str());
        return false;
    }
    return RunDialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, caption, text, GTK_RESPONSE_NO) == GTK_RESPONSE_YES;
}

void ShowNotice(const std::string& caption, const std::string& text, NoticeKind kind) {
    if (!EnsureToolkit()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return;
    }
    RunDialog(kind == NoticeKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, caption, text,
              GTK_RESPONSE_OK);
}

}  // namespace platform
