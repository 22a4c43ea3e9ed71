/*
 * Removes a per-user installation in two passes. The first pass, started by the user, copies its
 * own executable into a private temporary folder and starts that copy with "/staged"; the second
 * asks for confirmation, vets the folders, stops running programs and deletes. The places to work
 * on travel in one UninstallPlaces value, and the silent choice is handed from pass to pass as an
 * argument. Both passes first turn away an installation owned by a system package. Folder vetting
 * has to come before the first removal, because nothing deleted here can be restored.
 */
#include "uninstall/uninstaller.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/desktop/message_dialog.h"
#include "platform/desktop/user_dirs.h"
#include "platform/system/detached_process.h"
#include "platform/system/paths.h"
#include "themes/ini_file.h"
#include "themes/settings.h"
#include "themes/text_file.h"

namespace {

// The lines are broken by hand (the dialog does not wrap them), so each
// reads whole on its own line.
constexpr const char* kConfirmText =
    "确定要卸载 Vantrel桌面 吗?\n\n"
    "将删除安装目录(其中导入和下载的主题也会一并删除)、\n"
    "桌面和应用菜单中的图标、自启动项和网页视图的数据。";
constexpr const char* kDoneText = "Vantrel桌面 已卸载。";
constexpr const char* kLeftoversText =
    "卸载基本完成,但部分文件可能未能删除 (可能仍被占用)。\n重启电脑后可手动删除残留目录。";
constexpr const char* kPackagedText =
    "Vantrel桌面 是用系统软件包安装的,这个卸载程序不会改动它。请用软件包管理器卸载:sudo apt-get remove "
    "vantrel-desktop(各用户的主题和设置会保留)。";
// Ends in a newline because RunUninstall appends the refused folder's path to it.
constexpr const char* kRefusedText = "安装记录指向的目录不是 Vantrel桌面 的安装目录,未删除任何文件:\n";

// Folds ASCII letters only, so the bytes of UTF-8 text pass through unchanged and the result does
// not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Uses lstat, so a symbolic link to a file does not count, neither as the install record nor as
// proof of an installation in IsOurFolder.
bool IsRegular(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True only when the path is known to be absent. Another failure, such as a denied parent folder,
// gives false, so DeleteTree then reports the path as left over.
bool Missing(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The executable behind a process, without the " (deleted)" mark the kernel
// adds when the file was replaced (a reinstall under a running copy).
std::string ProcessExecutable(int pid) {
    char buf[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    // A process whose link cannot be read gives an empty path, which never equals the program path
    // in StopRunningCopies, so it is not signalled.
    if (n <= 0) return {};
    // readlink writes no terminating NUL, so the length has to come from n.
    std::string exe(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        exe.resize(exe.size() - kDeleted.size());
    return exe;
}

// Gone, or a zombie that only waits for its parent.
bool ProcessEnded(int pid) {
    std::string stat;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    // No stat file means the process is gone.
    if (!f) return true;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    stat.assign(buf, n);
    // The state letter follows the process name, which stands in parentheses and may itself
    // contain spaces or ")", hence the search from the end. In "812 (screen) Z 1" the last ")" is
    // at index 11, so the state is read at index 13: "Z", ended.
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Polls every 20 ms, since a process that is not a child cannot be waited for with waitpid. The
// state is checked before the deadline, so a process that has already ended gives true even with a
// zero timeout.
bool WaitEnded(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ProcessEnded(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Removes the entries of the open folder `dirFd` and closes it. True when
// every entry went.
bool EmptyFolder(int dirFd) {
    // From here the stream owns dirFd: closedir closes it, so the descriptor stays usable for the
    // *at calls until then. Only when fdopendir fails must it be closed by hand.
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    bool ok = true;
    // The names are collected before anything is removed, because changing a folder while readdir
    // walks it may make entries be skipped.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const auto& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished in the meantime counts as removed; any other error marks the
            // folder as not emptied, but the loop goes on to remove what it can.
            if (errno != ENOENT) ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: a folder swapped for a link in the meantime is not
            // entered; it is unlinked below as what it now is.
            int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                // Recursion goes through descriptors relative to the open parent, so renaming a
                // folder higher up cannot redirect the deletion. One descriptor stays open per
                // level of depth.
                if (!EmptyFolder(sub)) ok = false;
                if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
                continue;
            }
        }
        if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
    }
    closedir(dir);
    return ok;
}

// Silent runs drop the dialog only; the refusals also write to stderr, and the exit code still
// tells the outcome.
void Tell(bool silent, const std::string& text, platform::NoticeKind kind) {
    if (silent) return;
    platform::ShowNotice(kUninstallCaption, text, kind);
}

}  // namespace

// Reads the real user's folders once. An empty data, desktop or applications folder makes the
// later steps skip that place.
UninstallPlaces UninstallPlaces::Current() {
    UninstallPlaces p;
    p.installRecord = platform::ConfigHome() + "/" + kInstallRecordName;
    p.dataFolder = GetUserDataFolder();
    p.desktopDir = platform::DesktopDir();
    p.applicationsDir = platform::ApplicationsDir();
    p.autostartDir = platform::ConfigHome() + "/autostart";
    p.home = platform::HomeDir();
    return p;
}

// Silence can be asked for by the program's file name or by an argument, in upper or lower case.
// The long flags match anywhere in the line, while "/s" must be a whole word.
bool IsSilentRequest(const std::string& commandLine, const std::string& programPath) {
    size_t slash = programPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    if (Lower(name).find("silent") != std::string::npos) return true;
    if (commandLine.empty()) return false;
    std::string line = Lower(commandLine);
    for (const char* flag : {"/silent", "--silent", "-silent"})
        if (line.find(flag) != std::string::npos) return true;
    size_t i = 0;
    while (i < line.size()) {
        size_t start = line.find_first_not_of(" \t", i);
        if (start == std::string::npos) break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) end = line.size();
        // The whole-word test keeps "/staged", which also begins with "/s", from making every
        // second pass silent.
        if (line.compare(start, end - start, "/s") == 0) return true;
        i = end;
    }
    return false;
}

// Returns kUninstallDone as soon as the copy has been started, not when the uninstall is finished;
// the outcome of the removal is known only to the second process.
int StageAndRelaunch(bool silent) {
    // A new folder of our own (mode 0700, fresh name) holds the copy, so no
    // other user of a shared temporary folder can plant or swap the file
    // between the copy and its start.
    std::string folderTemplate = platform::TempDir() + "/VantrelDesktopUninstall.XXXXXX";
    std::vector<char> buf(folderTemplate.begin(), folderTemplate.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return kUninstallStageFailed;
    std::string staged = std::string(buf.data()) + "/" + kStagedName;

    int in = open(platform::ExecutablePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return kUninstallStageFailed;
    // Mode 0700 gives the copy the execute permission it needs to be started, and O_EXCL insists
    // that the file is new.
    int out = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        close(in);
        return kUninstallStageFailed;
    }
    bool copied = true;
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        // write may take fewer bytes than asked, so the rest of the chunk is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, chunk + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                copied = false;
                break;
            }
            done += w;
        }
        if (!copied) break;
    }
    close(in);
    // A delayed write error may show up only at close. The file must also be closed before the
    // start, as Linux refuses to execute a file that is open for writing.
    if (close(out) != 0) copied = false;
    if (!copied) return kUninstallStageFailed;

    std::vector<std::string> args{"/staged"};
    // Passed on explicitly because the copy has a fixed name, so a "silent" in the original file
    // name would be lost.
    if (silent) args.emplace_back("/silent");
    return platform::SpawnDetached(staged, args) ? kUninstallDone : kUninstallStageFailed;
}

// Empty when there is no regular record file or it lacks the key; RunUninstall then falls back to
// the data folder.
std::string GetInstallLocation(const UninstallPlaces& places) {
    if (!IsRegular(places.installRecord)) return {};
    return ReadIniString(places.installRecord, kInstallRecordSection, kInstallRecordKey, "");
}

std::string GetUserDataFolder() {
    std::string data = platform::DataHome();
    // An empty data home must stay empty; joining it would name a folder directly below the root.
    return data.empty() ? std::string() : data + "/Korvessalo";
}

// Decides whether a folder may be deleted as a tree. The checks run on the canonical path, so
// "..", links and doubled slashes cannot hide the root or the home folder. `why` may be null and
// is set only on refusal.
bool IsOurFolder(const std::string& folder, const UninstallPlaces& places, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    // Nothing is there to delete, so an empty or missing folder does not block the rest of the
    // uninstall.
    if (folder.empty() || Missing(folder)) return true;
    if (folder[0] != '/') return refuse("not an absolute path");
    std::string real = platform::CanonicalPath(folder);
    if (real.empty()) return refuse("cannot be resolved");
    if (real == "/") return refuse("the root folder");
    std::string home = places.home.empty() ? std::string() : platform::CanonicalPath(places.home);
    // The added "/" compares whole path parts. With home "/home/user", the folder "/home" is
    // refused because "/home/" begins the home path, while "/home/us" is not taken for a parent.
    if (!home.empty() && (real == home || home.rfind(real + "/", 0) == 0))
        return refuse("the home folder or a folder above it");
    std::string data = places.dataFolder.empty() ? std::string() : platform::CanonicalPath(places.dataFolder);
    // The data folder needs no program file inside it to be accepted, but it is tested after the
    // root and home rules, so those still apply to it.
    if (!data.empty() && real == data) return true;
    if (IsRegular(real + "/screen") || IsRegular(real + "/VantrelDesktopUninstall")) return true;
    return refuse("holds no installation of the program");
}

void StopRunningCopies(const std::string& installFolder) {
    if (installFolder.empty()) return;
    std::string real = platform::CanonicalPath(installFolder);
    // The kernel reports resolved paths in /proc, so the install folder has to be canonical for
    // the comparison to match.
    std::string program = (real.empty() ? installFolder : real) + "/screen";
    std::vector<int> pids;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            // Only entries that are entirely a number are processes; "cpuinfo" stops strtol at
            // once and is passed over. The own process is left out.
            if (end && *end == '\0' && pid > 0 && pid != getpid()) pids.push_back(static_cast<int>(pid));
        }
        closedir(proc);
    }
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) {
        // Looked up right before the signal, so a process that ended while earlier ones were being
        // waited for is skipped. Each match can take about 4 seconds at worst: 3 after SIGTERM and
        // 1 after SIGKILL.
        if (ProcessExecutable(pid) != program) continue;
        // A polite end first, so the control process stops its players and
        // releases its files; what does not end in time is killed.
        if (kill(pid, SIGTERM) != 0) continue;
        if (!WaitEnded(pid, std::chrono::milliseconds(3000))) {
            kill(pid, SIGKILL);
            WaitEnded(pid, std::chrono::milliseconds(1000));
        }
    }
}

