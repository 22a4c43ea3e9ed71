/*
 * Gives tests real surroundings: child processes in their own groups, a virtual X server, a
 * private sound server, a scratch home and a one-page web server, along with probes of /proc,
 * windows and pixels. Most outside tools are run through a shell command whose output is parsed,
 * while long-lived servers are Process objects that end with their owner. Waiting is done by
 * polling a condition up to a deadline. The X server puts its display into this process's
 * environment, and later children and commands inherit it from there, so it has to be built before
 * whatever draws on it.
 */
#include "support/harness.h"

#include "support/session_services.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Every test program and every process it starts run without the toolkit's
// accessibility bridge, which would start a bus of its own that outlives the
// test.
const bool g_quietEnvironment = [] {
    // This runs during static initialisation, before main, so a Process built in a test copies
    // both settings from the environment.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    return true;
}();

}  // namespace

void UseOwnSessionBus() {
    // Started once per test program, a child of it ended with it (by its pid
    // at exit, by the kernel when the program dies).
    static std::unique_ptr<SessionBus> bus;
    if (!bus) {
        bus = std::make_unique<SessionBus>();
        if (!bus->Start()) return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
}

TempDir::TempDir() {
    // mkdtemp writes the generated name over the X's, so the template has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/screen-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code form keeps a file that can't be removed from throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

void RemoveAtExit(const std::string& path) {
    // The list is allocated once and not freed, so it still exists when the exit handler walks it,
    // whatever static objects were destroyed before. The handler is registered by the first call
    // only; later calls just add a path.
    static std::vector<std::string>* paths = [] {
        auto* list = new std::vector<std::string>();
        std::atexit([] {
            std::error_code ec;
            for (const auto& p : *paths) fs::remove_all(p, ec);
        });
        return list;
    }();
    paths->push_back(path);
}

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& logFile) {
    // The child's environment is this process's own with the entries of env laid over it. All
    // strings and pointer arrays are built before the fork, because a child forked from a program
    // with several threads must not allocate memory before exec.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        // The split is at the first equals sign, so "A=b=c" becomes A with the value "b=c"; an
        // entry without one is dropped.
        const char* eq = std::strchr(*e, '=');
        if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into envStrings, which must not grow or change from here until exec.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        setpgid(0, 0);  // its own group, so Kill() also ends what it started
        // A test that ends without its destructors (a crash, an exit from a
        // fixture kept for the whole suite) must not leave servers behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!logFile.empty()) {
            // Appending keeps the earlier output when a server is started again with the same log
            // file.
            int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
        }
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        execvpe(argp[0], argp.data(), envp.data());
        // Reached only if exec failed; 127 is what a shell reports for a command it can't find.
        // _exit skips the exit handlers inherited from the test, which would otherwise delete the
        // paths given to RemoveAtExit.
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first, and a Kill() right
    // after construction finds it. Once the child has called exec this call fails, which does no
    // harm as the child has done it by then.
    setpgid(m_pid, m_pid);
}

Process::~Process() {
    Kill();
}

// Polling also reaps: waitpid hands out an exit status once, so it is stored, and later calls
// answer from m_status without touching the pid. Death by a signal is stored as 128 plus its
// number, so SIGKILL gives 137.
bool Process::running() {
    if (m_status) return false;
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return r == 0;
}

// An empty result at the deadline leaves the process running; it isn't killed here. The state is
// checked before the clock, so a zero timeout still notices a process that has already ended.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

void Process::Signal(int sig) {
    // After the process has been reaped its pid may belong to another one, so nothing is sent.
    if (!m_status && m_pid > 0) kill(m_pid, sig);
}

void Process::Kill() {
    if (m_pid <= 0) return;
    if (!m_status) {
        // The negative pid addresses the whole group, helpers included; the second call aims at
        // the process itself. Wait then reaps it, so that it doesn't stay behind as a zombie.
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        Wait(std::chrono::milliseconds(5000));
    } else {
        kill(-m_pid, SIGKILL);  // what it left behind in its group
    }
}

