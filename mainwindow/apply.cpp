// Theme application: ApplyTheme on the main thread, one ApplyWorker per run,
// OnApplyDone when a run reports back, FollowMonitors when the monitors
// change, and StopAllPlayers with its stop run.
//
// Each monitor has its own player and keeps its own wallpaper: applying to
// one monitor changes that monitor's page only, applying to all changes
// every one (players/wallpaper_plan.h says what a run does to each).
//
// The set of running players is exactly m_players. Two rules keep it so when
// runs overlap:
//  - apply runs are serialised (m_applyRunLock): a later run starts after the
//    earlier one has finished and so sees, and may reuse, its players;
//  - every ApplyTheme, restore and StopAllPlayers takes a new player generation
//    (m_playersGeneration, under m_playersLock). A run installs the players it
//    started only while its generation is still the current one; otherwise it
//    stops them itself. So no run leaves players outside m_players, and a run
//    that finishes after a stop never undoes it.
#include <algorithm>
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
#include "platform/desktop/desktop_session.h"
#include "platform/desktop/desktop_window.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "telemetry/telemetry.h"
#include "themes/text_file.h"

namespace {

// Has the window hear of `proxy`'s player ending by itself.
void WatchForDeath(PlayerProxy& proxy, const platform::MailboxRef& reply) {
    if (!reply) return;
    const PlayerProxy* raw = &proxy;
    proxy.SetDeathHandler([reply, raw](int exitCode) {
        platform::Message msg{WM_APP_PLAYER_DIED, exitCode, 0, platform::Payload::Make(PlayerDiedPayload{raw})};
        reply.Post(msg);
    });
}

// The commands that give a new player the window's settings.
void SendStartingSettings(PlayerProxy& proxy, const ApplyJob& job) {
    proxy.SendCommand(BuildInteractCommand(job.interactive ? 1 : 0));
    proxy.SendCommand(BuildVolumeCommand(job.volume));
    proxy.SendCommand(BuildAutopauseCommand(job.pauseOnMaximize ? 1 : 0));
    proxy.SendCommand(BuildPausefocusCommand(job.pauseOnFocus ? 1 : 0));
    proxy.SendCommand(BuildCoveredOnlyCommand(job.pauseCoveredOnly ? 1 : 0));
    proxy.SendCommand(BuildSysinfoCommand(1));
    proxy.SendCommand(BuildMaxFpsCommand(job.maxFps));
    if (job.hold) proxy.SendCommand(BuildHoldCommand(1));
}

}  // namespace

std::unique_ptr<ApplyJob> CMainDlg::NewApplyJob(ApplyJob::Kind kind) {
    // The run gets a copy of the window's settings, so it never reads the
    // window's state from its own thread.
    auto job = std::make_unique<ApplyJob>();
    job->mainWindow = this;
    job->reply = Ref();
    job->kind = kind;
    job->interactive = m_mouseCheck.GetCheck();
    job->volume = m_volumeSlider.GetPos();
    job->pauseOnMaximize = m_settings.PauseOnMaximize != 0;
    job->pauseOnFocus = m_settings.PauseOnFocus != 0;
    job->pauseCoveredOnly = m_settings.PauseCoveredOnly != 0;
    job->maxFps = m_powerVerdict.maxFps;
    job->hold = m_powerVerdict.hold;
    return job;
}

size_t CMainDlg::PickTargetMonitor(const std::vector<MonitorEntry>& monitors, bool& fellBack) {
    fellBack = false;
    size_t pick = static_cast<size_t>(m_monitorTarget) < monitors.size() ? static_cast<size_t>(m_monitorTarget) : 0;
    const bool named = m_targetMonitor.index == m_monitorTarget && !m_targetMonitor.name.empty();
    if (named) {
        bool found = false;
        for (size_t i = 0; i < monitors.size() && !found; ++i) {
            if (monitors[i].deviceName != m_targetMonitor.name) continue;
            pick = i;
            found = true;
        }
        if (!found) {
            // The chosen monitor is gone: the primary one stands in.
            for (size_t i = 0; i < monitors.size(); ++i)
                if (monitors[i].isPrimary) pick = i;
            fellBack = true;
        }
    } else if (static_cast<size_t>(m_monitorTarget) >= monitors.size()) {
        // A position beyond the list is kept as it is; the first monitor serves.
        return pick;
    }
    m_monitorTarget = static_cast<int>(pick);
    m_targetMonitor = {m_monitorTarget, monitors[pick].deviceName};
    return pick;
}

