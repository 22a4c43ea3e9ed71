#include "platform/desktop/file_chooser.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/util/glib_ptr.h"

namespace platform {
namespace {

// Both cases of every letter, so "*.zip" also matches "THEME.ZIP" (the
// portal takes patterns only, no custom filter functions).
std::string CaseInsensitivePattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (!lower && !upper) {
            out += c;
            continue;
        }
        const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
        out += '[';
        out += l;
        out += static_cast<char>(l - 'a' + 'A');
        out += ']';
    }
    return out;
}

struct ChooserState {
    GtkFileChooserNative* native = nullptr;
    ChosenFiles done;
};

// Where no portal serves the chooser, GTK's own chooser dialog stands in and
// is taken down with its response. The key that answered it (the
// Enter typed in its location entry) is released after that, and GTK hands
// the release to the hidden dialog's focus widget, the entry, which is no
// longer realized: a Gtk-CRITICAL. Without a focus widget the release stops
// at the dialog itself.
void DropHiddenChooserFocus() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) gtk_window_set_focus(GTK_WINDOW(l->data), nullptr);
    g_list_free(toplevels);
}

void OnChooserResponse(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    std::unique_ptr<ChooserState> state(static_cast<ChooserState*>(data));
    std::vector<std::string> paths;
    DropHiddenChooserFocus();
    try {
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* l = names; l; l = l->next) {
                paths.emplace_back(static_cast<const char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(names);
        }
        gtk_native_dialog_destroy(dialog);
        g_object_unref(state->native);
        if (state->done) state->done(std::move(paths));
    } catch (...) {
    }
}

struct DropState {
    ChosenFiles onDrop;
    bool dropping = false;  // our own data request of a drop is on its way
};

bool OffersUriList(GdkDragContext* context) {
    const GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uriList) return true;
    return false;
}

gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) noexcept {
    auto* state = static_cast<DropState*>(data);
    if (!OffersUriList(context)) return FALSE;
    state->dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                        guint time, gpointer data) noexcept {
    auto* state = static_cast<DropState*>(data);
    // The widget's own requests while the pointer moves are its business.
    if (!state->dropping) return;
    state->dropping = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    try {
        gchar** uris = gtk_selection_data_get_uris(selection);
        for (gchar** u = uris; u && *u; ++u) {
            GPtr<gchar> path(g_filename_from_uri(*u, nullptr, nullptr));
            if (path) paths.emplace_back(path.get());
        }
        g_strfreev(uris);
    } catch (...) {
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    try {
        if (state->onDrop) state->onDrop(std::move(paths));
    } catch (...) {
    }
}

}  // namespace

bool ChooseFilesToOpen(void* parent, const std::string& title, const std::vector<FileChooserFilter>& filters,
                       ChosenFiles done) {
    if (!gdk_display_get_default()) return false;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileChooserFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& p : f.patterns) gtk_file_filter_add_pattern(filter, CaseInsensitivePattern(p).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    auto* state = new ChooserState{native, std::move(done)};
    g_signal_connect(native, "response", G_CALLBACK(OnChooserResponse), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    return true;
}

void AcceptFileDrops(void* widget, ChosenFiles onDrop) {
    if (!widget) return;
    auto* state = new DropState{std::move(onDrop), false};
    // Connected before the widget's class handlers run (these signals run
    // those last), so a file drop never reaches the web view, which would
    // otherwise open the file as a page.
    g_signal_connect_data(widget, "drag-drop", G_CALLBACK(OnDragDrop), state, nullptr, GConnectFlags(0));
    g_signal_connect_data(
        widget, "drag-data-received", G_CALLBACK(OnDragDataReceived), state,
        [](gpointer data, GClosure*) { delete static_cast<DropState*>(data); }, GConnectFlags(0));
}

}  // namespace platform
