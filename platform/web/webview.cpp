#include "platform/web/webview.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/system/paths.h"
#include "platform/system/process_tree.h"
#include "platform/util/glib_ptr.h"
#include "platform/util/script_literal.h"
#include "platform/web/media_server.h"
#include "platform/web/private_addresses.h"
#include "platform/web/virtual_host.h"
#include "platform/web/web_sandbox.h"
#include "resources/page_scripts.h"

namespace platform {

namespace {

constexpr const char* kMessageHandlerName = "kvsWebview";
// The script world of the program's bridge script: the message handler is
// registered there only, so no page script and no frame can post to it
// directly.
constexpr const char* kBridgeWorld = "kvs-bridge";
// The script world and message handler through which a page shown again says
// that it has drawn (the still picture of a paused page then goes).
constexpr const char* kFrameWorld = "kvs-frame";
constexpr const char* kFrameHandlerName = "kvsFrame";
// The page scripts every web view starts each document with; their text is
// resources/webview_shim.js and resources/media_shim.js, embedded at build
// time. The media script names its server's base address by this
// placeholder, replaced per web view.
constexpr const char* kMediaBasePlaceholder = "__KVS_MEDIA_BASE__";
// Where a web view keeps a pointer to its WebView::State (for the
// context-wide download signal).
constexpr const char* kStateKey = "kvs-webview-state";

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept;
// The frame-cap script's number, replaced when it is installed.
constexpr const char* kFrameCapPlaceholder = "__KVS_FRAME_CAP__";

// Runs `source` at the start of every document of the chosen frames, in the
// page's own script world or in the world named `world`.
void AddDocumentStartScript(WebKitUserContentManager* manager, const char* source,
                            WebKitUserContentInjectedFrames injectedFrames, const char* world = nullptr) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, injectedFrames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(source, injectedFrames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// The media script of one web view: with its streaming base when the media
// server runs, else null (blob fall-back).
std::string MediaScriptFor(const SharedHostTable& hosts) {
    std::string script = resources::kMediaShim;
    std::string base = "null";
    std::string address = RegisterMediaHosts(hosts);
    if (!address.empty()) base = "'" + address + "'";  // hex digits, digits, ':', '.', '/' only
    size_t at = script.find(kMediaBasePlaceholder);
    if (at != std::string::npos) script.replace(at, std::strlen(kMediaBasePlaceholder), base);
    return script;
}

std::map<std::string, std::weak_ptr<WebViewEnvironment>>& EnvironmentCache() {
    static std::map<std::string, std::weak_ptr<WebViewEnvironment>> cache;
    return cache;
}

// Requests waiting for an environment whose filter is being compiled.
std::map<std::string, std::vector<WebViewEnvironment::EnvironmentCompleted>>& PendingEnvironments() {
    static std::map<std::string, std::vector<WebViewEnvironment::EnvironmentCompleted>> pending;
    return pending;
}

// Runs `fn` once on the thread-default main context, soon.
void RunLater(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    GPtr<GSource> src(g_idle_source_new());
    g_source_set_priority(src.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src.get(),
        [](gpointer p) noexcept -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(p))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) noexcept { delete static_cast<std::function<void()>*>(p); });
    GMainContext* ctx = g_main_context_get_thread_default();
    g_source_attach(src.get(), ctx ? ctx : g_main_context_default());
}

// web-extensions/ beside the program, when it holds the extension.
std::string WebExtensionsFolder() {
    std::string folder = ExecutableDir() + "/web-extensions";
    struct stat st {};
    if (stat((folder + "/screen-web-extension.so").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return folder;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    return g_mkdir_with_parents(path.c_str(), 0700) == 0;
}

}  // namespace

// Grants the implementation access to the environment's private members.
struct WebViewEnvironmentAccess {
    static std::shared_ptr<WebViewEnvironment> Make(const std::string& folder,
                                                    const WebViewEnvironmentOptions& options) {
        std::shared_ptr<WebViewEnvironment> env(new WebViewEnvironment());
        env->m_userDataFolder = folder;
        env->m_options = options;
        std::string cache = folder + "/cache";
        MakeFolders(cache);
        auto mgr = GRef<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new(
            "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        // The engine ends a web process whose memory passes the limit (the
        // kill threshold 1.0 is the limit itself) and looks every second, so
        // a page that allocates fast overshoots by little.
        WebKitMemoryPressureSettings* memory = nullptr;
        if (options.webProcessMemoryLimitMiB > 0) {
            memory = webkit_memory_pressure_settings_new();
            webkit_memory_pressure_settings_set_memory_limit(memory, options.webProcessMemoryLimitMiB);
            webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
            webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
        }
        WebKitWebContext* ctx = WEBKIT_WEB_CONTEXT(g_object_new(
            WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr.get(), "memory-pressure-settings", memory, nullptr));
        if (memory) webkit_memory_pressure_settings_free(memory);
        mgr.reset();
        g_signal_connect(ctx, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
        webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Pages run in bubblewrap wherever it can work here; set before the
        // context starts its first web process.
        webkit_web_context_set_sandbox_enabled(ctx, WebProcessSandboxSupport().available ? TRUE : FALSE);
        // The sandbox binds the compositor's socket by its name in the
        // runtime folder; a socket given as an absolute path lies elsewhere
        // and is bound where it is, or the web processes find no display.
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (WebProcessSandboxSupport().available && wayland && wayland[0] == '/')
            webkit_web_context_add_path_to_sandbox(ctx, wayland, FALSE);
        // Every web process loads the program's extension, which drops the
        // capabilities a process started by root would keep.
        const std::string extensions = WebExtensionsFolder();
        if (!extensions.empty()) webkit_web_context_set_web_extensions_directory(ctx, extensions.c_str());
        RegisterVirtualHostScheme(ctx);
        env->m_context = ctx;
        return env;
    }
    static void SetFilter(WebViewEnvironment& env, WebKitUserContentFilter* filter) { env.m_filter = filter; }
    static WebKitUserContentFilter* Filter(const WebViewEnvironment& env) {
        return static_cast<WebKitUserContentFilter*>(env.m_filter);
    }
};

namespace {

// Compiles the private-address rules for `env` and then runs `done` with
// the outcome. The engine compiles into a store on disk; a private folder
// of this process serves, and is emptied again once the filter is in
// memory.
void CompilePrivateAddressFilter(std::shared_ptr<WebViewEnvironment> env, std::function<void(bool)> done) {
    GError* raw = nullptr;
    GPtr<gchar> dir(g_dir_make_tmp("kvs-filter-XXXXXX", &raw));
    GPtr<GError> err(raw);
    if (!dir) {
        done(false);
        return;
    }
    struct Job {
        std::shared_ptr<WebViewEnvironment> env;
        std::function<void(bool)> done;
        std::string dir;
        GRef<WebKitUserContentFilterStore> store;
    };
    auto* job = new Job{std::move(env), std::move(done), dir.get(),
                        GRef<WebKitUserContentFilterStore>::Adopt(webkit_user_content_filter_store_new(dir.get()))};
    const std::string rules = PrivateAddressRules(MediaServerBase());
    GPtr<GBytes> bytes(g_bytes_new(rules.data(), rules.size()));
    webkit_user_content_filter_store_save(
        job->store.get(), "private-addresses", bytes.get(), nullptr,
        [](GObject*, GAsyncResult* res, gpointer p) noexcept {
            std::unique_ptr<Job> j(static_cast<Job*>(p));
            GError* e = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(j->store.get(), res, &e);
            GPtr<GError> owned(e);
            j->store.reset();
            if (GDir* d = g_dir_open(j->dir.c_str(), 0, nullptr)) {
                while (const gchar* name = g_dir_read_name(d)) g_remove((j->dir + "/" + name).c_str());
                g_dir_close(d);
            }
            g_rmdir(j->dir.c_str());
            if (filter) WebViewEnvironmentAccess::SetFilter(*j->env, filter);
            try {
                j->done(filter != nullptr);
            } catch (...) {
            }
        },
        job);
}

}  // namespace

std::string VirtualHostUrl(const std::string& host, const std::string& path) {
    return std::string(kVirtualHostScheme) + "://" + host + path;
}

void KeepWebProcessesOffTheSessionBus() {
    // An address that names no bus: the engine's connection fails at once,
    // and nothing falls back to launching or finding another bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", TRUE);
}

std::string DefaultWebViewUserDataFolder() {
    return DataHome() + "/Korvessalo/WebView2";
}

namespace {
bool g_webViewsMade = false;  // set on the main thread when a web view is made
}  // namespace

void SettleWebStorage() {
    if (!g_webViewsMade) return;
    GPtr<GMainLoop> loop(g_main_loop_new(g_main_context_get_thread_default(), FALSE));
    GPtr<GSource> timer(g_timeout_source_new(kStorageSettleMs));
    g_source_set_callback(
        timer.get(),
        [](gpointer l) noexcept -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop.get(), nullptr);
    g_source_attach(timer.get(), g_main_loop_get_context(loop.get()));
    g_main_loop_run(loop.get());
    g_source_destroy(timer.get());
}

// ---------------------------------------------------------------- WebView state

struct WebView::State {
    WebKitWebView* view = nullptr;  // strong reference while open
    GtkWidget* layout = nullptr;    // the container in the parent, owned by the parent
    bool closed = false;
    bool loadFailed = false;
    bool visible = false;
    Rect bounds;  // where the view lies in its layout (a paused page's picture goes there too)
    WebViewSettings settings;
    WebMessageHandler onMessage;
    std::function<void(uint64_t)> onMessagesDropped;
    std::function<void(const std::string&)> onNavStarting;
    std::function<void(bool, WebErrorStatus)> onNavCompleted;
    std::string keepHost;  // lower case; empty: navigation is free
    std::function<void(const std::string&)> onNavRefused;
    std::function<void(const std::string&)> onDownloadRefused;
    std::function<void(WebProcessEnd)> onProcessTerminated;
    std::vector<gulong> viewSignals;
    gulong messageSignal = 0;
    // The still picture of a paused page: a drawing area in the layout, over
    // the view's place, painting `frame` (the page's last frame) while the
    // view itself is hidden.
    GtkWidget* picture = nullptr;
    cairo_surface_t* frame = nullptr;
    GCancellable* snapshot = nullptr;  // a snapshot under way
    // The shown page has not drawn its first frames yet; the page's script
    // world of ours says when it has, naming the reveal it answers.
    bool revealing = false;
    double revealSerial = 0;
    guint revealTimer = 0;
    gulong frameSignal = 0;

    std::vector<pid_t> suspended;                // web processes stopped by SuspendWebProcesses
    WebKitUserScript* frameCapScript = nullptr;  // installed by SetFrameRateCap
    int frameCap = 0;                            // the cap it carries

    ~State() {
        Shut();
        if (frameCapScript) webkit_user_script_unref(frameCapScript);
    }

    void CancelFrameWork() {
        if (snapshot) {
            g_cancellable_cancel(snapshot);
            g_object_unref(snapshot);
            snapshot = nullptr;
        }
        revealing = false;
        if (revealTimer) g_source_remove(revealTimer);
        revealTimer = 0;
    }

    void DropPicture() {
        if (picture) gtk_widget_hide(picture);
        if (frame) cairo_surface_destroy(frame);
        frame = nullptr;
    }

    // Continues the web processes that SuspendWebProcesses stopped.
    void ContinueSuspended() {
        for (pid_t pid : suspended) kill(pid, SIGCONT);
        suspended.clear();
    }

    void Shut() {
        if (closed) return;
        closed = true;
        CancelFrameWork();
        DropPicture();
        // A stopped web process could not see its page go.
        ContinueSuspended();
        if (view) {
            g_object_set_data(G_OBJECT(view), kStateKey, nullptr);
            for (gulong id : viewSignals) g_signal_handler_disconnect(view, id);
            viewSignals.clear();
            WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
            if (messageSignal) g_signal_handler_disconnect(ucm, messageSignal);
            messageSignal = 0;
            if (frameSignal) g_signal_handler_disconnect(ucm, frameSignal);
            frameSignal = 0;
            if (picture) g_object_remove_weak_pointer(G_OBJECT(picture), reinterpret_cast<gpointer*>(&picture));
            picture = nullptr;
            if (layout) {
                g_object_remove_weak_pointer(G_OBJECT(layout), reinterpret_cast<gpointer*>(&layout));
                gtk_widget_destroy(layout);  // destroys the view (and the picture) inside it
            }
            layout = nullptr;
            g_object_unref(view);
            view = nullptr;
        }
    }
};

struct WebViewController::State {
    std::shared_ptr<WebView::State> core;
    std::shared_ptr<WebView> webview;
};

namespace {

WebErrorStatus StatusFromError(const GError* error) {
    if (!error) return WebErrorStatus::Unknown;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return WebErrorStatus::OperationCanceled;
        if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) return WebErrorStatus::CannotConnect;
        return WebErrorStatus::ServerUnreachable;
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return WebErrorStatus::OperationCanceled;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND) return WebErrorStatus::Unknown;
    if (error->domain == G_RESOLVER_ERROR) return WebErrorStatus::HostNameNotResolved;
    return WebErrorStatus::UnexpectedError;
}

// Tells the page's web process (the program's extension there) the cap its
// videos keep to.
void SendVideoFrameCap(WebKitWebView* view, int fps) {
    webkit_web_view_send_message_to_page(view, webkit_user_message_new("kvs-frame-cap", g_variant_new_int32(fps)),
                                         nullptr, nullptr, nullptr);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    try {
        if (event == WEBKIT_LOAD_STARTED) {
            s->loadFailed = false;
            const char* uri = webkit_web_view_get_uri(view);
            if (s->onNavStarting) s->onNavStarting(uri ? uri : "");
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            // The document's web process hears the video cap again: it may
            // have started before the cap was last set.
            if (s->frameCapScript) SendVideoFrameCap(view, s->frameCap);
        } else if (event == WEBKIT_LOAD_FINISHED) {
            if (!s->loadFailed && s->onNavCompleted) s->onNavCompleted(true, WebErrorStatus::Unknown);
        }
    } catch (...) {
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    try {
        s->loadFailed = true;
        if (s->onNavCompleted) s->onNavCompleted(false, StatusFromError(error));
    } catch (...) {
    }
    return TRUE;  // no error page
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    return s->settings.areDefaultContextMenusEnabled ? FALSE : TRUE;
}

gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    // Handled without showing anything: alert returns, confirm gives false,
    // prompt gives null.
    return s->settings.areDefaultScriptDialogsEnabled ? FALSE : TRUE;
}

void OnZoomChanged(GObject* obj, GParamSpec*, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    WebKitWebView* view = WEBKIT_WEB_VIEW(obj);
    if (!s->settings.isZoomControlEnabled && webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

// The scheme and host of `uri` as "kvs" and a lower-case host when it is an
// address of a virtual host; nullopt for anything else.
std::optional<std::string> VirtualHostOf(const char* uri) {
    if (!uri) return std::nullopt;
    GPtr<GUri> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    if (!parsed || !g_uri_get_scheme(parsed.get()) || !g_uri_get_host(parsed.get())) return std::nullopt;
    if (g_ascii_strcasecmp(g_uri_get_scheme(parsed.get()), kVirtualHostScheme) != 0) return std::nullopt;
    return LowerHostName(g_uri_get_host(parsed.get()));
}

// Whether a message from a top-level document at `origin` ("scheme://host",
// as the bridge script reads it from the document itself) may reach the host.
bool MessageOriginAccepted(const WebView::State& s, const std::string& origin) {
    auto host = VirtualHostOf(origin.c_str());
    if (!host || host->empty()) return false;
    if (!s.keepHost.empty()) return *host == s.keepHost;
    SharedHostTable table = HostTableOf(s.view, false);
    return table && table->count(*host) != 0;
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    try {
        if (!s->onMessage) return;
        // The bridge script sends {origin, message} or {origin, dropped};
        // nothing else can post here.
        JSCValue* v = webkit_javascript_result_get_js_value(result);
        if (!v || !jsc_value_is_object(v)) return;
        auto origin = GRef<JSCValue>::Adopt(jsc_value_object_get_property(v, "origin"));
        if (!origin || !jsc_value_is_string(origin.get())) return;
        GPtr<gchar> originText(jsc_value_to_string(origin.get()));
        if (!originText || !MessageOriginAccepted(*s, originText.get())) return;
        auto dropped = GRef<JSCValue>::Adopt(jsc_value_object_get_property(v, "dropped"));
        if (dropped && jsc_value_is_number(dropped.get())) {
            const double n = jsc_value_to_double(dropped.get());
            if (s->onMessagesDropped && n >= 1 && n < 1e15) s->onMessagesDropped(static_cast<uint64_t>(n));
            return;
        }
        auto message = GRef<JSCValue>::Adopt(jsc_value_object_get_property(v, "message"));
        if (message && jsc_value_is_string(message.get())) {
            GPtr<gchar> text(jsc_value_to_string(message.get()));
            std::string copy = text ? text.get() : "";
            text.reset();
            s->onMessage(copy);
        } else {
            s->onMessage(std::nullopt);
        }
    } catch (...) {
    }
}

// A view kept on one host refuses every navigation that would leave it, in
// the main frame and in frames alike, before anything is fetched.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    if (s->keepHost.empty()) return FALSE;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (VirtualHostOf(uri) == s->keepHost) return FALSE;
    webkit_policy_decision_ignore(decision);
    try {
        if (s->onNavRefused) s->onNavRefused(uri ? uri : "");
    } catch (...) {
    }
    return TRUE;
}

// Pages never open windows of their own.
GtkWidget* OnNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    return nullptr;
}

// Pages never save files. The program's own downloads go through its HTTP
// client, so every download the engine starts came from a page: it is
// cancelled before a destination is chosen (nothing is written), and the
// view's host hears of it.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
    // Should the engine still ask where to save, it is told that the choice
    // is made, and no folder is picked.
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) noexcept -> gboolean {
                         webkit_download_cancel(d);
                         return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* s = view ? static_cast<WebView::State*>(g_object_get_data(G_OBJECT(view), kStateKey)) : nullptr;
    try {
        if (s && s->onDownloadRefused) s->onDownloadRefused(uri ? uri : "");
    } catch (...) {
    }
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    // A process that went is no longer stopped by us.
    s->suspended.clear();
    WebProcessEnd why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? WebProcessEnd::Crashed
                        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::ExceededMemoryLimit
                                                                             : WebProcessEnd::Ended;
    try {
        if (s->onProcessTerminated) s->onProcessTerminated(why);
    } catch (...) {
    }
}

}  // namespace

// ---------------------------------------------------------------- Still picture

namespace {

// What an asynchronous call of the picture's needs when it completes: the
// view's state, if it is still there.
struct FrameCall {
    std::weak_ptr<WebView::State> state;
};

// How long a page shown again may take to draw before its picture goes anyway.
constexpr guint kRevealTimeoutMs = 1500;

gboolean DrawPicture(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (!s->frame || cairo_surface_get_type(s->frame) != CAIRO_SURFACE_TYPE_IMAGE) return TRUE;
    // The snapshot is in device pixels with the view's scale; it is drawn
    // over the widget's whole area.
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s->frame, &sx, &sy);
    const double fw = cairo_image_surface_get_width(s->frame) / sx;
    const double fh = cairo_image_surface_get_height(s->frame) / sy;
    if (fw <= 0 || fh <= 0) return TRUE;
    cairo_scale(cr, gtk_widget_get_allocated_width(widget) / fw, gtk_widget_get_allocated_height(widget) / fh);
    cairo_set_source_surface(cr, s->frame, 0, 0);
    cairo_paint(cr);
    return TRUE;
}

// Shows the picture over the view's place, above the view.
void ShowPicture(WebView::State& s) {
    if (!s.layout) return;
    if (!s.picture) {
        s.picture = gtk_drawing_area_new();
        g_object_add_weak_pointer(G_OBJECT(s.picture), reinterpret_cast<gpointer*>(&s.picture));
        g_signal_connect(s.picture, "draw", G_CALLBACK(DrawPicture), &s);
        gtk_layout_put(GTK_LAYOUT(s.layout), s.picture, s.bounds.left, s.bounds.top);
    }
    gtk_layout_move(GTK_LAYOUT(s.layout), s.picture, s.bounds.left, s.bounds.top);
    gtk_widget_set_size_request(s.picture, std::max(s.bounds.Width(), 1), std::max(s.bounds.Height(), 1));
    gtk_widget_show(s.picture);
    if (GdkWindow* w = gtk_widget_get_window(s.picture)) gdk_window_raise(w);
    gtk_widget_queue_draw(s.picture);
}

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<FrameCall> call(static_cast<FrameCall*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    auto s = call->state.lock();
    if (cancelled || !s || s->closed) {
        if (surface) cairo_surface_destroy(surface);
        return;
    }
    if (s->snapshot) g_object_unref(s->snapshot);
    s->snapshot = nullptr;
    if (surface) {
        if (s->frame) cairo_surface_destroy(s->frame);
        s->frame = surface;
    }
    // An earlier picture stays when this snapshot failed; without any the
    // place shows black, as a hidden view does.
    if (s->frame) ShowPicture(*s);
    gtk_widget_hide(GTK_WIDGET(s->view));
}

// The page drew again after being shown: its picture can go.
void EndReveal(WebView::State& s, bool byTimer) {
    if (byTimer) s.revealTimer = 0;  // the timer that ends it has run its course
    s.CancelFrameWork();
    s.DropPicture();
}

// The page's answer from our script world: two frames drawn since reveal
// number `serial` began.
void OnFrameDrawn(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!v || !jsc_value_is_number(v)) return;
    if (!s->closed && s->visible && s->revealing && jsc_value_to_double(v) == s->revealSerial) EndReveal(*s, false);
}

}  // namespace