std::vector<std::pair<std::string, int>> CMainDlg::FeedPages() const {
    std::vector<std::pair<std::string, int>> pages;
    for (const ThemeInfo& t : m_themes) {
        int feeds = 0;
        if (t.arguments.find("--system-nowplaying") != std::string::npos) feeds |= 1;
        if (t.arguments.find("--audio") != std::string::npos) feeds |= 2;
        if (feeds) pages.emplace_back(t.entryPath, feeds);
    }
    return pages;
}

bool CMainDlg::StartApplyRun(std::unique_ptr<ApplyJob> job) {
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
        return true;
    } catch (const std::system_error&) {
        // The job went with the failed thread object.
        EndRun();
        return false;
    }
}

void CMainDlg::ApplyTheme(int idx, bool keepShown) {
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
    // The targets: every monitor, or the chosen one (by its name while it is
    // there, the primary one once it is gone, the first when the chosen
    // position lies beyond the list).
    std::vector<MonitorEntry> monitors = EnumerateMonitors();
    std::vector<MonitorEntry> targets;
    if (m_monitorTarget < 0) {
        targets = monitors;
    } else if (!monitors.empty()) {
        bool fellBack = false;
        targets.push_back(monitors[PickTargetMonitor(monitors, fellBack)]);
    }
    WriteLog(LogChannel::General, "  monitors total=%zu, targets=%zu", monitors.size(), targets.size());
    // The gallery marks the tile at once; the status line says a switch is
    // under way until the run reports back.
    m_appliedIndex = idx;
    SendSelected();
    SetStatusText("正在切换主题…");
    // The run gets a copy of everything it needs, so it never reads the
    // window's state from its own thread.
    auto job = NewApplyJob(ApplyJob::Kind::Apply);
    job->themeIndex = idx;
    job->entryPath = theme.entryPath;
    job->nowPlaying = theme.arguments.find("--system-nowplaying") != std::string::npos;
    job->audio = theme.arguments.find("--audio") != std::string::npos;
    job->targets = std::move(targets);
    job->monitors = std::move(monitors);
    job->keepShown = keepShown;
    job->feedPages = FeedPages();
    job->monitorsSeen = m_monitorsSeen;
    // A design still waiting for an earlier run is overtaken by this one.
    if (designApplyPending && m_designGeneration != 0) AnswerPendingDesign(false, kDesignSupersededText);
    {
        std::lock_guard lk(m_playersLock);
        job->generation = ++m_playersGeneration;
    }
    if (designApplyPending) m_designGeneration = job->generation;
    m_playerRestarts.clear();  // a new request: every monitor gets a fresh budget
    if (!StartApplyRun(std::move(job))) {
        // Only this thread takes generations, so handing this one back
        // leaves earlier runs current.
        {
            std::lock_guard lk(m_playersLock);
            --m_playersGeneration;
        }
        m_designGeneration = 0;
        SetStatusText("无法启动应用主题的 worker 线程");
    }
}

void CMainDlg::OnMonitorsChanged() {
    ++m_monitorsSeen;
    WriteLog(LogChannel::General, "Monitors changed (change %llu): the wallpapers follow",
             static_cast<unsigned long long>(m_monitorsSeen));
    FollowMonitors();
}

