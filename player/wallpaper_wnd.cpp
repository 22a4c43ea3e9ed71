#include "player/wallpaper_wnd.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/log.h"
#include "platform/desktop/pointer_hook.h"
#include "platform/system/paths.h"
#include "platform/util/checksum.h"
#include "platform/util/url_path.h"
#include "platform/web/web_sandbox.h"
#include "player/page_scripts.h"
#include "player/rendering_policy.h"
#include "players/protocol.h"
#include "themes/ini_file.h"
#include "themes/settings.h"
#include "themes/text_file.h"
#include "themes/theme_properties.h"

namespace {

// A pointer as a number for the "0x%lx" fields of the log.
unsigned long PtrId(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Runs a handler slot when it is filled in.
template <typename Handler, typename... Args>
void RunSlot(const Handler& handler, Args... args) {
    if (handler) handler(args...);
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool SplitEntryPath(const std::string& path, std::string& folder, std::string& entry) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return false;
    folder = path.substr(0, cut);
    entry = "/" + path.substr(cut + 1);
    return true;
}

std::string WallpaperHostName(const std::string& folder) {
    // The canonical path, so that every way of naming one folder gives the
    // one origin; a folder that cannot be resolved is taken as named.
    std::string canonical = platform::CanonicalPath(folder);
    if (canonical.empty()) canonical = folder;
    return "wp-" + platform::Sha256Hex(canonical).substr(0, kHostDigestDigits) + ".local";
}

std::string EntryAddress(const std::string& hostName, const std::string& entryPath) {
    return platform::VirtualHostUrl(hostName, platform::PercentEncodePath(entryPath));
}

unsigned WallpaperMemoryLimitMiB() {
    const int v = ReadIniInt(GetConfigPath(), kRenderingSection, kMemoryLimitKey, 0);
    if (v <= 0) return kDefaultWebProcessMemoryMiB;
    return static_cast<unsigned>(v) < kMinWebProcessMemoryMiB ? kMinWebProcessMemoryMiB : static_cast<unsigned>(v);
}

// ---------------------------------------------------------------- window

CWallpaperWnd::CWallpaperWnd() = default;

CWallpaperWnd::~CWallpaperWnd() {
    m_alive.reset();  // pending callbacks see the window gone
    m_webview.reset();
    m_controller.reset();
    m_env.reset();
    m_window.reset();
}

bool CWallpaperWnd::CreateOnDesktop(const std::string& entryPath, const std::optional<Rect>& rect) {
    // Scale is per window on X11; there is no thread context to switch. The
    // line stays so that logs of both platforms read alike.
    WriteLog(LogChannel::Wallpaper, "CreateOnDesktop: forced thread PMv2, prev ctx=0x%lx", 0ul);

    Rect wanted = rect ? *rect : Rect{};
    // Without a desktop (no display) there is nothing to show the page on.
    const platform::DesktopFacts desktop = platform::QueryDesktop(wanted);
    if (!desktop.root) return false;
    if (!rect) wanted = Rect{0, 0, desktop.rootRect.Width(), desktop.rootRect.Height()};

    if (!HasNativeWindow()) {
        m_window = platform::DesktopWindow::Create("Korvessa", wanted, !WallpaperRenderingAccelerated());
        if (!m_window) return false;
        std::weak_ptr<int> alive = m_alive;
        m_window->SetSizeHandler([this, alive](int w, int h) {
            if (alive.lock()) OnSize(w, h);
        });
        // Where the window takes the pointer itself, its events become the
        // same page scripts as forwarded mouse commands.
        m_window->SetPointerHandler([this, alive](const platform::PointerEvent& e) {
            if (!alive.lock()) return;
            using Kind = platform::PointerEvent::Kind;
            if (e.kind == Kind::Move)
                RunSlot(m_handlers.pointerMove, e.x, e.y);
            else if (e.kind == Kind::LeftDown || e.kind == Kind::LeftUp)
                RunSlot(m_handlers.pointerButton, e.kind == Kind::LeftDown ? kMouseLeftDown : kMouseLeftUp, e.x, e.y);
        });
        m_desiredRect = wanted;
        m_attached = 0;
        WriteLog(LogChannel::Wallpaper,
                 "[Wallpaper] popup created rect=(%d,%d %dx%d) \xE2\x80\x94 will reparent to Progman after controller "
                 "ready",
                 wanted.left, wanted.top, wanted.Width(), wanted.Height());
    }

    std::string folder, entry;
    if (!SplitEntryPath(entryPath, folder, entry)) return false;
    m_themeFolder = folder;
    m_entryPath = entry;

    if (m_startPending) return true;  // the pending controller shows the new page
    platform::HResult hr = InitWebView2();
    if (!platform::Succeeded(hr)) {
        fprintf(stderr, "[Korvessa] WebView2 init failed: 0x%08X\n", hr);
        return false;
    }
    return true;
}

platform::HResult CWallpaperWnd::InitWebView2() {
    const unsigned long owner = m_window ? m_window->Xid() : 0;
    const int vis = m_window && m_window->IsVisible() ? 1 : 0;
    const Rect wr = m_window ? m_window->WindowRect() : Rect{};
    if (m_env) {
        WriteLog(LogChannel::Wallpaper,
                 "InitWebView2 (shared env): hOwner=0x%lx parent=0x%lx vis=%d style=0x%08X ex=0x%08X env=0x%lx url=%s",
                 owner, 0ul, vis, 0u, 0u, PtrId(m_env.get()), "");
        platform::HResult hr = CreateControllerInCurrentEnv();
        WriteLog(LogChannel::Wallpaper, "  CreateControllerInCurrentEnv returned hr=0x%08X", hr);
        return hr;
    }
    std::string userData = platform::DefaultWebViewUserDataFolder();
    WriteLog(LogChannel::Wallpaper,
             "InitWebView2 (own env): hOwner=0x%lx parent=0x%lx vis=%d style=0x%08X ex=0x%08X rect=(%d,%d)-(%d,%d) "
             "userData=%s url=%s",
             owner, 0ul, vis, 0u, 0u, wr.left, wr.top, wr.right, wr.bottom, userData.c_str(), "");
    std::weak_ptr<int> alive = m_alive;
    // A theme is outside code: its page reaches no service of this machine
    // or the local network, and a runaway page is ended at its memory limit.
    const platform::WebViewEnvironmentOptions options = WallpaperEnvironmentOptions();
    m_memoryLimitMiB = options.webProcessMemoryLimitMiB;
    WriteLog(LogChannel::Wallpaper, "  web process memory limit %u MB", m_memoryLimitMiB);
    platform::HResult hr = platform::WebViewEnvironment::CreateAsync(
        userData,
        [this, alive](platform::HResult r, std::shared_ptr<platform::WebViewEnvironment> env) {
            if (alive.lock()) EnvCallback(r, std::move(env));
        },
        options);
    WriteLog(LogChannel::Wallpaper, "  CreateCoreWebView2EnvironmentWithOptions returned hr=0x%08X", hr);
    if (platform::Succeeded(hr)) m_startPending = true;
    return hr;
}

platform::WebViewEnvironmentOptions WallpaperEnvironmentOptions() {
    platform::WebViewEnvironmentOptions options;
    options.blockPrivateAddresses = true;
    options.webProcessMemoryLimitMiB = WallpaperMemoryLimitMiB();
    return options;
}

platform::HResult CWallpaperWnd::EnvCallback(platform::HResult hr, std::shared_ptr<platform::WebViewEnvironment> env) {
    WriteLog(LogChannel::Wallpaper, "  EnvCallback: hr=0x%08X env=0x%lx", hr, PtrId(env.get()));
    if (!platform::Succeeded(hr) || !env) {
        m_startPending = false;
        return hr;
    }
    if (auto why = platform::TakeWebSandboxFallback())
        WriteLog(LogChannel::Wallpaper, "  web process sandbox off: %s", why->c_str());
    m_env = std::move(env);
    platform::HResult r = CreateControllerInCurrentEnv();
    WriteLog(LogChannel::Wallpaper, "  CreateControllerInCurrentEnv returned hr=0x%08X", r);
    if (!platform::Succeeded(r)) m_startPending = false;
    return r;
}

platform::HResult CWallpaperWnd::CreateControllerInCurrentEnv() {
    if (!m_env || !HasNativeWindow()) return platform::kE_FAIL;
    std::weak_ptr<int> alive = m_alive;
    platform::DesktopWindow* owner = m_window.get();
    // A wallpaper's video or audio plays with its sound: the volume setting
    // decides how loud, and a wallpaper never gets the gesture that the
    // engine would wait for otherwise.
    m_env->SetAutoplayWithSound(true);
    platform::HResult hr = m_env->CreateControllerAsync(
        m_window->NativeParent(),
        [this, alive, owner](platform::HResult r, std::shared_ptr<platform::WebViewController> c) {
            if (alive.lock()) CtrlCallback(r, std::move(c), owner);
        });
    if (platform::Succeeded(hr)) m_startPending = true;
    return hr;
}

platform::HResult CWallpaperWnd::CtrlCallback(platform::HResult hr,
                                              std::shared_ptr<platform::WebViewController> controller,
                                              platform::DesktopWindow* ownerAtRequest) {
    m_startPending = false;
    WriteLog(LogChannel::Wallpaper, "  CtrlCallback: hr=0x%08X controller=0x%lx", hr, PtrId(controller.get()));
    if (!platform::Succeeded(hr) || !controller) return hr;

    m_controller = std::move(controller);
    m_webview = m_controller->CoreWebView2();
    WriteLog(LogChannel::Wallpaper, "  m_webview=0x%lx", PtrId(m_webview.get()));
    if (!m_webview) return platform::kE_FAIL;

    platform::WebViewSettings settings;
    settings.areDefaultContextMenusEnabled = false;
    settings.areDefaultScriptDialogsEnabled = false;
    settings.isStatusBarEnabled = false;
    settings.isZoomControlEnabled = false;
    settings.hardwareAcceleration = ChooseWallpaperRendering().accelerated
                                        ? platform::WebViewSettings::Acceleration::Always
                                        : platform::WebViewSettings::Acceleration::Never;
    m_webview->PutSettings(settings);
    m_webview->AddScriptToExecuteOnDocumentCreated(WallpaperPageScript());
    // The frame-rate cap, present from the first document on so that a later
    // cap reaches the page at once.
    m_webview->SetFrameRateCap(m_maxFps);
    std::weak_ptr<int> alive = m_alive;
    m_webview->SetWebMessageReceived([this, alive](const std::optional<std::string>& text) {
        if (alive.lock()) OnWebMessage(text);
    });
    m_webview->SetWebMessagesDropped([this, alive](uint64_t count) {
        if (alive.lock()) OnWebMessagesDropped(count);
    });
    // A wallpaper never saves files; each refused download gets its line.
    m_webview->SetDownloadRefused([](const std::string& uri) {
        WriteLog(LogChannel::Wallpaper, "[Wallpaper] page download refused uri=%s", uri.c_str());
    });
    m_webview->SetWebProcessTerminated([this, alive](platform::WebProcessEnd why) {
        if (alive.lock()) OnWebProcessEnded(why);
    });

    RunSlot(m_handlers.attach);

    platform::HResult r = m_controller->NotifyParentWindowPositionChanged();
    WriteLog(LogChannel::Wallpaper, "  NotifyParentWindowPositionChanged hr=0x%08X", r);
    // The owner as it was when the controller was asked for; it is the same
    // window unless it was replaced meanwhile, which this class never does.
    Rect rc = (ownerAtRequest == m_window.get() && m_window) ? m_window->ClientRect() : Rect{};
    r = m_controller->SetBounds(rc);
    WriteLog(LogChannel::Wallpaper, "  put_Bounds rc=(%d,%d)-(%d,%d) hr=0x%08X", rc.left, rc.top, rc.right, rc.bottom,
             r);
    r = m_controller->SetIsVisible(true);
    WriteLog(LogChannel::Wallpaper, "  put_IsVisible(TRUE) hr=0x%08X", r);
    // A power rule that came before the view holds it from the start.
    if (m_held) m_controller->SetIsVisible(false);

    m_webview->SetNavigationStarting([this, alive](const std::string&) {
        if (alive.lock()) m_navigating = 1;
    });
    m_webview->SetNavigationCompleted([this, alive](bool ok, platform::WebErrorStatus status) {
        if (alive.lock()) OnNavigationCompleted(ok, status);
    });

    if (!m_themeFolder.empty()) {
        m_hostName = WallpaperHostName(m_themeFolder);
        r = m_webview->SetVirtualHostNameToFolderMapping(m_hostName, m_themeFolder);
        WriteLog(LogChannel::Wallpaper, "  SetVirtualHostNameToFolderMapping(%s -> %s) hr=0x%08X", m_hostName.c_str(),
                 m_themeFolder.c_str(), r);
    }
    if (!m_entryPath.empty() && !m_hostName.empty()) {
        std::string url = EntryAddress(m_hostName, m_entryPath);
        r = m_webview->Navigate(url);
        WriteLog(LogChannel::Wallpaper, "  Navigate(%s) hr=0x%08X", url.c_str(), r);
    }
    return platform::kS_OK;
}

void CWallpaperWnd::OnWebMessage(const std::optional<std::string>& text) {
    if (!text) return;
    const auto now = PageLogLimit::Clock::now();
    const PageLogLimit::Decision d = m_pageLogLimit.Offer(now);
    if (d.droppedBefore) ReportDroppedPageMessages(d.droppedBefore);
    if (d.log)
        WriteLog(LogChannel::Wallpaper, "  [wp-page] %s", text->c_str());
    else
        ArmDroppedPageReport();
}

void CWallpaperWnd::OnWebMessagesDropped(uint64_t count) {
    m_pageLogLimit.AddDropped(count);
    ArmDroppedPageReport();
}

void CWallpaperWnd::ArmDroppedPageReport() {
    if (!HasNativeWindow() || m_window->HasTimer(PAGE_LOG_TIMER_ID)) return;
    // Dropping has begun: a page that goes quiet now still gets its count
    // reported once the second is over.
    std::weak_ptr<int> alive = m_alive;
    m_window->SetTimer(PAGE_LOG_TIMER_ID, static_cast<unsigned>(PageLogLimit::kWindow.count()), [this, alive] {
        if (!alive.lock()) return;
        if (!m_pageLogLimit.dropping() && m_window) m_window->KillTimer(PAGE_LOG_TIMER_ID);
        if (uint64_t n = m_pageLogLimit.TakeDropped(PageLogLimit::Clock::now())) ReportDroppedPageMessages(n);
    });
}

void CWallpaperWnd::ReportDroppedPageMessages(uint64_t count) {
    WriteLog(LogChannel::Wallpaper, "  [wp-page] … %llu lines dropped", static_cast<unsigned long long>(count));
}

void CWallpaperWnd::OnNavigationCompleted(bool ok, platform::WebErrorStatus status) {
    m_navigating = 0;
    std::string uri = m_webview ? m_webview->Source() : std::string();
    WriteLog(LogChannel::Wallpaper, "  NavigationCompleted ok=%d errStatus=%d uri=%s", ok ? 1 : 0,
             static_cast<int>(status), uri.empty() ? "(none)" : uri.c_str());
    ApplyVolume();
    // A page that loaded while the wallpaper is paused, covered or held (a
    // theme switched meanwhile, or the first page) replaces the kept picture, so the monitor shows
    // the theme now applied rather than the one before.
    if (ok && m_controller && (m_paused || m_covered || m_held)) m_controller->HideKeepingFrame(true);
    if (ok) InjectThemeDefaults();
    if (ok && m_currentTrack) PushCurrentTrack(m_currentTrack);
}

void CWallpaperWnd::OnWebProcessEnded(platform::WebProcessEnd why) {
    char reason[96];
    if (why == platform::WebProcessEnd::ExceededMemoryLimit)
        snprintf(reason, sizeof reason, "exceeded the memory limit of %u MB", m_memoryLimitMiB);
    else
        snprintf(reason, sizeof reason, "%s", why == platform::WebProcessEnd::Crashed ? "crashed" : "was ended");
    m_navigating = 0;
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] web process of the page %s uri=%s", reason,
             m_webview ? m_webview->Source().c_str() : "(none)");
    if (!m_webview || m_hostName.empty() || m_entryPath.empty()) return;
    const auto now = RestartBudget::Clock::now();
    if (!m_pageRestarts.TryRestart(now)) {
        WriteLog(LogChannel::Wallpaper,
                 "[Wallpaper] page ended %d times within %d minutes, not restarted again; the player ends",
                 RestartBudget::kMaxRestarts + 1, static_cast<int>(RestartBudget::kWindow.count()));
        RunSlot(m_handlers.pageGaveUp);
        return;
    }
    // The view starts a new web process for the next navigation.
    const std::string url = EntryAddress(m_hostName, m_entryPath);
    const platform::HResult hr = m_webview->Navigate(url);
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] page restarted (%d of %d within %d minutes): Navigate(%s) hr=0x%08X",
             m_pageRestarts.RecentRestarts(now), RestartBudget::kMaxRestarts,
             static_cast<int>(RestartBudget::kWindow.count()), url.c_str(), hr);
    // A paused wallpaper's new page is stopped like the old one was.
    RunSlot(m_handlers.syncPageSuspension);
}

