#include "app/application.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/log.h"
#include "app/run_mode.h"
#include "platform/desktop/toolkit.h"
#include "platform/ipc/control_bus.h"
#include "platform/ipc/single_instance.h"
#include "platform/system/message_loop.h"
#include "platform/system/paths.h"
#include "platform/web/webview.h"

#include "mainwindow/main_dlg.h"
#include "mainwindow/messages.h"
#include "mainwindow/remote_client.h"
#include "mainwindow/remote_commands.h"
#include "player/rendering_policy.h"
#include "player/run_player.h"

namespace {

constexpr const char* kInstanceName = "Korvessalo_SingleInstance_v1";
constexpr uint32_t kShowCommand = 2301;

}  // namespace

DEzizizOde::DEzizizOde() = default;
DEzizizOde::~DEzizizOde() = default;

DEzizizOde& DEzizizOde::Instance() {
    static DEzizizOde app;
    return app;
}

int DEzizizOde::Run(int argc, char** argv) {
    InitInstance(argc, argv);
    return ExitInstance();
}

bool DEzizizOde::InitInstance(int argc, char** argv) {
    const std::optional<std::string> playerPipe = ScanRunMode(argc, argv);
    // A request for the running program (--apply, --list, ...) or --help:
    // this process only carries it over and ends. A player's arguments
    // always win.
    if (!playerPipe) {
        const CommandLine commandLine = ParseCommandLine(argc, argv);
        if (commandLine.kind != CommandLineKind::None) std::exit(RunCommandLine(commandLine, kInstanceName));
    }
    // A player connects to its control process's pipe while the toolkit
    // starts (which takes a good part of its start-up): the control process
    // then sends the theme at once and the commands wait in the pipe.
    std::future<platform::PipeConnectResult> connecting;
    if (playerPipe && !playerPipe->empty()) {
        // A wallpaper's media stay off the desktop's media controls: set
        // before any thread runs and any web process starts.
        platform::KeepWebProcessesOffTheSessionBus();
        connecting = std::async(std::launch::async, [name = *playerPipe] { return ConnectPlayerPipe(name); });
        // The rendering choice and the sandbox's trial run, beside them.
        PrepareWallpaperRendering();
    }

    // Scaling: GTK decides per display backend; initialising it here is
    // what gives the process its scaling behaviour.
    platform::InitToolkit(&argc, &argv);
    const platform::ScalingSupport scaling = platform::QueryScalingSupport();
    // The start-up line. There are no module handles on this platform.
    WriteLog(LogChannel::General,
             "[startup] DPI awareness: PMv2=%d PMv1=%d Sys=%d (HMODULE user32=0x%016llX, SetCtx=0x%016llX)", 0,
             scaling.perMonitor ? 1 : 0, scaling.system ? 1 : 0, 0ULL, 0ULL);
    // A player process (--player PIPE) runs its wallpaper and ends here.
    if (playerPipe) {
        // Dark like the control process, whose window asks for it (the
        // theme loads then, after the last wallpaper's players have started).
        platform::PreferDarkTheme();
        const int code = RunPlayer(*playerPipe, std::move(connecting));
        // An exit that came while the page was being made can find the
        // rendering probe still loading the OpenGL driver on its thread:
        // the process ends with its libraries' destructors only once that
        // has finished, and without them (all its own work done) when a
        // driver does not finish in time.
        if (!FinishWallpaperRendering(std::chrono::seconds(5))) {
            WriteLog(LogChannel::Player, "rendering probe still running at exit, ending without destructors");
            std::fflush(nullptr);
            std::_Exit(code);
        }
        std::exit(code);
    }

    // Only one control process per user: a second copy shows the first
    // one's window and ends.
    m_instanceLock = std::make_unique<platform::SingleInstanceLock>(kInstanceName);
    // Where the lock and the sockets live, when that is not the usual place
    // (another user holds the shared fallback name).
    if (const std::string note = platform::RuntimeDirNote(); !note.empty())
        WriteLog(LogChannel::General, "[startup] runtime folder %s", note.c_str());
    const bool startHidden = HasArgument(argc, argv, kHiddenStartArgument);
    if (m_instanceLock->result() == platform::SingleInstanceLock::Result::AlreadyRunning) {
        // A hidden start for a request finds the copy that will answer it.
        if (startHidden) std::exit(0);
        if (!platform::SendToWellKnownInstance(kInstanceName, kShowCommand)) {
            platform::SendToRunningInstance(kInstanceName, platform::ExecutablePath(), kShowCommand);
        }
        std::exit(0);
    }
    // Unavailable: carry on as the first copy; the rule is not enforced.

    if (!platform::ToolkitReady()) {
        WriteLog(LogChannel::General, "[startup] no display: the control process cannot open its window");
        m_exitCode = 1;
        return false;
    }

    // The main window, run modally until the program ends.
    {
        CMainDlg dlg;
        dlg.m_startedByAutostart = StartedByAutostart(argc, argv);
        platform::MailboxRef ref = dlg.Ref();
        dlg.m_startHidden = startHidden;
        // Requests from the command line and from the session bus take the
        // same way into the window.
        auto onRequest = [&dlg](const std::string& line, const platform::RequestReply& reply) {
            auto request = DecodeRemoteRequest(line);
            if (!request) {
                reply(EncodeRemoteReply({kRemoteUsage, "无法识别的请求", {}, {}}));
                return;
            }
            dlg.RunRemoteCommand(*request, [reply](const RemoteReply& r) { reply(EncodeRemoteReply(r)); });
        };
        platform::ActivationListener listener(
            kInstanceName, [ref](uint32_t command) { ref.Post(command); }, onRequest);
        platform::ControlBus bus([&dlg](const std::string& method, const std::vector<std::string>& args,
                                        const platform::BusAnswerFn& answer) {
            auto request = RemoteRequestFromBusCall(method, args);
            if (!request) {
                platform::BusAnswer a;
                a.invalid = true;
                a.message = "unknown method or arguments";
                answer(std::move(a));
                return;
            }
            dlg.RunRemoteCommand(*request, [answer](RemoteReply r) {
                platform::BusAnswer a;
                a.refused = r.code == kRemoteRefused;
                a.invalid = r.code == kRemoteUsage;
                a.message = r.text;
                a.themes = std::move(r.themes);
                for (const RemoteMonitor& m : r.monitors) a.monitors.push_back({m.name, m.x, m.y, m.width, m.height});
                answer(std::move(a));
            });
        });
        dlg.SetWallpaperListener(
            [&bus](const std::string& monitor, const std::string& theme) { bus.EmitWallpaperChanged(monitor, theme); });
        dlg.SetPauseListener([&bus](const std::string& monitor, bool paused) { bus.EmitPaused(monitor, paused); });
        // A termination signal (the session ending, kill, Ctrl+C, a closed
        // terminal) ends the program as the tray's "退出" does: players
        // stopped, the window's shutdown, then ExitInstance. A second signal
        // while that runs ends the process at once.
        m_signals = std::make_unique<platform::SignalWatch>(
            std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP}, [ref](int) { ref.Post(ID_TRAY_EXIT); },
            platform::SignalWatch::Repeat::EndAtOnce);
        m_exitCode = dlg.DoModal();
        dlg.SetWallpaperListener(nullptr);  // the bus goes first
        dlg.SetPauseListener(nullptr);
    }
    // The interface's last local-storage writes (the design list) reach the
    // disk before the end.
    platform::SettleWebStorage();
    return false;
}

int DEzizizOde::ExitInstance() {
    // The main window, its players and its activation sockets are gone by
    // now. Process-wide services that need an orderly stop stop here, before
    // the single-instance lock goes.

    // The lock file goes with the lock, so the runtime folder keeps nothing
    // of this run.
    m_instanceLock.reset();
    m_signals.reset();
    return m_exitCode;
}
