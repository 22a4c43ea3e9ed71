// What the settings view, the live switches and the properties editor send
// to running players, through real proxies over real pipes. The player here
// is this test program started by the proxy with "--player NAME" (it runs
// only UiPlayerStandIn.Run then): it connects like a player and writes every
// byte it receives to a file, so the exact commands and their order show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "mainwindow/ui_support.h"
#include "platform/ipc/pipe.h"
#include "platform/system/paths.h"
#include "players/player_proxy.h"
#include "players/protocol.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::WaitUntil;
using testing_support::WriteFile;

std::string SafeName(std::string name) {
    for (char& c : name)
        if (c == '\\' || c == '.' || c == '/') c = '_';
    return name;
}

TEST(UiPlayerStandIn, Run) {
    const char* dir = std::getenv("UI_STANDIN_DIR");
    if (!dir) GTEST_SKIP() << "runs as a player started by UiPlayers tests";
    std::string name;
    auto args = testing_support::OwnCommandLine();
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--player") name = args[i + 1];
    ASSERT_FALSE(name.empty());
    auto result = platform::ConnectPipe(name, 5s);
    ASSERT_EQ(result.stage, platform::PipeConnectResult::Stage::Connected) << result.error;
    std::ofstream out(std::string(dir) + "/" + SafeName(name), std::ios::binary);
    char buf[4096];
    for (;;) {
        ssize_t n = result.connection.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.write(buf, n);
        out.flush();
        if (std::string_view(buf, n).find(BuildExitCommand()) != std::string_view::npos) break;
    }
}

struct PlayersFixture : ui_test::UiFixture {
    std::string standInDir = root / "standin";
    std::string previousProgram = PlayerProxy::PlayerProgram();
    std::vector<std::shared_ptr<PlayerProxy>> proxies;

    PlayersFixture() {
        std::filesystem::create_directories(standInDir);
        PlayerProxy::SetPlayerProgram(platform::ExecutablePath());
        setenv("UI_STANDIN_DIR", standInDir.c_str(), 1);
        setenv("GTEST_FILTER", "UiPlayerStandIn.Run", 1);
    }
    ~PlayersFixture() {
        for (auto& p : proxies) p->StopPlayer();
        unsetenv("UI_STANDIN_DIR");
        unsetenv("GTEST_FILTER");
        PlayerProxy::SetPlayerProgram(previousProgram);
    }
    bool StartPlayers(int count) {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_shared<PlayerProxy>();
            if (!p->StartPlayer("", Rect{i * 100, 0, i * 100 + 100, 100})) return false;
            proxies.push_back(p);
        }
        dlg->Players().InstallPlayersForTest(proxies);
        return true;
    }
    // What player i received after the theme commands of ShowTheme.
    std::string Received(int i) {
        const std::string all = ReadFile(standInDir + "/" + SafeName(proxies[i]->pipeName()));
        const std::string& base = i < static_cast<int>(shown.size()) ? shown[i] : std::string();
        return all.compare(0, base.size(), base) == 0 ? all.substr(base.size()) : all;
    }
    // Every player shows theme `idx` of the library (its theme command,
    // which Received leaves out from then on).
    void ShowTheme(int idx, int onlyPlayer = -1) {
        shown.resize(proxies.size());
        for (size_t i = 0; i < proxies.size(); ++i) {
            if (onlyPlayer >= 0 && static_cast<int>(i) != onlyPlayer) continue;
            const std::string file = standInDir + "/" + SafeName(proxies[i]->pipeName());
            const size_t before = ReadFile(file).size();
            proxies[i]->SendTheme(dlg->m_themes[idx].entryPath);
            WaitUntil([&] { return ReadFile(file).size() > before && ReadFile(file).back() == '\n'; }, 5s);
            shown[i] = ReadFile(file);
        }
    }
    std::vector<std::string> shown;
    bool WaitReceived(int i, const std::string& text) {
        return WaitUntil([&] { return Received(i) == text; }, 5s);
    }
};

