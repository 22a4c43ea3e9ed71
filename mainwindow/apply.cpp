// Theme application: ApplyTheme on the main thread, one ApplyWorker per run,
// OnApplyDone when a run reports back, and StopAllPlayers with its stop run.
//
// The set of running players is exactly m_players. Two rules keep it so when
// runs overlap:
//  - apply runs are serialised (m_applyRunLock): a later run starts after the
//    earlier one has finished and so sees, and may reuse, its players;
//  - every ApplyTheme and every StopAllPlayers takes a new player generation
//    (m_playersGeneration, under m_playersLock). A run installs the players it
//    started only while its generation is still the current one; otherwise it
//    stops them itself. So no run leaves players outside m_players, and a run
//    that finishes after a stop never undoes it.
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/log.h"
#include "display/monitors.h"
#include "feeds/audio_spectrum.h"
#include "feeds/now_playing.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop_session.h"
#include "platform/desktop_x11.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "telemetry/telemetry.h"
#include "themes/text_file.h"

void CMainDlg::ApplyTheme(int idx) {
    // An index outside the library (a stale tile) is ignored.
    if (idx < 0 || static_cast<size_t>(idx) >= m_themes.size()) return;
    const ThemeInfo& theme = m_themes[static_cast<size_t>(idx)];
    WriteLog(LogChannel::General, "ApplyTheme idx=%d title='%s' dir='%s'", idx, theme.title.c_str(),
             theme.folderPath.c_str());
    // The usage event, for every valid index before any check.
    LogEvent("theme_apply", ThemeApplyEventData(theme.folderPath));
    // A theme whose entry page has gone (deleted meanwhile) is not applied.
    bool exists = themes_io::Exists(theme.entryPath);
    WriteLog(LogChannel::General, "  htmlPath='%s' exists=%d", theme.entryPath.c_str(), exists ? 1 : 0);
    if (!exists) {
        SetStatusText("找不到主题入口 HTML");
        return;
    }
    // A desktop that cannot hold wallpapers (a Wayland compositor without
    // layer-shell, such as GNOME's) gets no players: they would run unseen.
    if (!platform::DesktopCanHoldWallpapers()) {
        WriteLog(LogChannel::General,
                 "  wallpapers need a layer-shell compositor or an X11 session; this desktop offers no background "
                 "layer, nothing started");
        SetStatusText("壁纸需要支持 layer-shell 的合成器或 X11 会话");
        return;
    }
    // The targets: every monitor, or the chosen one (the first when the
    // chosen position no longer exists).
    std::vector<MonitorEntry> monitors = EnumerateMonitors();
    std::vector<MonitorEntry> targets;
    if (m_monitorTarget < 0) {
        targets = monitors;
    } else if (!monitors.empty()) {
        size_t pick = static_cast<size_t>(m_monitorTarget) < monitors.size() ? static_cast<size_t>(m_monitorTarget) : 0;
        targets.push_back(monitors[pick]);
    }
    WriteLog(LogChannel::General, "  monitors total=%zu, targets=%zu", monitors.size(), targets.size());
    // The gallery marks the tile at once; the status line says a switch is
    // under way until the run reports back.
    m_appliedIndex = idx;
    SendSelected();
    SetStatusText("正在切换主题…");
    // The run gets a copy of everything it needs, so it never reads the
    // window's state from its own thread.
    auto job = std::make_unique<ApplyJob>();
    job->mainWindow = this;
    job->reply = Ref();
    job->themeIndex = idx;
    job->entryPath = theme.entryPath;
    job->interactive = m_mouseCheck.GetCheck();
    job->volume = m_volumeSlider.GetPos();
    job->pauseOnMaximize = m_settings.PauseOnMaximize != 0;
    job->pauseOnFocus = m_settings.PauseOnFocus != 0;
    job->nowPlaying = theme.arguments.find("--system-nowplaying") != std::string::npos;
    job->audio = theme.arguments.find("--audio") != std::string::npos;
    job->targets = std::move(targets);
    // A design still waiting for an earlier run is overtaken by this one.
    if (designApplyPending && m_designGeneration != 0) AnswerPendingDesign(false, kDesignSupersededText);
    {
        std::lock_guard lk(m_playersLock);
        job->generation = ++m_playersGeneration;
    }
    if (designApplyPending) m_designGeneration = job->generation;
    BeginRun();
    try {
        std::thread(
            [](std::unique_ptr<ApplyJob> j) {
                CMainDlg* dlg = j->mainWindow;
                ApplyWorker(std::move(j));
                dlg->EndRun();
            },
            std::move(job))
            .detach();
    } catch (const std::system_error&) {
        // The job went with the failed thread object. Only this thread takes
        // generations, so handing this one back leaves earlier runs current.
        {
            std::lock_guard lk(m_playersLock);
            --m_playersGeneration;
        }
        EndRun();
        m_designGeneration = 0;
        SetStatusText("无法启动应用主题的 worker 线程");
    }
}