// ---------------------------------------------------------------- Environment

HResult WebViewEnvironment::CreateAsync(const std::string& userDataFolder, EnvironmentCompleted completed,
                                        const WebViewEnvironmentOptions& options) {
    if (userDataFolder.empty() || !completed) return kE_INVALIDARG;
    if (!gdk_display_get_default()) return kE_FAIL;
    if (!MakeFolders(userDataFolder)) return kE_FAIL;
    std::string key = CanonicalPath(userDataFolder);
    if (key.empty()) key = userDataFolder;
    // The environment is made and its filter compile started now, so that
    // what the caller does meanwhile overlaps with it; the answer still
    // comes later, on the main context.
    auto& cache = EnvironmentCache();
    if (std::shared_ptr<WebViewEnvironment> env = cache[key].lock()) {
        RunLater([env, completed = std::move(completed)] { completed(kS_OK, env); });
        return kS_OK;
    }
    // One still being made for the folder: this request waits for it too,
    // instead of making a second one.
    auto& pending = PendingEnvironments();
    if (auto it = pending.find(key); it != pending.end()) {
        it->second.push_back(std::move(completed));
        return kS_OK;
    }
    std::shared_ptr<WebViewEnvironment> env = WebViewEnvironmentAccess::Make(key, options);
    if (!options.blockPrivateAddresses) {
        cache[key] = env;
        RunLater([env, completed = std::move(completed)] { completed(kS_OK, env); });
        return kS_OK;
    }
    // Its views must never load anything before the filter is in place:
    // the environment is handed out only with the filter, or not at all.
    pending[key].push_back(std::move(completed));
    CompilePrivateAddressFilter(env, [key, env](bool ok) {
        auto& waiting = PendingEnvironments();
        std::vector<WebViewEnvironment::EnvironmentCompleted> all = std::move(waiting[key]);
        waiting.erase(key);
        if (ok) {
            auto& c = EnvironmentCache();
            if (!c[key].lock()) c[key] = env;
        }
        for (auto& done : all) {
            try {
                if (ok) {
                    done(kS_OK, env);
                } else {
                    done(kE_FAIL, nullptr);
                }
            } catch (...) {
            }
        }
    });
    return kS_OK;
}