// Results are ignored: a shortcut that is already gone is no error, and one that stays does not
// count as a leftover.
void RemoveShortcuts(const UninstallPlaces& places) {
    if (!places.desktopDir.empty()) unlink((places.desktopDir + "/" + kShortcutName).c_str());
    if (!places.applicationsDir.empty()) {
        unlink((places.applicationsDir + "/" + kShortcutName).c_str());
        unlink((places.applicationsDir + "/" + kUninstallEntryName).c_str());
    }
}

// True when nothing is left at `path`, including when nothing was there. A symbolic link is
// removed as a link and its target is not entered.
bool DeleteTree(const std::string& path) {
    if (path.empty()) return true;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            EmptyFolder(fd);
            rmdir(path.c_str());
        }
    } else {
        unlink(path.c_str());
    }
    // The final look at the path decides, not the results of the single steps, so errors along the
    // way matter only if something remains.
    return Missing(path);
}

int RunUninstall(bool silent) {
    return RunUninstall(silent, UninstallPlaces::Current());
}

// Either sign is enough: the folder the uninstaller runs from, or the folder named by the install
// record. An empty `uninstallerDir` leaves only the record to judge by.
bool IsPackageManaged(const std::string& uninstallerDir, const UninstallPlaces& places) {
    if (!uninstallerDir.empty() && themes_io::IsPackageInstallation(uninstallerDir)) return true;
    const std::string install = GetInstallLocation(places);
    return !install.empty() && themes_io::IsPackageInstallation(install);
}

