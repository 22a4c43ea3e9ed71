// The program driven from outside, as scripts and key bindings drive it:
// build/screen (in a program folder of the test's own) under Xvfb with
// openbox and two monitors, asked by a second `screen --apply …` and by
// calls on the session bus. Every request is checked for what it did (the
// players, the pixels, the saved file, the page's log) and for its exit
// code or its bus error.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "main_dlg_fixture.h"
#include "support/harness.h"
#include "support/session_services.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PlayersOf;
using testing_support::Process;
using testing_support::ProgramFolder;
using testing_support::Sandbox;
using testing_support::ShotPath;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::XServer;

constexpr const char* kRed = "srgb(192,48,48)";   // 暖阳
constexpr const char* kBlue = "srgb(32,80,160)";  // 平静

// The control process that listens in the sandbox's runtime folder: its own
// activation socket carries its pid. 0 when none listens.
int ListeningControlProcess(const Sandbox& box) {
    const std::string dir = box.runtime() + "/Korvessalo";
    if (!fs::exists(dir)) return 0;
    const std::string prefix = "Korvessalo_SingleInstance_v1-";
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const int pid = std::atoi(name.c_str() + prefix.size());
        if (pid > 0 && !testing_support::ProcessGone(pid)) return pid;
    }
    return 0;
}

struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs `program` with `args` in the sandbox's environment and waits for it.
Ran Screen(const Sandbox& box, const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& extraEnv = {}) {
    std::string cmd = "env";
    auto env = box.Env();
    for (const auto& [k, v] : extraEnv) env[k] = v;
    for (const auto& [k, v] : env) cmd += " " + testing_support::ShellQuote(k + "=" + v);
    cmd += " " + testing_support::ShellQuote(program);
    for (const std::string& a : args) cmd += " " + testing_support::ShellQuote(a);
    const std::string out = box.temp() + "/cli.out", err = box.temp() + "/cli.err";
    cmd += " >" + out + " 2>" + err;
    Ran r;
    r.code = testing_support::Run(cmd);
    r.out = testing_support::ReadFile(out);
    r.err = testing_support::ReadFile(err);
    return r;
}

std::string Xdo(const XServer& x, const std::string& args) {
    return testing_support::Xdotool(x.display(), args);
}

// A library of three still themes; "tuned" has properties and tells the
// page's log what its listener hears.
struct Library {
    TempDir lib;
    Library() {
        maindlg_test::MakeTheme(lib.path(), "calm", "平静", "#2050a0");
        maindlg_test::MakeTheme(lib.path(), "warm", "暖阳", "#c03030");
        const std::string tuned = maindlg_test::MakeTheme(lib.path(), "tuned", "可调", "#208040");
        testing_support::WriteFile(tuned + "/index.html",
                                   "<!doctype html><html><body style=\"background:#208040\"><script>"
                                   "function livelyPropertyListener(n,v){chrome.webview.postMessage('prop|'+n+'='+v);}"
                                   "</script></body></html>\n");
        testing_support::WriteFile(
            tuned + "/LivelyProperties.json",
            "{\n  \"speed\": {\"type\": \"slider\", \"text\": \"速度\", \"min\": 0, \"max\": 10, "
            "\"step\": 1, \"value\": 5},\n  \"glow\": {\"type\": \"checkbox\", \"text\": "
            "\"发光\", \"value\": false}\n}\n");
    }
};

// Ends the control process at the end of a test whatever happened: asked
// to quit, then by its pid.
struct EndControlProcess {
    const Sandbox& box;
    ~EndControlProcess() {
        const int pid = ListeningControlProcess(box);
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        if (!WaitUntil([&] { return testing_support::ProcessGone(pid); }, 10s)) kill(pid, SIGKILL);
    }
};

}  // namespace