// Returns the command's exit code, or -1 if it couldn't be started or the shell was ended by a
// signal. Only standard output is captured, and what output held before is discarded, so callers
// redirect standard error themselves.
int Run(const std::string& shellCommand, std::string* output) {
    if (!output) {
        int rc = std::system(shellCommand.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    FILE* p = popen(shellCommand.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    output->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& env) {
    for (const auto& [k, v] : env) {
        const char* old = std::getenv(k.c_str());
        // The old value is saved before it is overwritten. An empty optional means the variable
        // wasn't set, which differs from one set to an empty string: the destructor unsets the
        // first and restores the second.
        m_saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(k.c_str(), v.c_str(), 1);
    }
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [k, v] : m_saved) {
        if (v)
            setenv(k.c_str(), v->c_str(), 1);
        else
            unsetenv(k.c_str());
    }
}

XServer::XServer(int width, int height, int monitors, bool randr) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd lets the server pick a free display and tell us which.
    std::vector<std::string> argv = {"Xvfb",
                                     "-displayfd",
                                     std::to_string(fds[1]),
                                     "-screen",
                                     "0",
                                     screen,
                                     "-noreset",
                                     "-nolisten",
                                     "tcp",
                                     randr ? "+extension" : "-extension",
                                     "RANDR"};
    {
        // The write end must survive exec in the child only.
        m_server = std::make_unique<Process>(argv, std::map<std::string, std::string>{}, "/dev/null");
    }
    // With the parent's copy of the write end closed, the read below sees end of file if the
    // server dies, and needn't sit out the whole deadline.
    close(fds[1]);
    std::string number;
    char c;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A blocking read would wait past the deadline on a server that stays silent.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        // The number is read byte by byte up to the newline that ends it: "9", "9", newline gives
        // the display ":99".
        ssize_t n = read(fds[0], &c, 1);
        if (n == 1) {
            if (c == '\n') break;
            number += c;
        } else if (n == 0) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    m_display = ":" + number;
    // This changes the environment of the whole test program, so with two servers the one built
    // last is the default display.
    setenv("DISPLAY", m_display.c_str(), 1);
    // Without a session bus address the D-Bus library (the web engine asks
    // it) would launch a bus for this display that outlives the test.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) UseOwnSessionBus();
    if (monitors > 1) {
        // The screen is cut into equal columns, each given its size in pixels and in millimetres
        // at 96 dots per inch. A 1280 wide screen with two monitors gives w = 640 and 640 * 254 /
        // 960 = 169 mm, the second one starting at x = 640. The first takes the server's output
        // and the others have none.
        int w = width / monitors;
        for (int i = 0; i < monitors; ++i) {
            std::ostringstream cmd;
            cmd << "DISPLAY=" << m_display << " xrandr --setmonitor M" << (i + 1) << " " << w << "/" << (w * 254 / 960)
                << "x" << height << "/" << (height * 254 / 960) << "+" << (i * w) << "+0 "
                << (i == 0 ? "screen" : "none") << " >/dev/null 2>&1";
            Run(cmd.str());
        }
    }
}

XServer::~XServer() {
    // The window manager is a client of the server, so it is ended while its display still exists.
    m_wm.reset();
    m_server.reset();
}

bool XServer::StartWindowManager() {
    m_wm = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                     std::map<std::string, std::string>{{"DISPLAY", m_display}}, "/dev/null");
    // openbox announces itself (_NET_SUPPORTING_WM_CHECK) before its event
    // loop runs, and a window mapped in between can stay unmapped for good:
    // it is ready once it has managed a probe window of ours.
    return WindowManagerManagesAProbe(m_display, std::chrono::seconds(30));
}

bool XServer::Screenshot(const std::string& pngPath) const {
    return Run("DISPLAY=" + m_display + " import -window root '" + pngPath + "' >/dev/null 2>&1") == 0;
}

Sandbox::Sandbox() {
    for (const char* sub : {"tmp", "home", "run", "data", "config"}) {
        fs::create_directories(m_dir / sub);
    }
    // The XDG rules want the runtime directory open to its owner alone, whatever the umask left.
    chmod(runtime().c_str(), 0700);
}

std::vector<std::string> Sandbox::LogLines(const std::string& needle) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadLog());
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return is cut off, so lines ending in CR LF compare like plain ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

bool Sandbox::WaitForLogCount(const std::string& needle, size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return CountLog(needle) >= count; }, timeout);
}

