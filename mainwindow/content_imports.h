#pragma once
// ContentImports: the main window's side of the content workers. It starts
// generated designs and theme archive installs, takes their progress and
// completion, deletes vault entries, imports local files (chooser and drops)
// and keeps the one design that waits for its apply's result. It knows the
// window only through the Host it is given. Main window thread throughout;
// the workers are content/design.h and content/archive.h.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/post.h"
#include "themes/theme_scanner.h"

struct MainDlgHooks;

// The answer of a generated design whose apply was overtaken (停止壁纸, or
// another apply, came first): the theme stays in the library.
inline constexpr const char* kDesignSupersededText = "AI 设计已加入主题库,但应用为桌面壁纸前被新的操作取代";

class ContentImports {
public:
    // What the part needs of the window.
    struct Host {
        std::function<platform::MailboxRef()> window;  // where the workers' progress and results go
        std::function<std::string()> wallpapersDir;
        std::function<void(const std::string& text)> setStatus;
        std::function<std::string()> status;  // the status line's text
        std::function<bool()> uiExists;       // a notice can reach the page
        std::function<void(const std::string& json)> postUi;
        // Rebuilds the library and tells the page (the window's RescanThemes).
        std::function<void()> rescanThemes;
        std::function<const std::vector<ThemeInfo>&()> themes;
        std::function<void(int index)> applyTheme;
        // The window the desktop's file chooser belongs to (may be null).
        std::function<void*()> nativeParent;
    };

    // `hooks` stands in for threads, the chooser and the trusted
    // certificates in tests; it outlives this part.
    ContentImports(Host host, const MainDlgHooks& hooks);

    void StartDesignApply(const std::string& url, const std::string& prompt, const std::string& type);
    void OnDesignApplyProgress(int percent, const std::string* text);  // WM_APP_DESIGN_PROGRESS
    void OnDesignApplyDone(bool ok, const std::string& text);          // WM_APP_DESIGN_DONE
    void OnDesignVaultDelete(const std::string& url);                  // "design-vault-delete"
    void StartStoreDownload(const std::string& url, const std::string& code, const std::string& name);
    void OnDownloadProgress(int percent, const std::string* text);  // WM_APP_DOWNLOAD_PROGRESS
    // WM_APP_DOWNLOAD_DONE; `imported` for a local archive (lparam 1).
    void OnDownloadDone(bool ok, const std::string& text, bool imported);
    // "download-cancel": stops the running downloads of the store ("store")
    // or of the designs ("design"); each then ends with its failure answer.
    void CancelDownloads(const std::string& kind);
    // "import-open": the desktop's file chooser for archives, pictures and videos.
    void OpenImportChooser();
    // Files from the chooser or dropped on the window, each imported in turn.
    void ImportLocalFiles(const std::vector<std::string>& paths);
    void ImportLocalFile(const std::string& path);

    // ---- The design that waits for its apply ----
    // A generated design waits for its apply's result.
    bool DesignApplyPending() const { return m_designApplyPending; }
    // The one final answer of the waiting design (nothing when none waits):
    // design-apply-done, or design-apply-failed with `error`.
    void AnswerPendingDesign(bool ok, const std::string& error);
    // Another apply or a stop comes: a design whose run has started is
    // overtaken and told so.
    void SupersedeWaitingDesign();
    // An apply run started with `generation` (it is the waiting design's,
    // if one waits), or could not start at all.
    void OnApplyRunStarted(uint64_t generation);
    void OnApplyRunFailed() { m_designGeneration = 0; }
    // An apply run (of the Apply kind) reported back: the waiting design
    // hears whether it worked, when that run was its own.
    void OnApplyReported(uint64_t generation, bool ok, const std::string& status);

private:
    // Starts `work` with `request` on a thread of its own (or through the
    // hook); false when it could not be started.
    template <class Request>
    bool StartContentWorker(void (*work)(std::unique_ptr<Request>), std::unique_ptr<Request> request);

    Host m_host;
    const MainDlgHooks& m_hooks;
    // The cancel flags of the downloads started so far (gone once their
    // worker ends).
    std::vector<std::weak_ptr<std::atomic<bool>>> m_storeCancels;
    std::vector<std::weak_ptr<std::atomic<bool>>> m_designCancels;
    bool m_designApplyPending = false;
    // The generation of the apply run the waiting design was handed to; 0
    // while its apply has not started a run.
    uint64_t m_designGeneration = 0;
    // Tells the chooser's late answer whether this part still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
