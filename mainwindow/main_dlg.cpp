// CMainDlg: construction, initialisation, the message table, the tray,
// closing and shutdown. Theme application lives in apply.cpp, the UI bridge
// in ui_*.cpp, mouse forwarding in main_dlg_mouse.cpp.
#include "mainwindow/main_dlg.h"

#include <chrono>
#include <utility>

#include "app/log.h"
#include "display/monitors.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop/desktop_session.h"
#include "platform/desktop/monitor_watch.h"
#include "platform/desktop/shell.h"
#include "platform/desktop/toolkit.h"
#include "platform/desktop/top_window.h"
#include "platform/desktop/tray.h"
#include "platform/system/one_shot_timer.h"
#include "platform/system/paths.h"
#include "platform/system/power_watch.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "telemetry/telemetry.h"
#include "themes/text_file.h"

namespace {

// The dialog is 620 x 400 dialog units in a 9-point font. At 96 dots per
// inch a 9-point CJK UI font averages 6 pixels per character cell width and
// 13 pixels per line, i.e. 1.5 pixels per horizontal unit and 1.625 per
// vertical unit: 930 x 650 pixels of client area.
constexpr int kDialogWidth = 930;
constexpr int kDialogHeight = 650;

constexpr const char* kTrayTooltip = "动态壁纸";
// How long the program waits at exit for the telemetry's final uploads.
constexpr std::chrono::milliseconds kFinalTelemetryLimit{2000};
constexpr const char* kTrayShow = "显示主窗口";
constexpr const char* kTrayExit = "退出";
// Tray mouse messages carried in WM_APP_TRAY's lparam.
constexpr int64_t kTrayContextMenu = 123;  // WM_CONTEXTMENU
constexpr int64_t kTrayRightUp = 517;      // WM_RBUTTONUP
constexpr int64_t kTrayLeftUp = 514;       // WM_LBUTTONUP
constexpr int64_t kTrayLeftDouble = 515;   // WM_LBUTTONDBLCLK

// The application icon: resources/app_icon.png next to the program or in one
// of the folders above it (the build folder lies below the source tree), or
// in the shared-data folder of a system installation.
std::string FindAppIcon() {
    std::string dir = platform::ExecutableDir();
    for (const char* suffix : {"/resources/app_icon.png", "/../resources/app_icon.png", "/../../resources/app_icon.png",
                               "/../../../resources/app_icon.png", "/../../share/korvessalo/resources/app_icon.png"}) {
        std::string p = platform::CanonicalPath(dir + suffix);
        if (themes_io::IsRegularFile(p)) return p;
    }
    return {};
}

}  // namespace