TEST(RemoteProgram, CommandLineStartsTheProgramHiddenAndDrivesIt) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    XServer x(1280, 720, 2);  // monitors A (0..639) and B (640..1279)
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;
    Library themes;
    ProgramFolder folder(themes.lib.path());
    EndControlProcess ender{box};
    const std::string screen = folder.program();

    // Nothing runs: the list starts the program without its window and comes
    // back in gallery order.
    Ran r = Screen(box, screen, {"--list"});
    ASSERT_EQ(r.code, 0) << r.err << box.ReadLog();
    EXPECT_EQ(r.out, "calm\t平静\ntuned\t可调\nwarm\t暖阳\n");
    const int control = ListeningControlProcess(box);
    ASSERT_GT(control, 0);
    EXPECT_EQ(Xdo(x, "search --onlyvisible --name 'Vantrel桌面'"), "") << "started hidden";
    r = Screen(box, screen, {"--list", "--json"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "[{\"folder\":\"calm\",\"title\":\"平静\"},{\"folder\":\"tuned\",\"title\":\"可调\"},"
              "{\"folder\":\"warm\",\"title\":\"暖阳\"}]\n");
    r = Screen(box, screen, {"--monitors"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("1\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t640x720+0+0\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t640x720+640+0\t"), std::string::npos) << r.out;

    // A theme by its title on the second monitor.
    r = Screen(box, screen, {"--apply", "暖阳", "--monitor", "2"});
    ASSERT_EQ(r.code, 0) << r.err << box.ReadLog();
    EXPECT_EQ(r.out, "已应用:暖阳 (显示器 2)\n");
    ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << box.ReadLog();
    EXPECT_EQ(PlayersOf(control).size(), 1u);
    std::string shot = ShotPath("remote_warm_on_b.png");
    ASSERT_TRUE(
        WaitUntil([&] { return x.Screenshot(shot) && testing_support::PixelAt(shot, 1100, 150) == kRed; }, 15s));
    EXPECT_NE(testing_support::PixelAt(shot, 100, 150), kRed) << "nothing on monitor A";
    EXPECT_NE(testing_support::ReadFile(folder.config()).find("LastTheme=\"warm\""), std::string::npos)
        << "kept for the next start as the gallery's apply keeps it";

    // Refusals and usage errors, each with its code and a word on stderr;
    // none of them changes the wallpaper.
    struct Refusal {
        std::vector<std::string> args;
        int code;
        std::string says;
    } refusals[] = {
        {{"--apply", "nosuch"}, 1, "未知主题:nosuch"},
        {{"--apply", "calm", "--monitor", "3"}, 1, "没有这个显示器:3"},
        {{"--next", "--monitor", "VGA-9"}, 1, "没有这个显示器:VGA-9"},
        {{"--set", "tuned", "speed=11"}, 1, "参数值超出范围"},
        {{"--set", "tuned", "nope=1"}, 1, "没有这个参数:nope"},
        {{"--set", "calm", "speed=1"}, 1, "没有 LivelyProperties.json"},
        {{"--apply"}, 2, "--apply 需要一个主题"},
        {{"--set", "tuned", "speed"}, 2, "名称=值"},
        {{"--stop", "--bogus"}, 2, "未知选项:--bogus"},
    };
    for (const Refusal& f : refusals) {
        r = Screen(box, screen, f.args);
        EXPECT_EQ(r.code, f.code) << f.args[0] << " " << r.out << r.err;
        EXPECT_NE(r.err.find(f.says), std::string::npos) << f.args[0] << ": " << r.err;
    }
    EXPECT_EQ(PlayersOf(control).size(), 1u);

    // The next theme in gallery order after 暖阳 (the last) is 平静, here on
    // every monitor.
    r = Screen(box, screen, {"--next", "--monitor", "all"});
    ASSERT_EQ(r.code, 0) << r.err << box.ReadLog();
    EXPECT_EQ(r.out, "已应用:平静 (2 个显示器)\n");
    EXPECT_TRUE(WaitUntil([&] { return PlayersOf(control).size() == 2; }, 10s));
    shot = ShotPath("remote_calm_on_both.png");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return x.Screenshot(shot) && testing_support::PixelAt(shot, 100, 150) == kBlue &&
                   testing_support::PixelAt(shot, 1100, 150) == kBlue;
        },
        20s));

    // A property of a theme that is not on the desktop is saved only; once
    // it is, the next one reaches the page on both monitors at once.
    const std::string props = themes.lib.path() + "/tuned/LivelyProperties.json";
    r = Screen(box, screen, {"--set", "tuned", "speed=7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(testing_support::ReadFile(props).find("\"value\": 7"), std::string::npos)
        << testing_support::ReadFile(props);
    r = Screen(box, screen, {"--apply", "tuned"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(box.WaitForLog("[wp-page] prop|speed=7", 30s)) << "the saved value starts the page";
    r = Screen(box, screen, {"--set", "可调", "glow=true"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "已保存:tuned glow=true\n");
    EXPECT_TRUE(box.WaitForLogCount("[wp-page] prop|glow=true", 2, 10s)) << box.ReadLog();
    EXPECT_NE(testing_support::ReadFile(props).find("\"value\": true"), std::string::npos);

    // Stop, then quit: the players go, then the program.
    const std::set<int> players = PlayersOf(control);
    r = Screen(box, screen, {"--stop"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "已停止动态壁纸\n");
    for (int p : players) EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessGone(p); }, 10s)) << p;
    r = Screen(box, screen, {"--quit"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessGone(control); }, 20s));
    r = Screen(box, screen, {"--quit"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Vantrel桌面 没有在运行\n");
    EXPECT_EQ(ListeningControlProcess(box), 0) << "quitting starts nothing";

    r = Screen(box, screen, {"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("--apply 主题"), std::string::npos);
    r = Screen(box, screen, {"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Vantrel桌面 ", 0), 0u) << r.out;
}

// A listener that takes the request and never answers (a hung copy): the
// command line gives up after ten seconds with an error instead of hanging.
TEST(RemoteProgram, NoAnswerIsAnErrorNotAHang) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    Sandbox box;
    const std::string dir = box.runtime() + "/Korvessalo";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/Korvessalo_SingleInstance_v1.sock";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    const auto start = std::chrono::steady_clock::now();
    Ran r = Screen(box, testing_support::ScreenBinary(), {"--list"});
    const auto took = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("10 秒内没有回应"), std::string::npos) << r.err;
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 30s);
}

