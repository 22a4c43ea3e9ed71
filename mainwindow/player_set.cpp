// PlayerSet: the players' list and generation, the apply and restart runs
// (ApplyWorker, RestartPlayerWorker), the stop run and the live feeds.
//
// Each monitor has its own player and keeps its own wallpaper: applying to
// one monitor changes that monitor's page only, applying to all changes
// every one (players/wallpaper_plan.h says what a run does to each).
#include "mainwindow/player_set.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "app/log.h"
#include "feeds/audio_spectrum.h"
#include "feeds/now_playing.h"
#include "mainwindow/messages.h"
#include "players/protocol.h"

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

// Starts a player showing `entryPath` on `monitor`, wired to the window the
// same way for an apply and for a restart: its monitor's name, its pause notes,
// the window's settings and the note of its death. Null when it did not start.
std::shared_ptr<PlayerProxy> StartWiredPlayer(const ApplyJob& job, const MonitorEntry& monitor,
                                              const std::string& entryPath) {
    auto proxy = std::make_shared<PlayerProxy>();
    proxy->SetMonitorName(monitor.deviceName);
    proxy->SetPauseListener(PlayerSet::PauseNoticeTo(job.reply, monitor.rect));
    if (!proxy->StartPlayer(entryPath, monitor.rect)) {
        proxy->StopPlayer();
        return nullptr;
    }
    SendStartingSettings(*proxy, job);
    WatchForDeath(*proxy, job.reply);
    return proxy;
}

}  // namespace

PlayerSet::~PlayerSet() {
    WaitForRuns();
}

void PlayerSet::BeginRun() {
    std::lock_guard lk(m_runsLock);
    ++m_runsInFlight;
}

void PlayerSet::EndRun() {
    std::lock_guard lk(m_runsLock);
    --m_runsInFlight;
    m_runsDone.notify_all();
}

void PlayerSet::WaitForRuns() {
    std::unique_lock lk(m_runsLock);
    m_runsDone.wait(lk, [this] { return m_runsInFlight == 0; });
}

PlayerSet::PlayerList PlayerSet::CopyPlayers() const {
    std::lock_guard lk(m_playersLock);
    return m_players;
}

void PlayerSet::SendToPlayers(std::initializer_list<std::string_view> commands) const {
    for (const auto& player : CopyPlayers()) {
        if (!player) continue;
        for (std::string_view command : commands) player->SendCommand(command);
    }
}

void PlayerSet::SendToPlayersShowing(const std::string& entryPath,
                                     std::initializer_list<std::string_view> commands) const {
    for (const auto& player : CopyPlayers()) {
        if (!player || player->entryPath() != entryPath) continue;
        for (std::string_view command : commands) player->SendCommand(command);
    }
}

uint64_t PlayerSet::Generation() const {
    std::lock_guard lk(m_playersLock);
    return m_playersGeneration;
}

uint64_t PlayerSet::NewGeneration() {
    std::lock_guard lk(m_playersLock);
    return ++m_playersGeneration;
}

void PlayerSet::ReturnGeneration() {
    std::lock_guard lk(m_playersLock);
    --m_playersGeneration;
}

std::shared_ptr<PlayerProxy> PlayerSet::FindPlayer(const PlayerProxy* proxy, uint64_t& generation) const {
    std::shared_ptr<PlayerProxy> found;
    std::lock_guard lk(m_playersLock);
    for (const auto& p : m_players)
        if (p.get() == proxy) found = p;
    generation = m_playersGeneration;
    return found;
}

std::vector<Rect> PlayerSet::MonitorRects() const {
    std::vector<Rect> monitors;
    std::lock_guard lk(m_playersLock);
    for (const auto& p : m_players)
        if (p) monitors.push_back(p->monitorRect());
    return monitors;
}

void PlayerSet::InstallPlayersForTest(PlayerList players) {
    std::lock_guard lk(m_playersLock);
    m_players = std::move(players);
}

bool PlayerSet::TryRestart(const Rect& rect) {
    RestartBudget* budget = nullptr;
    for (auto& [r, b] : m_playerRestarts)
        if (r == rect) budget = &b;
    if (!budget) budget = &m_playerRestarts.emplace_back(rect, RestartBudget{}).second;
    return budget->TryRestart(RestartBudget::Clock::now());
}

std::function<void(bool)> PlayerSet::PauseNoticeTo(const platform::MailboxRef& reply, const Rect& monitor) {
    return [reply, monitor](bool paused) {
        reply.Post(platform::Message{WM_APP_PLAYER_PAUSED, paused ? 1 : 0, 0, platform::Payload::Make(monitor)});
    };
}