WebViewEnvironment::~WebViewEnvironment() {
    if (m_filter) webkit_user_content_filter_unref(static_cast<WebKitUserContentFilter*>(m_filter));
    if (m_context) g_object_unref(static_cast<WebKitWebContext*>(m_context));
}

HResult WebViewEnvironment::CreateControllerAsync(NativeParent parent, ControllerCompleted completed) {
    if (!parent || !GTK_IS_CONTAINER(parent) || !completed) return kE_INVALIDARG;
    struct Pending {
        GRef<GtkWidget> parent;
        bool destroyed = false;
        gulong destroyId = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->parent = GRef<GtkWidget>::Share(GTK_WIDGET(parent));
    pending->destroyId = g_signal_connect(
        pending->parent.get(), "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer p) noexcept { static_cast<Pending*>(p)->destroyed = true; }),
        pending.get());
    std::shared_ptr<WebViewEnvironment> self = shared_from_this();
    RunLater([self, pending, completed = std::move(completed)]() {
        GtkWidget* parentWidget = pending->parent.get();
        bool gone = pending->destroyed || gtk_widget_in_destruction(parentWidget);
        g_signal_handler_disconnect(parentWidget, pending->destroyId);
        if (gone) {
            pending->parent.reset();
            completed(kE_FAIL, nullptr);
            return;
        }
        auto core = std::make_shared<WebView::State>();
        auto ucm = GRef<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
        auto settingsRef = GRef<WebKitSettings>::Adopt(webkit_settings_new());
        WebKitSettings* settings = settingsRef.get();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        // The engine's own policy lets media start by themselves only
        // without sound; the policy is fixed when the view is made.
        auto policies = GRef<WebKitWebsitePolicies>::Adopt(webkit_website_policies_new_with_policies(
            "autoplay", self->m_autoplayWithSound ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
            nullptr));
        GtkWidget* viewWidget = GTK_WIDGET(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", static_cast<WebKitWebContext*>(self->m_context),
            "user-content-manager", ucm.get(), "settings", settings, "website-policies", policies.get(), nullptr));
        policies.reset();
        ucm.reset();
        settingsRef.reset();
        core->view = WEBKIT_WEB_VIEW(g_object_ref_sink(viewWidget));
        g_webViewsMade = true;

        // The web view sits in a layout that fills the parent, so that its
        // bounds can be set freely without limiting the parent's size.
        core->layout = gtk_layout_new(nullptr, nullptr);
        // Cleared if the parent takes the layout down with it first.
        g_object_add_weak_pointer(G_OBJECT(core->layout), reinterpret_cast<gpointer*>(&core->layout));
        gtk_layout_put(GTK_LAYOUT(core->layout), viewWidget, 0, 0);
        if (GTK_IS_BIN(parentWidget) && gtk_bin_get_child(GTK_BIN(parentWidget)))
            gtk_container_remove(GTK_CONTAINER(parentWidget), gtk_bin_get_child(GTK_BIN(parentWidget)));
        gtk_container_add(GTK_CONTAINER(parentWidget), core->layout);
        gtk_widget_show(core->layout);
        GtkAllocation alloc;
        gtk_widget_get_allocation(parentWidget, &alloc);
        int w = 0, h = 0;
        if (GTK_IS_WINDOW(parentWidget)) gtk_window_get_size(GTK_WINDOW(parentWidget), &w, &h);
        if (w <= 1 || h <= 1) {
            w = alloc.width;
            h = alloc.height;
        }
        core->bounds = Rect{0, 0, w, h};
        gtk_widget_set_size_request(viewWidget, std::max(w, 1), std::max(h, 1));
        pending->parent.reset();

        WebKitWebView* view = core->view;
        core->viewSignals.push_back(g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "script-dialog", G_CALLBACK(OnScriptDialog), core.get()));
        core->viewSignals.push_back(
            g_signal_connect(view, "notify::zoom-level", G_CALLBACK(OnZoomChanged), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "create", G_CALLBACK(OnNewWindow), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), core.get()));
        core->viewSignals.push_back(
            g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), core.get()));
        g_object_set_data(G_OBJECT(view), kStateKey, core.get());
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        if (WebKitUserContentFilter* filter = WebViewEnvironmentAccess::Filter(*self))
            webkit_user_content_manager_add_filter(manager, filter);
        core->messageSignal =
            g_signal_connect(manager, "script-message-received::kvsWebview", G_CALLBACK(OnScriptMessage), core.get());
        webkit_user_content_manager_register_script_message_handler_in_world(manager, kMessageHandlerName,
                                                                             kBridgeWorld);
        core->frameSignal =
            g_signal_connect(manager, "script-message-received::kvsFrame", G_CALLBACK(OnFrameDrawn), core.get());
        webkit_user_content_manager_register_script_message_handler_in_world(manager, kFrameHandlerName, kFrameWorld);
        AddDocumentStartScript(manager, resources::kWebviewBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld);
        AddDocumentStartScript(manager, resources::kWebviewShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
        // The view's host table is made here, before any page can ask for it.
        const std::string mediaScript = MediaScriptFor(HostTableOf(view, true));
        AddDocumentStartScript(manager, mediaScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

        auto cstate = std::make_shared<WebViewController::State>();
        cstate->core = core;
        cstate->webview = std::make_shared<WebView>(core);
        auto controller = std::make_shared<WebViewController>(cstate);
        completed(kS_OK, controller);
    });
    return kS_OK;
}