CMainDlg::CMainDlg(std::optional<MainDlgPlaces> places, const MainDlgHooks* hooks)
    : m_places(std::move(places)),
      m_hooks(hooks ? hooks : &m_defaultHooks),
      m_editor({
          .themeAt = [this](int index) -> const ThemeInfo* {
              return index >= 0 && static_cast<size_t>(index) < m_themes.size() ? &m_themes[static_cast<size_t>(index)]
                                                                                : nullptr;
          },
          .postUi = [this](const std::string& json) { PostUiMessage(json); },
          .setStatus = [this](const std::string& text) { SetStatusText(text); },
          .messageBox =
              [this](const std::string& text) {
                  UiShell().ShowMessageBox(Window() ? Window()->NativeParent() : nullptr, text, kMainWindowCaption);
              },
          .sendToShowing = [this](const std::string& entryPath,
                                  const std::string& command) { SendToPlayersShowing(entryPath, {command}); },
      }),
      m_powerRules([this](const PowerVerdict& verdict) {
          SendToPlayers({BuildMaxFpsCommand(verdict.maxFps), BuildHoldCommand(verdict.hold ? 1 : 0)});
      }),
      m_content({
                    .window = [this] { return Ref(); },
                    .wallpapersDir = [this] { return WallpapersDir(); },
                    .setStatus = [this](const std::string& text) { SetStatusText(text); },
                    .status = [this] { return m_status; },
                    .uiExists = [this] { return UiWebViewExists(); },
                    .postUi = [this](const std::string& json) { PostUiMessage(json); },
                    .rescanThemes = [this] { RescanThemes(); },
                    .themes = [this]() -> const std::vector<ThemeInfo>& { return m_themes; },
                    .applyTheme = [this](int index) { ApplyTheme(index); },
                    .nativeParent = [this]() -> void* { return m_window ? m_window->NativeParent() : nullptr; },
                },
                *m_hooks),
      m_remote({
          .themes = [this]() -> const std::vector<ThemeInfo>& { return m_themes; },
          .status = [this] { return m_status; },
          .setStatus = [this](const std::string& text) { SetStatusText(text); },
          .stop = [this] { OnStop(); },
          .quit = [this] { Ref().Post(ID_TRAY_EXIT); },
          .appliedIndex = [this] { return m_appliedIndex; },
          .sendToPlayers = [this](const std::string& command) { SendToPlayers({command}); },
          .takeSavedValue = [this](int index,
                                   const ThemeProperty& property) { m_editor.TakeSavedValue(index, property); },
          .monitorTarget = [this] { return m_monitorTarget; },
          .setMonitorTarget =
              [this](int target, const std::string& deviceName) {
                  m_monitorTarget = target;
                  m_targetMonitor = {target, deviceName};
              },
          .players = [this] { return CopyPlayers(); },
          .generation = [this] { return m_playerSet.Generation(); },
          .applyTheme = [this](int index) { ApplyTheme(index); },
      }),
      m_settingsCommands({
          .uiReady = [this] { return m_uiReady && UiWebViewExists(); },
          .postUi = [this](const std::string& json) { PostUiMessage(json); },
          .setStatus = [this](const std::string& text) { SetStatusText(text); },
          .settings = [this]() -> AppSettings& { return m_settings; },
          .power = [this]() -> PowerRules& { return m_powerRules; },
          .place = [this] { return SettingsLocation(); },
          .volumeSlider = [this]() -> SliderValue& { return m_volumeSlider; },
          .mouseCheck = [this]() -> CheckValue& { return m_mouseCheck; },
          .sendToPlayers = [this](std::initializer_list<std::string_view> commands) { SendToPlayers(commands); },
          .monitorTarget = [this] { return m_monitorTarget; },
          .setMonitorTarget =
              [this](int target, const std::string& deviceName) {
                  m_monitorTarget = target;
                  m_targetMonitor = {target, deviceName};
              },
          .pickTargetMonitor = [this](const std::vector<MonitorEntry>& monitors,
                                      bool& fellBack) { return PickTargetMonitor(monitors, fellBack); },
          .players = [this] { return CopyPlayers(); },
          .appliedIndex = [this] { return m_appliedIndex; },
          .applyTheme = [this](int index, bool keepShown) { ApplyTheme(index, keepShown); },
      }) {
    m_mailbox = std::make_unique<platform::Mailbox>([this](platform::Message& msg) { OnMessage(msg); });
    m_hIcon = FindAppIcon();
    m_window = std::make_unique<platform::TopWindow>();
    m_tray = std::make_unique<platform::Tray>();
}

CMainDlg::~CMainDlg() {
    if (m_window && m_window->Exists()) m_window->Destroy();  // runs the Shutdown sequence
    m_monitorWatch.reset();
    if (!m_destroyed) {
        // Never shown (tests, no display): players started meanwhile still go.
        StopAllPlayers();
    }
    m_mailbox->Close();
    // Apply and stop runs use this window's player list until they end.
    m_playerSet.WaitForRuns();
}

