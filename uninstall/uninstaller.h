#pragma once
// VantrelDesktopUninstall: removes a per-user installation of the program.
//
// A program cannot reliably delete the folder it runs from, so the first run
// only copies itself into a private folder below the temporary folder and
// starts that copy with "/staged"; the staged run stops the running copies,
// removes the entries the installation made and deletes the install and data
// folders. The result is told by message dialogs (unless silent) and by the
// exit code (see below). Nothing is logged.
//
// The installation is what scripts/install.sh makes: an install folder
// (holding screen, the uninstaller, ui/, wallpapers/ and the icons), a menu
// entry and an uninstall entry under $XDG_DATA_HOME/applications, a desktop
// entry on the desktop folder, the autostart entry the program writes, and
// the install record that names the install folder.
#include <string>

// Exit codes.
constexpr int kUninstallDone = 0;         // staged copy started / everything removed
constexpr int kUninstallDeclined = 1;     // the confirmation was not answered Yes
constexpr int kUninstallStageFailed = 2;  // the staged copy could not be made or started
constexpr int kUninstallLeftovers = 3;    // a folder was not deleted completely, or was refused
constexpr int kUninstallPackaged = 4;     // a system package's installation: its package manager removes it

// Fixed names of the installation.
constexpr const char* kUninstallCaption = "Vantrel桌面 卸载";
constexpr const char* kShortcutName = "Vantrel桌面.desktop";             // on the desktop and in the menu
constexpr const char* kUninstallEntryName = "Vantrel桌面-卸载.desktop";  // in the menu
constexpr const char* kInstallRecordName = "Korvessalo-install.ini";     // in $XDG_CONFIG_HOME
constexpr const char* kInstallRecordSection = "Korvessalo";
constexpr const char* kInstallRecordKey = "InstallLocation";
constexpr const char* kStagedName = "VantrelDesktopUninstall";

// Where the installation's pieces are. Current() reads the environment; tests
// hand their own.
struct UninstallPlaces {
    std::string installRecord;    // the install record file
    std::string dataFolder;       // $XDG_DATA_HOME/Korvessalo (web view data, default install folder)
    std::string desktopDir;       // the XDG desktop folder
    std::string applicationsDir;  // $XDG_DATA_HOME/applications
    std::string autostartDir;     // $XDG_CONFIG_HOME/autostart
    std::string home;             // never deleted, nor anything above it
    static UninstallPlaces Current();
};

// True for silent operation: the program file's own name contains "silent",
// or the command line contains "/silent", "--silent" or "-silent" anywhere,
// or holds the separate word "/s" (all ignoring ASCII case). Pure.
bool IsSilentRequest(const std::string& commandLine, const std::string& programPath);

// First run: copies the running program into a new private folder below the
// temporary folder and starts it with "/staged" (and "/silent"), without
// waiting. kUninstallDone when started, kUninstallStageFailed otherwise.
int StageAndRelaunch(bool silent);

// True when this uninstaller, or the installation the install record names,
// is a system package's (themes_io::IsPackageInstallation): the per-user
// uninstaller leaves such an installation to the package manager.
bool IsPackageManaged(const std::string& uninstallerDir, const UninstallPlaces& places);

// Staged run: confirmation (unless silent), then every removal step in turn;
// the exit code as above.
int RunUninstall(bool silent);
int RunUninstall(bool silent, const UninstallPlaces& places);

// The install folder named by the install record; empty when the record or
// its value is missing.
std::string GetInstallLocation(const UninstallPlaces& places);
// $XDG_DATA_HOME/Korvessalo; empty when no data folder can be named.
std::string GetUserDataFolder();

// True when `folder` may be deleted as this installation's folder: it does
// not exist, or it is neither the root, the home folder nor a folder above
// it, and it is the data folder or holds the program or the uninstaller.
// `why` gets a reason when it may not.
bool IsOurFolder(const std::string& folder, const UninstallPlaces& places, std::string* why = nullptr);

// Ends every process whose executable is `installFolder`/screen (the control
// process and its players; GNU screen and other programs of that name are
// never touched): asks each to end, waits up to 3000 ms, then kills it.
void StopRunningCopies(const std::string& installFolder);

// Deletes the desktop entry and the two menu entries (results not examined).
void RemoveShortcuts(const UninstallPlaces& places);

// Deletes `path` and everything below it without following symbolic links
// (a link is removed, never what it points at). True when nothing of it
// remains; an empty or missing path counts as deleted.
bool DeleteTree(const std::string& path);

// Process entry: argv as main() got it. Returns the exit code.
int RunUninstaller(int argc, char** argv);