// Says that a package's installation is not this program's to remove.
static int RefusePackage(bool silent) {
    std::fprintf(stderr,
                 "VantrelDesktopUninstall: this is a system package's installation; remove it with the "
                 "package manager (apt-get remove vantrel-desktop)\n");
    Tell(silent, kPackagedText, platform::NoticeKind::Warning);
    return kUninstallPackaged;
}

int RunUninstall(bool silent, const UninstallPlaces& places) {
    // The staged copy runs from the temporary folder: the record tells
    // whether the installation is a package's.
    if (IsPackageManaged({}, places)) return RefusePackage(silent);
    if (!silent && !platform::AskYesNo(kUninstallCaption, kConfirmText)) return kUninstallDeclined;

    // Must be read before the record is unlinked below, as the record is the only source of this
    // path.
    std::string install = GetInstallLocation(places);
    std::string data = places.dataFolder;
    if (install.empty()) install = data;

    // An install record is outside input: one that names the root, the home
    // folder or a folder that holds no installation must not cost the user
    // any file, so nothing at all is removed then.
    for (const std::string* folder : {&install, &data}) {
        std::string why;
        if (!IsOurFolder(*folder, places, &why)) {
            std::fprintf(stderr, "VantrelDesktopUninstall: refusing to delete %s (%s)\n", folder->c_str(), why.c_str());
            Tell(silent, kRefusedText + *folder, platform::NoticeKind::Warning);
            return kUninstallLeftovers;
        }
    }

    StopRunningCopies(install);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    SetAutoStart(false, SettingsPlace{{}, {}, places.autostartDir});
    unlink(places.installRecord.c_str());
    RemoveShortcuts(places);

    bool leftovers = false;
    if (!install.empty() && !DeleteTree(install)) leftovers = true;
    // The data folder is deleted once when it is the install folder too.
    std::string realInstall = platform::CanonicalPath(install);
    // Equal strings cover the fallback without a record. If two spellings of one folder still get
    // past this test, DeleteTree finds the second already gone and returns true, so no false
    // leftover is reported.
    bool same = data == install || (!realInstall.empty() && realInstall == platform::CanonicalPath(data));
    if (!data.empty() && !same && !DeleteTree(data)) leftovers = true;

    Tell(silent, leftovers ? kLeftoversText : kDoneText,
         leftovers ? platform::NoticeKind::Warning : platform::NoticeKind::Information);
    return leftovers ? kUninstallLeftovers : kUninstallDone;
}