std::map<std::string, std::string> Sandbox::Env() const {
    std::map<std::string, std::string> env = {
        {"TEMP", temp()},
        {"TMPDIR", temp()},
        {"HOME", home()},
        {"XDG_RUNTIME_DIR", runtime()},
        {"XDG_DATA_HOME", m_dir / "data"},
        {"XDG_CONFIG_HOME", m_dir / "config"},
        {"NO_AT_BRIDGE", "1"},
        {"GDK_BACKEND", "x11"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    };
    // DISPLAY is read at the time of the call, so the XServer has to be constructed before this
    // map is taken; without one the entry is left out.
    if (const char* d = std::getenv("DISPLAY")) env["DISPLAY"] = d;
    return env;
}

std::string ShellQuote(const std::string& s) {
    // Nothing is special to the shell inside single quotes except the quote itself, which is
    // written by closing the string, adding an escaped quote and opening it again: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// This form only prepares a private home; the caller has to call Start(). The directories belong
// to this object and go when it does.
PulseServer::PulseServer() : m_own(std::make_unique<TempDir>()) {
    const std::string home = *m_own / "home", run = *m_own / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    m_env = {{"HOME", home}, {"XDG_RUNTIME_DIR", run}, {"XDG_CONFIG_HOME", home + "/.config"}};
    m_log = *m_own / "pulse.log";
}

// This form starts the server at once. Only paths are taken from the sandbox, so the sandbox has
// to outlive the server.
PulseServer::PulseServer(const Sandbox& sandbox) : m_env(sandbox.Env()) {
    m_log = sandbox.dir() / "pulse.out";
    Start();
}

PulseServer::~PulseServer() {
    Kill();
}

int PulseServer::pid() const {
    return m_server ? m_server->pid() : -1;
}

std::map<std::string, std::string> PulseServer::ClientEnv() const {
    // The socket directory must be the same as the runtime path Start() hands to the server, or
    // clients would look for it elsewhere.
    const std::string run = m_env.at("XDG_RUNTIME_DIR") + "/pulse";
    return {{"PULSE_SERVER", "unix:" + run + "/native"},
            {"PULSE_RUNTIME_PATH", run},
            {"PULSE_COOKIE", m_env.at("XDG_CONFIG_HOME") + "/pulse/cookie"}};
}

bool PulseServer::Start() {
    // Ending the running server first makes this usable as a restart.
    Kill();
    auto env = m_env;
    env["PULSE_RUNTIME_PATH"] = m_env.at("XDG_RUNTIME_DIR") + "/pulse";
    env["PULSE_STATE_PATH"] = m_env.at("HOME") + "/.pulse-state";
    // -n skips the default start-up script, so the only modules are the two loaded here: a sink
    // that discards its sound and the socket for clients. The negative idle time keeps the server
    // alive while nobody is connected.
    m_server = std::make_unique<Process>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                 "--disallow-exit", "--load=module-null-sink sink_name=nullsink",
                                 "--load=module-native-protocol-unix"},
        env, m_log);
    // The wait ends early if the server exits, so a failed start doesn't cost the full 15 seconds.
    WaitUntil([&] { return !m_server->running() || PactlOk("info"); }, std::chrono::seconds(15));
    // The default sink is read back after it is set, and the server counts as ready only if the
    // answer names it.
    m_ready = m_server->running() && PactlOk("set-default-sink nullsink") &&
              Pactl("info").find("Default Sink: nullsink") != std::string::npos;
    if (!m_ready) Kill();
    return m_ready;
}

void PulseServer::Kill() {
    m_ready = false;
    if (!m_server) return;
    m_server->Kill();
    m_server->Wait(std::chrono::seconds(5));
    m_server.reset();
}

namespace {

int RunPactl(const std::map<std::string, std::string>& env, const std::string& args, std::string& out) {
    std::string cmd = "env";
    // Values are quoted but args is not, since it carries several words that the shell has to
    // split.
    for (const auto& [k, v] : env) cmd += " " + k + "=" + ShellQuote(v);
    return Run(cmd + " pactl " + args + " 2>/dev/null", &out);
}

}  // namespace

std::string PulseServer::Pactl(const std::string& args) const {
    std::string out;
    auto env = ClientEnv();
    env["HOME"] = m_env.at("HOME");
    RunPactl(env, args, out);
    return out;
}

