#pragma once
// What the desktop shell does for the main window: open an address or a
// folder with the desktop's default handler, put text on the clipboard, move
// a file or folder to the trash, and show a modal message.
//
// Main thread only (the thread that runs the GTK main loop). The interface is
// virtual so that code which must run without a desktop (protocol tests, the
// fuzz target) can hand the main window a recorder instead; the program
// itself always uses DesktopShell().
#include <string>

namespace platform {

class Shell {
public:
    virtual ~Shell() = default;

    // Hands an address (http:, https:, mailto:, file: ...) to the desktop's
    // default handler for its scheme. Fire-and-forget: true when a handler
    // was started, which says nothing about what it then did.
    virtual bool OpenUri(const std::string& uri) = 0;
    // Shows a local folder (or opens a local file) with the default handler,
    // addressed as a file:// URI. A relative path is taken from the current
    // folder.
    virtual bool OpenPath(const std::string& path) = 0;
    // Makes `text` (UTF-8) the content of the CLIPBOARD selection. False
    // when there is no display.
    virtual bool CopyTextToClipboard(const std::string& text) = 0;
    // Moves a file or folder to the user's trash (freedesktop trash, so it
    // can be restored). False, with a reason in `error` when given, when the
    // path cannot be trashed; nothing is deleted then.
    virtual bool MoveToTrash(const std::string& path, std::string* error) = 0;
    // A modal message with an OK button over `owner` (a GtkWindow*, may be
    // null), titled `caption`. Returns when the user has dismissed it.
    virtual void ShowMessageBox(void* owner, const std::string& text, const std::string& caption) = 0;
};

// The real shell of the running desktop (GIO, GTK). Lives for the whole
// process.
Shell& DesktopShell();

// file:// URI of a local path (made absolute first); empty when the path
// cannot be expressed as one.
std::string FileUriFromPath(const std::string& path);

}  // namespace platform
