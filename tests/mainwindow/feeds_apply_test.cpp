// The live feeds through theme application: CMainDlg in this process applies
// a theme that asks for both feeds while mpv plays a tagged tone into a
// private PulseAudio server and announces it on a private session bus; the
// pages of real players on two monitors show what reached their hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "feeds/spectrum.h"
#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "platform/desktop/top_window.h"
#include "support/session_services.h"
#include "ui_support.h"

using namespace maindlg_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "晚风与灯塔";
constexpr const char* kArtist = "林间乐队";

class FeedsApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server();
        ASSERT_TRUE(m_pulse.Start());
        ASSERT_TRUE(m_bus.Start());
        auto env = m_pulse.ClientEnv();
        env["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        m_env = std::make_unique<testing_support::ScopedEnv>(env);
        fs::create_directories(m_dir / "wallpapers");
        m_places = ui_test::PlacesUnder(m_dir.path(), m_dir / "wallpapers");
    }
    void TearDown() override {
        m_dlg.reset();
        EXPECT_TRUE(PumpUntil([] { return RunningPlayerPids().empty(); }, 10s));
    }

    CMainDlg& MakeDialog() {
        m_dlg = std::make_unique<CMainDlg>(m_places);
        EXPECT_TRUE(m_dlg->Create());  // scans the theme library
        m_dlg->Window()->Hide();       // the window is not what these tests look at
        std::sort(m_dlg->m_themes.begin(), m_dlg->m_themes.end(),
                  [](const ThemeInfo& a, const ThemeInfo& b) { return a.folderName < b.folderName; });
        return *m_dlg;
    }
    bool ApplyAndWait(int idx) {
        m_dlg->SetStatusText("");
        m_dlg->ApplyTheme(idx);
        return PumpUntil(
            [&] {
                return m_dlg->StatusText().rfind("已应用", 0) == 0 || m_dlg->StatusText().rfind("应用失败", 0) == 0;
            },
            40s);
    }
    // A tagged file of a steady tone, and mpv playing it on the private
    // sound server and bus.
    std::unique_ptr<testing_support::Process> PlayTaggedTone(const char* ao) {
        const std::string wav = m_dir / "tone.wav";
        const std::string song = m_dir / "song.ogg";
        EXPECT_TRUE(testing_support::MakeSound(wav, 44100, 2, 30, "sine 1000 gain -3"));
        EXPECT_EQ(testing_support::Run("ffmpeg -loglevel error -y -i '" + wav + "' -metadata title='" + kTitle +
                                       "' -metadata artist='" + kArtist + "' '" + song + "'"),
                  0);
        auto env = m_pulse.ClientEnv();
        env["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        env["HOME"] = m_dir / "mpvhome";
        return std::make_unique<testing_support::Process>(
            std::vector<std::string>{"mpv", "--no-video", std::string("--ao=") + ao, "--no-terminal", "--loop-file=inf",
                                     song},
            env, m_dir / "mpv.log");
    }
    int SourceOutputs() {
        const std::string out = m_pulse.Pactl("list short source-outputs");
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }

    testing_support::TempDir m_dir;
    testing_support::PulseServer m_pulse;
    testing_support::SessionBus m_bus;
    std::unique_ptr<testing_support::ScopedEnv> m_env;
    MainDlgPlaces m_places;
    std::unique_ptr<CMainDlg> m_dlg;
};

}  // namespace

TEST_F(FeedsApplyTest, AudioAndTrackReachThePagesOnTwoMonitorsAndStopWithAPlainTheme) {
    SetMonitors(2);
    const size_t band = SpectrumBandOf(1000, 44100);  // the null sink's rate
    // Red until anything arrives; blue: frames of 128 values with the tone's
    // band lit and distant bands low; yellow: the track; green: both.
    const std::string dir =
        MakeTheme(m_dir / "wallpapers", "a_feeds", "双馈", "#c03030", "--audio --system-nowplaying");
    testing_support::WriteFile(
        dir + "/index.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
        "background:#c03030}</style></head><body><script>\n"
        "var audio=false, track=false;\n"
        "function paint(){document.body.style.background=audio&&track?'#30a040':audio?'#3050c0':track?'#c0c030':"
        "'#c03030';}\n"
        "window.livelyAudioListener=function(a){if(a.length===128&&a[" +
            std::to_string(band) + "]>0.3&&a[" + std::to_string(SpectrumBandOf(100, 44100)) + "]<0.1&&a[" +
            std::to_string(SpectrumBandOf(10000, 44100)) +
            "]<0.1){audio=true;paint();}};\n"
            "window.livelyCurrentTrack=function(t){try{var j=JSON.parse(t);if(j.Title==='" +
            kTitle + "'&&j.Artist==='" + kArtist +
            "'&&j.Thumbnail===null){track=true;paint();}}catch(e){}};\n"
            "</script></body></html>\n");
    MakeTheme(m_dir / "wallpapers", "b_plain", "普通", "#303030");
    CMainDlg& dlg = MakeDialog();
    auto mpv = PlayTaggedTone("pulse");

    ASSERT_TRUE(ApplyAndWait(0));
    EXPECT_EQ(dlg.StatusText(), "已应用:双馈 (2 个显示器)");
    testing_support::TempDir shots;
    EXPECT_TRUE(WaitForColours({{300, "#30a040"}, {1000, "#30a040"}}, shots / "feeds.png", 40s))
        << testing_support::ReadFile(m_dir / "mpv.log");
    fs::copy_file(shots / "feeds.png", testing_support::ShotPath("feeds_two_monitors.png"),
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(SourceOutputs(), 1);

    // A theme that asks for neither: the capture stream goes.
    ASSERT_TRUE(ApplyAndWait(1));
    EXPECT_TRUE(PumpUntil([&] { return SourceOutputs() == 0; }, 10s));
    EXPECT_TRUE(WaitForColours({{100, "#303030"}, {1200, "#303030"}}, shots / "plain.png"));
}

TEST_F(FeedsApplyTest, BundledNowPlayingThemeShowsTheTitle) {
    SetMonitors(1);
    fs::copy(testing_support::SourceDir() + "/wallpapers/now-playing", m_dir / "wallpapers/now-playing",
             fs::copy_options::recursive);
    CMainDlg& dlg = MakeDialog();
    ASSERT_EQ(dlg.m_themes.size(), 1u);
    const size_t mark = LogSize();
    ASSERT_TRUE(ApplyAndWait(0));
    ASSERT_TRUE(PumpUntil([&] { return LogSince(mark).find("[wp-page] DCL|") != std::string::npos; }, 30s));
    testing_support::TempDir shots;
    Pump(1500ms);
    ASSERT_TRUE(Server().Screenshot(shots / "idle.png"));
    auto mpv = PlayTaggedTone("null");
    // The card changes once the title arrives; the picture is kept to look at.
    const std::string shot = testing_support::ShotPath("now_playing_theme.png");
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (!Server().Screenshot(shots / "now.png")) return false;
            std::string out;
            testing_support::Run(
                "compare -metric AE '" + (shots / "idle.png") + "' '" + (shots / "now.png") + "' null: 2>&1", &out);
            return std::atol(out.c_str()) > 2000;
        },
        30s));
    Pump(1500ms);  // the card's transition
    ASSERT_TRUE(Server().Screenshot(shot));
}
