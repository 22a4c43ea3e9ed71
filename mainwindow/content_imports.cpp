// ContentImports: starting generated designs and theme archive installs,
// their progress and completion handlers, the vault deletion, the import of
// local files (chooser and drops) and the design waiting for its apply.
#include "mainwindow/content_imports.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/log.h"
#include "content/archive.h"
#include "content/design.h"
#include "content/local_import.h"
#include "mainwindow/main_dlg_hooks.h"
#include "mainwindow/messages.h"
#include "mainwindow/ui_gallery.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop/file_chooser.h"
#include "platform/system/paths.h"
#include "platform/util/utf.h"
#include "telemetry/telemetry.h"

namespace {

// A sink that posts one progress message per call to the window; the text
// travels as the payload, and a failed post (window gone) drops it.
ProgressSink PostingProgress(const platform::MailboxRef& window, uint32_t message) {
    // The sink runs on the worker's thread after this function has returned, so it holds its own
    // copy of the mailbox reference; capturing the parameter by reference would dangle.
    return [window, message](int percent, std::string text) {
        window.Post(platform::Message{message, percent, 0, platform::Payload::Make(std::move(text))});
    };
}

// The closing counterpart of PostingProgress: success travels as wparam 1 or 0, and the text is
// read by the handlers as the new theme's folder on success and as the error on failure.
std::function<void(bool, std::string)> PostingDone(const platform::MailboxRef& window, uint32_t message,
                                                   int64_t lparam) {
    return [window, message, lparam](bool ok, std::string text) {
        window.Post(platform::Message{message, ok ? 1 : 0, lparam, platform::Payload::Make(std::move(text))});
    };
}

// The file's own name without its folder and its extension.
std::string FileStem(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For "/tmp/Clip.final.mp4" this leaves "Clip.final.mp4", and the last dot then cuts it to
    // "Clip.final".
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".mp4", stays whole; cutting it there would leave
    // an empty stem.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// {"type":"...","prompt_len":N}: the type escaped (it comes from the page)
// and cut so that the data stays within 128 bytes, the prompt's length in
// UTF-16 units.
std::string DesignGenerateEventData(const std::string& type, const std::string& prompt) {
    // The cut comes before the escaping, so it cannot split an escape sequence and break the JSON.
    const std::string cut(platform::TruncateUtf16(type, 48));
    return "{\"type\":\"" + platform::EscapeJsonString(cut) +
           "\",\"prompt_len\":" + std::to_string(platform::Utf16Length(prompt)) + "}";
}

// A fresh cancel flag for a download, remembered in `flags` (from which
// flags of finished downloads are dropped).
DownloadCancel NewCancelFlag(std::vector<std::weak_ptr<std::atomic<bool>>>& flags) {
    std::erase_if(flags, [](const std::weak_ptr<std::atomic<bool>>& f) { return f.expired(); });
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Only a weak reference stays here. The strong one goes to the caller's request, so an expired
    // entry means that no worker holds the flag any more.
    flags.push_back(flag);
    return flag;
}

// CMainDlg::OnMessage compares the lparam with a literal 1, so the two must change together; store
// downloads send 0.
constexpr int64_t kImportedArchive = 1;  // lparam of WM_APP_DOWNLOAD_DONE for a local archive

}  // namespace

ContentImports::ContentImports(Host host, const MainDlgHooks& hooks) : m_host(std::move(host)), m_hooks(hooks) {}

// The request is given away in both branches, even when the answer is false, so callers can only
// report the failure. True means no more than that the work was handed over; its outcome arrives
// later as a posted message.
template <class Request>
bool ContentImports::StartContentWorker(void (*work)(std::unique_ptr<Request>), std::unique_ptr<Request> request) {
    if (m_hooks.startContentWorker) {
        // A lambda owning the unique_ptr directly could not be copied, which std::function
        // demands; the shared holder makes it copyable. The closure is good for one run, since a
        // second would hand `work` an empty pointer.
        auto shared = std::make_shared<std::unique_ptr<Request>>(std::move(request));
        return m_hooks.startContentWorker([work, shared] { work(std::move(*shared)); });
    }
    try {
        // Nobody joins this thread, so the request carries copies of what the worker needs and
        // reports through the mailbox instead of calling back into this object.
        std::thread(work, std::move(request)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;  // the request went with the failed thread object
    }
}

// Returns as soon as the worker is handed its request; the rest happens in OnDesignApplyProgress
// and OnDesignApplyDone when the window receives the posted messages.
void ContentImports::StartDesignApply(const std::string& url, const std::string& prompt, const std::string& type) {
    auto request = std::make_unique<DesignRequest>();
    request->url = url;
    request->prompt = prompt;
    request->type = type.empty() ? "video" : type;
    request->wallpapersDir = m_host.wallpapersDir();
    request->progress = PostingProgress(m_host.window(), WM_APP_DESIGN_PROGRESS);
    request->done = PostingDone(m_host.window(), WM_APP_DESIGN_DONE, 0);
    request->download.caFile = m_hooks.contentCaFile;
    request->download.cancel = NewCancelFlag(m_designCancels);
    m_host.setStatus(request->type == "image" ? "AI 设计:正在下载图片…" : "AI 设计:正在下载视频…");
    // The type is read from the request, with the "video" default already filled in, and this must
    // happen before the request is moved away below.
    LogEvent("design_generate", DesignGenerateEventData(request->type, prompt));
    if (!StartContentWorker(&DesignApply, std::move(request))) m_host.setStatus("AI 设计:线程启动失败");
}

// A message without a text payload is dropped whole, percentage included, unlike in
// OnDownloadProgress.
void ContentImports::OnDesignApplyProgress(int percent, const std::string* text) {
    if (!text) return;
    m_host.setStatus(*text);
    if (m_host.uiExists()) m_host.postUi(FormatDesignApplyProgressNotice(*text, percent));
}

// Local pictures and videos end here too, as ImportLocalFile posts the same message. On success
// the page gets no final answer yet: the design becomes the pending one and is answered when its
// apply run reports back.
void ContentImports::OnDesignApplyDone(bool ok, const std::string& text) {
    if (!ok) {
        std::string error = "AI 设计应用失败";
        if (!text.empty()) error += ":" + text;
        m_host.setStatus(error);
        if (m_host.uiExists()) m_host.postUi(FormatDesignApplyFailedNotice(error));
        return;
    }
    WriteLog(LogChannel::General, "OnDesignApplyDone: dir='%s'", text.c_str());
    m_host.rescanThemes();
    WriteLog(LogChannel::General, "  ScanThemes done, total=%d themes", static_cast<int>(m_host.themes().size()));
    // The search has to follow the rescan: before it, the new folder is not in the list, and
    // afterwards older positions may have shifted.
    const int idx = FindThemeByFolder(m_host.themes(), text);
    WriteLog(LogChannel::General, "  match new theme: nNewIdx=%d", idx);
    if (idx < 0) {
        m_host.setStatus("AI 设计:已保存到目录,但 ThemeScanner 未识别");
        if (m_host.uiExists()) m_host.postUi(FormatDesignApplyFailedNotice("已保存但未在主题列表里"));
        return;
    }
    m_host.setStatus("AI 设计已加入主题库,正在切换桌面…");
    // An earlier design still waiting for its apply is overtaken by this one.
    AnswerPendingDesign(false, kDesignSupersededText);
    // The flag must be up before applyTheme, because OnApplyRunStarted records a generation only
    // while a design is pending. The generation of 0 keeps SupersedeWaitingDesign from answering
    // this design during its own apply.
    m_designApplyPending = true;
    m_designGeneration = 0;
    m_host.applyTheme(idx);
    // No run was started (the entry page is missing, the desktop holds no
    // wallpapers, no thread): the status line says why, and so does the answer.
    if (m_designGeneration == 0) AnswerPendingDesign(false, m_host.status());
}

void ContentImports::OnDesignVaultDelete(const std::string& url) {
    DeleteDesignVaultEntry(m_host.wallpapersDir(), url);
}

// A finished store theme only joins the library; OnDownloadDone does not apply it, whereas
// OnDesignApplyDone does so for a design.
void ContentImports::StartStoreDownload(const std::string& url, const std::string& code, const std::string& name) {
    // The code names a folder and a file: anything but one plain name is
    // ignored like an empty one.
    if (!IsPlainThemeCode(code)) return;
    auto request = std::make_unique<StoreRequest>();
    request->url = url;
    request->code = code;
    request->name = name;
    request->wallpapersDir = m_host.wallpapersDir();
    request->tempDir = platform::TempDir();
    request->progress = PostingProgress(m_host.window(), WM_APP_DOWNLOAD_PROGRESS);
    request->done = PostingDone(m_host.window(), WM_APP_DOWNLOAD_DONE, 0);
    request->download.caFile = m_hooks.contentCaFile;
    request->download.cancel = NewCancelFlag(m_storeCancels);
    m_host.setStatus("商店:开始下载主题…");
    LogEvent("theme_download", ThemeIdEventData(code));
    if (!StartContentWorker(&StoreDownload, std::move(request))) m_host.setStatus("商店:线程启动失败");
}

// Without a text the status line keeps what it shows, but the page still gets the percentage.
// Local archive installs report through here as well.
void ContentImports::OnDownloadProgress(int percent, const std::string* text) {
    if (text) m_host.setStatus(*text);
    if (m_host.uiExists()) m_host.postUi(FormatStoreDownloadProgressNotice(percent, text ? *text : std::string()));
}

// Store downloads and local archives share this ending and differ in the status prefix and the
// notice; the import notice also carries the theme's index, or -1 on failure.
void ContentImports::OnDownloadDone(bool ok, const std::string& text, bool imported) {
    const char* prefix = imported ? "导入:" : "商店:";
    if (!ok) {
        const std::string error = text.empty() ? std::string("下载失败") : text;
        m_host.setStatus(prefix + error);
        if (m_host.uiExists())
            m_host.postUi(imported ? FormatImportDoneNotice(false, -1, error)
                                   : FormatStoreDownloadDoneNotice(false, error));
        return;
    }
    m_host.rescanThemes();
    const int idx = FindThemeByFolder(m_host.themes(), text);
    // The call below passes false and so returns from the failure branch above, which keeps the
    // recursion one level deep.
    if (idx < 0) {
        // The worker checked the folder; should the library still not list
        // it, that is no success either.
        OnDownloadDone(false, "已解压,但主题库里没有这个主题", imported);
        return;
    }
    m_host.setStatus(std::string(prefix) + "主题已加入主题库");
    if (!m_host.uiExists()) return;
    if (imported)
        m_host.postUi(FormatImportDoneNotice(true, idx, {}));
    else
        m_host.postUi(FormatStoreDownloadDoneNotice(true, {}));
}

void ContentImports::CancelDownloads(const std::string& kind) {
    auto& flags = kind == "design" ? m_designCancels : m_storeCancels;
    // The choice above falls back to the store's list for an unknown kind, so this check must come
    // before any flag is touched.
    if (kind != "design" && kind != "store") return;
    int count = 0;
    for (const auto& weak : flags) {
        // An entry that no longer locks belongs to a finished download and is not counted: three
        // entries with one expired log running=2.
        if (auto flag = weak.lock()) {
            flag->store(true);
            ++count;
        }
    }
    // Running workers keep their flags through their own references, so forgetting them here does
    // not undo the cancel; a repeated call simply finds nothing to stop.
    flags.clear();
    WriteLog(LogChannel::General, "CancelDownloads: kind=%s running=%d", kind.c_str(), count);
}

void ContentImports::OpenImportChooser() {
    // The chooser may answer after this object is gone. The callback holds only a weak reference,
    // which expires with m_alive, and tests it before using `this`.
    std::weak_ptr<int> alive = m_alive;
    auto chosen = [this, alive](const std::vector<std::string>& paths) {
        if (!alive.expired()) ImportLocalFiles(paths);
    };
    if (m_hooks.chooseImportFiles) {
        m_hooks.chooseImportFiles(chosen);
        return;
    }
    const std::vector<platform::FileChooserFilter> filters = {
        {"主题包、图片和视频", {"*.zip", "*.jpg", "*.jpeg", "*.png", "*.webp", "*.mp4", "*.webm"}},
        {"主题包 (.zip)", {"*.zip"}},
        {"图片 (jpg、png、webp)", {"*.jpg", "*.jpeg", "*.png", "*.webp"}},
        {"视频 (mp4、webm)", {"*.mp4", "*.webm"}},
    };
    platform::ChooseFilesToOpen(m_host.nativeParent(), "导入主题、图片或视频", filters, chosen);
}

void ContentImports::ImportLocalFiles(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) ImportLocalFile(p);
}

// Archives go to the store worker and only join the library; pictures and videos go to the design
// worker and are also applied to the desktop when done. Neither request registers a cancel flag,
// so CancelDownloads does not reach imports.
void ContentImports::ImportLocalFile(const std::string& path) {
    const LocalFileKind kind = ClassifyLocalFile(path);
    WriteLog(LogChannel::General, "ImportLocalFile: '%s' kind=%d", path.c_str(), static_cast<int>(kind));
    auto refuse = [&](const std::string& error) {
        m_host.setStatus("导入:" + error);
        if (m_host.uiExists()) m_host.postUi(FormatImportDoneNotice(false, -1, error));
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
        if (m_host.uiExists()) m_host.postUi(FormatImportStartedNotice("archive", folder));
        auto request = std::make_unique<StoreRequest>();
        // The folder name derived from the file takes the place of the store's code; url and
        // download settings stay unset because the archive is already on disk.
        request->code = folder;
        request->localArchive = path;
        request->wallpapersDir = m_host.wallpapersDir();
        request->progress = PostingProgress(m_host.window(), WM_APP_DOWNLOAD_PROGRESS);
        request->done = PostingDone(m_host.window(), WM_APP_DOWNLOAD_DONE, kImportedArchive);
        m_host.setStatus("导入:正在安装主题包…");
        if (!StartContentWorker(&StoreDownload, std::move(request))) m_host.setStatus("导入:线程启动失败");
        return;
    }
    // None and Archive have returned above, so whatever is not a picture is handled as a video.
    const bool picture = kind == LocalFileKind::Picture;
    const std::string stem = FileStem(path);
    if (m_host.uiExists()) m_host.postUi(FormatImportStartedNotice(picture ? "picture" : "video", stem));
    auto request = std::make_unique<DesignRequest>();
    request->prompt = stem;
    request->type = picture ? "image" : "video";
    request->wallpapersDir = m_host.wallpapersDir();
    request->localFile = path;
    request->localKey = LocalFileVaultKey(path);
    request->numberedFolder = true;  // several files dropped at once share a second
    request->progress = PostingProgress(m_host.window(), WM_APP_DESIGN_PROGRESS);
    // Each file of a multiple import ends in OnDesignApplyDone, so a later one overtakes an
    // earlier one still waiting for its apply.
    request->done = PostingDone(m_host.window(), WM_APP_DESIGN_DONE, 0);
    m_host.setStatus(picture ? "导入:正在把图片做成主题…" : "导入:正在把视频做成主题…");
    if (!StartContentWorker(&DesignApply, std::move(request))) m_host.setStatus("导入:线程启动失败");
}

void ContentImports::AnswerPendingDesign(bool ok, const std::string& error) {
    if (!m_designApplyPending) return;
    // The state is cleared before the notice goes out, so one design cannot be answered twice.
    m_designApplyPending = false;
    m_designGeneration = 0;
    if (ok)
        m_host.postUi(FormatDesignApplyDoneNotice());
    else
        m_host.postUi(FormatDesignApplyFailedNotice(error));
}

// A pending design with generation 0 is spared: its own apply is just being started and must not
// supersede itself.
void ContentImports::SupersedeWaitingDesign() {
    if (m_designApplyPending && m_designGeneration != 0) AnswerPendingDesign(false, kDesignSupersededText);
}

void ContentImports::OnApplyRunStarted(uint64_t generation) {
    if (m_designApplyPending) m_designGeneration = generation;
}

// Reports from other runs are ignored: if the design waits on generation 7, a late report for 6
// changes nothing and the one for 7 answers it. The status text becomes the error when the run
// failed.
void ContentImports::OnApplyReported(uint64_t generation, bool ok, const std::string& status) {
    if (m_designApplyPending && generation == m_designGeneration) AnswerPendingDesign(ok, status);
}
