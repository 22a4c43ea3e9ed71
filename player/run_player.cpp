#include "player/run_player.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/log.h"
#include "platform/ipc/pipe.h"
#include "platform/system/message_loop.h"
#include "platform/web/webview.h"
#include "player/desktop_attach.h"
#include "player/dispatch.h"
#include "player/page_suspend.h"
#include "player/pause_policy.h"
#include "player/pause_report.h"
#include "player/pipe_reader.h"
#include "player/recv_wnd.h"
#include "player/wallpaper_wnd.h"
#include "players/protocol.h"

namespace {

constexpr auto kPipeWait = std::chrono::milliseconds(5000);
constexpr auto kReaderWait = std::chrono::milliseconds(2000);

// What the reader thread uses, shared with it: should the thread outlive its
// 2000 ms of grace, it still holds the pipe and its parameter, so nothing it
// touches is freed under it.
struct ReaderShared {
    platform::PipeConnection pipe;
    PipeReaderParam param;
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
};

}  // namespace

void ConnectReceiveWindow(CRecvWnd& recv) {
    recv.SetCommandHandler([&recv](const std::string& line) { DispatchCommand(recv, line); });
    recv.SetWallpaperSetUp(ConnectWallpaperWindow);
}

void ConnectWallpaperWindow(CWallpaperWnd& wnd) {
    WallpaperHandlers& h = wnd.m_handlers;
    h.pointerMove = [&wnd](int x, int y) { DispatchMouseMove(wnd, x, y); };
    h.pointerButton = [&wnd](uint32_t w, int x, int y) { DispatchMouseButton(wnd, w, x, y); };
    h.pauseTimer = [&wnd] { OnPauseTimer(wnd); };
    h.sysInfoTimer = [&wnd] { OnSysInfoTimer(wnd); };
    h.trailingMoveTimer = [&wnd] { OnTrailingMouseMove(wnd); };
    h.attach = [&wnd] { AttachToDesktop(wnd, [&wnd](bool covered) { OnWallpaperCovered(wnd, covered); }); };
    h.detach = [&wnd] { DetachFromDesktop(wnd); };
    h.resumePage = [&wnd] { ResumePage(wnd); };
    h.syncPageSuspension = [&wnd] { SyncPageSuspension(wnd); };
}

int RunPlayer(const std::string& pipeName) {
    return RunPlayer(pipeName.c_str());
}

platform::PipeConnectResult ConnectPlayerPipe(const std::string& pipeName) {
    return platform::ConnectPipe(pipeName, kPipeWait);
}

int RunPlayer(const char* pipeNameOrNull) {
    if (!pipeNameOrNull) {
        WriteLog(LogChannel::Player, "Run pipe=<null>");
        return 2;
    }
    return RunPlayer(std::string(pipeNameOrNull), {});
}

int RunPlayer(const std::string& pipeName, std::future<platform::PipeConnectResult> connecting) {
    // The pipe's name from the command line; without one there is nothing to play.
    WriteLog(LogChannel::Player, "Run pipe=%s", pipeName.c_str());
    if (pipeName.empty()) return 2;

    // The page's web environment (its context and address filter) is made
    // while the pipe connects and the first theme's window is made; the
    // window's own request joins it. Held until the windows have gone.
    auto warmEnvironment = std::make_shared<std::shared_ptr<platform::WebViewEnvironment>>();
    platform::WebViewEnvironment::CreateAsync(
        platform::DefaultWebViewUserDataFolder(),
        [warmEnvironment](platform::HResult, std::shared_ptr<platform::WebViewEnvironment> env) {
            *warmEnvironment = std::move(env);
        },
        WallpaperEnvironmentOptions());

    // Wait for the pipe (a missing one fails at once, a busy one is
    // waited for up to 5000 ms), then open it; reads block. The wait may
    // have started already, beside the toolkit's start.
    platform::PipeConnectResult connected = connecting.valid() ? connecting.get() : ConnectPlayerPipe(pipeName);
    if (connected.stage == platform::PipeConnectResult::Stage::WaitFailed) {
        WriteLog(LogChannel::Player, "WaitNamedPipe failed err=%lu", static_cast<unsigned long>(connected.error));
        return 3;
    }
    if (connected.stage == platform::PipeConnectResult::Stage::OpenFailed) {
        WriteLog(LogChannel::Player, "CreateFile pipe failed err=%lu", static_cast<unsigned long>(connected.error));
        return 4;
    }
    auto shared = std::make_shared<ReaderShared>();
    shared->pipe = std::move(connected.connection);

    // The receive window: where the reader's commands arrive on this thread.
    platform::MessageLoop loop;
    auto recv = std::make_unique<CRecvWnd>([&loop](int code) { loop.Quit(code); });
    ConnectReceiveWindow(*recv);
    if (!recv->CreateMsgOnly()) {
        WriteLog(LogChannel::Player, "CreateMsgOnly failed");
        shared->pipe.Close();
        recv.reset();
        return 5;
    }

    // The reader thread: turns the pipe's lines into commands for the window.
    shared->param.pipe = &shared->pipe;
    shared->param.recvWnd = recv->Ref();
    std::thread reader;
    try {
        reader = std::thread([shared] {
            PipeReaderThread(&shared->param);
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->done = true;
            shared->cv.notify_all();
        });
    } catch (const std::system_error&) {
        WriteLog(LogChannel::Player, "CreateThread failed");
        shared->pipe.Close();
        recv.reset();
        return 6;
    }

    // The message loop runs until the receive window ends it or a signal
    // comes: SIGTERM and SIGINT are a polite end from the session or the
    // control process, the same as a quit message, so the window is detached
    // and the desktop repainted.
    // The watch starts before the log line that says the loop runs, so a
    // signal sent on seeing that line is never missed; it is handled once
    // the loop runs.
    platform::SignalWatch quitOnSignal({SIGTERM, SIGINT}, [&loop](int) { loop.Quit(0); });
    // Whether the wallpaper is shown goes back on the pipe; a note the
    // control process does not take at once is dropped, never waited for.
    SetPauseReporter([shared](bool paused) { shared->pipe.WriteNoWait(FrameCommand(BuildPauseNote(paused))); });
    WriteLog(LogChannel::Player, "entering message loop");
    const int code = loop.Run();

    // Close the pipe: the reader's blocked read returns at once. It gets
    // 2000 ms to finish; the descriptor itself goes with the last owner.
    WriteLog(LogChannel::Player, "message loop exited");
    SetPauseReporter({});
    shared->pipe.Shutdown();
    bool finished;
    {
        std::unique_lock<std::mutex> guard(shared->lock);
        finished = shared->cv.wait_for(guard, kReaderWait, [&] { return shared->done; });
    }
    if (finished) {
        reader.join();
    } else {
        reader.detach();
    }

    // Shutdown order: wallpaper window closed, detached and deleted, then
    // the receive window.
    recv.reset();
    warmEnvironment->reset();
    // The pages' last local-storage writes reach the disk before the end.
    platform::SettleWebStorage();
    return code;
}
