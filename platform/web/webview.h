#pragma once
// The web view host layer, shared by the wallpaper player and the control
// process's interface window. It keeps the shape of an embedded browser with
// an environment, a controller and a core web view:
//
//   WebViewEnvironment  - one browser context (WebKitWebContext) whose
//                         website data lives in one user-data folder. Made
//                         asynchronously; the completion runs later on the
//                         creating thread's main context.
//   WebViewController   - the web view widget inside a native window: bounds,
//                         visibility, closing. Made asynchronously from an
//                         environment, completion later on the same thread.
//   WebView             - the page side: settings, document-start scripts,
//                         the message channel, navigation events, script
//                         execution, virtual host mappings.
//
// Every object here belongs to the thread that runs the GTK main loop and is
// used on that thread only. Results are "hr" codes (kS_OK or a failure code)
// so callers can log them as the rest of the program logs platform results.
//
// Virtual hosts: pages of ours are served by one custom URI scheme
// (kVirtualHostScheme), registered secure and CORS-enabled, standing in for
// "https://" before a mapped host name: "kvs://wp-0123456789abcdef.local/x.html".
// Each web view has its own host -> folder table. A request is answered only
// with a regular file whose real path (symbolic links resolved) lies inside
// the mapped folder; anything else is "not found". Responses carry a MIME
// type from the file name, allow every origin (Access-Control-Allow-Origin: *,
// the "allow" access kind of a mapping) and honour single byte ranges.
// The media engine itself reads only http(s) and blob addresses, so a
// document-start script gives video and audio elements that name a kvs://
// file the address of the same file on a per-process loopback media server
// (127.0.0.1, started on the first web view, addresses carrying random
// secrets). It streams the file with byte ranges under the same file rules
// and the same table of hosts; only when it cannot listen does the script
// fall back to a blob: address of the whole file.
// The host tables, the scheme handler and the file rules are in
// virtual_host.h, the media server in media_server.h, and the two page
// scripts every document starts with in resources/webview_shim.js and
// resources/media_shim.js.
//
// Web processes: every environment starts its web processes inside
// bubblewrap when the sandbox can work here (platform/web/web_sandbox.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/util/geometry.h"

namespace platform {

using HResult = uint32_t;
constexpr HResult kS_OK = 0x00000000u;
constexpr HResult kE_FAIL = 0x80004005u;
constexpr HResult kE_INVALIDARG = 0x80070057u;
constexpr HResult kE_POINTER = 0x80004003u;
constexpr HResult kE_ABORT = 0x80004004u;
inline bool Succeeded(HResult hr) {
    return (hr & 0x80000000u) == 0;
}

// The one scheme that stands for "https://" in front of a virtual host.
inline constexpr const char* kVirtualHostScheme = "kvs";
// "kvs://" + host + path; `path` should start with "/" and is used as given.
std::string VirtualHostUrl(const std::string& host, const std::string& path);

// The shared user-data folder of every web view of this program:
// DataHome() + "/Korvessalo/WebView2".
std::string DefaultWebViewUserDataFolder();

// For a wallpaper player, before its first web view: the web processes it
// starts get no session bus, so the engine publishes no media player
// (MPRIS) for a wallpaper's video or audio; the desktop's media controls and
// the now-playing feed then never show a wallpaper as what is playing. The
// player process itself uses no session-bus service.
void KeepWebProcessesOffTheSessionBus();

// Lets the engine write the pages' local storage back before this process
// ends. The engine's network process writes a page's storage to disk when
// the page's web process goes away; a process that ends right after closing
// its web views takes the network process with it and loses the latest
// writes (seconds of them). Called once the last web view has closed, it
// runs the calling thread's main context for kStorageSettleMs; it returns at
// once in a process that never made a web view.
constexpr int kStorageSettleMs = 300;
void SettleWebStorage();

// Web error status reported with a completed navigation, in the numbering of
// the embedded-browser convention the rest of the program logs.
enum class WebErrorStatus : int {
    Unknown = 0,
    ServerUnreachable = 6,
    ConnectionAborted = 9,
    CannotConnect = 12,
    HostNameNotResolved = 13,
    OperationCanceled = 14,
    UnexpectedError = 16,
};

class WebView;
class WebViewController;

// What an environment's web views are allowed. The first request for a
// folder decides; later requests for the same folder share that environment.
struct WebViewEnvironmentOptions {
    // Pages reach no loopback, link-local or private-range address (by
    // address or by the names localhost and *.local) over http(s) and
    // ws(s), in any frame and for any kind of request (documents, fetch and
    // XHR, pictures, media, WebSocket), except the process's own loopback
    // media server. A filter of the engine's content rules; a host name that
    // the resolver maps to such an address is not recognised.
    bool blockPrivateAddresses = false;
    // Each web process of the environment is ended by the engine once its
    // memory passes this many MiB (checked every second); 0: the engine's
    // default, which never ends a page.
    unsigned webProcessMemoryLimitMiB = 0;
};

// Why a page's web process went.
enum class WebProcessEnd { Crashed, ExceededMemoryLimit, Ended };

// An opaque native parent for a controller: a GtkContainer* (normally the
// GtkWindow of the owning window class). Kept opaque so that callers need no
// GTK headers.
using NativeParent = void*;

class WebViewEnvironment : public std::enable_shared_from_this<WebViewEnvironment> {
public:
    using EnvironmentCompleted = std::function<void(HResult, std::shared_ptr<WebViewEnvironment>)>;
    using ControllerCompleted = std::function<void(HResult, std::shared_ptr<WebViewController>)>;

