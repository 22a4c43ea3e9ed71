#pragma once
// CMainDlg: the control process's only top-level window and the owner of
// nearly all of its state (theme list, settings, players, UI web view,
// properties editor data, tray icon).
//
// Threads: every member function runs on the GTK main thread (the thread
// that constructed the window and runs DoModal) unless it says otherwise.
// Worker threads (apply runs, stop runs, the pointer hook, feeds) never touch
// the window's members: the runs use its PlayerSet (mainwindow/player_set.h),
// and all of them report by posting platform::Message values through `Ref()`.
//
// The dialog template's classic controls are never shown on this desktop:
// what is left of them are the values they hold (status text, web area
// rectangle, search text, volume position, mouse check state).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/monitors.h"
#include "mainwindow/content_imports.h"
#include "mainwindow/main_dlg_hooks.h"
#include "mainwindow/messages.h"
#include "mainwindow/mouse_hook.h"
#include "mainwindow/player_set.h"
#include "mainwindow/power_rules.h"
#include "mainwindow/properties_editor.h"
#include "mainwindow/remote_commands.h"
#include "mainwindow/remote_control.h"
#include "mainwindow/ui_settings.h"
#include "platform/system/post.h"
#include "platform/util/geometry.h"
#include "players/player_proxy.h"
#include "players/restart_budget.h"
#include "players/wallpaper_plan.h"
#include "themes/power_settings.h"
#include "themes/settings.h"
#include "themes/theme_properties.h"
#include "themes/theme_scanner.h"

namespace platform {
class TopWindow;
class Tray;
class Shell;
class WebView;
class WebViewController;
class WebViewEnvironment;
class MonitorWatch;
class OneShotTimer;
struct PowerFacts;
}  // namespace platform

class CMainDlg;

// The main window's caption, which its message boxes carry too.
inline constexpr const char* kMainWindowCaption = "Vantrel桌面 — Vantrel Desktop";
// The status line's one-time note for a desktop whose icon program paints an
// opaque background (pcmanfm, xfdesktop, caja, nemo).
inline constexpr const char* kOpaqueIconsStatus = "提示:桌面图标程序的背景不透明,壁纸会盖住桌面图标(点击桌面仍然有效)";

// Modal results, as the dialog's run reports them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Where a main window finds its settings and theme library. The program
// uses the defaults (program folder, XDG autostart); tests hand in fixtures.
struct MainDlgPlaces {
    std::string wallpapersDir;
    SettingsPlace settings;
};

class CMainDlg {
public:
    using PlayerList = PlayerSet::PlayerList;

    // Construction: members as the table says, the icon, the background.
    // Makes the window's Mailbox on the calling thread (the GTK main thread).
    // `hooks` (tests, the fuzz target) outlives the window; null: the real
    // desktop, threads and network.
    explicit CMainDlg(std::optional<MainDlgPlaces> places = std::nullopt, const MainDlgHooks* hooks = nullptr);
    // Destroys the window if it still exists (the Shutdown sequence), then
    // waits for apply and stop runs still in flight: they use this window's
    // player list. Each run ends on its own limits (a start waits at most
    // 5 s, a stop at most 3 s per player), and an overtaken run starts no
    // further players.
    ~CMainDlg();
    CMainDlg(const CMainDlg&) = delete;
    CMainDlg& operator=(const CMainDlg&) = delete;

    // Creates the window, runs OnInitDialog, shows it and runs the GTK main
    // loop until the dialog is ended (tray Exit). Returns the process exit
    // code: 0 after the dialog was ended, 1 when the window could not be
    // created. The dialog's own result (IDCANCEL for Exit) is ModalResult().
    int DoModal();
    int ModalResult() const { return m_modalResult; }
    // The first half of DoModal: creates the window, runs OnInitDialog and
    // shows it, without running a loop (the caller iterates the main
    // context). False without a display. The window is destroyed at the end
    // of DoModal, or by the destructor.
    bool Create();
    // Any thread: the handle through which workers and a second copy of the
    // program (ID_TRAY_SHOW) post to this window.
    platform::MailboxRef Ref() const { return m_mailbox->Ref(); }