bool CMainDlg::Create() {
    if (m_window->Exists()) return true;
    platform::TopWindowParams params;
    params.title = kMainWindowCaption;
    params.width = kDialogWidth;
    params.height = kDialogHeight;
    params.background = m_bgBrush;
    params.iconPath = m_hIcon;
    platform::TopWindowCallbacks cb;
    cb.onCancel = [this] { OnCancel(); };
    cb.onOk = [this] { OnOK(); };
    cb.onSize = [this] { OnSize(); };
    cb.onDestroy = [this] { OnDestroy(); };
    // What needs no window comes first: the last session's players start
    // while the window and its theme are being made.
    if (platform::ToolkitReady()) StartBeforeWindow();
    if (!m_window->Create(params, std::move(cb))) return false;
    OnInitDialog();
    // Started with the session: the wallpaper comes back and the window stays
    // out of the way, as long as the tray icon can bring it back.
    const bool hidden = (m_startedByAutostart && m_trayAdded) || m_startHidden;
    if (hidden) WriteLog(LogChannel::General, "[startup] started by the autostart entry: window hidden in the tray");
    if (m_window->Exists() && !hidden) m_window->Show();
    // A window that stays hidden gets its interface view when it first
    // shows; until then the program costs no more than its players.
    if (!hidden) EnsureUiWebView();
    return true;
}

int CMainDlg::DoModal() {
    if (!Create()) return 1;
    m_modalResult = m_window->RunModal();
    if (m_window->Exists()) m_window->Destroy();
    return 0;
}

void CMainDlg::StartBeforeWindow() {
    // The settings first (first-run defaults and the autostart entry
    // included).
    LoadSettings(m_settings, SettingsLocation());
    // The frame-rate cap and the power rules, before any player starts.
    StartPowerRules();
    // The hidden slider and check box start from the settings.
    m_volumeSlider.SetRange(0, 100);
    m_volumeSlider.SetPos(m_settings.DefaultVolume);
    m_mouseCheck.SetCheck(m_settings.Interactive != 0);
    // The theme library, before the interface that shows it.
    m_themes = ScanThemes(WallpapersDir());
    // The usage-event uploader, with the server config.ini names (none: nothing is sent).
    StartTelemetry(ReadTelemetrySettings(GetConfigPath(SettingsLocation())));
    LogEvent("app_launch");
    // The wallpapers follow the monitors that come, go or move.
    if (!m_monitorWatch) m_monitorWatch = std::make_unique<platform::MonitorWatch>();
    if (!m_monitorWatch->Start([this] { OnMonitorsChanged(); }))
        WriteLog(LogChannel::General, "[MonitorEnum] monitor changes cannot be followed on this desktop");
    // The wallpaper of the last session comes back: its players start
    // before the window and the interface view, so they start side by side.
    RestoreLastWallpaper();
}

bool CMainDlg::OnInitDialog() {
    // The icon was given at creation and the settings, the library and the
    // restored wallpaper came before the window (StartBeforeWindow).
    // Dark title bar (rounded corners are the window manager's business).
    if (m_window) m_window->RequestDarkTitleBar();
    // The web area covers the whole client area.
    if (m_window) m_webArea = m_window->ClientRect();
    // The tray icon, once.
    if (!m_trayAdded) {
        platform::TrayParams tray;
        tray.id = "Korvessalo";
        tray.iconPath = m_hIcon;
        tray.tooltip = kTrayTooltip;
        tray.menu = {{static_cast<int>(ID_TRAY_SHOW), kTrayShow}, {0, {}}, {static_cast<int>(ID_TRAY_EXIT), kTrayExit}};
        platform::MailboxRef self = Ref();
        // The chosen entry arrives like a menu command, a click on the icon
        // like the icon's mouse message: both posted to this window.
        auto onCommand = [self](int command) { self.Post(static_cast<uint32_t>(command)); };
        auto onActivate = [self](platform::TrayActivation) { self.Post(WM_APP_TRAY, 0, kTrayLeftUp); };
        if (m_tray->Add(tray, onCommand, onActivate)) m_trayAdded = true;
    }
    // The UI web view comes into being asynchronously; a start by the
    // autostart entry waits for the window's first showing.
    if (!m_startedByAutostart) InitUiWebView();
    // Lay the web view out once everything above is in place.
    Ref().Post(WM_APP_INIT_LAYOUT);
    return true;
}

void CMainDlg::OnOK() {}