// ---------------------------------------------------------------- Controller

WebViewController::WebViewController(std::shared_ptr<State> state) : m_state(std::move(state)) {}

WebViewController::~WebViewController() {
    Close();
}

std::shared_ptr<WebView> WebViewController::CoreWebView2() const {
    if (m_state->core->closed) return nullptr;
    return m_state->webview;
}

HResult WebViewController::SetBounds(const Rect& bounds) {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    c.bounds = bounds;
    if (!c.layout) return kE_FAIL;
    gtk_layout_move(GTK_LAYOUT(c.layout), GTK_WIDGET(c.view), bounds.left, bounds.top);
    gtk_widget_set_size_request(GTK_WIDGET(c.view), std::max(bounds.Width(), 1), std::max(bounds.Height(), 1));
    if (c.picture) {
        gtk_layout_move(GTK_LAYOUT(c.layout), c.picture, bounds.left, bounds.top);
        gtk_widget_set_size_request(c.picture, std::max(bounds.Width(), 1), std::max(bounds.Height(), 1));
    }
    return kS_OK;
}

HResult WebViewController::SetIsVisible(bool visible) {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    c.visible = visible;
    if (!visible) {
        c.CancelFrameWork();
        c.DropPicture();
        gtk_widget_hide(GTK_WIDGET(c.view));
        return kS_OK;
    }
    // A snapshot under way is not needed any more; a picture on show stays
    // over the page until the page has drawn two frames of its own (or, for a
    // page that draws nothing, a moment has passed), so the place never
    // shows the empty view in between.
    c.CancelFrameWork();
    gtk_widget_show(GTK_WIDGET(c.view));
    if (!c.picture || !gtk_widget_get_visible(c.picture)) {
        c.DropPicture();
        return kS_OK;
    }
    // Run in a script world of ours, so that the page can neither redefine
    // requestAnimationFrame nor post the answer itself. No result is read.
    c.revealing = true;
    c.revealSerial += 1;
    const std::string script =
        "requestAnimationFrame(function(){requestAnimationFrame(function(){window.webkit.messageHandlers." +
        std::string(kFrameHandlerName) + ".postMessage(" + std::to_string(static_cast<long long>(c.revealSerial)) +
        ");});});";
    webkit_web_view_evaluate_javascript(c.view, script.c_str(), static_cast<gssize>(script.size()), kFrameWorld,
                                        nullptr, nullptr, nullptr, nullptr);
    c.revealTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRevealTimeoutMs,
        [](gpointer data) noexcept -> gboolean {
            auto s = static_cast<FrameCall*>(data)->state.lock();
            if (s && !s->closed && s->visible) EndReveal(*s, true);
            return G_SOURCE_REMOVE;
        },
        new FrameCall{m_state->core}, [](gpointer data) noexcept { delete static_cast<FrameCall*>(data); });
    return kS_OK;
}