    // Dialog virtual operations. The settings, the library, telemetry, the
    // monitor watch and the restored wallpaper come before the window
    // (StartBeforeWindow); OnInitDialog does what needs the window.
    void StartBeforeWindow();
    bool OnInitDialog();
    void OnOK();      // does nothing: Enter never closes the window
    void OnCancel();  // close button, window manager's close: see Closing
    void EndDialog(int result);

    // Message and command dispatch (the message table), main thread.
    void OnMessage(platform::Message& msg);
    void OnCommand(uint32_t id);
    void OnSize();
    void Layout();  // web view part of the layout (both layout messages)
    void OnTray(int64_t mouseMessage);
    void OnStop();  // command 1005
    // What 停止壁纸 does from the page and from command 1005 alike: stops
    // every player, clears the applied index and the wallpaper stored for
    // the next start, and sends `selected`.
    void StopWallpaper();
    // Applies the wallpaper stored by the last successful apply on its
    // monitor target (end of OnInitDialog). A theme that is no longer in the
    // library is skipped with a status text.
    void RestoreLastWallpaper();
    void Show();       // command 2301 and tray clicks
    void Exit();       // command 2302
    void OnDestroy();  // Shutdown

    // Theme application (main thread).
    // With `keepShown` a target monitor that shows a wallpaper keeps it.
    void ApplyTheme(int idx, bool keepShown = false);
    void OnApplyDone(int count, int themeIndex, uint64_t generation, ApplyJob::Kind kind = ApplyJob::Kind::Apply,
                     uint64_t monitorsSeen = 0);
    // The monitors changed (the watch's settled callback): the players
    // follow them (FollowMonitors).
    void OnMonitorsChanged();
    // With the target "all monitors" and a theme applied, a monitor without
    // a wallpaper gets one with that theme; players of monitors that are
    // gone stop, those of monitors that moved follow them. A single target
    // that is gone falls back to the primary monitor, which takes over its
    // wallpaper unless it shows one of its own; the status line says so.
    void FollowMonitors();
    void StopAllPlayers();
    // Thread routines (the PlayerSet's): own their parameter.
    static void ApplyWorker(std::unique_ptr<ApplyJob> job) { PlayerSet::ApplyWorker(std::move(job)); }
    // A job of `kind` carrying the window's current player settings (mouse,
    // volume, pause rules, frame-rate cap and power hold). Main thread.
    std::unique_ptr<ApplyJob> NewApplyJob(ApplyJob::Kind kind);
    static void StopPlayersWorker(PlayerList players) { PlayerSet::StopPlayersWorker(std::move(players)); }
    // WM_APP_PLAYER_DIED: a running player ended by itself (a crash, a
    // kill from outside, a page that kept ending). It is started again on
    // its monitor within that monitor's restart budget
    // (players/restart_budget.h); past it, or when its page kept ending, the
    // status line says so and the monitor stays without wallpaper.
    void OnPlayerDied(const PlayerProxy* proxy, int exitCode);

    // Any thread: a copy of the player list taken under the lock. Send to the
    // copy outside the lock; each proxy stays valid while the copy holds it.
    PlayerList CopyPlayers() const { return m_playerSet.CopyPlayers(); }
    // The running players, their runs and their locks.
    PlayerSet& Players() { return m_playerSet; }

    // The status line's text. Its control is hidden on this desktop: each
    // text goes to the page's status area as one "status" notice, or, set
    // before the page is ready, once the page says "ready" (the latest one).
    void SetStatusText(const std::string& text);
    // Sends the status text not yet shown, if any (the page is ready then).
    void SendPendingStatus();
    const std::string& StatusText() const { return m_status; }

    // True once the window exists (between DoModal's creation and its end).
    bool IsWindowCreated() const;
    bool IsWindowVisible() const;
    platform::TopWindow* Window() const { return m_window.get(); }

    // ---- The window's state (the web view has its members in its own
    // section below; what only the window's own code touches is private) ----
    std::string m_status;             // status line text
    SliderValue m_volumeSlider;       // volume given to new players
    CheckValue m_mouseCheck;          // mouse interaction given to new players
    std::vector<ThemeInfo> m_themes;  // the theme library, in gallery order
    int m_appliedIndex = -1;          // the theme last applied, -1 none
    int m_menuIndex = -1;             // the tile whose menu command comes next
    bool m_uiReady = false;           // the page has said "ready"
    int m_monitorTarget = -1;         // -1 all monitors, else a monitor position
    AppSettings m_settings;
    bool m_trayAdded = false;