void CMainDlg::ApplyWorker(std::unique_ptr<ApplyJob> job) {
    CMainDlg* dlg = job->mainWindow;
    int count = 0;
    if (dlg) {
        std::lock_guard run(dlg->m_applyRunLock);
        auto current = [&] {
            std::lock_guard lk(dlg->m_playersLock);
            return job->generation == dlg->m_playersGeneration;
        };
        bool superseded = false;
        bool reuse = false;
        PlayerList old;
        // Decide under the lock: nothing to do when overtaken; reuse the
        // players when they stand exactly on the targets; else take the old
        // list out to stop it.
        {
            std::lock_guard lk(dlg->m_playersLock);
            if (job->generation != dlg->m_playersGeneration) {
                superseded = true;  // a newer apply or a stop came meanwhile: nothing to do
            } else {
                reuse = !dlg->m_players.empty() && dlg->m_players.size() == job->targets.size();
                for (size_t i = 0; reuse && i < job->targets.size(); ++i)
                    reuse = dlg->m_players[i] && dlg->m_players[i]->monitorRect() == job->targets[i].rect;
                // Reuse: only the theme command, under the lock.
                if (reuse) {
                    for (const auto& p : dlg->m_players)
                        if (p->SendTheme(job->entryPath)) ++count;
                } else {
                    old.swap(dlg->m_players);
                }
            }
        }
        if (!superseded && !reuse) {
            // Stop the old players, outside the lock (a stop can take seconds).
            StopPlayers(old);
            old.clear();
            // One player per target, each given the window's settings.
            PlayerList fresh;
            for (const MonitorEntry& target : job->targets) {
                if (!current()) break;  // superseded: starting more would be wasted
                auto proxy = std::make_shared<PlayerProxy>();
                if (!proxy->StartPlayer(job->entryPath, target.rect)) {
                    proxy->StopPlayer();
                    continue;
                }
                proxy->SendCommand(BuildInteractCommand(job->interactive ? 1 : 0));
                proxy->SendCommand(BuildVolumeCommand(job->volume));
                proxy->SendCommand(BuildAutopauseCommand(job->pauseOnMaximize ? 1 : 0));
                proxy->SendCommand(BuildPausefocusCommand(job->pauseOnFocus ? 1 : 0));
                proxy->SendCommand(BuildSysinfoCommand(1));
                fresh.push_back(std::move(proxy));
                ++count;
            }
            // Install them, unless a newer apply or a stop came meanwhile.
            bool installed = false;
            {
                std::lock_guard lk(dlg->m_playersLock);
                if (job->generation == dlg->m_playersGeneration) {
                    dlg->m_players = fresh;
                    installed = true;
                }
            }
            if (!installed) {
                WriteLog(LogChannel::General, "ApplyWorker idx=%d superseded, stopping %zu new player(s)",
                         job->themeIndex, fresh.size());
                StopPlayers(fresh);
                count = 0;
            }
        }
    }
    // Report to the window; its handler tells a superseded run by its generation.
    if (job->reply) {
        platform::Message msg{WM_APP_APPLY_DONE, count, job->themeIndex,
                              platform::Payload::Make(ApplyDonePayload{job->generation})};
        job->reply.Post(msg);
    }
    // The live feeds the theme asks for, unless a newer apply or a stop came
    // meanwhile (that request decides about the feeds then).
    const auto setFeeds = [&job] {
        if (job->nowPlaying)
            StartNowPlaying(job->reply);
        else
            StopNowPlaying();
        if (job->audio)
            StartAudioSpectrum(job->reply);
        else
            StopAudioSpectrum();
    };
    if (!dlg) {
        setFeeds();
    } else {
        std::lock_guard feeds(dlg->m_feedsLock);
        bool current;
        {
            std::lock_guard lk(dlg->m_playersLock);
            current = job->generation == dlg->m_playersGeneration;
        }
        if (current) setFeeds();
    }
    // The job and the local lists go with this scope.
}