void CMainDlg::FollowMonitors() {
    std::vector<MonitorEntry> monitors = EnumerateMonitors();
    const PlayerList players = CopyPlayers();
    const bool applied = m_appliedIndex >= 0 && static_cast<size_t>(m_appliedIndex) < m_themes.size();
    std::vector<WallpaperWish> wishes;
    if (m_monitorTarget >= 0 && !monitors.empty()) {
        const bool named = m_targetMonitor.index == m_monitorTarget && !m_targetMonitor.name.empty();
        const std::string gone = named ? m_targetMonitor.name : std::string();
        bool fellBack = false;
        const size_t pick = PickTargetMonitor(monitors, fellBack);
        if (fellBack) {
            // The wallpaper of the monitor that went moves to the primary
            // one, unless that shows one of its own (keepShown below).
            std::string entry;
            for (const auto& p : players)
                if (p && p->monitorName() == gone) entry = p->entryPath();
            if (entry.empty() && applied) entry = m_themes[static_cast<size_t>(m_appliedIndex)].entryPath;
            if (!entry.empty()) wishes.push_back({monitors[pick], entry});
            WriteLog(LogChannel::General,
                     "FollowMonitors: target monitor '%s' is gone; the primary monitor '%s' stands in", gone.c_str(),
                     monitors[pick].deviceName.c_str());
            char buf[160];
            std::snprintf(buf, sizeof buf, "目标显示器已断开,已改用主显示器 (显示器 %d)", m_monitorTarget + 1);
            SetStatusText(buf);
        }
    } else if (m_monitorTarget < 0 && applied) {
        for (const MonitorEntry& m : monitors)
            wishes.push_back({m, m_themes[static_cast<size_t>(m_appliedIndex)].entryPath});
    }
    if (players.empty() && wishes.empty()) return;
    // Nothing to follow with a desktop that cannot hold wallpapers.
    if (!platform::DesktopCanHoldWallpapers()) return;
    auto job = NewApplyJob(ApplyJob::Kind::Follow);
    job->themeIndex = m_appliedIndex;
    job->monitors = std::move(monitors);
    job->others = std::move(wishes);
    job->keepShown = true;
    job->feedPages = FeedPages();
    job->monitorsSeen = m_monitorsSeen;
    // A follow run takes no generation of its own: it overtakes nobody, and
    // any apply or stop after it overtakes it (the later apply enumerates
    // the monitors afresh).
    {
        std::lock_guard lk(m_playersLock);
        job->generation = m_playersGeneration;
    }
    if (!StartApplyRun(std::move(job)))
        WriteLog(LogChannel::General, "FollowMonitors: no thread for the run; the players stay as they are");
}