    // Set before Create/DoModal when the autostart entry started the program:
    // the window then starts hidden, provided the tray icon exists to bring
    // it back.
    bool m_startedByAutostart = false;
    // Read-only views of state only the window's own code changes.
    const Rect& WebArea() const { return m_webArea; }              // the web view's bounds, client coordinates
    const std::string& SearchText() const { return m_searchBox; }  // IDC_SEARCH_BOX
    bool ExitRequested() const { return m_exitRequested; }         // "退出" was chosen
    bool CloseHintShown() const { return m_closeHintShown; }       // the first close's hint was said
    bool UiCreating() const { return m_uiCreating; }               // the interface view is being made

    // ---- UI bridge ----
    // (mainwindow/main_dlg_webview.cpp, ui_dispatch.cpp, main_dlg_gallery.cpp,
    // ui_settings.cpp.) CMainDlg's own code calls the bridge only through
    // what is declared here.
    // The page's web view, null until the controller's completion arrives.
    std::shared_ptr<platform::WebView> m_uiWebView;
    // The desktop services the tile commands and the editor use: the real
    // desktop, or the hooks' recorder.
    platform::Shell& UiShell();

    // Starts making the UI web view (from OnInitDialog, after the library
    // scan; not when the autostart entry started the program, whose window
    // may stay hidden: then on the window's first showing).
    void InitUiWebView();

    // ---- What the interface costs while nobody looks at it
    // (mainwindow/main_dlg_webview.cpp) ----
    // Makes the view unless it exists or is being made.
    void EnsureUiWebView();
    // After the window was shown, hidden, minimised or restored: arms the
    // release of a view nobody sees, or disarms it and brings a released
    // view back.
    void UpdateUiRelease();
    // The release itself: asks the page for its view state, then closes the
    // view. Nothing when the window is visible again.
    void ReleaseHiddenUiWebView();
    void OnUiControllerCompleted(uint32_t hr, const std::shared_ptr<platform::WebViewController>& ctrl);
    // No interface folder near the program: one log line naming the places
    // looked in, and a message box with the same places.
    void ReportMissingUiFolder(const std::string& programDir);
    // Posts one notice to the page; nothing while the web view does not exist.
    void PostUiMessage(const std::string& json);
    // True when the web view exists: only then can a notice reach the page.
    // The gallery, selection, settings, monitor, about and editor notices
    // also wait for m_uiReady: the page cannot take them before it is ready.
    bool UiWebViewExists() const;
    // Gives the controller the web area as its bounds (Layout); nothing
    // without a controller.
    void FitUiWebView();
    // Part of the window's shutdown, after the tray icon: closes the
    // controller, releases controller, web view and environment in that order.
    void ReleaseUiWebView();
    // One host-bound request (the page's posted string).
    void OnUiMessage(const std::string& text);
    void DispatchUiRequest(const std::string& text);
    // Gallery notices and tile commands (these act on m_menuIndex).
    void SendThemes();
    void SendSelected();
    void OnSearchChanged(const std::string& text);  // EN_CHANGE of IDC_SEARCH_BOX
    void OnMenuTileApply();                         // ID_TILE_APPLY
    void OnMenuTileOpenFolder();                    // ID_TILE_OPEN_FOLDER
    void OnMenuTileAbout();                         // ID_TILE_ABOUT
    void OnMenuTileCopyPath();                      // ID_TILE_COPY_PATH
    void OnMenuTileRemove();                        // ID_TILE_REMOVE
    void OnMenuTileProperties();                    // ID_TILE_PROPERTIES
    void OnAboutLink(const std::string& request);
    // Settings view and monitor picker (mainwindow/ui_settings.h).
    void SendSettings() { m_settingsCommands.SendSettings(); }  // IDC_SETTINGS and "settings"
    void SaveSettingsFromUi(const std::string& request) { m_settingsCommands.SaveSettingsFromUi(request); }
    void SendMonitors() { m_settingsCommands.SendMonitors(); }  // IDC_MONITORS and "monitor"
    void SaveMonitorFromUi(const std::string& request) { m_settingsCommands.SaveMonitorFromUi(request); }
    // The hidden holders already hold the new value when these are called.
    void OnMouseCheckClicked() { m_settingsCommands.OnMouseCheckClicked(); }  // IDC_MOUSE_CHECK: m_mouseCheck changed
    void OnVolumeSliderMoved() { m_settingsCommands.OnVolumeSliderMoved(); }  // WM_HSCROLL: m_volumeSlider moved
    // Properties editor (mainwindow/properties_editor.h).
    void OpenPropertiesEditor(int themeIndex);
    void ChangeProperty(const std::string& request) { m_editor.Change(request); }
    void SavePropertiesEditor() { m_editor.Save(); }  // "prop-save"
    // "prop-cancel": the saved values go back to the wallpaper, then the
    // editor closes.
    void CancelPropertiesEditor() { m_editor.Cancel(); }
    // Closes the editor (index -1, no path, empty lists) without telling
    // any player.
    void ResetPropertiesEditor() { m_editor.Reset(); }
    const PropertiesEditor& Editor() const { return m_editor; }