TEST(UiPlayers, SettingsAndSwitchesReachEveryPlayerInOrder) {
    PlayersFixture f;
    ASSERT_TRUE(f.StartPlayers(2));
    f.Send(R"({"action":"save-settings","volume":30})");
    // The four of the settings, then the monitor rule.
    const std::string four = FrameCommand(BuildAutopauseCommand(1)) + FrameCommand(BuildPausefocusCommand(0)) +
                             FrameCommand(BuildVolumeCommand(30)) + FrameCommand(BuildInteractCommand(0)) +
                             FrameCommand(BuildCoveredOnlyCommand(0));
    EXPECT_EQ(four,
              "{\"c\":\"autopause\",\"b\":1}\n{\"c\":\"pausefocus\",\"b\":0}\n{\"c\":\"volume\",\"v\":30}\n"
              "{\"c\":\"interact\",\"b\":0}\n{\"c\":\"coveredonly\",\"b\":0}\n");
    EXPECT_TRUE(f.WaitReceived(0, four)) << f.Received(0);
    EXPECT_TRUE(f.WaitReceived(1, four)) << f.Received(1);

    // A volume beyond the slider's range reaches running players as sent.
    f.Send(R"({"action":"save-settings","volume":150,"interactive":true,"pauseCoveredOnly":true})");
    const std::string next = four + FrameCommand(BuildAutopauseCommand(1)) + FrameCommand(BuildPausefocusCommand(0)) +
                             FrameCommand(BuildVolumeCommand(150)) + FrameCommand(BuildInteractCommand(1)) +
                             FrameCommand(BuildCoveredOnlyCommand(1));
    EXPECT_TRUE(f.WaitReceived(1, next)) << f.Received(1);

    f.dlg->m_mouseCheck.SetCheck(false);
    f.dlg->OnMouseCheckClicked();
    f.dlg->m_volumeSlider.SetPos(35);
    f.dlg->OnVolumeSliderMoved();
    const std::string live = next + FrameCommand(BuildInteractCommand(0)) + FrameCommand(BuildVolumeCommand(35));
    EXPECT_TRUE(f.WaitReceived(0, live)) << f.Received(0);
    EXPECT_TRUE(f.WaitReceived(1, live)) << f.Received(1);
}

// Two monitors show the edited theme: every live change reaches both, and
// 取消 puts the saved value back on both for each property that changed.
TEST(UiPlayers, LivePropertyReachesEveryPlayerOfTheShownThemeAndCancelRestores) {
    PlayersFixture f;
    ASSERT_TRUE(f.StartPlayers(2));
    f.Send(R"({"action":"ready"})");
    WriteFile(f.dlg->m_themes[2].folderPath + "/LivelyProperties.json", R"({
  "tint": { "type": "color", "text": "Color", "value": "#112233" },
  "speed": { "type": "slider", "min": 0, "max": 10, "value": 1 },
  "stars": { "type": "checkbox", "text": "Stars", "value": true }
})");
    auto listener = [](const std::string& name, const std::string& value) {
        return FrameCommand(BuildExecCommand("if(typeof livelyPropertyListener==='function') livelyPropertyListener('" +
                                             name + "', " + value + ");"));
    };
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    ASSERT_EQ(f.dlg->Editor().ThemeIndex(), 2);

    // Another theme on the desktop: the list changes, no player hears.
    f.ShowTheme(0);
    f.Send(R"({"action":"prop-change","idx":1,"value":3})");
    EXPECT_EQ(f.dlg->Editor().Values()[1].number, 3);

    f.ShowTheme(2);
    f.Send(R"({"action":"prop-change","idx":0,"value":"#fff'); alert(\"x\"); ('"})");
    // A slider value of the wrong form still pushes the current number.
    f.Send(R"({"action":"prop-change","idx":1,"value":"7"})");
    const std::string live = listener("tint", R"('#fff\'); alert(\"x\"); (\'')") + listener("speed", "3");
    EXPECT_TRUE(f.WaitReceived(0, live)) << f.Received(0);
    EXPECT_TRUE(f.WaitReceived(1, live)) << f.Received(1);

    // 取消: the two changed values go back, the unchanged checkbox is not sent.
    f.Send(R"({"action":"prop-cancel"})");
    const std::string restored = live + listener("tint", "'#112233'") + listener("speed", "1");
    EXPECT_TRUE(f.WaitReceived(0, restored)) << f.Received(0);
    EXPECT_TRUE(f.WaitReceived(1, restored)) << f.Received(1);
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), -1);
    EXPECT_TRUE(f.dlg->Editor().Values().empty());

    // 保存 keeps what the wallpaper shows: nothing more is sent.
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    f.Send(R"({"action":"prop-change","idx":2,"value":false})");
    f.Send(R"({"action":"prop-save"})");
    const std::string saved = restored + listener("stars", "false");
    EXPECT_TRUE(f.WaitReceived(1, saved)) << f.Received(1);
    f.Send(R"({"action":"prop-cancel"})");  // the editor is closed: nothing to put back
    std::this_thread::sleep_for(200ms);     // a fixed pause: the check is that nothing is sent
    EXPECT_EQ(f.Received(0), saved);
    EXPECT_EQ(f.Received(1), saved);
}