void CMainDlg::ApplyWorker(std::unique_ptr<ApplyJob> job) {
    CMainDlg* dlg = job->mainWindow;
    int count = 0;
    bool changed = false;  // the run changed a player (a follow run often has nothing to do)
    if (dlg) {
        std::lock_guard run(dlg->m_applyRunLock);
        auto current = [&] {
            std::lock_guard lk(dlg->m_playersLock);
            return job->generation == dlg->m_playersGeneration;
        };
        std::vector<WallpaperWish> wishes;
        for (const MonitorEntry& t : job->targets) wishes.push_back({t, job->entryPath});
        wishes.insert(wishes.end(), job->others.begin(), job->others.end());
        WallpaperPlan plan;
        PlayerList kept;  // per slot: the running player it keeps, null for a start
        PlayerList old;   // the players to stop
        bool superseded = false;
        // Plan under the lock from what runs now: nothing to do when
        // overtaken. The players that stay remain in the list, so their
        // monitors keep their wallpapers, live feeds and pointer meanwhile;
        // those that go are taken out to be stopped.
        {
            std::lock_guard lk(dlg->m_playersLock);
            if (job->generation != dlg->m_playersGeneration) {
                superseded = true;  // a newer apply or a stop came meanwhile: nothing to do
            } else {
                std::vector<RunningWallpaper> running;
                for (const auto& p : dlg->m_players)
                    running.push_back({p->monitorName(), p->monitorRect(), p->entryPath()});
                plan = PlanWallpapers(running, job->monitors, wishes, job->keepShown);
                changed = plan.Changes();
                PlayerList stay;
                for (const auto& slot : plan.slots) {
                    if (slot.step == WallpaperPlan::Step::Start) {
                        kept.push_back(nullptr);
                        continue;
                    }
                    const auto& p = dlg->m_players[slot.from];
                    // A monitor that gets another page: only the theme
                    // command, under the lock.
                    if (slot.step == WallpaperPlan::Step::Retheme && p->SendTheme(slot.entryPath)) ++count;
                    kept.push_back(p);
                    stay.push_back(p);
                }
                for (size_t i : plan.stop) {
                    const auto& p = dlg->m_players[i];
                    const auto m = std::find_if(job->monitors.begin(), job->monitors.end(), [&](const MonitorEntry& e) {
                        return e.deviceName == p->monitorName();
                    });
                    const Rect& was = p->monitorRect();
                    if (m == job->monitors.end())
                        WriteLog(LogChannel::General, "ApplyWorker: monitor '%s' is gone; its player PID=%u stops",
                                 p->monitorName().c_str(), p->pid());
                    else
                        WriteLog(LogChannel::General,
                                 "ApplyWorker: monitor '%s' moved or changed size, (%d,%d)-(%d,%d) -> (%d,%d)-(%d,%d); "
                                 "its player PID=%u starts anew",
                                 p->monitorName().c_str(), was.left, was.top, was.right, was.bottom, m->rect.left,
                                 m->rect.top, m->rect.right, m->rect.bottom, p->pid());
                    old.push_back(p);
                }
                dlg->m_players = std::move(stay);
            }
        }
        if (!superseded && changed) {
            // Stop the players that go, outside the lock (a stop can take seconds).
            StopPlayers(old);
            old.clear();
            // One new player per monitor that has none, each given the
            // window's settings.
            PlayerList fresh(plan.slots.size());
            size_t started = 0;
            for (size_t i = 0; i < plan.slots.size(); ++i) {
                const auto& slot = plan.slots[i];
                if (slot.step != WallpaperPlan::Step::Start) continue;
                if (!current()) break;  // superseded: starting more would be wasted
                auto proxy = std::make_shared<PlayerProxy>();
                proxy->SetMonitorName(slot.monitor.deviceName);
                proxy->SetPauseListener(PauseNoticeTo(job->reply, slot.monitor.rect));
                if (!proxy->StartPlayer(slot.entryPath, slot.monitor.rect)) {
                    proxy->StopPlayer();
                    continue;
                }
                SendStartingSettings(*proxy, *job);
                WatchForDeath(*proxy, job->reply);
                fresh[i] = std::move(proxy);
                ++started;
                ++count;
            }
            // Install them beside the players that stayed, in monitor order,
            // unless a newer apply or a stop came meanwhile.
            bool installed = false;
            {
                std::lock_guard lk(dlg->m_playersLock);
                if (job->generation == dlg->m_playersGeneration) {
                    PlayerList next;
                    for (size_t i = 0; i < plan.slots.size(); ++i) {
                        if (kept[i])
                            next.push_back(kept[i]);
                        else if (fresh[i])
                            next.push_back(fresh[i]);
                    }
                    dlg->m_players = std::move(next);
                    installed = true;
                }
            }
            if (!installed) {
                PlayerList strays;
                for (auto& p : fresh)
                    if (p) strays.push_back(std::move(p));
                WriteLog(LogChannel::General, "ApplyWorker idx=%d superseded, stopping %zu new player(s)",
                         job->themeIndex, started);
                StopPlayers(strays);
                count = 0;
            }
        }
    }
    // Report to the window; its handler tells a superseded run by its generation.
    if (job->reply) {
        platform::Message msg{WM_APP_APPLY_DONE, count, job->themeIndex,
                              platform::Payload::Make(ApplyDonePayload{job->generation, job->kind, job->monitorsSeen})};
        job->reply.Post(msg);
    }
    // The live feeds that the pages on the desktop ask for, unless a newer
    // apply or a stop came meanwhile (that request decides about the feeds
    // then). A follow run that changed nothing leaves them as they are.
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
    } else if (job->kind != ApplyJob::Kind::Follow || changed) {
        std::lock_guard feeds(dlg->m_feedsLock);
        bool current;
        int wanted = 0;
        {
            std::lock_guard lk(dlg->m_playersLock);
            current = job->generation == dlg->m_playersGeneration;
            for (const auto& p : dlg->m_players) {
                const std::string page = p->entryPath();
                for (const auto& [entry, feedsOf] : job->feedPages)
                    if (entry == page) wanted |= feedsOf;
            }
        }
        job->nowPlaying = (wanted & 1) != 0;
        job->audio = (wanted & 2) != 0;
        if (current) setFeeds();
    }
    // The job and the local lists go with this scope.
}