HResult WebViewController::HideKeepingFrame(bool retake) {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    // Hidden already, with its picture: nothing changed on show (a covered
    // wallpaper that is now paused too), and its process may be stopped.
    if (!retake && !c.visible && !gtk_widget_get_visible(GTK_WIDGET(c.view)) && ShowsFrame()) return kS_OK;
    c.visible = false;
    // A page still drawing its way back keeps its picture; a snapshot under
    // way hides the view when it completes.
    if (c.revealTimer) g_source_remove(c.revealTimer);
    c.revealTimer = 0;
    c.revealing = false;
    if (c.snapshot) return kS_OK;
    c.snapshot = g_cancellable_new();
    webkit_web_view_get_snapshot(c.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, c.snapshot,
                                 OnSnapshot, new FrameCall{m_state->core});
    return kS_OK;
}

bool WebViewController::TakingFrame() const {
    return !m_state->core->closed && m_state->core->snapshot != nullptr;
}

bool WebViewController::ShowsFrame() const {
    const auto& c = *m_state->core;
    return !c.closed && c.picture && gtk_widget_get_visible(c.picture) && c.frame;
}

HResult WebViewController::RepaintExposed() {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    WebKitSettings* ws = webkit_web_view_get_settings(c.view);
    if (webkit_settings_get_hardware_acceleration_policy(ws) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) return kS_OK;
    GdkRGBA bg{};
    webkit_web_view_get_background_color(c.view, &bg);
    const int blue = static_cast<int>(std::lround(bg.blue * 255.0));
    bg.blue = (blue ^ 1) / 255.0;
    webkit_web_view_set_background_color(c.view, &bg);
    return kS_OK;
}