bool PulseServer::PactlOk(const std::string& args) const {
    std::string out;
    auto env = ClientEnv();
    env["HOME"] = m_env.at("HOME");
    return RunPactl(env, args, out) == 0;
}

// The caller owns the player, and destroying the returned object kills it, so it must be kept for
// as long as the sound should last.
std::unique_ptr<Process> PulseServer::Play(const std::string& file, const std::string& sink) const {
    std::vector<std::string> argv = {"paplay"};
    if (!sink.empty()) argv.push_back("--device=" + sink);
    argv.push_back(file);
    auto env = ClientEnv();
    env["HOME"] = m_env.at("HOME");
    return std::make_unique<Process>(argv, env, m_log + ".paplay");
}

// The second command runs only if the sink was loaded; the sinks from before stay loaded and
// merely stop being the default.
bool PulseServer::AddDefaultSink(const std::string& name, const std::string& format, int rate) const {
    return PactlOk("load-module module-null-sink sink_name=" + name + " format=" + format +
                   " rate=" + std::to_string(rate)) &&
           PactlOk("set-default-sink " + name);
}

std::string Sandbox::LogPath() const {
    return temp() + "/Korvessa.log";
}

std::string Sandbox::ReadLog() const {
    return ReadFile(LogPath());
}

bool Sandbox::WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return ReadLog().find(needle) != std::string::npos; }, timeout);
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition comes before the clock, so it is tried at least once even with a zero
        // timeout, and once more after the last sleep. Its own running time isn't cut short.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout, GMainContext* context) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Everything that is ready is dispatched without blocking before the condition is looked
        // at, so handlers have run by then. A null context means GLib's default one.
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

void Pump(std::chrono::milliseconds duration, GMainContext* context) {
    // The condition is never met, so events are handled for the full duration.
    PumpUntil([] { return false; }, duration, context);
}

// A file that can't be opened gives an empty string, so the log waits above can begin before the
// program has created its log.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> OwnCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(in, a, '\0')) args.push_back(a);
    return args;
}

// Empty when the process is gone, which can happen at any moment between listing the pids and
// reading one. For "12 (a) b) S 1" the last parenthesis leaves " S 1": state S, parent 1.
std::optional<ProcStat> ReadProcStat(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses itself.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcStat s;
    rest >> s.state >> s.ppid;
    return s;
}

std::vector<int> AllPids() {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

std::vector<std::pair<int, std::string>> WebProcessesBelow(int root) {
    // One pass over /proc turns parent links into lists of children, which are then walked down
    // from root. Each result pairs a web process with the name of its direct parent; root itself
    // isn't reported.
    std::map<int, std::vector<int>> children;
    for (int pid : AllPids())
        if (auto st = ReadProcStat(pid)) children[st->ppid].push_back(pid);
    auto comm = [](int pid) {
        std::string c = ReadFile("/proc/" + std::to_string(pid) + "/comm");
        while (!c.empty() && c.back() == '\n') c.pop_back();
        return c;
    };
    std::vector<std::pair<int, std::string>> found;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        for (int child : children[pid]) {
            todo.push_back(child);
            // The kernel keeps 15 characters of a command name, so the last "s" of
            // WebKitWebProcess is missing here.
            if (comm(child).rfind("WebKitWebProces", 0) == 0) found.emplace_back(child, comm(pid));
        }
    }
    return found;
}

