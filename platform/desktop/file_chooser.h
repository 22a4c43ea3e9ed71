#pragma once
// Choosing local files: the desktop's own file chooser (through the
// desktop portal where one runs, so sandboxes and other desktops show their
// native dialog), and files dropped onto a widget of ours.
//
// Main thread only (the thread that runs the GTK main loop).
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct FileChooserFilter {
    std::string name;                   // shown in the chooser
    std::vector<std::string> patterns;  // "*.zip", ...; matched without regard to ASCII case
};

using ChosenFiles = std::function<void(std::vector<std::string> paths)>;

// Opens a chooser for existing files over `parent` (a GtkWindow*, may be
// null). Returns at once; `done` runs later on this thread, exactly once,
// with the chosen local paths (empty when the user cancelled). False, and no
// call, without a display.
bool ChooseFilesToOpen(void* parent, const std::string& title, const std::vector<FileChooserFilter>& filters,
                       ChosenFiles done);

// Takes local files dropped onto `widget` (a GtkWidget*, e.g. a web view's
// native view) away from the widget's own drop handling: `onDrop` gets
// their paths. Drops of anything else (text, links, files of no local
// path) go on to the widget as before. Lives as long as the widget.
void AcceptFileDrops(void* widget, ChosenFiles onDrop);

}  // namespace platform