// Two monitors with their own themes: a live change reaches only the monitor
// that shows the edited theme.
TEST(UiPlayers, LivePropertyReachesOnlyTheMonitorShowingTheEditedTheme) {
    PlayersFixture f;
    ASSERT_TRUE(f.StartPlayers(2));
    f.Send(R"({"action":"ready"})");
    WriteFile(f.dlg->m_themes[2].folderPath + "/LivelyProperties.json", R"({
  "speed": { "type": "slider", "min": 0, "max": 10, "value": 1 }
})");
    f.ShowTheme(0, 0);
    f.ShowTheme(2, 1);
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    f.Send(R"({"action":"prop-change","idx":0,"value":4})");
    const std::string live = FrameCommand(
        BuildExecCommand("if(typeof livelyPropertyListener==='function') livelyPropertyListener('speed', 4);"));
    EXPECT_TRUE(f.WaitReceived(1, live)) << f.Received(1);
    // A command to both after it: the first player hears that one alone.
    f.dlg->m_volumeSlider.SetPos(20);
    f.dlg->OnVolumeSliderMoved();
    const std::string volume = FrameCommand(BuildVolumeCommand(20));
    EXPECT_TRUE(f.WaitReceived(1, live + volume)) << f.Received(1);
    EXPECT_TRUE(f.WaitReceived(0, volume)) << "the other monitor's theme hears nothing: " << f.Received(0);
}

TEST(UiPlayers, InterfaceAnswersWhileBothPlayersAreStopped) {
    PlayersFixture f;
    ASSERT_TRUE(f.StartPlayers(2));
    f.Send(R"({"action":"ready"})");
    WriteFile(f.dlg->m_themes[2].folderPath + "/LivelyProperties.json", R"({
  "speed": { "type": "slider", "min": 0, "max": 10, "value": 1 }
})");
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    f.ShowTheme(2);
    f.Take();

    // Both players stop reading (SIGSTOP); a watchdog lets them go on after
    // a long while, so that a blocked interface fails the test instead of
    // hanging it.
    for (auto& p : f.proxies) ::kill(static_cast<pid_t>(p->pid()), SIGSTOP);
    std::atomic<bool> answered{false}, released{false};
    std::thread watchdog([&] {
        if (!WaitUntil([&] { return answered.load(); }, 30s)) released = true;
        for (auto& p : f.proxies) ::kill(static_cast<pid_t>(p->pid()), SIGCONT);
    });
    // A thousand live changes, far more than the players' sockets hold,
    // then a request the interface answers.
    for (int i = 0; i < 1000; ++i) f.Send(R"({"action":"prop-change","idx":0,"value":)" + std::to_string(i % 11) + "}");
    f.Send(R"({"action":"ready"})");
    const auto answer = f.Take();
    answered = true;
    watchdog.join();
    EXPECT_FALSE(released.load()) << "the interface waited for a stopped player";
    ASSERT_FALSE(answer.empty());
    EXPECT_NE(answer[0].find("\"themes\""), std::string::npos) << answer[0].substr(0, 80);

    // Once going again, each player (both show the edited theme) gets every
    // change, in order. The same value recurs every eleven changes, so the
    // wait is for the full count, not for the last value alone.
    const std::string last = FrameCommand(
        BuildExecCommand("if(typeof livelyPropertyListener==='function') livelyPropertyListener('speed', 9);"));
    for (int i = 0; i < 2; ++i) {
        auto lines = [&] {
            const std::string got = f.Received(i);
            return std::count(got.begin(), got.end(), '\n');
        };
        EXPECT_TRUE(WaitUntil([&] { return lines() >= 1000; }, 20s)) << "player " << i << " got " << lines();
        const std::string got = f.Received(i);
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1000) << got.substr(0, 200);
        EXPECT_TRUE(got.size() >= last.size() && got.compare(got.size() - last.size(), last.size(), last) == 0)
            << "player " << i;
    }
    EXPECT_EQ(f.Received(0), f.Received(1));
}

}  // namespace