void CMainDlg::OnCancel() {
    if (!m_exitRequested) {
        // Without a tray icon a hidden window has no way back but starting
        // the program again: the first close keeps it and lets the page say
        // so (and point at 退出) before the next close hides it.
        if (!m_trayAdded && !m_closeHintShown && m_uiReady && UiWebViewExists()) {
            m_closeHintShown = true;
            WriteLog(LogChannel::General, "OnCancel: no tray icon; the window stays and the page says how to quit");
            PostUiMessage(FormatCloseWithoutTrayNotice());
            return;
        }
        if (m_window) m_window->Hide();
        UpdateUiRelease();
        return;
    }
    StopAllPlayers();  // and the pointer hook
    EndDialog(IDCANCEL);
}

void CMainDlg::EndDialog(int result) {
    m_modalResult = result;
    if (m_window) m_window->EndModal(result);
}

bool CMainDlg::IsWindowVisible() const {
    return m_window && m_window->IsVisible();
}

bool CMainDlg::IsWindowCreated() const {
    return m_window && m_window->Exists();
}

void CMainDlg::OnMessage(platform::Message& msg) {
    switch (msg.id) {
        case WM_APP_RELAYOUT:
        case WM_APP_INIT_LAYOUT:
            Layout();
            return;
        case WM_APP_APPLY_DONE: {
            ApplyDonePayload done;
            if (auto* p = msg.payload.Get<ApplyDonePayload>()) done = *p;
            OnApplyDone(static_cast<int>(msg.wparam), static_cast<int>(msg.lparam), done.generation, done.kind,
                        done.monitorsSeen);
            return;
        }
        case WM_APP_PLAYER_DIED: {
            const PlayerProxy* proxy = nullptr;
            if (auto* p = msg.payload.Get<PlayerDiedPayload>()) proxy = p->proxy;
            OnPlayerDied(proxy, static_cast<int>(msg.wparam));
            return;
        }
        case WM_APP_DESIGN_PROGRESS:
            OnDesignApplyProgress(static_cast<int>(msg.wparam), msg.payload.Get<std::string>());
            return;
        case WM_APP_DESIGN_DONE: {
            const std::string* text = msg.payload.Get<std::string>();
            OnDesignApplyDone(msg.wparam != 0, text ? *text : std::string());
            return;
        }
        case WM_APP_DOWNLOAD_PROGRESS:
            OnDownloadProgress(static_cast<int>(msg.wparam), msg.payload.Get<std::string>());
            return;
        case WM_APP_DOWNLOAD_DONE: {
            const std::string* text = msg.payload.Get<std::string>();
            OnDownloadDone(msg.wparam != 0, text ? *text : std::string(), msg.lparam == 1);
            return;
        }
        case WM_APP_TRAY:
            OnTray(msg.lparam);
            return;
        case WM_APP_PLAYER_PAUSED:
            if (auto* rect = msg.payload.Get<Rect>()) OnPlayerPaused(*rect, msg.wparam != 0);
            return;
        case WM_APP_TRACK:
            OnAppTrack(msg.payload.Get<std::string>());
            return;
        case WM_APP_AUDIO:
            OnAppAudio(msg.payload.Get<SpectrumFrame>());
            return;
        case WM_APP_MOUSE_MOVE:
            OnAppMouseMove();
            return;
        case WM_APP_MOUSE_BUTTON:
            OnAppMouseButton(msg.wparam, msg.lparam);
            return;
        case WM_HSCROLL:
            // The slider's new position comes with the message.
            m_volumeSlider.SetPos(static_cast<int>(msg.wparam));
            OnVolumeSliderMoved();
            return;
        case IDC_SEARCH_BOX:
            if (msg.wparam != EN_CHANGE) return;
            if (auto* text = msg.payload.Get<std::string>()) m_searchBox = *text;
            OnSearchChanged(m_searchBox);
            return;
        default:
            break;
    }
    // Any other message of ours has nothing to do here; its payload goes
    // with the message.
    if (msg.id < WM_APP) OnCommand(msg.id);
}