namespace {

// One "Name:   N kB" line of /proc/PID/status, in KiB; -1 when missing.
long StatusKiB(int pid, const std::string& field) {
    // Pid 0 stands for the calling process. For "VmHWM:   1234 kB" the number parser skips the
    // blanks and stops at the unit, giving 1234.
    std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

}  // namespace

long PeakRssKiB(int pid) {
    return StatusKiB(pid, "VmHWM:");
}
long RssKiB(int pid) {
    return StatusKiB(pid, "VmRSS:");
}

bool ProcessGone(int pid) {
    const auto s = ReadProcStat(pid);
    // A zombie has ended and only waits to be reaped by its parent, so it counts as gone.
    return !s || s->state == 'Z';
}

std::string ScreenBinary() {
    return std::string(SCREEN_BINARY_DIR) + "/screen";
}

ProgramFolder::ProgramFolder(const std::string& wallpapersDir) {
    const std::string program = m_dir / "screen";
    // A hard link makes the program's own path lie in this folder, where a symbolic link would
    // resolve to the build directory. Linking fails across file systems, and then a copy is made
    // and given execute permission.
    if (link(ScreenBinary().c_str(), program.c_str()) != 0) {
        fs::copy_file(ScreenBinary(), program);
        fs::permissions(program, fs::perms::owner_all);
    }
    fs::create_directory_symlink(SourceDir() + "/ui", m_dir / "ui");
    fs::create_directory_symlink(wallpapersDir.empty() ? SourceDir() + "/wallpapers" : wallpapersDir,
                                 m_dir / "wallpapers");
    fs::create_directory_symlink(SourceDir() + "/resources", m_dir / "resources");
}
std::string UninstallBinary() {
    return std::string(SCREEN_BINARY_DIR) + "/VantrelDesktopUninstall";
}
std::string SourceDir() {
    return SCREEN_SOURCE_DIR;
}

WindowBox WindowGeometry(const std::string& display, const std::string& windowId) {
    std::string out;
    Run((display.empty() ? "" : "DISPLAY=" + display + " ") + "xdotool getwindowgeometry --shell " + windowId +
            " 2>/dev/null",
        &out);
    // A value missing from the output, as when the window doesn't exist, keeps the default of
    // WindowBox.
    WindowBox box;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("X=", 0) == 0) box.x = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) box.y = std::atoi(line.c_str() + 2);
        if (line.rfind("WIDTH=", 0) == 0) box.width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) box.height = std::atoi(line.c_str() + 7);
    }
    return box;
}

std::string ShotPath(const std::string& name) {
    const std::string dir = std::string(SCREEN_BINARY_DIR) + "/shots";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

bool WaitForScreen(const XServer& x, const std::string& png, const std::vector<std::pair<int, int>>& points,
                   const std::function<bool(const std::vector<std::string>&)>& ok, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            // Every poll takes a new picture into the same file, so png ends up holding the last
            // one tried. The colours reach ok in the order of the points.
            if (!x.Screenshot(png)) return false;
            std::vector<std::string> colours;
            for (const auto& [px, py] : points) {
                colours.push_back(PixelAt(png, px, py));
                if (colours.back().rfind("srgb", 0) != 0) return false;  // not read: no answer yet
            }
            return ok(colours);
        },
        timeout);
}

bool WindowViewable(const std::string& display, const std::string& windowId) {
    std::string out;
    Run("DISPLAY=" + display + " xwininfo -id " + windowId + " 2>/dev/null", &out);
    return out.find("Map State: IsViewable") != std::string::npos;
}

int ThreadId() {
    return static_cast<int>(::gettid());
}

std::vector<int> ThreadIds() {
    std::vector<int> ids;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        const int tid = std::atoi(e.path().filename().c_str());
        if (tid > 0) ids.push_back(tid);
    }
    return ids;
}

bool ThreadBlocked(int tid) {
    const std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    // The state letter follows the parenthesis and one blank. S and D are the kernel's two kinds
    // of sleep; this is a single sample, so a thread pausing briefly counts as blocked too.
    const char state = stat[close + 2];
    return state == 'S' || state == 'D';
}

std::string Xdotool(const std::string& display, const std::string& args) {
    std::string out;
    Run("DISPLAY=" + display + " xdotool " + args + " 2>/dev/null", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string VisibleMainWindow(const std::string& display, std::chrono::milliseconds timeout) {
    std::string id;
    WaitUntil(
        [&] {
            // With several matches the first is taken; on a timeout the last search found nothing,
            // so the result is empty.
            id = Xdotool(display, "search --onlyvisible --name 'Vantrel桌面' | head -n 1");
            return !id.empty();
        },
        timeout);
    return id;
}

std::set<int> PlayersOf(int pid) {
    std::set<int> players;
    for (int p : AllPids()) {
        const auto stat = ReadProcStat(p);
        if (!stat || stat->ppid != pid || stat->state == 'Z') continue;
        const std::string cmdline = ReadFile("/proc/" + std::to_string(p) + "/cmdline");
        // The length 9 takes in the NUL that ends the argument, so "--players" doesn't match.
        if (cmdline.find(std::string("--player\0", 9)) != std::string::npos) players.insert(p);
    }
    return players;
}

bool WindowDrawnAt(const std::string& windowId, int px, int py, const std::string& png,
                   std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            if (Run("import -window " + windowId + " '" + png + "' >/dev/null 2>&1") != 0) return false;
            std::string size;
            Run("identify -format '%w %h' '" + png + "'", &size);
            int w = 0, h = 0;
            // The minimum size keeps the sample point at h - 200 inside the picture, at least 100
            // pixels from the top.
            if (sscanf(size.c_str(), "%d %d", &w, &h) != 2 || w < 200 || h < 300) return false;
            const std::string empty = PixelAt(png, w / 2, h - 200);
            // Negative coordinates count from the right or bottom edge: -10 in a window 800 wide
            // is x = 790. The point counts as drawn once it differs from the sample taken as empty
            // background.
            return PixelAt(png, px < 0 ? w + px : px, py < 0 ? h + py : py) != empty;
        },
        timeout);
}

