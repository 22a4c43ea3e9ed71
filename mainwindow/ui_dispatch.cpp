// The main window's dispatcher of the interface's requests: reads each
// request's head (ui_protocol.h) and hands it to the window's handler.
#include <string>

#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop/shell.h"
#include "telemetry/telemetry.h"

void CMainDlg::OnUiMessage(const std::string& text) {
    if (m_uiDispatching) {
        m_uiPending.push_back(text);
        return;
    }
    m_uiDispatching = true;
    DispatchUiRequest(text);
    // A request handled inside a nested main loop (a message box) may have
    // queued others meanwhile; they follow in their order.
    while (!m_uiPending.empty()) {
        std::string next = std::move(m_uiPending.front());
        m_uiPending.erase(m_uiPending.begin());
        DispatchUiRequest(next);
    }
    m_uiDispatching = false;
}

void CMainDlg::DispatchUiRequest(const std::string& text) {
    const UiRequestHead head = ReadUiRequestHead(text);
    const int themeCount = static_cast<int>(m_themes.size());
    switch (head.action) {
        case UiAction::None:
            return;
        case UiAction::Ready:
            m_uiReady = true;
            SendThemes();
            SendSelected();
            SendPendingStatus();  // what happened before the page could show it
            return;
        case UiAction::Apply:
            if (head.idx >= 0 && head.idx < themeCount) ApplyTheme(head.idx);
            return;
        case UiAction::Menu:
            m_menuIndex = head.idx;
            switch (ReadUiMenuCommand(text)) {
                case UiMenuCommand::Apply:
                    OnMenuTileApply();
                    break;
                case UiMenuCommand::Customize:
                    OpenPropertiesEditor(m_menuIndex);
                    break;
                case UiMenuCommand::About:
                    OnMenuTileAbout();
                    break;
                case UiMenuCommand::OpenLocation:
                    OnMenuTileOpenFolder();
                    break;
                case UiMenuCommand::CopyPath:
                    OnMenuTileCopyPath();
                    break;
                case UiMenuCommand::Remove:
                    OnMenuTileRemove();
                    break;
                case UiMenuCommand::None:
                    break;
            }
            return;
        case UiAction::Stop:
            // The status line says so, as the menu's stop does: the text it
            // held ("已应用:…", or an apply under way that the stop overtakes
            // and whose run then reports nothing) would be wrong from now on.
            StopWallpaper();
            SetStatusText("已停止动态壁纸");
            return;
        case UiAction::Exit:
            Exit();
            return;
        case UiAction::Monitor:
            SendMonitors();
            return;
        case UiAction::Settings:
            SendSettings();
            return;
        case UiAction::UserContext: {
            // The pair goes to the usage-event uploader; the token is never
            // logged or sent back.
            UiUserContext ctx = ReadUiUserContext(text);
            SetTelemetryUser(ctx.userId, ctx.token);
            if (ctx.userId > 0) LogEvent("user_login", FormatUserLoginPayload(ctx.userId));
            return;
        }
        case UiAction::Track: {
            // An event the interface names itself, with its own data.
            auto event = ReadUiTrackEvent(text);
            if (event) LogEvent(event->name, event->payload);
            return;
        }
        case UiAction::SaveSettings:
            SaveSettingsFromUi(text);
            return;
        case UiAction::SaveMonitor:
            SaveMonitorFromUi(text);
            return;
        case UiAction::AboutLink:
            OnAboutLink(text);
            return;
        case UiAction::PropChange:
            ChangeProperty(text);
            return;
        case UiAction::PropSave:
            SavePropertiesEditor();
            return;
        case UiAction::PropCancel:
            CancelPropertiesEditor();
            return;
        case UiAction::OpenUrl: {
            // The page may name any text; only web and mail addresses are
            // handed to the desktop (a file path or another scheme could
            // start a program).
            std::string url;
            if (ReadUiString(text, "url", url) && !url.empty() && IsWebOrMailAddress(url)) UiShell().OpenUri(url);
            return;
        }
        case UiAction::StoreDownload:
            if (auto dl = ReadUiStoreDownload(text)) StartStoreDownload(dl->url, dl->code, dl->name);
            return;
        case UiAction::DesignApply:
            if (auto da = ReadUiDesignApply(text)) StartDesignApply(da->videoUrl, da->prompt, da->type);
            return;
        case UiAction::DesignVaultDelete: {
            std::string url;
            if (ReadUiString(text, "videoUrl", url) && !url.empty()) OnDesignVaultDelete(url);
            return;
        }
        case UiAction::ImportOpen:
            OpenImportChooser();
            return;
        case UiAction::DownloadCancel: {
            std::string kind;
            ReadUiString(text, "kind", kind);
            CancelDownloads(kind);
            return;
        }
    }
}