bool CWallpaperWnd::SwitchTheme(const std::string& entryPath) {
    if (entryPath.empty()) return false;
    std::string folder, entry;
    if (!SplitEntryPath(entryPath, folder, entry)) return false;
    m_themeFolder = folder;
    m_entryPath = entry;
    m_pageRestarts.Reset();  // another page, a budget of its own
    if (!m_webview) return CreateOnDesktop(entryPath, std::nullopt);

    // A stopped page could not hand over to the next one; it is stopped
    // again once that one runs, if the wallpaper is still hidden.
    RunSlot(m_handlers.resumePage);
    RunSlot(m_handlers.syncPageSuspension);
    if (!m_hostName.empty()) m_webview->ClearVirtualHostNameToFolderMapping(m_hostName);
    m_hostName = WallpaperHostName(m_themeFolder);
    platform::HResult hr = m_webview->SetVirtualHostNameToFolderMapping(m_hostName, m_themeFolder);
    WriteLog(LogChannel::Wallpaper, "SwitchTheme: remap %s -> %s hr=0x%08X", m_hostName.c_str(), m_themeFolder.c_str(),
             hr);
    std::string url = EntryAddress(m_hostName, m_entryPath);
    hr = m_webview->Navigate(url);
    WriteLog(LogChannel::Wallpaper, "SwitchTheme: Navigate(%s) hr=0x%08X", url.c_str(), hr);
    return platform::Succeeded(hr);
}