void CMainDlg::OnCommand(uint32_t id) {
    switch (id) {
        case IDC_STOP:
            OnStop();
            break;
        case IDC_SETTINGS:
            SendSettings();
            break;
        case IDC_MONITORS:
            SendMonitors();
            break;
        case IDC_MOUSE_CHECK:
            // An automatic check box toggles itself before it reports the click.
            m_mouseCheck.SetCheck(!m_mouseCheck.GetCheck());
            OnMouseCheckClicked();
            break;
        case ID_TILE_APPLY:
            OnMenuTileApply();
            break;
        case ID_TILE_OPEN_FOLDER:
            OnMenuTileOpenFolder();
            break;
        case ID_TILE_ABOUT:
            OnMenuTileAbout();
            break;
        case ID_TILE_COPY_PATH:
            OnMenuTileCopyPath();
            break;
        case ID_TILE_REMOVE:
            OnMenuTileRemove();
            break;
        case ID_TILE_PROPERTIES:
            OnMenuTileProperties();
            break;
        case ID_TRAY_SHOW:
            Show();
            break;
        case ID_TRAY_EXIT:
            Exit();
            break;
        default:
            break;
    }
}

void CMainDlg::OnSize() {
    if (m_window) m_webArea = m_window->ClientRect();
    Layout();
    // Minimised or restored.
    UpdateUiRelease();
}

void CMainDlg::Layout() {
    FitUiWebView();
}

void CMainDlg::OnTray(int64_t mouseMessage) {
    switch (mouseMessage) {
        case kTrayContextMenu:
        case kTrayRightUp:
            // The tray host pops the menu up itself; its entries come back as
            // commands 2301 and 2302.
            break;
        case kTrayLeftUp:
        case kTrayLeftDouble:
            Show();
            break;
        default:
            break;
    }
}

void CMainDlg::OnStop() {
    StopWallpaper();
    SetStatusText("已停止动态壁纸");
}

void CMainDlg::StopWallpaper() {
    StopAllPlayers();
    m_appliedIndex = -1;
    SaveLastWallpaper({}, SettingsLocation());
    SendSelected();
    NotifyWallpaperChanged();
}

void CMainDlg::RestoreLastWallpaper() {
    const LastWallpaper last = LoadLastWallpaper(SettingsLocation());
    if (last.theme.empty()) return;
    auto themeIndex = [this](const std::string& folder) {
        for (size_t i = 0; i < m_themes.size(); ++i)
            if (m_themes[i].folderName == folder) return static_cast<int>(i);
        return -1;
    };
    const int applied = themeIndex(last.theme);
    if (applied >= 0)
        WriteLog(LogChannel::General, "RestoreLastWallpaper theme='%s' target=%d", last.theme.c_str(), last.target);
    // The target comes back with anything restored.
    auto restoreTarget = [this, &last] {
        m_monitorTarget = last.target;
        m_targetMonitor = {last.target, last.targetName};
    };

    // Each monitor's own wallpaper, on the monitor of its name, else on one
    // with its rectangle; a monitor that is no longer there is skipped.
    std::vector<WallpaperWish> wishes;
    int firstRestored = -1;
    if (!last.monitors.empty() && platform::DesktopCanHoldWallpapers()) {
        const std::vector<MonitorEntry> monitors = EnumerateMonitors();
        std::vector<bool> claimed(monitors.size(), false);
        for (const MonitorWallpaper& stored : last.monitors) {
            const int idx = themeIndex(stored.theme);
            size_t at = monitors.size();
            for (size_t i = 0; i < monitors.size() && at == monitors.size(); ++i)
                if (!claimed[i] && monitors[i].deviceName == stored.monitor) at = i;
            for (size_t i = 0; i < monitors.size() && at == monitors.size(); ++i)
                if (!claimed[i] && monitors[i].rect == stored.rect) at = i;
            if (idx < 0 || at == monitors.size()) {
                WriteLog(LogChannel::General, "RestoreLastWallpaper monitor='%s' theme='%s' skipped: %s",
                         stored.monitor.c_str(), stored.theme.c_str(),
                         idx < 0 ? "the theme is not in the library" : "the monitor is no longer there");
                continue;
            }
            claimed[at] = true;
            WriteLog(LogChannel::General, "RestoreLastWallpaper monitor='%s' theme='%s' on '%s' (%d,%d)-(%d,%d)",
                     stored.monitor.c_str(), stored.theme.c_str(), monitors[at].deviceName.c_str(),
                     monitors[at].rect.left, monitors[at].rect.top, monitors[at].rect.right, monitors[at].rect.bottom);
            wishes.push_back({monitors[at], m_themes[static_cast<size_t>(idx)].entryPath});
            if (firstRestored < 0) firstRestored = idx;
        }
        if (!wishes.empty()) {
            restoreTarget();
            m_appliedIndex = applied >= 0 ? applied : firstRestored;
            SendSelected();
            SetStatusText("正在切换主题…");
            auto job = NewApplyJob(ApplyJob::Kind::Restore);
            job->themeIndex = m_appliedIndex;
            job->monitors = monitors;
            job->others = std::move(wishes);
            job->feedPages = FeedPages();
            job->monitorsSeen = m_monitorsSeen;
            job->generation = m_playerSet.NewGeneration();
            if (!m_playerSet.StartApplyRun(std::move(job))) SetStatusText("无法启动应用主题的 worker 线程");
            return;
        }
    }
    // What an earlier version stored (one theme and its target), or no
    // stored monitor is there any more: the theme on its target.
    if (applied >= 0) {
        restoreTarget();
        ApplyTheme(applied);
        return;
    }
    WriteLog(LogChannel::General, "RestoreLastWallpaper theme='%s' is not in the library; skipped", last.theme.c_str());
    SetStatusText("上次的壁纸主题已不存在,未自动应用:" + last.theme);
}

