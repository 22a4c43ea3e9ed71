#pragma once
// Shared pieces of the UI bridge tests: a shell that records what the main
// window asks of the desktop, and a main window whose state lives in memory
// (no display, no web view: notices are collected instead).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mainwindow/main_dlg.h"
#include "platform/desktop/shell.h"
#include "support/harness.h"

namespace ui_test {

// GTK opens its display once per process, so a test that needs its own X
// server and the toolkit runs in a fresh copy of this test program. Returns
// true in that copy (the caller does the work there); in the calling
// process it runs the copy, checks that it passed and returns false.
inline bool RunInOwnProcess() {
    if (std::getenv("UI_OWN_PROCESS")) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    testing_support::TempDir logDir;
    const std::string log = logDir / "child.log";
    testing_support::Process child({"/proc/self/exe", "--gtest_filter=" + name}, {{"UI_OWN_PROCESS", "1"}}, log);
    auto rc = child.Wait(std::chrono::seconds(240));
    const std::string out = testing_support::ReadFile(log);
    EXPECT_TRUE(rc.has_value()) << "did not finish\n" << out;
    EXPECT_EQ(rc.value_or(-1), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return false;
}

// Records every request. Trashing moves the path into a folder of the
// test's own (so the theme folder really disappears) unless `trashFails`.
class RecordingShell : public platform::Shell {
public:
    explicit RecordingShell(std::string trashDir) : m_trashDir(std::move(trashDir)) {}
    bool OpenUri(const std::string& uri) override {
        opened.push_back(uri);
        return true;
    }
    bool OpenPath(const std::string& path) override {
        opened.push_back("path:" + path);
        return true;
    }
    bool CopyTextToClipboard(const std::string& text) override {
        clipboard.push_back(text);
        return clipboardWorks;
    }
    bool MoveToTrash(const std::string& path, std::string* error) override {
        trashed.push_back(path);
        if (trashFails) {
            if (error) *error = "refused by the test";
            return false;
        }
        std::error_code ec;
        std::filesystem::create_directories(m_trashDir, ec);
        std::filesystem::rename(path, m_trashDir + "/" + std::filesystem::path(path).filename().string(), ec);
        return !ec;
    }
    void ShowMessageBox(void* owner, const std::string& text, const std::string& caption) override {
        messages.push_back(text);
        if (duringMessageBox) duringMessageBox();
    }

    std::vector<std::string> opened, clipboard, trashed, messages;
    bool trashFails = false;
    bool clipboardWorks = true;
    std::function<void()> duringMessageBox;

private:
    std::string m_trashDir;
};

// Where a test window keeps its things below `root`: themes in `wallpapers`,
// the program folder root/program (created) and the autostart folder.
inline MainDlgPlaces PlacesUnder(const std::string& root, const std::string& wallpapers) {
    std::filesystem::create_directories(root + "/program");
    MainDlgPlaces places;
    places.wallpapersDir = wallpapers;
    places.settings.programDir = root + "/program";
    places.settings.programPath = root + "/program/screen";
    places.settings.autostartDir = root + "/autostart";
    return places;
}

// A main window over a fixture library in a temporary folder:
// themes "alpha" (entry page present, contact https), "beta" (no entry page,
// contact a local program path), "gamma" (a properties file, entry present).
struct UiFixture {
    testing_support::TempDir root;
    std::string wallpapers = root / "wallpapers";
    std::unique_ptr<RecordingShell> shell;
    std::unique_ptr<CMainDlg> dlg;
    std::vector<std::string> notices;

    UiFixture() {
        std::filesystem::create_directories(wallpapers);
        std::filesystem::create_directories(root / "autostart");
        dlg = std::make_unique<CMainDlg>(PlacesUnder(root.path(), wallpapers));
        shell = std::make_unique<RecordingShell>(root / "trash");
        dlg->m_shell = shell.get();
        dlg->m_uiNoticeSink = [this](const std::string& n) { notices.push_back(n); };
        AddTheme("alpha", true, "https://example.com/a");
        AddTheme("beta", false, "/usr/bin/xterm");
        AddTheme("gamma", true, "");
    }

    ThemeInfo& AddTheme(const std::string& name, bool withEntry, const std::string& contact) {
        ThemeInfo t;
        t.folderName = name;
        t.folderPath = wallpapers + "/" + name;
        std::filesystem::create_directories(t.folderPath);
        t.title = "主题 " + name;
        t.author = "作者";
        t.contact = contact;
        t.entryPath = t.folderPath + "/index.html";
        if (withEntry) testing_support::WriteFile(t.entryPath, "<html></html>");
        dlg->m_themes.push_back(t);
        return dlg->m_themes.back();
    }

    void Send(const std::string& request) { dlg->OnUiMessage(request); }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(notices);
        return out;
    }
};

}  // namespace ui_test
