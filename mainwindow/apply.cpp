// Theme application, the main thread's side: ApplyTheme, OnApplyDone when a
// run reports back, FollowMonitors when the monitors change, StopAllPlayers
// and the restart of a player that died. The runs themselves, and the rules
// that keep the players' list exact when they overlap, are the PlayerSet's
// (mainwindow/player_set.h).
#include <cstdio>
#include <memory>
#include <utility>

#include "app/log.h"
#include "display/monitors.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop/desktop_session.h"
#include "platform/desktop/desktop_window.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "telemetry/telemetry.h"
#include "themes/text_file.h"

std::unique_ptr<ApplyJob> CMainDlg::NewApplyJob(ApplyJob::Kind kind) {
    // The run gets a copy of the window's settings, so it never reads the
    // window's state from its own thread.
    auto job = std::make_unique<ApplyJob>();
    job->reply = Ref();
    job->kind = kind;
    job->interactive = m_mouseCheck.GetCheck();
    job->volume = m_volumeSlider.GetPos();
    job->pauseOnMaximize = m_settings.PauseOnMaximize != 0;
    job->pauseOnFocus = m_settings.PauseOnFocus != 0;
    job->pauseCoveredOnly = m_settings.PauseCoveredOnly != 0;
    job->maxFps = m_powerRules.Verdict().maxFps;
    job->hold = m_powerRules.Verdict().hold;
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
    m_content.SupersedeWaitingDesign();
    job->generation = m_playerSet.NewGeneration();
    m_content.OnApplyRunStarted(job->generation);
    m_playerSet.ClearRestartBudgets();  // a new request: every monitor gets a fresh budget
    if (!m_playerSet.StartApplyRun(std::move(job))) {
        // Only this thread takes generations, so handing this one back
        // leaves earlier runs current.
        m_playerSet.ReturnGeneration();
        m_content.OnApplyRunFailed();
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
    job->generation = m_playerSet.Generation();
    if (!m_playerSet.StartApplyRun(std::move(job)))
        WriteLog(LogChannel::General, "FollowMonitors: no thread for the run; the players stay as they are");
}

void CMainDlg::OnApplyDone(int count, int themeIndex, uint64_t generation, ApplyJob::Kind kind, uint64_t monitorsSeen) {
    // A run that a newer apply or a stop overtook reports nothing: its
    // players are gone and the newer request owns the status line.
    if (generation != m_playerSet.Generation()) {
        OnRemoteApplyDone(generation, false, count, themeIndex);
        return;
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
    if (kind == ApplyJob::Kind::Apply) m_content.OnApplyReported(generation, count > 0, m_status);
    OnRemoteApplyDone(generation, true, count, themeIndex);
    // The monitors changed after this run looked at them: follow them now.
    if (monitorsSeen != m_monitorsSeen) FollowMonitors();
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
    for (const Rect& r : m_playerSet.MonitorRects()) {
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
    // A design waiting for its apply will not see it now: it is told so.
    m_content.SupersedeWaitingDesign();
    m_playerSet.StopAll();
    // Without players there is no one to forward the pointer to.
    StopMouseHook();
}

void CMainDlg::OnPlayerDied(const PlayerProxy* proxy, int exitCode) {
    // Only a player of the current list counts: one that a stop or a newer
    // apply took out meanwhile has nothing to come back to.
    uint64_t generation = 0;
    const std::shared_ptr<PlayerProxy> dead = m_playerSet.FindPlayer(proxy, generation);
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
    if (!m_playerSet.TryRestart(rect)) {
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
    m_playerSet.StartRestartRun(std::move(job), dead);
}