    // ---- Content: generated designs, theme archives, the local import ----
    // (mainwindow/content_imports.h.) All of these run on the main thread.
    void StartDesignApply(const std::string& url, const std::string& prompt, const std::string& type) {
        m_content.StartDesignApply(url, prompt, type);
    }
    void OnDesignApplyProgress(int percent, const std::string* text) {  // WM_APP_DESIGN_PROGRESS
        m_content.OnDesignApplyProgress(percent, text);
    }
    void OnDesignApplyDone(bool ok, const std::string& text) {
        m_content.OnDesignApplyDone(ok, text);
    }                                                                                         // WM_APP_DESIGN_DONE
    void OnDesignVaultDelete(const std::string& url) { m_content.OnDesignVaultDelete(url); }  // "design-vault-delete"
    void StartStoreDownload(const std::string& url, const std::string& code, const std::string& name) {
        m_content.StartStoreDownload(url, code, name);
    }
    void OnDownloadProgress(int percent, const std::string* text) {  // WM_APP_DOWNLOAD_PROGRESS
        m_content.OnDownloadProgress(percent, text);
    }
    // WM_APP_DOWNLOAD_DONE; `imported` for a local archive (lparam 1).
    void OnDownloadDone(bool ok, const std::string& text, bool imported) {
        m_content.OnDownloadDone(ok, text, imported);
    }
    void CancelDownloads(const std::string& kind) { m_content.CancelDownloads(kind); }  // "download-cancel"
    void OpenImportChooser() { m_content.OpenImportChooser(); }                         // "import-open"
    // Files from the chooser or dropped on the window, each imported in turn.
    void ImportLocalFiles(const std::vector<std::string>& paths) { m_content.ImportLocalFiles(paths); }
    void ImportLocalFile(const std::string& path) { m_content.ImportLocalFile(path); }
    // A generated design waits for its apply's result.
    bool DesignApplyPending() const { return m_content.DesignApplyPending(); }
    // The one final answer of the design waiting for its apply (nothing when
    // none waits): design-apply-done, or design-apply-failed with `error`.
    void AnswerPendingDesign(bool ok, const std::string& error) { m_content.AnswerPendingDesign(ok, error); }
    // Rebuilds the theme list and sends it; the applied and menu indices keep
    // pointing at their themes (by folder), and the page gets the applied
    // mark again.
    void RescanThemes();

    // ---- Mouse forwarding (mainwindow/mouse_hook.h) ----
    // Starts the pointer-hook thread unless it runs (when an apply started players).
    void StartMouseHook();
    // Stops it (within 2 s) and clears the target (StopAllPlayers).
    void StopMouseHook();
    // True while the pointer hook runs.
    bool MouseHookRunning() const { return m_mouseHook && m_mouseHook->Running(); }
    void OnAppMouseMove() { MouseRelay().OnMove(); }                     // WM_APP_MOUSE_MOVE
    void OnAppMouseButton(int64_t buttonMessage, int64_t packedPoint) {  // WM_APP_MOUSE_BUTTON
        MouseRelay().OnButton(buttonMessage, packedPoint);
    }
    // One mmove or mbtn to every player, from a copy of the list.
    void ForwardMouseEvent(uint32_t mouseMessage, int x, int y) { MouseRelay().Forward(mouseMessage, x, y); }