namespace {

// A client of the test's own session bus, with the signals it heard.
struct BusClient {
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::vector<std::pair<std::string, std::string>> changes;  // WallpaperChanged(monitor, theme)
    std::vector<std::pair<std::string, bool>> pauses;          // Paused(monitor, paused)
    guint pauseSubscription = 0;

    explicit BusClient(const std::string& address) {
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus) return;
        subscription = g_dbus_connection_signal_subscribe(
            bus, "org.korvessalo.VantrelDesktop", "org.korvessalo.VantrelDesktop", "WallpaperChanged",
            "/org/korvessalo/VantrelDesktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer self) {
                const gchar *monitor = nullptr, *theme = nullptr;
                g_variant_get(params, "(&s&s)", &monitor, &theme);
                static_cast<BusClient*>(self)->changes.emplace_back(monitor, theme);
            },
            this, nullptr);
        pauseSubscription = g_dbus_connection_signal_subscribe(
            bus, "org.korvessalo.VantrelDesktop", "org.korvessalo.VantrelDesktop", "Paused",
            "/org/korvessalo/VantrelDesktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer self) {
                const gchar* monitor = nullptr;
                gboolean paused = FALSE;
                g_variant_get(params, "(&sb)", &monitor, &paused);
                static_cast<BusClient*>(self)->pauses.emplace_back(monitor, paused == TRUE);
            },
            this, nullptr);
    }
    ~BusClient() {
        if (pauseSubscription) g_dbus_connection_signal_unsubscribe(bus, pauseSubscription);
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }

    // Calls `method` of the program's object and waits for the answer while
    // the signals come in; the error's message when it failed (`remoteError`
    // gets the D-Bus error name).
    GVariant* Call(const char* method, GVariant* args, std::string* error = nullptr, std::string* remoteError = nullptr,
                   const char* interface = "org.korvessalo.VantrelDesktop") {
        struct Result {
            bool done = false;
            GVariant* value = nullptr;
            GError* err = nullptr;
        } result;
        g_dbus_connection_call(
            bus, "org.korvessalo.VantrelDesktop", "/org/korvessalo/VantrelDesktop", interface, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &r->err);
                r->done = true;
            },
            &result);
        testing_support::PumpUntil([&] { return result.done; }, 25s);
        if (result.err) {
            if (remoteError) {
                gchar* name = g_dbus_error_get_remote_error(result.err);
                *remoteError = name ? name : "";
                g_free(name);
            }
            g_dbus_error_strip_remote_error(result.err);
            if (error) *error = result.err->message;
            g_error_free(result.err);
        }
        return result.value;
    }
    std::string CallText(const char* method, GVariant* args) {
        std::string error;
        GVariant* v = Call(method, args, &error);
        if (!v) return "error: " + error;
        const gchar* s = nullptr;
        g_variant_get(v, "(&s)", &s);
        std::string out = s;
        g_variant_unref(v);
        return out;
    }
    bool HeardPause(const std::string& monitor, bool paused) {
        return testing_support::PumpUntil(
            [&] {
                for (const auto& p : pauses)
                    if (p.first == monitor && p.second == paused) return true;
                return false;
            },
            15s);
    }
    bool Heard(const std::string& monitor, const std::string& theme) {
        return testing_support::PumpUntil(
            [&] {
                for (const auto& c : changes)
                    if (c.first == monitor && c.second == theme) return true;
                return false;
            },
            10s);
    }
};

}  // namespace