void CMainDlg::OnApplyDone(int count, int themeIndex, uint64_t generation) {
    {
        std::lock_guard lk(m_playersLock);
        // A run that a newer apply or a stop overtook reports nothing: its
        // players are gone and the newer request owns the status line.
        if (generation != m_playersGeneration) return;
    }
    // Running players get the pointer; the status line says how the run went.
    if (count > 0) StartMouseHook();
    if (count == 0) {
        SetStatusText("应用失败:player 子进程启动失败");
    } else if (themeIndex >= 0 && static_cast<size_t>(themeIndex) < m_themes.size()) {
        const std::string& title = m_themes[static_cast<size_t>(themeIndex)].title;
        // The next start brings this wallpaper back on this target.
        SaveLastWallpaper({m_themes[static_cast<size_t>(themeIndex)].folderName, m_monitorTarget}, SettingsLocation());
        char buf[1024];
        if (m_monitorTarget < 0)
            std::snprintf(buf, sizeof buf, "已应用:%s (%d 个显示器)", title.c_str(), count);
        else
            std::snprintf(buf, sizeof buf, "已应用:%s (显示器 %d)", title.c_str(), m_monitorTarget + 1);
        SetStatusText(buf);
    } else {
        SetStatusText("");
    }
    // An opaque desktop-icon layer under the new wallpapers is worth a word, once.
    if (count > 0) NoteOpaqueIconLayer();
    // A generated design waiting for this apply hears whether it worked.
    if (designApplyPending && generation == m_designGeneration) AnswerPendingDesign(count > 0, m_status);
}

void CMainDlg::AnswerPendingDesign(bool ok, const std::string& error) {
    if (!designApplyPending) return;
    designApplyPending = false;
    m_designGeneration = 0;
    if (ok)
        PostUiMessage(FormatDesignApplyDoneNotice());
    else
        PostUiMessage(FormatDesignApplyFailedNotice(error));
}

bool CMainDlg::NoteOpaqueIconLayer() {
    if (m_opaqueIconsNoted) return false;
    std::vector<Rect> monitors;
    {
        std::lock_guard lk(m_playersLock);
        for (const auto& p : m_players)
            if (p) monitors.push_back(p->monitorRect());
    }
    for (const Rect& r : monitors) {
        const platform::DesktopFacts facts = platform::QueryDesktop(r);
        if (!facts.iconWindow || facts.iconWindowHasAlpha) continue;
        // The wallpaper lies above such a layer (beneath it nothing would
        // show), so the icons are hidden while clicks still reach them.
        m_opaqueIconsNoted = true;
        WriteLog(LogChannel::General,
                 "Desktop icon window 0x%lx over (%d,%d %dx%d) paints an opaque background: the wallpaper covers its "
                 "icons, clicks still reach them",
                 facts.iconWindow, r.left, r.top, r.Width(), r.Height());
        SetStatusText(kOpaqueIconsStatus);
        return true;
    }
    return false;
}

void CMainDlg::StopAllPlayers() {
    // Take the list out under the lock, with a new generation, before the
    // feeds stop: a run still in flight must neither install its players nor
    // start a feed after that.
    // A design waiting for its apply will not see it now: it is told so.
    if (designApplyPending && m_designGeneration != 0) AnswerPendingDesign(false, kDesignSupersededText);
    PlayerList players;
    {
        std::lock_guard lk(m_playersLock);
        ++m_playersGeneration;
        players.swap(m_players);
    }
    {
        std::lock_guard feeds(m_feedsLock);
        StopNowPlaying();
        StopAudioSpectrum();
    }
    // Stop the players on a thread of their own: a hung player must not
    // freeze the window while it is waited for and killed.
    if (!players.empty()) {
        // Shared so that the list is still here when the thread cannot start.
        auto list = std::make_shared<PlayerList>(std::move(players));
        BeginRun();
        try {
            std::thread([this, list] {
                StopPlayersWorker(std::move(*list));
                EndRun();
            }).detach();
        } catch (const std::system_error&) {
            EndRun();
            StopPlayersWorker(std::move(*list));
        }
    }
    // Without players there is no one to forward the pointer to.
    StopMouseHook();
}

void CMainDlg::StopPlayersWorker(PlayerList players) {
    StopPlayers(players);
    players.clear();
}
