#pragma once
// What tests and the fuzz target hand a main window instead of the real
// desktop, the network or a display. The program passes none: the window
// then uses its own defaults. The caller owns the struct and keeps it alive
// as long as the window; the window reads each field when it needs it, so
// a test may change one between two steps.
#include <functional>
#include <string>
#include <vector>

namespace platform {
class Shell;
}

struct MainDlgHooks {
    // Where notices go instead of a web view (protocol tests and the fuzz
    // target run without a display); the sink then counts as the web view.
    std::function<void(const std::string&)> uiNoticeSink;
    // Tests whose notice sink counts the other notices: where status notices
    // go instead of that sink (none when unset).
    std::function<void(const std::string&)> uiStatusSink;
    // The desktop services the tile commands and the editor use (null: the
    // real desktop).
    platform::Shell* shell = nullptr;
    // The certificate file the downloads trust besides the system store.
    std::string contentCaFile;
    // Starts a content worker instead of a thread of its own when set
    // (false: as if no thread could be made), so a run without a network
    // need not download anything.
    std::function<bool(std::function<void()>)> startContentWorker;
    // Stands in for the desktop's file chooser (gets the callback that
    // receives the chosen paths).
    std::function<void(std::function<void(std::vector<std::string>)>)> chooseImportFiles;
    // Where the pointer hook reads the pointer (empty: $DISPLAY).
    std::string hookDisplay;
    // How long a hidden or minimised window keeps its interface view.
    int uiReleaseDelayMs = 60000;
};