// The staged copy lives alone in a private folder "VantrelDesktopUninstall.*"
// of the temporary folder (StageAndRelaunch): once its run is over it
// removes its file and that folder. A copy started from anywhere else is
// left alone.
static void RemoveStagedCopy() {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return;
    const std::string folder = exe.substr(0, slash);
    const size_t parentSlash = folder.rfind('/');
    if (parentSlash == std::string::npos) return;
    const std::string temp = platform::CanonicalPath(platform::TempDir());
    const std::string parent = platform::CanonicalPath(folder.substr(0, parentSlash));
    const std::string name = folder.substr(parentSlash + 1);
    const std::string prefix = std::string(kStagedName) + ".";
    // All conditions must hold before anything is removed. Both parents are canonical, so a
    // temporary folder reached through a link still matches. The prefix has to agree with the
    // mkdtemp template in StageAndRelaunch.
    if (temp.empty() || parent != temp || name.rfind(prefix, 0) != 0 || exe.substr(slash + 1) != kStagedName) return;
    // Linux allows a running program's file to be unlinked. rmdir takes only an empty folder, so
    // anything else in it would survive.
    unlink(exe.c_str());
    rmdir(folder.c_str());
}

int RunUninstaller(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("VantrelDesktopUninstall [/s | /silent]: removes the per-user installation of Vantrel桌面.");
        return kUninstallDone;
    }
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += argv[i];
    }
    bool silent = IsSilentRequest(commandLine, platform::ExecutablePath());
    // Tested before staging, while the executable's folder still shows where the program was
    // installed; the copy's own folder no longer does.
    if (IsPackageManaged(platform::ExecutableDir(), UninstallPlaces::Current())) return RefusePackage(silent);
    if (Lower(commandLine).find("/staged") != std::string::npos) {
        // The code is kept until the cleanup is done, which therefore also runs after the user
        // declined or a folder was refused.
        const int code = RunUninstall(silent);
        RemoveStagedCopy();
        return code;
    }
    return StageAndRelaunch(silent);
}