void CWallpaperWnd::ApplyVolume() {
    if (!m_webview) return;
    ExecScript(BuildVolumeScript(m_volume));
}

void CWallpaperWnd::InjectThemeDefaults() {
    if (!m_webview || m_themeFolder.empty()) return;
    std::string file = m_themeFolder + "/LivelyProperties.json";
    if (!themes_io::IsRegularFile(file)) return;
    std::vector<ThemeProperty> props;
    if (!LoadThemeProperties(file, props) || props.empty()) return;
    std::string script = BuildThemeDefaultsScript(BuildThemeDefaultsObject(props));
    WriteLog(LogChannel::Wallpaper, "  InjectThemeDefaults: %d props from %s", static_cast<int>(props.size()),
             file.c_str());
    ExecScript(std::move(script));
}

void CWallpaperWnd::PushCurrentTrack(const std::optional<std::string>& json) {
    m_currentTrack = json.value_or(std::string());
    if (!m_webview) return;
    if (json && !json->empty())
        ExecScript(BuildPageHookCall("livelyCurrentTrack", *json));
    else
        ExecScript(BuildPageHookNullCall("livelyCurrentTrack"));
}

platform::HResult CWallpaperWnd::ExecScript(const std::optional<std::string>& script) {
    if (!m_webview || !script) return platform::kE_FAIL;
    return m_webview->ExecuteScript(*script);
}

