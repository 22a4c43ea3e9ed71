// The main window's side of the content workers: starting generated designs
// and theme archive installs, their progress and completion handlers, the
// vault deletion, and the import of local files (chooser and drops).
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/log.h"
#include "content/archive.h"
#include "content/design.h"
#include "content/local_import.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop/file_chooser.h"
#include "platform/desktop/top_window.h"
#include "platform/system/paths.h"
#include "platform/util/utf.h"
#include "telemetry/telemetry.h"

namespace {

// A sink that posts one progress message per call to the window; the text
// travels as the payload, and a failed post (window gone) drops it.
ProgressSink PostingProgress(platform::MailboxRef window, uint32_t message) {
    return [window, message](int percent, std::string text) {
        window.Post(platform::Message{message, percent, 0, platform::Payload::Make(std::move(text))});
    };
}

std::function<void(bool, std::string)> PostingDone(platform::MailboxRef window, uint32_t message, int64_t lparam) {
    return [window, message, lparam](bool ok, std::string text) {
        window.Post(platform::Message{message, ok ? 1 : 0, lparam, platform::Payload::Make(std::move(text))});
    };
}

// The file's own name without its folder and its extension.
std::string FileStem(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// The position of the theme in `folderPath` (compared without regard to
// ASCII case), or -1.
int FindThemeByFolder(const std::vector<ThemeInfo>& themes, const std::string& folderPath) {
    for (size_t i = 0; i < themes.size(); ++i)
        if (platform::AsciiIEquals(themes[i].folderPath, folderPath)) return static_cast<int>(i);
    return -1;
}

// {"type":"...","prompt_len":N}: the type escaped (it comes from the page)
// and cut so that the data stays within 128 bytes, the prompt's length in
// UTF-16 units.
std::string DesignGenerateEventData(const std::string& type, const std::string& prompt) {
    const std::string cut(platform::TruncateUtf16(type, 48));
    return "{\"type\":\"" + platform::EscapeJsonString(cut) +
           "\",\"prompt_len\":" + std::to_string(platform::Utf16Length(prompt)) + "}";
}

// A fresh cancel flag for a download, remembered in `flags` (from which
// flags of finished downloads are dropped).
DownloadCancel NewCancelFlag(std::vector<std::weak_ptr<std::atomic<bool>>>& flags) {
    std::erase_if(flags, [](const std::weak_ptr<std::atomic<bool>>& f) { return f.expired(); });
    auto flag = std::make_shared<std::atomic<bool>>(false);
    flags.push_back(flag);
    return flag;
}

constexpr int64_t kImportedArchive = 1;  // lparam of WM_APP_DOWNLOAD_DONE for a local archive

}  // namespace

template <class Request>
bool CMainDlg::StartContentWorker(void (*work)(std::unique_ptr<Request>), std::unique_ptr<Request> request) {
    if (m_startContentWorker) {
        auto shared = std::make_shared<std::unique_ptr<Request>>(std::move(request));
        return m_startContentWorker([work, shared] { work(std::move(*shared)); });
    }
    try {
        std::thread(work, std::move(request)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;  // the request went with the failed thread object
    }
}

void CMainDlg::RescanThemes() {
    // A new folder can take any place in the directory's order, so the
    // applied and menu indices follow their themes by folder.
    const std::string applied = m_appliedIndex >= 0 && m_appliedIndex < static_cast<int>(m_themes.size())
                                    ? m_themes[m_appliedIndex].folderPath
                                    : "";
    const std::string menu =
        m_menuIndex >= 0 && m_menuIndex < static_cast<int>(m_themes.size()) ? m_themes[m_menuIndex].folderPath : "";
    m_themes = ScanThemes(WallpapersDir());
    m_appliedIndex = applied.empty() ? -1 : FindThemeByFolder(m_themes, applied);
    m_menuIndex = menu.empty() ? -1 : FindThemeByFolder(m_themes, menu);
    SendThemes();
    SendSelected();
}

void CMainDlg::StartDesignApply(const std::string& url, const std::string& prompt, const std::string& type) {
    auto request = std::make_unique<DesignRequest>();
    request->url = url;
    request->prompt = prompt;
    request->type = type.empty() ? "video" : type;
    request->wallpapersDir = WallpapersDir();
    request->progress = PostingProgress(Ref(), WM_APP_DESIGN_PROGRESS);
    request->done = PostingDone(Ref(), WM_APP_DESIGN_DONE, 0);
    request->download.caFile = m_contentCaFile;
    request->download.cancel = NewCancelFlag(m_designCancels);
    SetStatusText(request->type == "image" ? "AI 设计:正在下载图片…" : "AI 设计:正在下载视频…");
    LogEvent("design_generate", DesignGenerateEventData(request->type, prompt));
    if (!StartContentWorker(&DesignApply, std::move(request))) SetStatusText("AI 设计:线程启动失败");
}

void CMainDlg::OnDesignApplyProgress(int percent, const std::string* text) {
    if (!text) return;
    SetStatusText(*text);
    if (UiWebViewExists()) PostUiMessage(FormatDesignApplyProgressNotice(*text, percent));
}

void CMainDlg::OnDesignApplyDone(bool ok, const std::string& text) {
    if (!ok) {
        std::string error = "AI 设计应用失败";
        if (!text.empty()) error += ":" + text;
        SetStatusText(error);
        if (UiWebViewExists()) PostUiMessage(FormatDesignApplyFailedNotice(error));
        return;
    }
    WriteLog(LogChannel::General, "OnDesignApplyDone: dir='%s'", text.c_str());
    RescanThemes();
    WriteLog(LogChannel::General, "  ScanThemes done, total=%d themes", static_cast<int>(m_themes.size()));
    const int idx = FindThemeByFolder(m_themes, text);
    WriteLog(LogChannel::General, "  match new theme: nNewIdx=%d", idx);
    if (idx < 0) {
        SetStatusText("AI 设计:已保存到目录,但 ThemeScanner 未识别");
        if (UiWebViewExists()) PostUiMessage(FormatDesignApplyFailedNotice("已保存但未在主题列表里"));
        return;
    }
    SetStatusText("AI 设计已加入主题库,正在切换桌面…");
    // An earlier design still waiting for its apply is overtaken by this one.
    AnswerPendingDesign(false, kDesignSupersededText);
    designApplyPending = true;
    m_designGeneration = 0;
    ApplyTheme(idx);
    // No run was started (the entry page is missing, the desktop holds no
    // wallpapers, no thread): the status line says why, and so does the answer.
    if (m_designGeneration == 0) AnswerPendingDesign(false, m_status);
}

void CMainDlg::OnDesignVaultDelete(const std::string& url) {
    DeleteDesignVaultEntry(WallpapersDir(), url);
}

void CMainDlg::StartStoreDownload(const std::string& url, const std::string& code, const std::string& name) {
    // The code names a folder and a file: anything but one plain name is
    // ignored like an empty one.
    if (!IsPlainThemeCode(code)) return;
    auto request = std::make_unique<StoreRequest>();
    request->url = url;
    request->code = code;
    request->name = name;
    request->wallpapersDir = WallpapersDir();
    request->tempDir = platform::TempDir();
    request->progress = PostingProgress(Ref(), WM_APP_DOWNLOAD_PROGRESS);
    request->done = PostingDone(Ref(), WM_APP_DOWNLOAD_DONE, 0);
    request->download.caFile = m_contentCaFile;
    request->download.cancel = NewCancelFlag(m_storeCancels);
    SetStatusText("商店:开始下载主题…");
    LogEvent("theme_download", ThemeIdEventData(code));
    if (!StartContentWorker(&StoreDownload, std::move(request))) SetStatusText("商店:线程启动失败");
}

void CMainDlg::OnDownloadProgress(int percent, const std::string* text) {
    if (text) SetStatusText(*text);
    if (UiWebViewExists()) PostUiMessage(FormatStoreDownloadProgressNotice(percent, text ? *text : std::string()));
}

void CMainDlg::OnDownloadDone(bool ok, const std::string& text, bool imported) {
    const char* prefix = imported ? "导入:" : "商店:";
    if (!ok) {
        const std::string error = text.empty() ? std::string("下载失败") : text;
        SetStatusText(prefix + error);
        if (UiWebViewExists())
            PostUiMessage(imported ? FormatImportDoneNotice(false, -1, error)
                                   : FormatStoreDownloadDoneNotice(false, error));
        return;
    }
    RescanThemes();
    const int idx = FindThemeByFolder(m_themes, text);
    if (idx < 0) {
        // The worker checked the folder; should the library still not list
        // it, that is no success either.
        OnDownloadDone(false, "已解压,但主题库里没有这个主题", imported);
        return;
    }
    SetStatusText(std::string(prefix) + "主题已加入主题库");
    if (!UiWebViewExists()) return;
    if (imported)
        PostUiMessage(FormatImportDoneNotice(true, idx, {}));
    else
        PostUiMessage(FormatStoreDownloadDoneNotice(true, {}));
}

void CMainDlg::CancelDownloads(const std::string& kind) {
    auto& flags = kind == "design" ? m_designCancels : m_storeCancels;
    if (kind != "design" && kind != "store") return;
    int count = 0;
    for (const auto& weak : flags) {
        if (auto flag = weak.lock()) {
            flag->store(true);
            ++count;
        }
    }
    flags.clear();
    WriteLog(LogChannel::General, "CancelDownloads: kind=%s running=%d", kind.c_str(), count);
}

void CMainDlg::OpenImportChooser() {
    std::weak_ptr<int> alive = m_uiAlive;
    auto chosen = [this, alive](std::vector<std::string> paths) {
        if (!alive.expired()) ImportLocalFiles(paths);
    };
    if (m_chooseImportFiles) {
        m_chooseImportFiles(chosen);
        return;
    }
    const std::vector<platform::FileChooserFilter> filters = {
        {"主题包、图片和视频", {"*.zip", "*.jpg", "*.jpeg", "*.png", "*.webp", "*.mp4", "*.webm"}},
        {"主题包 (.zip)", {"*.zip"}},
        {"图片 (jpg、png、webp)", {"*.jpg", "*.jpeg", "*.png", "*.webp"}},
        {"视频 (mp4、webm)", {"*.mp4", "*.webm"}},
    };
    platform::ChooseFilesToOpen(m_window ? m_window->NativeParent() : nullptr, "导入主题、图片或视频", filters, chosen);
}

void CMainDlg::ImportLocalFiles(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) ImportLocalFile(p);
}

void CMainDlg::ImportLocalFile(const std::string& path) {
    const LocalFileKind kind = ClassifyLocalFile(path);
    WriteLog(LogChannel::General, "ImportLocalFile: '%s' kind=%d", path.c_str(), static_cast<int>(kind));
    auto refuse = [&](const std::string& error) {
        SetStatusText("导入:" + error);
        if (UiWebViewExists()) PostUiMessage(FormatImportDoneNotice(false, -1, error));
    };
    if (kind == LocalFileKind::None) {
        refuse(kImportUnsupportedText);
        return;
    }
    if (kind == LocalFileKind::Archive) {
        const std::string folder = ImportFolderName(path);
        if (folder.empty()) {
            refuse("无法导入:主题包的文件名不能用作主题文件夹名称");
            return;
        }
        if (UiWebViewExists()) PostUiMessage(FormatImportStartedNotice("archive", folder));
        auto request = std::make_unique<StoreRequest>();
        request->code = folder;
        request->localArchive = path;
        request->wallpapersDir = WallpapersDir();
        request->progress = PostingProgress(Ref(), WM_APP_DOWNLOAD_PROGRESS);
        request->done = PostingDone(Ref(), WM_APP_DOWNLOAD_DONE, kImportedArchive);
        SetStatusText("导入:正在安装主题包…");
        if (!StartContentWorker(&StoreDownload, std::move(request))) SetStatusText("导入:线程启动失败");
        return;
    }
    const bool picture = kind == LocalFileKind::Picture;
    const std::string stem = FileStem(path);
    if (UiWebViewExists()) PostUiMessage(FormatImportStartedNotice(picture ? "picture" : "video", stem));
    auto request = std::make_unique<DesignRequest>();
    request->prompt = stem;
    request->type = picture ? "image" : "video";
    request->wallpapersDir = WallpapersDir();
    request->localFile = path;
    request->localKey = LocalFileVaultKey(path);
    request->numberedFolder = true;  // several files dropped at once share a second
    request->progress = PostingProgress(Ref(), WM_APP_DESIGN_PROGRESS);
    request->done = PostingDone(Ref(), WM_APP_DESIGN_DONE, 0);
    SetStatusText(picture ? "导入:正在把图片做成主题…" : "导入:正在把视频做成主题…");
    if (!StartContentWorker(&DesignApply, std::move(request))) SetStatusText("导入:线程启动失败");
}