std::string PixelAt(const std::string& png, int x, int y) {
    std::string out;
    Run("convert '" + png + "' -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]' info:", &out);
    return out;
}

}  // namespace testing_support

// Xlib's macros clash with the names above: it comes last.
#include <X11/Xlib.h>

namespace testing_support {

bool WindowManagerManagesAProbe(const std::string& display, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        Display* d = XOpenDisplay(display.c_str());
        if (!d) return false;
        Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 4, 4, 0, 0, 0);
        XMapWindow(d, probe);
        XSync(d, False);
        bool managed = false;
        // One attempt lasts at most three seconds and not beyond the overall deadline.
        const auto tryUntil = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(3));
        while (!managed && std::chrono::steady_clock::now() < tryUntil) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(d, probe, &root, &parent, &children, &n)) {
                if (children) XFree(children);
                XWindowAttributes wa{};
                // A window manager that has taken the probe puts it into a frame, so its parent is
                // no longer the root window; it must also be visible on screen.
                managed = parent != root && XGetWindowAttributes(d, probe, &wa) && wa.map_state == IsViewable;
            }
            if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
        XCloseDisplay(d);
        if (managed) return true;
        // The map request went unheard: try with a fresh window.
    }
    return false;
}

LoopbackSite::LoopbackSite(std::string page) : m_page(std::move(page)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("loopback site: bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    // The address was bound with port 0, so the kernel chose a free port, and this is where it
    // becomes known.
    m_port = ntohs(addr.sin_port);
    ::listen(m_listen, 8);
    // This has to be finished before the thread starts, as Serve() reads the page without a lock.
    for (size_t at; (at = m_page.find("PORT")) != std::string::npos;) m_page.replace(at, 4, std::to_string(m_port));
    m_thread = std::thread([this] { Serve(); });
}

LoopbackSite::~LoopbackSite() {
    // A connection the web engine opened ahead of time and never used would
    // keep the server reading: it is ended too.
    m_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    const int client = m_client.load();
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    // The thread is joined before the listening socket is closed, so it can't call accept on a
    // number that has been given to something else.
    m_thread.join();
    ::close(m_listen);
}

std::string LoopbackSite::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int LoopbackSite::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(std::count(m_paths.begin(), m_paths.end(), path));
}

void LoopbackSite::Serve() {
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        m_client = fd;
        // The destructor sets m_stopping and then reads m_client, while this side does the
        // reverse, so at least one of them notices the other and ends the connection.
        if (m_stopping) ::shutdown(fd, SHUT_RDWR);
        std::string request;
        char buf[4096];
        ssize_t n;
        // Reading stops at the blank line after the headers or when the peer closes; a connection
        // closed unused leaves the request empty and is neither recorded nor answered.
        while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0)
            request.append(buf, static_cast<size_t>(n));
        const size_t sp = request.find(' ');
        if (sp != std::string::npos) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so two characters from position
                // 4 are kept: "/a".
                m_paths.push_back(request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1));
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                "Content-Length: " +
                std::to_string(m_page.size()) + "\r\n\r\n" + m_page;
            (void)!::write(fd, answer.data(), answer.size());
        }
        // Cleared before the close, so the destructor can't shut down a descriptor whose number
        // has been reused.
        m_client = -1;
        ::close(fd);
    }
}

}  // namespace testing_support