    // Where the settings and the stored wallpaper live: the fixture's place,
    // else the program's own.
    SettingsPlace SettingsLocation() const;
    // ---- Requests from the command line and the session bus ----
    // (mainwindow/remote_control.h.) Main thread. `answer` is called once,
    // at once or (apply, next) when the apply run has reported back.
    using RemoteAnswer = RemoteControl::Answer;
    void RunRemoteCommand(const RemoteRequest& request, RemoteAnswer answer) {
        m_remote.Run(request, std::move(answer));
    }
    // Told of each monitor whose wallpaper changed: its device name and the
    // theme's folder name (empty when the monitor shows none any more).
    void SetWallpaperListener(RemoteControl::WallpaperListener listener) {
        m_remote.SetWallpaperListener(std::move(listener));
    }
    // Set before Create/DoModal when the program was started for a request
    // from the command line: the window starts hidden.
    bool m_startHidden = false;
    // Called by OnApplyDone for every run's report (`current`: not overtaken):
    // answers the request that waited for it and tells of the change.
    void OnRemoteApplyDone(uint64_t generation, bool current, int count, int themeIndex) {
        m_remote.OnApplyDone(generation, current, count, themeIndex);
    }
    // Told when the wallpaper on a monitor stops (true) or starts again
    // (false) being shown: the monitor's device name.
    void SetPauseListener(RemoteControl::PauseListener listener) { m_remote.SetPauseListener(std::move(listener)); }
    void OnPlayerPaused(const Rect& monitor, bool paused) { m_remote.OnPlayerPaused(monitor, paused); }
    // Tells the wallpaper listener of each monitor whose theme changed since
    // it was last told (the running players' pages), and of those that no
    // longer show one.
    void NotifyWallpaperChanged() { m_remote.NotifyWallpaperChanged(); }

    // ---- Frame-rate cap and power rules (mainwindow/power_rules.h) ----
    // Loads the settings and starts watching (OnInitDialog).
    void StartPowerRules() { m_powerRules.Start(SettingsLocation()); }
    // Works out the verdict again and tells every player when it changed
    // (or always, with `force`, after an apply).
    void UpdatePowerVerdict(bool force = false) { m_powerRules.Update(force); }
    void OnPowerFacts(const platform::PowerFacts& facts) { m_powerRules.OnFacts(facts); }
    const PowerRules& Power() const { return m_powerRules; }

    // ---- Live feed relays (mainwindow/feed_relay.cpp) ----
    // WM_APP_TRACK: the now-playing JSON to every player as the track command.
    void OnAppTrack(const std::string* json);
    // WM_APP_AUDIO: one spectrum frame to every player as the audio command.
    void OnAppAudio(const SpectrumFrame* frame);

private:
    // The theme library: the fixture's folder, else the program's own.
    std::string WallpapersDir() const;
    // The commands, in order, to every player / to those showing `entryPath`.
    void SendToPlayers(std::initializer_list<std::string_view> commands) const { m_playerSet.SendToPlayers(commands); }
    void SendToPlayersShowing(const std::string& entryPath, std::initializer_list<std::string_view> commands) const {
        m_playerSet.SendToPlayersShowing(entryPath, commands);
    }
    // The position of the single-monitor target in `monitors` (not empty):
    // its monitor by name while that is known and there; the primary one
    // when the named monitor is gone (`fellBack` set); else the position,
    // or the first monitor for a position beyond the list. Keeps
    // m_monitorTarget and m_targetMonitor on the monitor found.
    size_t PickTargetMonitor(const std::vector<MonitorEntry>& monitors, bool& fellBack);
    // The library's pages that ask for a feed (ApplyJob::feedPages).
    std::vector<std::pair<std::string, int>> FeedPages() const;
    // Stores what each player shows for the next start, with the applied
    // theme and the target.
    void StoreLastWallpapers();