bool WebViewController::IsVisible() const {
    return !m_state->core->closed && m_state->core->visible;
}

HResult WebViewController::NotifyParentWindowPositionChanged() {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    gtk_widget_queue_resize(GTK_WIDGET(c.view));
    return kS_OK;
}

HResult WebViewController::SuspendWebProcesses(bool suspend, int* count) {
    auto& c = *m_state->core;
    if (count) *count = 0;
    if (c.closed) return kE_FAIL;
    if (!suspend) {
        if (count) *count = static_cast<int>(c.suspended.size());
        c.ContinueSuspended();
        return kS_OK;
    }
    // The engine names its web processes by their program; this process's
    // pages are the ones below it (inside the sandbox's bwrap when it runs).
    for (pid_t pid : DescendantProcesses(getpid(), "WebKitWebProces")) {
        bool known = false;
        for (pid_t p : c.suspended) known = known || p == pid;
        if (known || kill(pid, SIGSTOP) != 0) continue;
        c.suspended.push_back(pid);
    }
    if (count) *count = static_cast<int>(c.suspended.size());
    return kS_OK;
}

bool WebViewController::WebProcessesSuspended() const {
    return !m_state->core->closed && !m_state->core->suspended.empty();
}

HResult WebViewController::Close() {
    if (!m_state || m_state->core->closed) return kE_FAIL;
    m_state->core->Shut();
    return kS_OK;
}

