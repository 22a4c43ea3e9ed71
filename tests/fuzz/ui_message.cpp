// libFuzzer target: host-bound UI requests against a main window whose state
// lives in memory. The input is split at line feeds into a sequence of
// requests (so "ready", "customize" and "prop-change" can meet); the window
// is reset to a small fixture library before each input.
//
// No display is used: notices go to a counting sink, the desktop shell is a
// recorder that opens, trashes and shows nothing, and no monitors exist, so
// an apply run starts no player; content workers (downloads, installs) are
// never started.
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "mainwindow/main_dlg.h"
#include "platform/desktop/shell.h"

namespace {

class InertShell final : public platform::Shell {
public:
    bool OpenUri(const std::string&) override { return true; }
    bool OpenPath(const std::string&) override { return true; }
    bool CopyTextToClipboard(const std::string&) override { return true; }
    bool MoveToTrash(const std::string&, std::string*) override { return false; }
    void ShowMessageBox(void*, const std::string&, const std::string&) override {}
};

constexpr const char* kProps = R"({
  "speed": { "type": "slider", "text": "Speed", "min": 0, "max": 10, "step": 0.5, "value": 2.5 },
  "on": { "type": "checkbox", "text": "Enable", "value": false },
  "mode": { "type": "dropdown", "text": "Mode", "value": 0, "items": ["A", "B"] },
  "tint": { "type": "color", "text": "Color", "value": "#112233" },
  "img": { "type": "folderDropdown", "text": "Image", "value": "a.jpg", "folder": "imgs", "filter": "*.jpg|*.png" },
  "note": { "type": "label", "value": "Hello" }
})";

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct World {
    std::string root;
    std::string propsPath;
    std::vector<ThemeInfo> themes;
    InertShell shell;
    size_t noticeBytes = 0;
    std::unique_ptr<CMainDlg> dlg;

    World() {
        // No display: no monitor exists and no player can start.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // libFuzzer may end the process without running destructors: one
        // fixed folder per user, emptied at start, so runs never pile up.
        root = "/tmp/fuzz_ui_message-" + std::to_string(getuid());
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        std::filesystem::create_directories(root);
        setenv("TEMP", root.c_str(), 1);  // the log file stays here
        const std::string wp = root + "/wallpapers";
        for (const char* name : {"alpha", "design-beta", "gamma"}) {
            ThemeInfo t;
            t.folderName = name;
            t.folderPath = wp + "/" + name;
            std::filesystem::create_directories(t.folderPath + "/imgs");
            t.title = std::string("主题 ") + name;
            t.contact = "https://example.com/";
            t.entryPath = t.folderPath + "/index.html";
            t.thumbnailPath = t.folderPath + "/thumb.png";
            Write(t.entryPath, "<html></html>");
            Write(t.thumbnailPath, "png");
            Write(t.folderPath + "/imgs/a.jpg", "jpg");
            themes.push_back(t);
        }
        propsPath = themes[2].folderPath + "/LivelyProperties.json";
        std::filesystem::create_directories(root + "/program");
        std::filesystem::create_directories(root + "/autostart");
        MainDlgPlaces places;
        places.wallpapersDir = wp;
        places.settings.programDir = root + "/program";
        places.settings.programPath = root + "/program/screen";
        places.settings.autostartDir = root + "/autostart";
        dlg = std::make_unique<CMainDlg>(places);
        dlg->m_shell = &shell;
        dlg->m_uiNoticeSink = [this](const std::string& n) { noticeBytes += n.size(); };
        // Designs, store downloads and imports start nothing: no network.
        dlg->m_startContentWorker = [](std::function<void()>) { return true; };
        dlg->m_chooseImportFiles = [](std::function<void(std::vector<std::string>)>) {};
    }

    ~World() {
        dlg.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void Reset() {
        Write(propsPath, kProps);
        dlg->m_themes = themes;
        dlg->m_appliedIndex = -1;
        dlg->m_menuIndex = -1;
        dlg->m_uiReady = false;
        dlg->m_monitorTarget = -1;
        dlg->m_settings = AppSettings{};
        dlg->CancelPropertiesEditor();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    world.Reset();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    int requests = 0;
    while (start <= input.size() && requests < 16) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        world.dlg->OnUiMessage(std::string(input.substr(start, end - start)));
        ++requests;
        start = end + 1;
    }
    // Deliver what apply runs posted back, so nothing piles up.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return 0;
}