void CMainDlg::OnApplyDone(int count, int themeIndex, uint64_t generation, ApplyJob::Kind kind, uint64_t monitorsSeen) {
    {
        std::lock_guard lk(m_playersLock);
        // A run that a newer apply or a stop overtook reports nothing: its
        // players are gone and the newer request owns the status line.
        if (generation != m_playersGeneration) {
            OnRemoteApplyDone(generation, false, count, themeIndex);
            return;
        }
    }
    // Running players get the pointer; the status line says how the run went.
    if (count > 0) StartMouseHook();
    // A power rule or cap that changed while the run started its players.
    if (count > 0) UpdatePowerVerdict(true);
    if (kind == ApplyJob::Kind::Follow) {
        // Following the monitors is no request of the user's: the status
        // line keeps what it says.
    } else if (count == 0) {
        SetStatusText("应用失败:player 子进程启动失败");
    } else if (kind == ApplyJob::Kind::Restore) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "已恢复上次的壁纸 (%d 个显示器)", count);
        SetStatusText(buf);
    } else if (themeIndex >= 0 && static_cast<size_t>(themeIndex) < m_themes.size()) {
        const std::string& title = m_themes[static_cast<size_t>(themeIndex)].title;
        char buf[1024];
        if (m_monitorTarget < 0)
            std::snprintf(buf, sizeof buf, "已应用:%s (%d 个显示器)", title.c_str(), count);
        else
            std::snprintf(buf, sizeof buf, "已应用:%s (显示器 %d)", title.c_str(), m_monitorTarget + 1);
        SetStatusText(buf);
    } else {
        SetStatusText("");
    }
    // The next start brings back what each monitor shows now.
    if ((count > 0 || kind == ApplyJob::Kind::Follow) && m_appliedIndex >= 0) StoreLastWallpapers();
    // An opaque desktop-icon layer under the new wallpapers is worth a word, once.
    if (count > 0 && kind != ApplyJob::Kind::Follow) NoteOpaqueIconLayer();
    // A generated design waiting for this apply hears whether it worked.
    if (designApplyPending && kind == ApplyJob::Kind::Apply && generation == m_designGeneration)
        AnswerPendingDesign(count > 0, m_status);
    OnRemoteApplyDone(generation, true, count, themeIndex);
    // The monitors changed after this run looked at them: follow them now.
    if (monitorsSeen != m_monitorsSeen) FollowMonitors();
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