bool PlayerSet::StartRun(std::unique_ptr<ApplyJob> job, std::function<void(std::unique_ptr<ApplyJob>)> work) {
    job->players = this;
    BeginRun();
    try {
        std::thread(
            [work = std::move(work)](std::unique_ptr<ApplyJob> j) {
                PlayerSet* set = j->players;
                work(std::move(j));
                set->EndRun();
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

bool PlayerSet::StartApplyRun(std::unique_ptr<ApplyJob> job) {
    return StartRun(std::move(job), [](std::unique_ptr<ApplyJob> j) { ApplyWorker(std::move(j)); });
}

bool PlayerSet::StartRestartRun(std::unique_ptr<ApplyJob> job, const std::shared_ptr<PlayerProxy>& dead) {
    return StartRun(std::move(job), [dead](std::unique_ptr<ApplyJob> j) { RestartPlayerWorker(std::move(j), dead); });
}

void PlayerSet::StopAll() {
    // Take the list out under the lock, with a new generation, before the
    // feeds stop: a run still in flight must neither install its players nor
    // start a feed after that.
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
    if (players.empty()) return;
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

void PlayerSet::ApplyWorker(std::unique_ptr<ApplyJob> job) {
    PlayerSet* set = job->players;
    int count = 0;
    bool changed = false;  // the run changed a player (a follow run often has nothing to do)
    if (set) {
        std::lock_guard run(set->m_applyRunLock);
        auto current = [&] {
            std::lock_guard lk(set->m_playersLock);
            return job->generation == set->m_playersGeneration;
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
            std::lock_guard lk(set->m_playersLock);
            if (job->generation != set->m_playersGeneration) {
                superseded = true;  // a newer apply or a stop came meanwhile: nothing to do
            } else {
                std::vector<RunningWallpaper> running;
                for (const auto& p : set->m_players)
                    running.push_back({p->monitorName(), p->monitorRect(), p->entryPath()});
                plan = PlanWallpapers(running, job->monitors, wishes, job->keepShown);
                changed = plan.Changes();
                PlayerList stay;
                for (const auto& slot : plan.slots) {
                    if (slot.step == WallpaperPlan::Step::Start) {
                        kept.push_back(nullptr);
                        continue;
                    }
                    const auto& p = set->m_players[slot.from];
                    // A monitor that gets another page: only the theme
                    // command, under the lock.
                    if (slot.step == WallpaperPlan::Step::Retheme && p->SendTheme(slot.entryPath)) ++count;
                    kept.push_back(p);
                    stay.push_back(p);
                }
                for (size_t i : plan.stop) {
                    const auto& p = set->m_players[i];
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
                set->m_players = std::move(stay);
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
                auto proxy = StartWiredPlayer(*job, slot.monitor, slot.entryPath);
                if (!proxy) continue;
                fresh[i] = std::move(proxy);
                ++started;
                ++count;
            }
            // Install them beside the players that stayed, in monitor order,
            // unless a newer apply or a stop came meanwhile.
            bool installed = false;
            {
                std::lock_guard lk(set->m_playersLock);
                if (job->generation == set->m_playersGeneration) {
                    PlayerList next;
                    for (size_t i = 0; i < plan.slots.size(); ++i) {
                        if (kept[i])
                            next.push_back(kept[i]);
                        else if (fresh[i])
                            next.push_back(fresh[i]);
                    }
                    set->m_players = std::move(next);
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
    if (!set) {
        setFeeds();
    } else if (job->kind != ApplyJob::Kind::Follow || changed) {
        std::lock_guard feeds(set->m_feedsLock);
        bool current;
        int wanted = 0;
        {
            std::lock_guard lk(set->m_playersLock);
            current = job->generation == set->m_playersGeneration;
            for (const auto& p : set->m_players) {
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

void PlayerSet::RestartPlayerWorker(std::unique_ptr<ApplyJob> job, std::shared_ptr<PlayerProxy> dead) {
    PlayerSet* set = job->players;
    const Rect rect = job->targets.front().rect;
    std::lock_guard run(set->m_applyRunLock);
    // The dead player's place, unless an apply or a stop came meanwhile.
    auto stillThere = [&] {
        std::lock_guard lk(set->m_playersLock);
        if (job->generation != set->m_playersGeneration) return false;
        for (const auto& p : set->m_players)
            if (p == dead) return true;
        return false;
    };
    if (!stillThere()) return;
    auto proxy = StartWiredPlayer(*job, job->targets.front(), job->entryPath);
    if (!proxy) {
        WriteLog(LogChannel::General, "  player on (%d,%d %dx%d) could not be restarted", rect.left, rect.top,
                 rect.Width(), rect.Height());
        return;
    }
    bool installed = false;
    {
        std::lock_guard lk(set->m_playersLock);
        if (job->generation == set->m_playersGeneration)
            for (auto& p : set->m_players)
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

void PlayerSet::StopPlayersWorker(PlayerList players) {
    StopPlayers(players);
    players.clear();
}