    // Starts making the environment for `userDataFolder` (created when
    // missing, mode 0700). Returns kS_OK when the request was accepted; then
    // `completed` runs later, on this thread's main context, exactly once.
    // Environments for the same folder are shared within a process: a second
    // request gets the same object. Fails (and never calls back) with
    // kE_INVALIDARG for an empty folder or without a display.
    static HResult CreateAsync(const std::string& userDataFolder, EnvironmentCompleted completed,
                               const WebViewEnvironmentOptions& options = {});

    // Starts making a controller whose widget is placed in `parent`. Returns
    // kS_OK when accepted; `completed` runs later on this thread's main
    // context, with kE_FAIL and null when the parent has gone meanwhile.
    // The new web view is not visible until SetIsVisible(true).
    HResult CreateControllerAsync(NativeParent parent, ControllerCompleted completed);
    // Web views made from here on may start media with sound without a user
    // gesture (wallpapers take no gestures; the page's volume is the host's
    // to set). Off by default: media then start only without sound.
    void SetAutoplayWithSound(bool allow) { m_autoplayWithSound = allow; }

    const std::string& UserDataFolder() const { return m_userDataFolder; }
    const WebViewEnvironmentOptions& Options() const { return m_options; }

    ~WebViewEnvironment();
    WebViewEnvironment(const WebViewEnvironment&) = delete;
    WebViewEnvironment& operator=(const WebViewEnvironment&) = delete;

private:
    WebViewEnvironment() = default;
    friend struct WebViewEnvironmentAccess;
    std::string m_userDataFolder;
    WebViewEnvironmentOptions m_options;
    void* m_context = nullptr;  // WebKitWebContext*, owned
    void* m_filter = nullptr;   // WebKitUserContentFilter* of blockPrivateAddresses, owned
    bool m_autoplayWithSound = false;
};

class WebViewController {
public:
    ~WebViewController();  // closes when not closed yet
    WebViewController(const WebViewController&) = delete;
    WebViewController& operator=(const WebViewController&) = delete;

    // The page side; null after Close.
    std::shared_ptr<WebView> CoreWebView2() const;
    // Places the widget at `bounds` in the parent's client coordinates.
    HResult SetBounds(const Rect& bounds);
    // Shows or hides the widget. A hidden view stops rendering and its page
    // sees document.hidden (visibilityState "hidden"); timers keep running.
    // Showing a view that HideKeepingFrame hid lets its picture go once the
    // page has drawn again.
    HResult SetIsVisible(bool visible);
    // Hides the view as SetIsVisible(false) does (the page sees
    // document.hidden and stops drawing), but its place keeps showing the
    // page's last frame: a snapshot of the page, taken first (asynchronously;
    // the view is hidden when it arrives), drawn as a still picture until the
    // view is shown again. The picture costs nothing while nothing exposes
    // it. Where no snapshot can be taken the place shows black.
    // A view already hidden with its picture keeps that picture unless
    // `retake` (its page changed meanwhile): then a new snapshot replaces it.
    HResult HideKeepingFrame(bool retake = false);
    // True while the still picture stands in the view's place.
    bool ShowsFrame() const;
    // True while a snapshot for the picture is being taken (the page's web
    // process makes it, so it must not be stopped meanwhile).
    bool TakingFrame() const;
    bool IsVisible() const;
    // The parent moved or was re-stacked; lets the view refresh its screen
    // position. Always kS_OK while open.
    HResult NotifyParentWindowPositionChanged();
    // Part of the parent window was exposed (a window moved off it). With
    // accelerated compositing the engine keeps no picture to paint it from,
    // so this has the page draw a new frame (by a change of its background
    // colour's lowest bit, which nothing sees); without it GTK repaints from
    // its own copy and this does nothing. kS_OK while open.
    HResult RepaintExposed();
    // Stops (true) or continues (false) the web processes of this process's
    // pages, workers included, so that a wallpaper nobody sees costs no
    // processor time. Meant for a process with one web view (a player): the
    // engine names no process per view. *count gets how many processes were
    // signalled. Close continues them first. kS_OK while open.
    HResult SuspendWebProcesses(bool suspend, int* count = nullptr);
    bool WebProcessesSuspended() const;
    // Destroys the widget and ends the page; later calls fail with kE_FAIL.
    HResult Close();

