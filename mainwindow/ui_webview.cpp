// Where the interface's files are and where it starts.
#include "mainwindow/ui_webview.h"

#include <string>
#include <vector>

#include "mainwindow/ui_gallery.h"
#include "platform/web/webview.h"
#include "themes/text_file.h"

std::string FindUiFolder(const std::string& programDir) {
    return themes_io::FindFolderNearProgram(programDir, "ui");
}

std::vector<std::string> UiFolderCandidates(const std::string& programDir) {
    std::vector<std::string> out;
    // For "/opt/kvs/bin" the list begins with "/opt/kvs/bin/ui" and "/opt/kvs/bin/../ui". The
    // search itself runs in FindFolderNearProgram, so a change to its order must be repeated here.
    for (const char* up : {"/", "/../", "/../../", "/../../../"}) out.push_back(programDir + up + "ui");
    return out;
}

std::string MissingUiFolderText(const std::string& programDir) {
    std::string text = "找不到界面文件夹 ui,窗口无法显示界面。已查找:";
    // Each candidate brings its line break in front, so the text ends without an empty line.
    for (const std::string& c : UiFolderCandidates(programDir)) text += "\n" + c;
    return text;
}

std::string UiEntryAddress() {
    return platform::VirtualHostUrl(kUiHost, "/main.html");
}
