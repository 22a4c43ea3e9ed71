// The interface's web view: made asynchronously (environment, then
// controller), the two virtual hosts, the message channel both ways and the
// one navigation to main.html. Main window thread throughout; the
// completions arrive on it later.
#include <cstdint>
#include <string>
#include <vector>

#include "app/log.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_gallery.h"
#include "mainwindow/ui_webview.h"
#include "platform/desktop/file_chooser.h"
#include "platform/desktop/shell.h"
#include "platform/desktop/top_window.h"
#include "platform/system/one_shot_timer.h"
#include "platform/system/paths.h"
#include "platform/util/script_literal.h"
#include "platform/web/web_sandbox.h"
#include "platform/web/webview.h"
#include "player/rendering_policy.h"
#include "themes/text_file.h"

namespace {

// An object's address as the number the "0x%lx" log fields show.
unsigned long PointerId(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

platform::Shell& CMainDlg::UiShell() {
    return m_hooks->shell ? *m_hooks->shell : platform::DesktopShell();
}

bool CMainDlg::UiWebViewExists() const {
    return static_cast<bool>(m_hooks->uiNoticeSink) || m_uiWebView != nullptr;
}

void CMainDlg::PostUiMessage(const std::string& json) {
    if (m_hooks->uiNoticeSink) {
        m_hooks->uiNoticeSink(json);
        return;
    }
    if (m_uiWebView) m_uiWebView->PostWebMessageAsString(json);
}

void CMainDlg::FitUiWebView() {
    if (!m_uiController) return;
    Rect bounds = m_webArea;
    if (bounds.Width() <= 0 || bounds.Height() <= 0) {
        if (Window()) bounds = Window()->ClientRect();
    }
    m_uiController->SetBounds(bounds);
}

void CMainDlg::ReleaseUiWebView() {
    if (m_uiReleaseTimer) m_uiReleaseTimer->Cancel();
    // Completions still on their way find the view no longer wanted.
    ++m_uiGeneration;
    m_uiCreating = false;
    if (!m_uiController) return;
    m_uiController->Close();
    m_uiController.reset();
    m_uiWebView.reset();
    m_uiEnv.reset();
}

void CMainDlg::EnsureUiWebView() {
    if (m_destroyed || m_uiController || m_uiCreating || m_hooks->uiNoticeSink) return;
    InitUiWebView();
}

void CMainDlg::UpdateUiRelease() {
    if (m_destroyed || m_hooks->uiNoticeSink || !m_window || !m_window->Exists()) return;
    if (!m_uiReleaseTimer) m_uiReleaseTimer = std::make_unique<platform::OneShotTimer>();
    const bool unseen = !m_window->IsVisible() || m_window->IsMinimized();
    if (!unseen) {
        m_uiReleaseTimer->Cancel();
        EnsureUiWebView();
        return;
    }
    if ((m_uiController || m_uiCreating) && !m_uiReleaseTimer->Pending())
        m_uiReleaseTimer->Start(m_hooks->uiReleaseDelayMs, [this] { ReleaseHiddenUiWebView(); });
}

void CMainDlg::ReleaseHiddenUiWebView() {
    if (m_window && m_window->IsVisible() && !m_window->IsMinimized()) return;
    // A properties editor still open, or a generated design waiting for its
    // result, lives in the page: the view stays until they are done.
    if (m_uiWebView && (m_editor.ThemeIndex() >= 0 || m_content.DesignApplyPending())) {
        UpdateUiRelease();
        return;
    }
    if (!m_uiWebView) {
        // Still being made: released once it exists, a delay later.
        if (m_uiCreating) UpdateUiRelease();
        return;
    }
    // The page says which tab is open and where its lists were scrolled;
    // the view is closed once the answer is in (or the page gave none).
    std::weak_ptr<int> alive = m_uiAlive;
    m_uiWebView->ExecuteScript(
        "(window.Ui&&typeof Ui.captureState==='function')?JSON.stringify(Ui.captureState()):null",
        [this, alive, generation = m_uiGeneration](const std::optional<std::string>& json) {
            if (alive.expired() || generation != m_uiGeneration) return;
            if (m_window && m_window->IsVisible() && !m_window->IsMinimized()) return;
            // The answer is the JSON text of a string (the page's state
            // text), or null.
            m_uiSavedState.reset();
            if (json && json->size() > 2 && json->front() == '"') m_uiSavedState = *json;
            WriteLog(LogChannel::General, "UI web view released: the window was hidden for %d ms",
                     m_hooks->uiReleaseDelayMs);
            ReleaseUiWebView();
            // The page is gone: notices wait for the next page's ready.
            m_uiReady = false;
        });
}

void CMainDlg::InitUiWebView() {
    m_uiCreating = true;
    // The rendering choice needs the machine's GL driver loaded, which takes
    // a while: it runs beside the window's start and is ready by the time
    // the view exists.
    if (!m_uiAccelerated.valid()) {
        const std::string config = GetConfigPath(SettingsLocation());
        m_uiAccelerated = std::async(std::launch::async, [config] {
                              // The sandbox's trial run, which the web view's
                              // environment would otherwise make on this thread.
                              platform::WebProcessSandboxSupport();
                              RenderingChoice choice = ChooseConfiguredRendering(config);
                              WriteLog(LogChannel::General, "UI rendering: accelerated compositing %s (%s)",
                                       choice.accelerated ? "on" : "off", choice.reason.c_str());
                              return choice.accelerated;
                          }).share();
    }
    const std::string userData = platform::DefaultWebViewUserDataFolder();
    // The window handle is the X11 window id (0 before the window is realised).
    const unsigned long owner = Window() ? Window()->NativeId() : 0;
    WriteLog(LogChannel::General, "InitUiWebView: hOwner=0x%lx userData=%s", owner, userData.c_str());

    // The completions may arrive after this window is gone (a test that
    // ends early): they hold only a weak token of its life.
    std::weak_ptr<int> alive = m_uiAlive;
    const uint64_t generation = m_uiGeneration;
    const platform::HResult accepted = platform::WebViewEnvironment::CreateAsync(
        userData,
        [this, alive, generation](platform::HResult hr, const std::shared_ptr<platform::WebViewEnvironment>& env) {
            if (alive.expired() || generation != m_uiGeneration) return;
            m_uiCreating = false;
            WriteLog(LogChannel::General, "  UI EnvCallback hr=0x%08X env=0x%lx", hr, PointerId(env.get()));
            if (!platform::Succeeded(hr) || !env) return;
            if (auto why = platform::TakeWebSandboxFallback())
                WriteLog(LogChannel::General, "  web process sandbox off: %s", why->c_str());
            m_uiEnv = env;
            void* parent = Window() ? Window()->NativeParent() : nullptr;
            const platform::HResult asked = env->CreateControllerAsync(
                parent, [this, alive, generation](platform::HResult hr2,
                                                  const std::shared_ptr<platform::WebViewController>& ctrl) {
                    if (alive.expired() || generation != m_uiGeneration) return;
                    OnUiControllerCompleted(hr2, ctrl);
                });
            m_uiCreating = platform::Succeeded(asked);
        });
    // Refused at once (no display): no completion comes.
    if (!platform::Succeeded(accepted)) m_uiCreating = false;
}

void CMainDlg::ReportMissingUiFolder(const std::string& programDir) {
    // Without the interface the window stays an empty grey: say where it was
    // looked for, in the log and to the user.
    const std::string text = MissingUiFolderText(programDir);
    std::string line = "InitUiWebView: no ui folder found; looked in";
    for (const std::string& c : UiFolderCandidates(programDir)) line += " '" + c + "'";
    WriteLog(LogChannel::General, "%s", line.c_str());
    UiShell().ShowMessageBox(Window() ? Window()->NativeParent() : nullptr, text, kMainWindowCaption);
}

void CMainDlg::OnUiControllerCompleted(uint32_t hr, const std::shared_ptr<platform::WebViewController>& ctrl) {
    m_uiCreating = false;
    WriteLog(LogChannel::General, "  UI CtrlCallback hr=0x%08X ctrl=0x%lx", hr, PointerId(ctrl.get()));
    if (!platform::Succeeded(hr) || !ctrl) return;
    m_uiController = ctrl;
    m_uiWebView = ctrl->CoreWebView2();
    if (!m_uiWebView) return;

    // Scripts and the message channel are always on in this web view; the
    // interface keeps its context menu, the page's own dialogs and the
    // developer tools.
    platform::WebViewSettings settings = m_uiWebView->GetSettings();
    settings.areDefaultContextMenusEnabled = true;
    settings.isStatusBarEnabled = false;
    settings.isZoomControlEnabled = false;
    settings.areDevToolsEnabled = true;
    // The players' rendering rule: on software GL accelerated compositing
    // costs the gallery seconds of shader compiling before it paints.
    const bool accelerated = m_uiAccelerated.valid() && m_uiAccelerated.get();
    settings.hardwareAcceleration =
        accelerated ? platform::WebViewSettings::Acceleration::Always : platform::WebViewSettings::Acceleration::Never;
    m_uiWebView->PutSettings(settings);
    // A view made again after a release opens on the tab and at the scroll
    // position the page had; the state goes in as the text the page wrote.
    if (m_uiSavedState) {
        m_uiWebView->AddScriptToExecuteOnDocumentCreated("window.__kvsViewState=" + *m_uiSavedState + ";");
        m_uiSavedState.reset();
    }
    // The window's own colour until the page paints, so no white flash shows.
    m_uiWebView->SetDefaultBackgroundColor(m_bgBrush);

    const std::string uiFolder = FindUiFolder(platform::ExecutableDir());
    if (!themes_io::IsDirectory(uiFolder)) ReportMissingUiFolder(platform::ExecutableDir());
    m_uiWebView->SetVirtualHostNameToFolderMapping(kUiHost, uiFolder);
    m_uiWebView->SetVirtualHostNameToFolderMapping(kWallpapersHost, WallpapersDir());

    // The interface stays on its own host: a page from anywhere else would
    // get the program's channel. Addresses the user may visit are opened
    // outside, through the interface's open-url request.
    m_uiWebView->KeepOnHost(kUiHost, [](const std::string& uri) {
        WriteLog(LogChannel::General, "  UI navigation refused uri=%s", uri.c_str());
    });
    // The interface never saves files itself: the program's downloads go
    // through its own HTTP client.
    m_uiWebView->SetDownloadRefused(
        [](const std::string& uri) { WriteLog(LogChannel::General, "  UI download refused uri=%s", uri.c_str()); });

    // Strings from the page go to the dispatcher; anything else is ignored.
    std::weak_ptr<int> alive = m_uiAlive;
    m_uiWebView->SetWebMessageReceived([this, alive](const std::optional<std::string>& text) {
        if (alive.expired() || !text) return;
        OnUiMessage(*text);
    });

    // Files dropped on the window are imported like chosen ones.
    platform::AcceptFileDrops(m_uiWebView->NativeView(), [this, alive](const std::vector<std::string>& paths) {
        if (!alive.expired()) ImportLocalFiles(paths);
    });

    FitUiWebView();
    m_uiController->SetIsVisible(true);
    m_uiWebView->Navigate(UiEntryAddress());
    // Made while nobody looks (a start that keeps the window hidden, or a
    // hide meanwhile): the release waits its delay from now.
    UpdateUiRelease();
}
