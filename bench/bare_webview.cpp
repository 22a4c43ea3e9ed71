// The baseline of the player benchmark: a bare WebKitGTK window that shows a
// page and nothing else, with plain GTK and WebKit calls only (none of the
// program's own code), so that its load time, memory and CPU are what the
// engine alone costs.
//
//   bench_bare_webview [--layer[=N]] WIDTH HEIGHT
// (--layer: under Wayland the window is a layer-shell surface on the
// background layer, anchored to the edges of output N (default 0), as a
// wallpaper is)
// reads commands from standard input, one per line:
//   load FILE   loads file://FILE (the first one creates the window and view)
//   hide / show hides or shows the web view
//   quit        ends
// and prints "DCL <ms>" on standard output when a page's DOMContentLoaded
// fires, ms counted from the moment the load command was read.
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;
std::chrono::steady_clock::time_point g_start;
int g_width = 1280, g_height = 720;
bool g_layer = false;
int g_layerOutput = 0;

void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    printf("DCL %.1f\n", ms);
    fflush(stdout);
}

// The window and its view are made on the first load, as the player makes
// its window on the first theme command.
void EnsureView() {
    if (g_view) return;
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(g_window), g_width, g_height);
    gtk_window_move(GTK_WINDOW(g_window), 0, 0);
    if (g_layer && gtk_layer_is_supported()) {
        GtkWindow* w = GTK_WINDOW(g_window);
        gtk_layer_init_for_window(w);
        gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_BACKGROUND);
        for (GtkLayerShellEdge e : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                                    GTK_LAYER_SHELL_EDGE_BOTTOM})
            gtk_layer_set_anchor(w, e, TRUE);
        gtk_layer_set_exclusive_zone(w, -1);
        gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        GdkDisplay* d = gdk_display_get_default();
        if (d && gdk_display_get_n_monitors(d) > g_layerOutput)
            gtk_layer_set_monitor(w, gdk_display_get_monitor(d, g_layerOutput));
    }
    gtk_widget_show(g_window);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::dcl", G_CALLBACK(OnMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "dcl");
    WebKitUserScript* s = webkit_user_script_new(
        "document.addEventListener('DOMContentLoaded',function(){window.webkit.messageHandlers.dcl.postMessage('x');})"
        ";",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
    g_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    g_object_unref(ucm);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
    gtk_widget_show(GTK_WIDGET(g_view));
}

gboolean OnStdin(GIOChannel* ch, GIOCondition cond, gpointer) {
    if (cond & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    gchar* line = nullptr;
    gsize len = 0;
    if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_free(line);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string cmd(line ? line : "");
    g_free(line);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    if (cmd.rfind("load ", 0) == 0) {
        g_start = std::chrono::steady_clock::now();
        EnsureView();
        std::string uri = "file://" + cmd.substr(5);
        webkit_web_view_load_uri(g_view, uri.c_str());
    } else if (cmd == "hide" && g_view) {
        gtk_widget_hide(GTK_WIDGET(g_view));
    } else if (cmd == "show" && g_view) {
        gtk_widget_show(GTK_WIDGET(g_view));
    } else if (cmd == "quit") {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int first = 1;
    if (argc > 1 && strncmp(argv[1], "--layer", 7) == 0) {
        g_layer = true;
        if (argv[1][7] == '=') g_layerOutput = atoi(argv[1] + 8);
        first = 2;
    }
    if (argc >= first + 2) {
        g_width = atoi(argv[first]);
        g_height = atoi(argv[first + 1]);
    }
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnStdin, nullptr);
    printf("READY\n");
    fflush(stdout);
    gtk_main();
    g_io_channel_unref(in);
    return 0;
}