void CMainDlg::StoreLastWallpapers() {
    if (m_appliedIndex < 0 || static_cast<size_t>(m_appliedIndex) >= m_themes.size()) return;
    LastWallpaper last;
    last.theme = m_themes[static_cast<size_t>(m_appliedIndex)].folderName;
    last.target = m_monitorTarget;
    if (m_targetMonitor.index == m_monitorTarget) last.targetName = m_targetMonitor.name;
    for (const auto& p : CopyPlayers()) {
        if (!p) continue;
        const std::string page = p->entryPath();
        for (const ThemeInfo& t : m_themes) {
            if (t.entryPath != page) continue;
            last.monitors.push_back({p->monitorName(), p->monitorRect(), t.folderName});
            break;
        }
    }
    SaveLastWallpaper(last, SettingsLocation());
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

void CMainDlg::OnPlayerDied(const PlayerProxy* proxy, int exitCode) {
    // Only a player of the current list counts: one that a stop or a newer
    // apply took out meanwhile has nothing to come back to.
    std::shared_ptr<PlayerProxy> dead;
    uint64_t generation = 0;
    {
        std::lock_guard lk(m_playersLock);
        for (const auto& p : m_players)
            if (p.get() == proxy) dead = p;
        generation = m_playersGeneration;
    }
    if (!dead) return;
    const Rect rect = dead->monitorRect();
    WriteLog(LogChannel::General, "player PID=%u on (%d,%d %dx%d) ended by itself, exit code %d", dead->pid(),
             rect.left, rect.top, rect.Width(), rect.Height(), exitCode);
    if (exitCode == kPlayerExitPageKeptEnding) {
        // Its page kept crashing or passing its memory limit: a new player
        // would only load it again.
        SetStatusText("壁纸页面反复崩溃或超出内存限制,已停止该显示器的壁纸");
        return;
    }
    RestartBudget* budget = nullptr;
    for (auto& [r, b] : m_playerRestarts)
        if (r == rect) budget = &b;
    if (!budget) budget = &m_playerRestarts.emplace_back(rect, RestartBudget{}).second;
    if (!budget->TryRestart(RestartBudget::Clock::now())) {
        WriteLog(LogChannel::General, "  player on (%d,%d %dx%d) ended %d times within %d minutes, not restarted",
                 rect.left, rect.top, rect.Width(), rect.Height(), RestartBudget::kMaxRestarts + 1,
                 static_cast<int>(RestartBudget::kWindow.count()));
        SetStatusText("壁纸进程多次意外退出,已停止重启");
        return;
    }
    // Its own page comes back on its own monitor: each monitor keeps its
    // wallpaper.
    const std::string entry = dead->entryPath();
    if (entry.empty()) return;
    auto job = NewApplyJob(ApplyJob::Kind::Apply);
    job->themeIndex = m_appliedIndex;
    job->entryPath = entry;
    MonitorEntry target;
    target.rect = rect;
    target.deviceName = dead->monitorName();
    job->targets.push_back(target);
    job->generation = generation;
    BeginRun();
    try {
        std::thread(
            [dead](std::unique_ptr<ApplyJob> j) {
                CMainDlg* dlg = j->mainWindow;
                RestartPlayerWorker(std::move(j), dead);
                dlg->EndRun();
            },
            std::move(job))
            .detach();
    } catch (const std::system_error&) {
        EndRun();
    }
}

void CMainDlg::RestartPlayerWorker(std::unique_ptr<ApplyJob> job, std::shared_ptr<PlayerProxy> dead) {
    CMainDlg* dlg = job->mainWindow;
    const Rect rect = job->targets.front().rect;
    std::lock_guard run(dlg->m_applyRunLock);
    // The dead player's place, unless an apply or a stop came meanwhile.
    auto stillThere = [&] {
        std::lock_guard lk(dlg->m_playersLock);
        if (job->generation != dlg->m_playersGeneration) return false;
        for (const auto& p : dlg->m_players)
            if (p == dead) return true;
        return false;
    };
    if (!stillThere()) return;
    auto proxy = std::make_shared<PlayerProxy>();
    proxy->SetMonitorName(job->targets.front().deviceName);
    if (!proxy->StartPlayer(job->entryPath, rect)) {
        proxy->StopPlayer();
        WriteLog(LogChannel::General, "  player on (%d,%d %dx%d) could not be restarted", rect.left, rect.top,
                 rect.Width(), rect.Height());
        return;
    }
    SendStartingSettings(*proxy, *job);
    WatchForDeath(*proxy, job->reply);
    bool installed = false;
    {
        std::lock_guard lk(dlg->m_playersLock);
        if (job->generation == dlg->m_playersGeneration)
            for (auto& p : dlg->m_players)
                if (p == dead) {
                    p = proxy;
                    installed = true;
                }
    }
    if (!installed) {
        proxy->StopPlayer();
        return;
    }
    WriteLog(LogChannel::General, "  player on (%d,%d %dx%d) restarted as PID=%u", rect.left, rect.top, rect.Width(),
             rect.Height(), proxy->pid());
    dead->StopPlayer();  // closes what is left of it
}

void CMainDlg::StopPlayersWorker(PlayerList players) {
    StopPlayers(players);
    players.clear();
}
