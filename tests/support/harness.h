#pragma once
// Helpers that tests use to start real parts: a private X server, child
// processes, a private environment (TEMP, HOME, XDG folders) and the log.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace testing_support {

// A fresh folder below /tmp, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Removes `path` and its contents when the test program exits. For the
// folders of suites that keep them for the program's whole life (held on
// purpose past static destruction, as GTK and the web processes use them to
// the end), which would otherwise stay behind below /tmp after every run.
void RemoveAtExit(const std::string& path);

// A child process with its own environment. Ended (SIGKILL) on destruction
// if still running. Standard output and error go to `logFile` when given.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
            const std::string& logFile = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    int pid() const { return m_pid; }
    bool running();
    // Waits up to `timeout`; the exit code (128+signal for a signal), or
    // nullopt when it is still running then.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Signal(int sig);
    void Kill();

private:
    int m_pid = -1;
    std::optional<int> m_status;
};

// `s` in single quotes for a shell command line.
std::string ShellQuote(const std::string& s);

// Runs a command to its end (shell form), returns its exit code; output to
// `output` when given.
int Run(const std::string& shellCommand, std::string* output = nullptr);

// An Xvfb server on a free display number, started with -noreset. The
// constructor sets DISPLAY in this process. `monitors` > 1 splits the screen
// side by side with xrandr --setmonitor.
// Sets environment variables for a scope; each gets its old value (or its
// absence) back on destruction, so later tests see their own.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::string>& env);
    ScopedEnv(const std::string& name, const std::string& value)
        : ScopedEnv(std::map<std::string, std::string>{{name, value}}) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class XServer {
public:
    // `randr` false starts a server without the RandR extension.
    explicit XServer(int width = 1280, int height = 720, int monitors = 1, bool randr = true);
    ~XServer();
    const std::string& display() const { return m_display; }
    // Starts openbox on this display (a real EWMH window manager).
    // Starts openbox and waits until it manages the screen; false when it never does.
    bool StartWindowManager();
    // Saves a screenshot of the root window; true on success.
    bool Screenshot(const std::string& pngPath) const;

private:
    std::string m_display;
    std::unique_ptr<Process> m_server;
    std::unique_ptr<Process> m_wm;
};

// A private environment for the program under test: TEMP, HOME,
// XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME inside one TempDir, plus
// DISPLAY when set in this process. `Env()` is what to hand to Process.
class Sandbox {
public:
    Sandbox();
    std::map<std::string, std::string> Env() const;
    std::string LogPath() const;  // TEMP/Korvessa.log
    std::string ReadLog() const;
    // Waits until the log holds a line containing `needle`; true when found.
    bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const;
    // Lines of the log that contain `needle`, in order (line ends removed).
    std::vector<std::string> LogLines(const std::string& needle) const;
    size_t CountLog(const std::string& needle) const { return LogLines(needle).size(); }
    // Waits until at least `count` lines contain `needle`.
    bool WaitForLogCount(const std::string& needle, size_t count, std::chrono::milliseconds timeout) const;
    const TempDir& dir() const { return m_dir; }
    std::string temp() const { return m_dir / "tmp"; }
    std::string home() const { return m_dir / "home"; }
    std::string runtime() const { return m_dir / "run"; }

private:
    TempDir m_dir;
};

// A web server on loopback standing for a remote site: answers every GET
// with `page` (every "PORT" in it replaced by the server's own port) and
// counts the requests per path. Serves on a thread of its own.
class LoopbackSite {
public:
    explicit LoopbackSite(std::string page);
    ~LoopbackSite();
    LoopbackSite(const LoopbackSite&) = delete;
    LoopbackSite& operator=(const LoopbackSite&) = delete;
    // "http://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;
    // How many requests for `path` came in so far.
    int Requests(const std::string& path) const;

private:
    void Serve();
    std::string m_page;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_client{-1};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<std::string> m_paths;
};

// A PulseAudio server whose default sink is one null sink "nullsink", ended
// by its pid. Given a Sandbox, it serves the sandbox's processes (its HOME and
// XDG_RUNTIME_DIR) and starts at once; without one it lives in a folder of its
// own and starts with Start, and clients reach it through ClientEnv().
//
//   testing_support::PulseServer pulse;
//   ASSERT_TRUE(pulse.Start());
//   testing_support::ScopedEnv env(pulse.ClientEnv());   // this process is a client
//   auto paplay = pulse.Play(wav);                       // on the default sink
class PulseServer {
public:
    PulseServer();
    explicit PulseServer(const Sandbox& sandbox);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it answers with nullsink as its
    // default sink. Also starts it again after Kill (same socket path).
    bool Start();
    // Ends the server by its pid (SIGKILL) and waits for it.
    void Kill();
    bool ready() const { return m_ready; }
    int pid() const;

    // What a client needs: PULSE_SERVER, the runtime path and the cookie.
    std::map<std::string, std::string> ClientEnv() const;
    // Runs pactl with `args` against this server; its output.
    std::string Pactl(const std::string& args) const;
    // The same; true when pactl succeeded.
    bool PactlOk(const std::string& args) const;
    // Plays a sound file with paplay on the default sink (or `sink`), in
    // the background; the paplay process is returned (ended by its pid).
    std::unique_ptr<Process> Play(const std::string& file, const std::string& sink = {}) const;
    // Adds a null sink with the given sample format and rate and makes it
    // the default.
    bool AddDefaultSink(const std::string& name, const std::string& format, int rate) const;
    // Where the server's output goes.
    const std::string& logPath() const { return m_log; }

private:
    std::unique_ptr<TempDir> m_own;            // the folder when no sandbox was given
    std::map<std::string, std::string> m_env;  // the server's environment
    std::string m_log;
    std::unique_ptr<Process> m_server;
    bool m_ready = false;
};