void CMainDlg::Show() {
    if (!m_window || !m_window->Exists()) return;
    m_window->Show();
    m_window->Restore();
    m_window->Present();
    UpdateUiRelease();
}

void CMainDlg::Exit() {
    m_exitRequested = true;
    // What the user sees goes first: the window now, the wallpapers at once
    // (their stop run ends them within its limits).
    if (m_window) m_window->Hide();
    StopAllPlayers();
    EndDialog(IDCANCEL);
}

void CMainDlg::OnDestroy() {
    if (m_destroyed) return;
    m_destroyed = true;
    // The shutdown, in this order: the window out of sight and the tray
    // icon gone, so no command arrives from it any more.
    if (m_window) m_window->Hide();
    if (m_trayAdded) {
        m_tray->Remove();
        m_trayAdded = false;
    }
    // The UI web view, so the page sends no more requests; no monitor
    // change starts players from here on.
    ReleaseUiWebView();
    if (m_monitorWatch) m_monitorWatch->Stop();
    // Players, then the pointer hook (StopAllPlayers stops both); the stop
    // runs are waited for, so no wallpaper outlives the window.
    StopAllPlayers();
    m_powerRules.StopWatching();
    m_playerSet.WaitForRuns();
    // Only then the last usage event and the uploader's final uploads, for a
    // bounded time: a telemetry server that never answers must not keep the
    // program (and its single-instance lock) alive.
    LogEvent("app_quit");
    StopTelemetry(kFinalTelemetryLimit);
    // From here on posts to this window fail and leave their payloads
    // with the sender.
    m_mailbox->Close();
}

void CMainDlg::SetStatusText(const std::string& text) {
    m_status = text;
    m_statusUnsent = true;
    if (m_uiReady) SendPendingStatus();
}

void CMainDlg::SendPendingStatus() {
    if (!m_statusUnsent) return;
    const std::string notice = FormatStatusNotice(m_status);
    if (m_hooks->uiNoticeSink) {
        if (m_hooks->uiStatusSink) m_hooks->uiStatusSink(notice);
    } else if (!UiWebViewExists()) {
        return;  // kept until the web view can take it
    } else {
        PostUiMessage(notice);
    }
    m_statusUnsent = false;
}

SettingsPlace CMainDlg::SettingsLocation() const {
    return m_places ? m_places->settings : SettingsPlace::Current();
}

std::string CMainDlg::WallpapersDir() const {
    return m_places ? m_places->wallpapersDir : GetWallpapersDir();
}