    std::optional<MainDlgPlaces> m_places;
    // The hooks handed in, else these defaults.
    MainDlgHooks m_defaultHooks;
    const MainDlgHooks* m_hooks = nullptr;
    std::unique_ptr<platform::Mailbox> m_mailbox;
    std::unique_ptr<platform::TopWindow> m_window;
    std::unique_ptr<platform::Tray> m_tray;
    bool m_destroyed = false;
    int m_modalResult = IDCANCEL;

    // The players, their runs and their locks (the destructor waits for
    // the runs through it).
    PlayerSet m_playerSet;
    // The properties editor's values and operations.
    PropertiesEditor m_editor;
    // The frame-rate cap and the power rules.
    PowerRules m_powerRules;
    // Designs, downloads and imports, and the design waiting for its apply.
    ContentImports m_content;
    // Requests from the command line and the session bus, and the notes the
    // bus passes on.
    RemoteControl m_remote;
    // The settings view, the monitor picker and the two live switches.
    SettingsCommands m_settingsCommands;
    // The pointer hook and its relay; made when first needed.
    std::unique_ptr<MouseHook> m_mouseHook;
    MouseHook& MouseRelay();

    // Set once the user was told that the desktop's icon program paints an
    // opaque background, which the wallpaper covers (said once per run of
    // the program, in the status line and the log).
    bool m_opaqueIconsNoted = false;
    // After an apply that started players: tells the user of such an icon
    // layer under any of them, the first time one is seen. True when it did.
    bool NoteOpaqueIconLayer();

    // ---- State only the window's own code touches ----
    Rect m_webArea;                // web area: the web view's bounds, client coordinates
    std::string m_searchBox;       // search text (IDC_SEARCH_BOX)
    bool m_exitRequested = false;  // "退出" was chosen: closing ends the program
    // Without a tray icon the first close keeps the window and has the page
    // say where the wallpapers went and how to quit; this is set once said.
    bool m_closeHintShown = false;
    // The interface view is being made (environment or controller requested).
    bool m_uiCreating = false;
    std::string m_hIcon;  // path of the application icon (window and tray)
    // The device name of the monitor at position `index` when the target
    // was set there, so that the target stays on its monitor when others
    // come or go. Counts only while `index` equals m_monitorTarget.
    struct TargetMonitor {
        int index = -1;
        std::string name;
    } m_targetMonitor;
    // Follows the desktop's monitors while the window exists.
    std::unique_ptr<platform::MonitorWatch> m_monitorWatch;
    uint64_t m_monitorsSeen = 0;    // settled monitor changes so far
    uint32_t m_bgBrush = 0x1C1C20;  // RGB(28, 28, 32), window background
    // A status text was set while the page could not take it yet.
    bool m_statusUnsent = false;
    // The UI web view, made asynchronously by InitUiWebView; each null until
    // its completion arrives.
    std::shared_ptr<platform::WebViewEnvironment> m_uiEnv;
    std::shared_ptr<platform::WebViewController> m_uiController;
    // A weak reference to this token tells the web view's late completions
    // whether this window still exists.
    std::shared_ptr<int> m_uiAlive = std::make_shared<int>(0);
    // Requests that arrive while one is being handled (a message box runs a
    // nested main loop) wait here, so each is handled completely in turn.
    std::vector<std::string> m_uiPending;
    bool m_uiDispatching = false;
    // Whether the interface view uses accelerated compositing, by the
    // players' rule (config.ini's [Performance] HardwareAcceleration, else
    // the machine's OpenGL): worked out once, on a thread of its own, while
    // the window starts.
    std::shared_future<bool> m_uiAccelerated;
    // A window hidden or minimised for the hooks' uiReleaseDelayMs releases
    // its interface view (the page and the engine's processes); showing it
    // makes the view again, on the tab and at the scroll position the page had.
    std::unique_ptr<platform::OneShotTimer> m_uiReleaseTimer;
    // The page's view state as its own JSON text, kept while released.
    std::optional<std::string> m_uiSavedState;
    // Bumped by every release: completions of an earlier view are dropped.
    uint64_t m_uiGeneration = 0;
};