// Points this process (and what it starts from now on) at a session bus of
// this test program's own, with nothing on it (no tray host, no players).
// Without any address the D-Bus library would launch a bus for the X display
// that outlives the test; XServer calls this when no address is set.
void UseOwnSessionBus();

// Polls `cond` every 20 ms until true or the timeout passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

// Runs `context`'s loop (the default one when null) until `cond` holds
// or `timeout` passes; `cond` is checked once more at the end.
bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout, GMainContext* context = nullptr);
// Runs `context`'s loop for `duration`.
void Pump(std::chrono::milliseconds duration, GMainContext* context = nullptr);

// True once the window manager of `display` reparents and maps a window of
// ours, i.e. its event loop is running.
bool WindowManagerManagesAProbe(const std::string& display, std::chrono::milliseconds timeout);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// A process's state letter and parent, from /proc/PID/stat; nullopt when
// there is no such process.
struct ProcStat {
    char state = 0;
    int ppid = 0;
};
std::optional<ProcStat> ReadProcStat(int pid);
// Every process of the machine, from the numeric entries of /proc.
std::vector<int> AllPids();

// This process's own arguments, program name first (/proc/self/cmdline), so
// a test binary can tell when a test started it in a role of its own.
std::vector<std::string> OwnCommandLine();
// The engine's web processes among the descendants of `root` (command
// "WebKitWebProces", as the kernel cuts it), each with its parent's command
// ("bwrap" when the web process runs in the sandbox).
std::vector<std::pair<int, std::string>> WebProcessesBelow(int root);
// The peak resident memory of a process in KiB (VmHWM of /proc/PID/status;
// this process for 0), -1 when it cannot be read.
long PeakRssKiB(int pid = 0);
// The resident memory of a process now in KiB (VmRSS), as PeakRssKiB.
long RssKiB(int pid = 0);
// The kernel id of the calling thread.
int ThreadId();
// The ids of this process's threads (/proc/self/task).
std::vector<int> ThreadIds();
// True when the thread `tid` of this process sleeps in the kernel (state S
// or D): blocked in a wait, a read or a poll, not running.
bool ThreadBlocked(int tid);
// True when `pid` does not run any more (gone, or a zombie left for its reaper).
bool ProcessGone(int pid);

// Paths of the built programs and the source tree.
// A window's place on the screen as xdotool reports it; x and y are -1 and
// the size 0 when it cannot tell. An empty `display` means $DISPLAY.
struct WindowBox {
    int x = -1, y = -1, width = 0, height = 0;
};
WindowBox WindowGeometry(const std::string& display, const std::string& windowId);

// Where a test keeps a screenshot for a person to look at: <build>/shots/NAME.
std::string ShotPath(const std::string& name);
// The colour of one pixel of a PNG as ImageMagick names it, e.g. "srgb(30,90,168)".
std::string PixelAt(const std::string& png, int x, int y);

// Takes screenshots of `x` into `png` until `ok` holds for the colours of
// `points` (in PixelAt's names, in order) or `timeout` passes; true when it
// held. The last screenshot stays in `png` for a person to look at.
bool WaitForScreen(const XServer& x, const std::string& png, const std::vector<std::pair<int, int>>& points,
                   const std::function<bool(const std::vector<std::string>&)>& ok, std::chrono::milliseconds timeout);
// Whether the window `windowId` of `display` is viewable (mapped, and its
// parents too), as xwininfo reports it.
bool WindowViewable(const std::string& display, const std::string& windowId);

// Takes pictures of the window `windowId` (of $DISPLAY) until its pixel at
// (px, py) (window coordinates; negative ones count from the right or
// bottom edge) differs from the colour 200 px above the middle of its
// bottom edge, i.e. the page in it has drawn something there (the program's
// window: the empty gallery). The last picture stays in `png`.
bool WindowDrawnAt(const std::string& windowId, int px, int py, const std::string& png,
                   std::chrono::milliseconds timeout);
// Runs xdotool with `args` (shell words, pipes allowed) on `display`; its
// output without the trailing line end.
std::string Xdotool(const std::string& display, const std::string& args);
// The id of the program's main window once it is mapped on `display`;
// empty when it does not show within `timeout`.
std::string VisibleMainWindow(const std::string& display, std::chrono::milliseconds timeout);
// The players of the control process `pid`: its running children started
// with --player.
std::set<int> PlayersOf(int pid);

// A program folder of a test's own for the control process: a hard link
// (else a copy) of build/screen beside the repository's ui/ and a wallpapers
// folder (the repository's when `wallpapersDir` is empty). The program keeps
// its config.ini in its own folder, so what one test's run stores there
// (settings, the wallpaper to bring back) never reaches another test's run.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& wallpapersDir = {});
    std::string program() const { return m_dir / "screen"; }
    std::string config() const { return m_dir / "config.ini"; }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
};

std::string ScreenBinary();     // build/screen
std::string UninstallBinary();  // build/VantrelDesktopUninstall
std::string SourceDir();

}  // namespace testing_support