// ---------------------------------------------------------------- WebView

WebView::WebView(std::shared_ptr<State> state) : m_state(std::move(state)) {}
WebView::~WebView() = default;

HResult WebView::PutSettings(const WebViewSettings& settings) {
    if (m_state->closed) return kE_FAIL;
    m_state->settings = settings;
    if (!settings.isZoomControlEnabled) webkit_web_view_set_zoom_level(m_state->view, 1.0);
    WebKitSettings* ws = webkit_web_view_get_settings(m_state->view);
    webkit_settings_set_enable_developer_extras(ws, settings.areDevToolsEnabled ? TRUE : FALSE);
    if (settings.hardwareAcceleration != WebViewSettings::Acceleration::EngineDefault)
        webkit_settings_set_hardware_acceleration_policy(
            ws, settings.hardwareAcceleration == WebViewSettings::Acceleration::Always
                    ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return kS_OK;
}

HResult WebView::SetDefaultBackgroundColor(uint32_t rgb) {
    if (m_state->closed) return kE_FAIL;
    GdkRGBA c{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(m_state->view, &c);
    return kS_OK;
}

WebViewSettings WebView::GetSettings() const {
    return m_state->settings;
}

HResult WebView::AddScriptToExecuteOnDocumentCreated(const std::string& script) {
    if (m_state->closed) return kE_FAIL;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_state->view);
    AddDocumentStartScript(manager, script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    return kS_OK;
}

HResult WebView::SetFrameRateCap(int fps) {
    if (m_state->closed) return kE_FAIL;
    if (fps < 0) fps = 0;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_state->view);
    // The script of later documents carries the new number.
    if (m_state->frameCapScript) {
        webkit_user_content_manager_remove_script(manager, m_state->frameCapScript);
        webkit_user_script_unref(m_state->frameCapScript);
        m_state->frameCapScript = nullptr;
    }
    std::string source = resources::kFrameCap;
    if (size_t at = source.find(kFrameCapPlaceholder); at != std::string::npos)
        source.replace(at, std::strlen(kFrameCapPlaceholder), std::to_string(fps));
    m_state->frameCapScript = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, m_state->frameCapScript);
    m_state->frameCap = fps;
    // Videos: web processes started from now on begin with the cap, the
    // page's present one takes it at once.
    webkit_web_context_set_web_extensions_initialization_user_data(webkit_web_view_get_context(m_state->view),
                                                                   g_variant_new_int32(fps));
    SendVideoFrameCap(m_state->view, fps);
    // The page on show takes it now (a page loaded before the first call has
    // no cap to change).
    return ExecuteScript("if(typeof window.__kvsFrameCap==='function')window.__kvsFrameCap(" + std::to_string(fps) +
                         ");");
}