    struct State;
    explicit WebViewController(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> m_state;
};

// Settings that a host switches off for pages that are not browsing.
struct WebViewSettings {
    bool areDefaultContextMenusEnabled = true;
    bool areDefaultScriptDialogsEnabled = true;
    bool isStatusBarEnabled = true;
    bool isZoomControlEnabled = true;
    // The web inspector (context menu "Inspect Element" and its window).
    bool areDevToolsEnabled = false;
    // The engine's hardware-acceleration policy: its own default, or
    // accelerated compositing always or never.
    enum class Acceleration { EngineDefault, Always, Never };
    Acceleration hardwareAcceleration = Acceleration::EngineDefault;
};

class WebView {
public:
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    HResult PutSettings(const WebViewSettings& settings);
    WebViewSettings GetSettings() const;

    // The colour drawn before and behind the page, 0xRRGGBB (opaque).
    HResult SetDefaultBackgroundColor(uint32_t rgb);

    // Adds a script that runs at the start of every later document, in the
    // order added, after the built-in window.chrome.webview shim.
    HResult AddScriptToExecuteOnDocumentCreated(const std::string& script);

    // window.chrome.webview.postMessage(x) from the page: `handler` gets the
    // text when x is a string; other values reach it as nullopt (a host that
    // only reads strings ignores them). Only the main frame has the channel,
    // and only while it shows a page of one of this view's virtual hosts
    // (the one KeepOnHost names, when set): a frame inside the page, or a
    // page from anywhere else (a remote site, data:, file:), posts into
    // nothing.
    using WebMessageHandler = std::function<void(const std::optional<std::string>&)>;
    void SetWebMessageReceived(WebMessageHandler handler);
    // A page that posts in a loop is held back inside its own process: each
    // second at most 1000 posts and 4 Mi characters of one document reach
    // the host. `handler` hears how many posts were held back, once after
    // each second in which some were.
    void SetWebMessagesDropped(std::function<void(uint64_t count)> handler);
    // Keeps the view on the virtual host `host`: a navigation of any frame to
    // another address (another host, another scheme, a remote page) is
    // refused before it starts, and `onRefused` hears the address; web
    // messages are taken only from `host`. For views that show only the
    // program's own pages; ways out of them go through the program.
    void KeepOnHost(const std::string& host, std::function<void(const std::string& uri)> onRefused);
    // Pages never save files: every download the engine would start for
    // this view (a link with a download attribute, a blob address, a
    // response it cannot show) is cancelled before anything is written, and
    // `handler` hears its address.
    void SetDownloadRefused(std::function<void(const std::string& uri)> handler);
    // The page's web process ended (it crashed, passed the memory limit, or
    // was ended from outside). The view stays usable: the next navigation
    // starts a new web process.
    void SetWebProcessTerminated(std::function<void(WebProcessEnd why)> handler);
    // Caps the page's frame rate at `fps` frames per second (0: the
    // engine's own pace): its animation frames, CSS animations and
    // transitions run no faster (resources/frame_cap.js, in every frame of
    // every later document), nor do its videos (the program's extension in
    // the web process drops their frames beyond the cap before they are
    // painted; their sound plays on). A page already shown takes the new cap at
    // once. Until the first call the view's pages run uncapped and carry no
    // such script.
    HResult SetFrameRateCap(int fps);

    // Delivers `text` to the page as a "message" event whose data is the text,
    // on window.chrome.webview.
    HResult PostWebMessageAsString(const std::string& text);

    // Navigation events. Starting: the URI about to load. Completed: success
    // flag and error status; a navigation replaced by another one completes
    // with success false and OperationCanceled.
    void SetNavigationStarting(std::function<void(const std::string& uri)> handler);
    void SetNavigationCompleted(std::function<void(bool isSuccess, WebErrorStatus status)> handler);

    // Starts loading `uri`. kE_INVALIDARG for an empty or unparsable address.
    HResult Navigate(const std::string& uri);
    // The current address; empty when there is none.
    std::string Source() const;

    // Runs `script` in the page's main world. The completion, when given,
    // gets the result as JSON text ("null" for undefined) or nullopt when the
    // script threw. It runs later on this thread.
    using ScriptCompleted = std::function<void(const std::optional<std::string>& json)>;
    HResult ExecuteScript(const std::string& script, ScriptCompleted completed = {});

    // Virtual hosts of this web view (see top of file). `folder` must be an
    // existing folder; mapping a host again replaces its folder. Host names
    // compare case-insensitively.
    HResult SetVirtualHostNameToFolderMapping(const std::string& host, const std::string& folder);
    HResult ClearVirtualHostNameToFolderMapping(const std::string& host);

    // The underlying WebKitWebView* (platform layer and tests only).
    void* NativeView() const;

    struct State;
    explicit WebView(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> m_state;
};

}  // namespace platform