double CWallpaperWnd::GetWindowScale(const platform::DesktopWindow* window) {
    if (!window || !window->Exists()) return 1.0;
    double s = window->ScaleFactor();
    return s > 0 ? s : 1.0;
}

void CWallpaperWnd::OnSize(int width, int height) {
    if (m_controller) m_controller->SetBounds(Rect{0, 0, width, height});
}

void CWallpaperWnd::SetTimer(unsigned id, unsigned periodMs) {
    if (!HasNativeWindow() || (id != PAUSE_TIMER_ID && id != SYSINFO_TIMER_ID && id != MOUSE_MOVE_TIMER_ID)) return;
    std::weak_ptr<int> alive = m_alive;
    m_window->SetTimer(id, periodMs, [this, alive, id]() {
        if (alive.lock()) OnTimer(id);
    });
}

void CWallpaperWnd::KillTimer(unsigned id) {
    if (m_window) m_window->KillTimer(id);
}

void CWallpaperWnd::OnTimer(unsigned id) {
    if (id == PAUSE_TIMER_ID)
        RunSlot(m_handlers.pauseTimer);
    else if (id == SYSINFO_TIMER_ID)
        RunSlot(m_handlers.sysInfoTimer);
    else if (id == MOUSE_MOVE_TIMER_ID)
        RunSlot(m_handlers.trailingMoveTimer);
}

void CWallpaperWnd::Close() {
    if (m_controller) m_controller->Close();
    m_controller.reset();
    m_webview.reset();
    m_env.reset();
    m_startPending = false;
    if (HasNativeWindow()) RunSlot(m_handlers.detach);
}