void WebView::SetWebMessageReceived(WebMessageHandler handler) {
    m_state->onMessage = std::move(handler);
}

void WebView::SetDownloadRefused(std::function<void(const std::string&)> handler) {
    m_state->onDownloadRefused = std::move(handler);
}

void WebView::SetWebProcessTerminated(std::function<void(WebProcessEnd)> handler) {
    m_state->onProcessTerminated = std::move(handler);
}

void WebView::SetWebMessagesDropped(std::function<void(uint64_t)> handler) {
    m_state->onMessagesDropped = std::move(handler);
}

void WebView::KeepOnHost(const std::string& host, std::function<void(const std::string&)> onRefused) {
    m_state->keepHost = LowerHostName(host);
    m_state->onNavRefused = std::move(onRefused);
}

HResult WebView::PostWebMessageAsString(const std::string& text) {
    return ExecuteScript(
        "(function(s){var w=window.chrome&&window.chrome.webview;if(w&&w.__kvsDeliver)w.__kvsDeliver(s);})(" +
        ScriptStringLiteral(text) + ");");
}

void WebView::SetNavigationStarting(std::function<void(const std::string&)> handler) {
    m_state->onNavStarting = std::move(handler);
}

void WebView::SetNavigationCompleted(std::function<void(bool, WebErrorStatus)> handler) {
    m_state->onNavCompleted = std::move(handler);
}

HResult WebView::Navigate(const std::string& uri) {
    if (m_state->closed) return kE_FAIL;
    if (uri.empty()) return kE_INVALIDARG;
    if (!GPtr<gchar>(g_uri_parse_scheme(uri.c_str()))) return kE_INVALIDARG;
    webkit_web_view_load_uri(m_state->view, uri.c_str());
    return kS_OK;
}

std::string WebView::Source() const {
    if (m_state->closed) return {};
    const char* uri = webkit_web_view_get_uri(m_state->view);
    return uri ? uri : "";
}

HResult WebView::ExecuteScript(const std::string& script, ScriptCompleted completed) {
    if (m_state->closed) return kE_FAIL;
    if (!completed) {
        webkit_web_view_evaluate_javascript(m_state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return kS_OK;
    }
    auto* heap = new ScriptCompleted(std::move(completed));
    webkit_web_view_evaluate_javascript(
        m_state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) noexcept {
            std::unique_ptr<ScriptCompleted> cb(static_cast<ScriptCompleted*>(p));
            GError* rawErr = nullptr;
            auto v =
                GRef<JSCValue>::Adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &rawErr));
            GPtr<GError> err(rawErr);
            std::optional<std::string> json;
            if (v) {
                if (jsc_value_is_undefined(v.get())) {
                    json = "null";
                } else {
                    GPtr<gchar> j(jsc_value_to_json(v.get(), 0));
                    json = j ? j.get() : "null";
                }
                v.reset();
            }
            err.reset();
            try {
                (*cb)(json);
            } catch (...) {
            }
        },
        heap);
    return kS_OK;
}

HResult WebView::SetVirtualHostNameToFolderMapping(const std::string& host, const std::string& folder) {
    if (m_state->closed) return kE_FAIL;
    if (host.empty() || folder.empty()) return kE_INVALIDARG;
    std::string real = CanonicalPath(folder);
    struct stat st {};
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kE_INVALIDARG;
    (*HostTableOf(m_state->view, true))[LowerHostName(host)] = real;
    return kS_OK;
}

HResult WebView::ClearVirtualHostNameToFolderMapping(const std::string& host) {
    if (m_state->closed) return kE_FAIL;
    SharedHostTable t = HostTableOf(m_state->view, false);
    if (!t || t->erase(LowerHostName(host)) == 0) return kE_INVALIDARG;
    return kS_OK;
}

void* WebView::NativeView() const {
    return m_state->closed ? nullptr : m_state->view;
}

}  // namespace platform
