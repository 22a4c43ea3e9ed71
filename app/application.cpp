#include "app/application.h"

#include <cstdlib>
#include <memory>

#include "app/log.h"
#include "app/run_mode.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/toolkit.h"

#if __has_include("player/run_player.h")
#include "player/run_player.h"
#define SCREEN_HAVE_PLAYER 1
#endif
#if __has_include("mainwindow/main_dlg.h")
#include "mainwindow/main_dlg.h"
#define SCREEN_HAVE_MAIN_DLG 1
#endif

namespace {

constexpr const char* kInstanceName = "Korvessalo_SingleInstance_v1";
constexpr uint32_t kShowCommand = 2301;

}  // namespace

DEzizizOde& DEzizizOde::Instance() {
    static DEzizizOde app;
    return app;
}

int DEzizizOde::Run(int argc, char** argv) {
    InitInstance(argc, argv);
    return ExitInstance();
}

bool DEzizizOde::InitInstance(int argc, char** argv) {
    // 1. Scaling: GTK decides per display backend; initialising it here is
    // what gives the process its scaling behaviour.
    platform::InitToolkit(&argc, &argv);
    const platform::ScalingSupport scaling = platform::QueryScalingSupport();
    // 2. The start-up line. There are no module handles on this platform.
    WriteLog(LogChannel::General,
             "[startup] DPI awareness: PMv2=%d PMv1=%d Sys=%d (HMODULE user32=0x%016llX, SetCtx=0x%016llX)", 0,
             scaling.perMonitor ? 1 : 0, scaling.system ? 1 : 0, 0ULL, 0ULL);
    // 3. Dark menus and dialogs.
    platform::PreferDarkTheme();

    // 6. Run mode.
    if (auto pipeName = ScanRunMode(argc, argv)) {
#ifdef SCREEN_HAVE_PLAYER
        std::exit(RunPlayer(*pipeName));
#else
        WriteLog(LogChannel::Player, "Run pipe=%s", pipeName->c_str());
        std::exit(2);
#endif
    }

    // 7. Single instance (control mode only).
    auto lock = std::make_unique<platform::SingleInstanceLock>(kInstanceName);
    if (lock->result() == platform::SingleInstanceLock::Result::AlreadyRunning) {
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

    // 8. The main window, run modally.
#ifdef SCREEN_HAVE_MAIN_DLG
    {
        CMainDlg dlg;
        platform::MailboxRef ref = dlg.Ref();
        platform::ActivationListener listener(kInstanceName, [ref](uint32_t command) { ref.Post(command); });
        m_exitCode = dlg.DoModal();
    }
#endif
    // The lock stays held until the process ends.
    (void)lock.release();
    return false;
}

int DEzizizOde::ExitInstance() { return m_exitCode; }