TEST(RemoteProgram, SessionBusInterfaceTakesTheSameRequests) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    XServer x(1280, 720, 2);
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;
    testing_support::SessionBus session;
    ASSERT_TRUE(session.Start());
    Library themes;
    ProgramFolder folder(themes.lib.path());
    auto env = box.Env();
    env["DBUS_SESSION_BUS_ADDRESS"] = session.address();
    Process program({folder.program(), "--hidden"}, env, box.temp() + "/screen.out");
    BusClient client(session.address());
    ASSERT_TRUE(client.bus);
    // The name is there once the program has started.
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] {
            GVariant* v = g_dbus_connection_call_sync(
                client.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.korvessalo.VantrelDesktop"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                2000, nullptr, nullptr);
            gboolean owned = FALSE;
            if (v) {
                g_variant_get(v, "(b)", &owned);
                g_variant_unref(v);
            }
            return owned == TRUE;
        },
        30s))
        << box.ReadLog();

    // Introspection shows the interface with its methods and signals.
    GVariant* xml = client.Call("Introspect", nullptr, nullptr, nullptr, "org.freedesktop.DBus.Introspectable");
    ASSERT_TRUE(xml);
    const gchar* text = nullptr;
    g_variant_get(xml, "(&s)", &text);
    const std::string introspection = text;
    g_variant_unref(xml);
    for (const char* part : {"<interface name=\"org.korvessalo.VantrelDesktop\">", "<method name=\"Apply\">",
                             "<method name=\"SetProperty\">", "type=\"a(siiii)\"", "<signal name=\"WallpaperChanged\">",
                             "<signal name=\"Paused\">"})
        EXPECT_NE(introspection.find(part), std::string::npos) << part;

    GVariant* list = client.Call("ListThemes", nullptr);
    ASSERT_TRUE(list);
    gchar* printed = g_variant_print(list, FALSE);
    EXPECT_STREQ(printed, "([('calm', '平静'), ('tuned', '可调'), ('warm', '暖阳')],)");
    g_free(printed);
    g_variant_unref(list);

    GVariant* monitors = client.Call("Monitors", nullptr);
    ASSERT_TRUE(monitors);
    std::vector<std::string> names;
    {
        GVariantIter* it = nullptr;
        g_variant_get(monitors, "(a(siiii))", &it);
        const gchar* name = nullptr;
        gint32 mx, my, mw, mh;
        std::vector<std::string> rects;
        while (g_variant_iter_next(it, "(&siiii)", &name, &mx, &my, &mw, &mh)) {
            names.emplace_back(name);
            rects.push_back(std::to_string(mx) + "," + std::to_string(my) + " " + std::to_string(mw) + "x" +
                            std::to_string(mh));
        }
        g_variant_iter_free(it);
        EXPECT_EQ(rects, (std::vector<std::string>{"0,0 640x720", "640,0 640x720"}));
    }
    g_variant_unref(monitors);
    ASSERT_EQ(names.size(), 2u);

    // Apply on the second monitor, by its name: the answer, the signal, the pixels.
    EXPECT_EQ(client.CallText("Apply", g_variant_new("(ss)", "warm", names[1].c_str())), "已应用:暖阳 (显示器 2)");
    EXPECT_TRUE(client.Heard(names[1], "warm"));
    ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << box.ReadLog();
    EXPECT_EQ(PlayersOf(program.pid()).size(), 1u);
    std::string shot = ShotPath("remote_bus_warm.png");
    EXPECT_TRUE(
        WaitUntil([&] { return x.Screenshot(shot) && testing_support::PixelAt(shot, 1100, 150) == kRed; }, 15s));

    // Refusals come back as the program's error, with the same words.
    struct Refusal {
        const char* method;
        GVariant* args;
        const char* says;
    } refusals[] = {
        {"Apply", g_variant_new("(ss)", "nosuch", ""), "未知主题:nosuch"},
        {"Apply", g_variant_new("(ss)", "calm", "9"), "没有这个显示器:9"},
        {"Next", g_variant_new("(s)", "VGA-9"), "没有这个显示器:VGA-9"},
        {"SetProperty", g_variant_new("(sss)", "tuned", "speed", "fast"), "参数值无效:speed=fast"},
        {"SetProperty", g_variant_new("(sss)", "tuned", "nope", "1"), "没有这个参数:nope"},
    };
    for (const Refusal& f : refusals) {
        std::string error, name;
        GVariant* v = client.Call(f.method, f.args, &error, &name);
        EXPECT_FALSE(v) << f.method;
        if (v) g_variant_unref(v);
        EXPECT_EQ(name, "org.korvessalo.VantrelDesktop.Error.Refused") << f.method;
        EXPECT_NE(error.find(f.says), std::string::npos) << f.method << ": " << error;
    }
    {
        std::string error, name;
        EXPECT_FALSE(client.Call("Apply", g_variant_new("(s)", "calm"), &error, &name)) << "wrong signature";
        EXPECT_EQ(name, "org.freedesktop.DBus.Error.InvalidArgs");
    }

    // Next on the current target (the second monitor), then on all.
    EXPECT_EQ(client.CallText("Next", g_variant_new("(s)", "")), "已应用:平静 (显示器 2)");
    EXPECT_TRUE(client.Heard(names[1], "calm"));
    EXPECT_EQ(client.CallText("Next", g_variant_new("(s)", "all")), "已应用:可调 (2 个显示器)");
    EXPECT_TRUE(client.Heard(names[0], "tuned"));
    EXPECT_TRUE(client.Heard(names[1], "tuned"));
    EXPECT_TRUE(WaitUntil([&] { return PlayersOf(program.pid()).size() == 2; }, 10s));

    // A property, live on both monitors and saved.
    ASSERT_TRUE(box.WaitForLogCount("[wp-page] prop|speed=5", 2, 30s)) << box.ReadLog();
    EXPECT_EQ(client.CallText("SetProperty", g_variant_new("(sss)", "tuned", "speed", "3")), "已保存:tuned speed=3");
    EXPECT_TRUE(box.WaitForLogCount("[wp-page] prop|speed=3", 2, 10s)) << box.ReadLog();
    EXPECT_NE(testing_support::ReadFile(themes.lib.path() + "/tuned/LivelyProperties.json").find("\"value\": 3"),
              std::string::npos);

    // A window over the first monitor hides its wallpaper: that monitor is
    // told it pauses, and again when the window goes. (The other monitor may
    // pause too while the window is in front and fills its own monitor: the
    // pause policy's rule, not checked here.)
    {
        Process cover({"xlogo", "-geometry", "640x720+0+0"}, box.Env());
        EXPECT_TRUE(client.HeardPause(names[0], true)) << box.ReadLog();
        cover.Kill();
        EXPECT_TRUE(client.HeardPause(names[0], false)) << box.ReadLog();
    }

    // Another theme on one monitor: only that monitor is told (the signals
    // come before the call's answer); the other keeps its theme.
    client.changes.clear();
    EXPECT_EQ(client.CallText("Apply", g_variant_new("(ss)", "warm", "2")), "已应用:暖阳 (显示器 2)");
    EXPECT_EQ(client.changes, (std::vector<std::pair<std::string, std::string>>{{names[1], "warm"}}));
    // Next on the first monitor goes on from the theme that monitor shows
    // (可调), not from the one applied last.
    client.changes.clear();
    EXPECT_EQ(client.CallText("Next", g_variant_new("(s)", "1")), "已应用:暖阳 (显示器 1)");
    EXPECT_EQ(client.changes, (std::vector<std::pair<std::string, std::string>>{{names[0], "warm"}}));

    // Stop: both monitors are told they show nothing now.
    client.changes.clear();
    EXPECT_EQ(client.CallText("Stop", nullptr), "已停止动态壁纸");
    EXPECT_TRUE(client.Heard(names[0], ""));
    EXPECT_TRUE(client.Heard(names[1], ""));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), 0);
}
