// The web view host against a real WebKitGTK under a private Xvfb: the
// virtual-host scheme (files, refusals, MIME types, byte ranges), the
// window.chrome.webview channel both ways, script results and navigation
// events.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop_window.h"
#include "platform/web/webview.h"
#include "support/harness.h"

using namespace std::chrono_literals;
using testing_support::PumpUntil;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Builds a real view step by step: window, environment, controller, view. The view's callbacks
// append to m_messages and m_completions, and they run while a wait pumps the main loop on the
// test's own thread, so the vectors need no lock. Tests navigate, wait for a message or
// completion, and then compare.
class WebViewHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The X server comes first because gtk_init connects to a display. The two variables are
        // set before any view exists, so the web engine starts with them in place.
        s_x = new testing_support::XServer(800, 600);
        s_data = new TempDir();
        testing_support::RemoveAtExit(s_data->path());
        setenv("XDG_DATA_HOME", s_data->path().c_str(), 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        gtk_init(nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        // The X server outlives nothing of GTK's; the process ends next.
    }

    void SetUp() override {
        m_window = platform::DesktopWindow::Create("webview-test", Rect{0, 0, 400, 300});
        ASSERT_TRUE(m_window);
        gtk_widget_show(GTK_WIDGET(m_window->NativeParent()));
        std::shared_ptr<platform::WebViewEnvironment> env;
        ASSERT_EQ(platform::WebViewEnvironment::CreateAsync(platform::DefaultWebViewUserDataFolder(),
                                                            [&](platform::HResult hr, auto e) {
                                                                // ASSERT leaves just this lambda, not SetUp. On an
                                                                // error env stays null, and the wait below then runs
                                                                // out and ends SetUp.
                                                                ASSERT_EQ(hr, platform::kS_OK);
                                                                env = e;
                                                            }),
                  platform::kS_OK);
        ASSERT_FALSE(env) << "the environment completes later, not inside the call";
        ASSERT_TRUE(PumpUntil([&] { return env != nullptr; }, 10s));
        m_env = env;
        // The controller is created inside the window's native widget, which is why the window is
        // made and shown first.
        ASSERT_EQ(m_env->CreateControllerAsync(m_window->NativeParent(),
                                               [&](platform::HResult hr, auto c) {
                                                   ASSERT_EQ(hr, platform::kS_OK);
                                                   m_controller = c;
                                               }),
                  platform::kS_OK);
        ASSERT_TRUE(PumpUntil([&] { return m_controller != nullptr; }, 10s));
        m_view = m_controller->CoreWebView2();
        ASSERT_TRUE(m_view);
        m_controller->SetBounds(Rect{0, 0, 400, 300});
        m_controller->SetIsVisible(true);
        // A post that is not a string arrives as an empty optional. It is recorded under a marker,
        // so tests can still count it and check its place in the order.
        m_view->SetWebMessageReceived([this](const std::optional<std::string>& s) {
            m_messages.push_back(s ? *s : std::string("<non-string>"));
        });
        // Completions pile up over a test's navigations. A test that wants the result of its next
        // navigation clears the vector first and then reads front().
        m_view->SetNavigationCompleted(
            [this](bool ok, platform::WebErrorStatus st) { m_completions.emplace_back(ok, st); });
    }
    void TearDown() override {
        // The view is closed before its window goes. The result is ignored because some tests have
        // closed the controller already, and a second Close answers kE_FAIL.
        if (m_controller) m_controller->Close();
        m_view.reset();
        m_controller.reset();
        m_window.reset();
    }

    // Waits for a message that starts with `prefix` and copies it to `got` if given. Messages are
    // searched from the oldest and stay in the list, so the order in which different prefixes
    // arrive does not matter. To wait for a repeat of one already seen, clear m_messages first.
    bool WaitMessage(const std::string& prefix, std::string* got = nullptr, std::chrono::milliseconds t = 15s) {
        return PumpUntil(
            [&] {
                for (auto& m : m_messages)
                    if (m.rfind(prefix, 0) == 0) {
                        if (got) *got = m;
                        return true;
                    }
                return false;
            },
            t);
    }

    // Runs a script and pumps the main loop until its callback has answered, because that callback
    // is delivered by the same loop. Results are JSON text, so a string comes back with its
    // quotes, and a script that throws gives an empty optional.
    std::optional<std::string> Eval(const std::string& js) {
        bool done = false;
        std::optional<std::string> out;
        m_view->ExecuteScript(js, [&](const std::optional<std::string>& r) {
            out = r;
            done = true;
        });
        PumpUntil([&] { return done; }, 10s);
        return out;
    }

    static testing_support::XServer* s_x;
    static TempDir* s_data;
    std::unique_ptr<platform::DesktopWindow> m_window;
    std::shared_ptr<platform::WebViewEnvironment> m_env;
    std::shared_ptr<platform::WebViewController> m_controller;
    std::shared_ptr<platform::WebView> m_view;
    std::vector<std::string> m_messages;
    std::vector<std::pair<bool, platform::WebErrorStatus>> m_completions;
};

testing_support::XServer* WebViewHostTest::s_x = nullptr;
TempDir* WebViewHostTest::s_data = nullptr;

TEST_F(WebViewHostTest, ServesMappedFolderWithTypesRangesAndRefusals) {
    TempDir site;
    TempDir outside;
    WriteFile(outside / "secret.txt", "SECRET");
    mkdir((site / "sub").c_str(), 0755);
    WriteFile(site / "m.js", "export const v = 'module-ok';");
    WriteFile(site / "sub/data.bin", "0123456789abcdefghij");
    // Creation of the links is asserted because a path that does not exist also reads as ERR in
    // the page. Without the link, the refusal would appear to hold while nothing had been tested.
    ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (site / "leak.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (site / "leakdir").c_str()), 0);
    ASSERT_EQ(symlink("sub/data.bin", (site / "inner-link.bin").c_str()), 0);
    // A page that reports what it can read through chrome.webview.
    WriteFile(site / "index 1.html", R"(<!doctype html><html><head>
<script type="module">
import { v } from './m.js';
window.chrome.webview.postMessage('MOD|' + v);
</script>
<script>
async function probe(path, init) {
  try {
    const r = await fetch(path, init);
    const t = await r.text();
    return r.status + ':' + t + ':' + (r.headers.get('content-range') || '-') + ':' + (r.headers.get('content-type') || '-');
  } catch (e) { return 'ERR'; }
}
(async () => {
  const out = [];
  out.push(await probe('sub/data.bin', { headers: { Range: 'bytes=2-5' } }));
  out.push(await probe('sub/data.bin', { headers: { Range: 'bytes=-3' } }));
  out.push(await probe('leak.txt'));
  out.push(await probe('leakdir/secret.txt'));
  out.push(await probe('sub/../../' + 'x'));
  out.push(await probe('inner-link.bin'));
  out.push(await probe('missing.txt'));
  window.chrome.webview.postMessage('PROBE|' + out.join('|'));
  window.chrome.webview.postMessage({ not: 'a string' });
})();
</script></head><body>hi</body></html>)");

    // The host is registered in mixed case and visited in lower case, so the lookup has to ignore
    // case. VirtualHostUrl encodes the space in the file name, which is why Source() below shows
    // "%20".
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("Site.Local", site.path()), platform::kS_OK);
    ASSERT_EQ(m_view->Navigate(platform::VirtualHostUrl("site.local", "/index 1.html")), platform::kS_OK);

    ASSERT_TRUE(WaitMessage("MOD|")) << "a module script needs its JavaScript MIME type";
    std::string probe;
    ASSERT_TRUE(WaitMessage("PROBE|", &probe));
    // The answers follow the order of the probes. The file has 20 bytes, so "bytes=-3" means
    // offsets 17 to 19, "hij". The path with dot segments is already reduced to "/x" by the page's
    // URL parser and finds no file. Refused and absent files alike make fetch fail, hence ERR and
    // no status.
    EXPECT_EQ(probe,
              "PROBE|206:2345:bytes 2-5/20:application/octet-stream"
              "|206:hij:bytes 17-19/20:application/octet-stream"
              "|ERR|ERR|ERR"
              "|200:0123456789abcdefghij:-:application/octet-stream"
              "|ERR");
    // Three posts are due: MOD, PROBE and the object. The object is sent after the PROBE text that
    // was awaited, so it may still be on its way.
    ASSERT_TRUE(PumpUntil([&] { return m_messages.size() >= 3; }, 5s));
    EXPECT_EQ(m_messages.back(), "<non-string>");
    // The completion is reported separately from the page's messages, so having those does not
    // mean it has arrived.
    ASSERT_TRUE(PumpUntil([&] { return !m_completions.empty(); }, 5s));
    EXPECT_TRUE(m_completions.front().first);
    EXPECT_EQ(m_view->Source(), "kvs://site.local/index%201.html");

    // A host that is cleared serves nothing any more.
    EXPECT_EQ(m_view->ClearVirtualHostNameToFolderMapping("site.local"), platform::kS_OK);
    // The second clear finds no mapping for the name and says so, which shows that the first one
    // removed it.
    EXPECT_EQ(m_view->ClearVirtualHostNameToFolderMapping("site.local"), platform::kE_INVALIDARG);
    // Drops the successful completion, so front() below belongs to the navigation after the clear.
    m_completions.clear();
    m_view->Navigate(platform::VirtualHostUrl("site.local", "/index 1.html"));
    ASSERT_TRUE(PumpUntil([&] { return !m_completions.empty(); }, 10s));
    EXPECT_FALSE(m_completions.front().first);
}

// A theme page that declares no charset: UTF-8 text is answered as UTF-8, so
// its Chinese reads right; a GBK page or binary bytes get no charset, and the
// engine keeps to the page's own declaration.
TEST_F(WebViewHostTest, PagesThatAreValidUtf8AreAnsweredAsUtf8) {
    TempDir site;
    // No <meta charset> anywhere: what the engine makes of the bytes shows.
    WriteFile(site / "utf8.html", "<!doctype html><title>t</title><p id=t>极光调色板</p>");
    // 极光 in GBK, with the page's own declaration.
    WriteFile(site / "gbk.html", "<!doctype html><meta charset=gbk><p id=t>\xBC\xAB\xB9\xE2</p>");
    // The length 4 + 6 = 10 is given because the leading NUL would end a C string at once. The
    // literal is split because "b" is a hex digit and would be taken into the escape before it.
    WriteFile(site / "binary.html", std::string("\x00\xFF\xFE\x80"
                                                "binary",
                                                10));
    WriteFile(site / "bom.html", "\xEF\xBB\xBF<p id=t>萤火</p>");
    WriteFile(site / "note.txt", "文本");
    WriteFile(site / "probe.html", R"(<!doctype html><meta charset=utf-8><script>
(async () => {
  const out = [];
  for (const f of ['utf8.html', 'gbk.html', 'binary.html', 'bom.html', 'note.txt']) {
    const r = await fetch(f);
    out.push(f + '=' + r.headers.get('content-type'));
  }
  window.chrome.webview.postMessage('TYPES|' + out.join('|'));
})();
</script>)");
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("site.local", site.path()), platform::kS_OK);
    ASSERT_EQ(m_view->Navigate(platform::VirtualHostUrl("site.local", "/probe.html")), platform::kS_OK);
    std::string types;
    ASSERT_TRUE(WaitMessage("TYPES|", &types));
    // note.txt holds valid UTF-8 as well but stays plain text/plain: the charset is added to HTML
    // alone. The file with a byte-order mark counts as valid UTF-8.
    EXPECT_EQ(types,
              "TYPES|utf8.html=text/html; charset=utf-8|gbk.html=text/html|binary.html=text/html"
              "|bom.html=text/html; charset=utf-8|note.txt=text/plain");

    // What a person sees: the pages' text as the engine decoded it.
    for (const auto& [page, text] : std::vector<std::pair<std::string, std::string>>{{"/utf8.html", "极光调色板|UTF-8"},
                                                                                     {"/gbk.html", "极光|GBK"}}) {
        // Each page needs its own completion. With the old one still listed, the wait would end at
        // once and the script could run in the previous document.
        m_completions.clear();
        ASSERT_EQ(m_view->Navigate(platform::VirtualHostUrl("site.local", page)), platform::kS_OK);
        ASSERT_TRUE(PumpUntil([&] { return !m_completions.empty(); }, 10s)) << page;
        // The expected text is wrapped in quotes because Eval returns a JSON string. It joins the
        // decoded characters with the encoding the engine chose, so right text under a wrong
        // encoding name would fail too.
        EXPECT_EQ(Eval("document.getElementById('t').textContent + '|' + document.characterSet"), "\"" + text + "\"")
            << page;
    }
}

TEST_F(WebViewHostTest, MessagesBothWaysScriptsAndSettings) {
    TempDir site;
    WriteFile(site / "p.html", R"(<!doctype html><html><body><script>
window.chrome.webview.addEventListener('message', function(e) {
  window.chrome.webview.postMessage('GOT|' + e.data);
});
window.chrome.webview.postMessage('READY|' + (typeof window.chrome.webview.postMessage));
</script></body></html>)");
    // Every setting is switched off, and the message channel and host scripts below have to work
    // all the same.
    m_view->PutSettings({false, false, false, false, false});
    EXPECT_EQ(m_view->SetDefaultBackgroundColor(0x1C1C20), platform::kS_OK);
    // Registered before Navigate so that it applies to the page about to be created. It records
    // whether the channel object already exists at that early point; "object" is expected below.
    m_view->AddScriptToExecuteOnDocumentCreated("window.__early = typeof window.chrome.webview;");
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("ui.local", site.path()), platform::kS_OK);
    m_view->Navigate(platform::VirtualHostUrl("ui.local", "/p.html"));
    ASSERT_TRUE(WaitMessage("READY|function"));

    // Newline, quote, backslash and the U+2028 line separator are characters that can break a
    // script string if text is pasted in without escaping. The page sends back what it got, so one
    // comparison covers both directions.
    const std::string tricky = "line1\nquote\" back\\slash \xE2\x80\xA8 sep \xE4\xBD\xA0\xE5\xA5\xBD";
    ASSERT_EQ(m_view->PostWebMessageAsString(tricky), platform::kS_OK);
    std::string got;
    ASSERT_TRUE(WaitMessage("GOT|", &got));
    EXPECT_EQ(got, "GOT|" + tricky);

    // The results are JSON: a string keeps its quotes and a number is bare. undefined has no JSON
    // form and arrives as "null", which differs from the empty optional of a script that threw.
    EXPECT_EQ(Eval("window.__early"), std::optional<std::string>("\"object\""));
    EXPECT_EQ(Eval("1+2"), std::optional<std::string>("3"));
    EXPECT_EQ(Eval("undefined"), std::optional<std::string>("null"));
    EXPECT_EQ(Eval("throw new Error('x')"), std::nullopt);
    // Script dialogs are handled silently: confirm answers false at once.
    EXPECT_EQ(Eval("alert('a'); confirm('b')"), std::optional<std::string>("false"));
}

TEST_F(WebViewHostTest, MediaFromTheVirtualHostPlaysAndSeeks) {
    TempDir site;
    // Makes a clip of four seconds at ten frames a second, which is where the durations of 4 below
    // come from. The path is quoted because the command goes through a shell.
    ASSERT_EQ(testing_support::Run("ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 4 -c:v libvpx "
                                   "-b:v 100k '" +
                                   (site / "clip.webm") + "'"),
              0);
    ASSERT_EQ(testing_support::Run("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=2 -c:a libvorbis '" +
                                   (site / "tone.ogg") + "'"),
              0);
    // A video from the parser, one given by the src property, a <source>
    // child, new Audio(url), and a missing file that must report an error.
    WriteFile(site / "v.html", R"(<!doctype html><body>
<video id="v" muted preload="auto" src="clip.webm"></video>
<video id="s" muted preload="auto"><source src="clip.webm" type="video/webm"></video>
<script>
function post(m) { window.chrome.webview.postMessage(m); }
var v = document.getElementById('v');
v.addEventListener('loadedmetadata', function() { v.currentTime = 3; });
v.addEventListener('seeked', function() { post('SEEK|' + v.currentTime.toFixed(1) + '|' + Math.round(v.duration)); });
v.addEventListener('error', function() { post('SEEK|error ' + (v.error && v.error.code)); });
var p = document.createElement('video');
p.muted = true;
p.addEventListener('loadedmetadata', function() { post('PROP|' + Math.round(p.duration) + '|' + (p.src.indexOf('kvs://wp-1.local/clip.webm') === 0)); });
p.src = 'clip.webm';
var s = document.getElementById('s');
s.addEventListener('loadedmetadata', function() { post('SOURCE|' + Math.round(s.duration)); });
var a = new Audio('tone.ogg');
a.addEventListener('loadedmetadata', function() { post('AUDIO|' + Math.round(a.duration)); });
var m = document.createElement('video');
m.addEventListener('error', function() { post('MISSING|error'); });
m.src = 'missing.webm';
</script></body>)");
    m_view->SetVirtualHostNameToFolderMapping("wp-1.local", site.path());
    m_view->Navigate(platform::VirtualHostUrl("wp-1.local", "/v.html"));
    std::string got;
    // The page posts errors under the same "SEEK|" prefix, so a broken video ends the wait with
    // its error code instead of using up the 30 seconds.
    ASSERT_TRUE(WaitMessage("SEEK|", &got, 30s));
    EXPECT_EQ(got, "SEEK|3.0|4");
    ASSERT_TRUE(WaitMessage("PROP|", &got, 10s));
    // The "true" means that the src property still reads as the kvs address once the metadata has
    // loaded, so page code that compares it sees the address it set.
    EXPECT_EQ(got, "PROP|4|true");
    ASSERT_TRUE(WaitMessage("SOURCE|", &got, 10s));
    EXPECT_EQ(got, "SOURCE|4");
    ASSERT_TRUE(WaitMessage("AUDIO|", &got, 10s));
    EXPECT_EQ(got, "AUDIO|2");
    EXPECT_TRUE(WaitMessage("MISSING|error", nullptr, 10s));
}

TEST_F(WebViewHostTest, HiddenViewReportsHiddenDocument) {
    TempDir site;
    WriteFile(site / "v.html", "<!doctype html><p>v</p>");
    m_view->SetVirtualHostNameToFolderMapping("wp-1.local", site.path());
    m_view->Navigate(platform::VirtualHostUrl("wp-1.local", "/v.html"));
    // visibilityState belongs to a document, so the page has to be loaded before it is asked.
    ASSERT_TRUE(PumpUntil([&] { return !m_completions.empty(); }, 15s));
    EXPECT_EQ(Eval("document.visibilityState"), std::optional<std::string>("\"visible\""));
    m_controller->SetIsVisible(false);
    // The change reaches the page some time after SetIsVisible returns, so the script is repeated
    // until the new state shows. A single check could still read the old one.
    EXPECT_TRUE(PumpUntil([&] { return Eval("document.hidden") == std::optional<std::string>("true"); }, 5s));
    m_controller->SetIsVisible(true);
    EXPECT_TRUE(PumpUntil([&] { return Eval("document.hidden") == std::optional<std::string>("false"); }, 5s));
    EXPECT_EQ(m_controller->Close(), platform::kS_OK);
    EXPECT_FALSE(m_controller->CoreWebView2());
    // The test's shared pointer keeps the view object alive after Close. Calls on it then have to
    // return an error, although the controller no longer hands the view out.
    EXPECT_EQ(m_view->Navigate("kvs://wp-1.local/v.html"), platform::kE_FAIL);
}

}  // namespace

namespace {

TEST_F(WebViewHostTest, ParentWindowGoingFirstLeavesAControllerThatFailsCleanly) {
    // Destroying a GTK window destroys the widgets inside it, but the controller object lives on
    // through the fixture's shared pointer.
    m_window.reset();  // the owner window is destroyed with the view inside it
    EXPECT_EQ(m_controller->SetBounds(Rect{0, 0, 10, 10}), platform::kE_FAIL);
    // Losing the widget does not count as being closed: the first Close still succeeds, and the
    // second is the one that fails. TearDown calls Close once more and ignores the answer.
    EXPECT_EQ(m_controller->Close(), platform::kS_OK);
    EXPECT_EQ(m_controller->Close(), platform::kE_FAIL);
    // A controller asked for a parent that goes before it is made fails.
    auto window = platform::DesktopWindow::Create("gone", Rect{0, 0, 50, 50});
    // Starts as success, so the kE_FAIL expected at the end can only have come from the callback.
    platform::HResult result = platform::kS_OK;
    bool done = false;
    ASSERT_EQ(m_env->CreateControllerAsync(window->NativeParent(),
                                           [&](platform::HResult hr, auto c) {
                                               result = hr;
                                               // Becomes true only for a null controller; one that
                                               // was created after all would leave the wait to run
                                               // out.
                                               done = !c;
                                           }),
              platform::kS_OK);
    // The request was accepted while the window existed. Destroying it before the main loop runs
    // again puts the loss between the call and its completion, so the failure has to arrive
    // through the callback.
    window.reset();
    ASSERT_TRUE(PumpUntil([&] { return done; }, 5s));
    EXPECT_EQ(result, platform::kE_FAIL);
}

}  // namespace

namespace {

// Mapped folders are readable from every origin: the interface page of one
// host plays and fetches files of another host.
TEST_F(WebViewHostTest, AnotherHostsFilesAreReadableAcrossOrigins) {
    TempDir ui, themes;
    ASSERT_EQ(testing_support::Run("ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v libvpx "
                                   "-b:v 100k '" +
                                   (themes / "scene.webm") + "'"),
              0);
    WriteFile(themes / "info.json", "{\"ok\":true}");
    WriteFile(ui / "main.html", R"(<!doctype html><body><video id="v" muted preload="auto"
 src="kvs://wallpapers.local/scene.webm"></video><script>
var v = document.getElementById('v');
v.addEventListener('loadeddata', function() { window.chrome.webview.postMessage('VIDEO|' + v.readyState); });
v.addEventListener('error', function() { window.chrome.webview.postMessage('VIDEO|error'); });
fetch('kvs://wallpapers.local/info.json').then(function(r) { return r.text(); })
  .then(function(t) { window.chrome.webview.postMessage('FETCH|' + t); },
        function(e) { window.chrome.webview.postMessage('FETCH|' + e); });
</script></body>)");
    m_view->SetVirtualHostNameToFolderMapping("ui.local", ui.path());
    // Both hosts are mapped in the same view. The page comes from ui.local, so each file it takes
    // from wallpapers.local is a cross-origin read, which the fetch and the video test separately.
    m_view->SetVirtualHostNameToFolderMapping("wallpapers.local", themes.path());
    m_view->Navigate(platform::VirtualHostUrl("ui.local", "/main.html"));
    std::string got;
    ASSERT_TRUE(WaitMessage("FETCH|", &got, 15s));
    EXPECT_EQ(got, "FETCH|{\"ok\":true}");
    ASSERT_TRUE(WaitMessage("VIDEO|", &got, 15s));
    // Any readyState will do, since its value at loadeddata depends on how much has been buffered.
    // Only the error message fails.
    EXPECT_NE(got, "VIDEO|error");
}

}  // namespace

namespace {

// One HTTP exchange with the media server, as a plain client on loopback.
struct HttpAnswer {
    // Stays 0 when the connection ended before a complete head arrived.
    int status = 0;
    std::string head;  // status line and headers, lower-cased names kept as sent
    std::string body;
    // Looks the name up without regard to case but returns the value as it was sent: lower-casing
    // keeps the length, so an offset found in the copy is valid in `head`. An absent header gives
    // "-".
    std::string Header(const std::string& name) const {
        std::string lowerHead = head;
        for (char& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The line break in front ties the match to the start of a header line. Without it,
        // "Range" would also be found inside "Content-Range".
        std::string key = "\r\n" + name + ":";
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lowerHead.find(key);
        if (at == std::string::npos) return "-";
        size_t from = at + key.size();
        while (from < head.size() && head[from] == ' ') ++from;
        // `head` ends without a line break, so for the last header find returns npos. The count is
        // then huge, and substr stops at the end of the string.
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// Sends `request` (a whole HTTP/1.1 request) to 127.0.0.1:`port` on a
// thread of its own while this thread runs the main loop, which serves it.
// With `bodyBytes` the body is only counted there, not kept (the client's
// memory then stays out of the server's).
HttpAnswer Exchange(int port, const std::string& request, size_t* bodyBytes = nullptr) {
    // Belongs to the client thread until it is joined; this thread reads it afterwards.
    std::string raw;
    bool done = false;
    std::thread client([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            (void)!write(fd, request.data(), request.size());
            char buf[65536];
            ssize_t n;
            // In counting mode this marks the point where the head is complete. From then on each
            // read just adds its length to the count.
            size_t headEnd = std::string::npos;
            // Reads until the other side closes, so the request has to ask for that; Get sends
            // "Connection: close".
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                if (bodyBytes && headEnd != std::string::npos) {
                    *bodyBytes += static_cast<size_t>(n);
                    continue;
                }
                raw.append(buf, static_cast<size_t>(n));
                // The whole text so far is searched, so a blank line split between two reads is
                // still found. Body bytes that came with the head are counted here: with 300 bytes
                // read and the blank line at 196, that is 300 - 196 - 4 = 100.
                if (bodyBytes && (headEnd = raw.find("\r\n\r\n")) != std::string::npos) {
                    *bodyBytes = raw.size() - headEnd - 4;
                    raw.resize(headEnd + 4);
                }
            }
        }
        close(fd);
        // The release store pairs with the acquire load in the wait below, as two threads share a
        // plain bool.
        __atomic_store_n(&done, true, __ATOMIC_RELEASE);
    });
    // The server runs on this thread's main loop. Joining the client first would stop that loop
    // and leave the client waiting for an answer nobody sends.
    PumpUntil([&] { return __atomic_load_n(&done, __ATOMIC_ACQUIRE); }, 20s);
    client.join();
    HttpAnswer a;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.head = raw.substr(0, end);
    a.body = raw.substr(end + 4);
    // The code begins at offset 9, right after "HTTP/1.1 ", and atoi stops at the space behind its
    // digits.
    if (a.head.size() > 12) a.status = std::atoi(a.head.c_str() + 9);
    return a;
}

HttpAnswer Get(int port, const std::string& path, const std::string& extra = "", const std::string& method = "GET",
               size_t* bodyBytes = nullptr) {
    // The closing blank line follows `extra` directly, so each header line passed in must bring
    // its own "\r\n".
    return Exchange(port,
                    method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n",
                    bodyBytes);
}

// Video and audio of a mapped folder are streamed from the loopback media
// server: the element gets an http address there (no blob holding the whole
// file), plays, seeks, and stays drawable into a readable canvas; the
// server applies the virtual host's rules and answers ranges.
TEST_F(WebViewHostTest, MediaIsStreamedFromTheLoopbackServer) {
    TempDir site, outside;
    ASSERT_EQ(testing_support::Run(std::string("cp '") + SCREEN_SOURCE_DIR + "/wallpapers/harbor-dusk/scene.mp4' '" +
                                   (site / "scene.mp4") + "'"),
              0);
    WriteFile(site / "data.bin", "0123456789abcdefghij");
    WriteFile(outside / "secret.txt", "SECRET");
    ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (site / "leak.txt").c_str()), 0);
    // Big enough to take many pieces; every byte depends on its offset.
    std::string big(3 * 1024 * 1024 + 123, '\0');
    // i * 7 alone repeats every 256 bytes. The second term shifts the pattern from one 4 KiB block
    // to the next, so byte 0 is 0 while byte 4096 is 1, and a block sent twice or out of place
    // shows up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    WriteFile(site / "big.bin", big);
    WriteFile(site / "v.html", R"(<!doctype html><body>
<video id="v" muted autoplay loop preload="auto" src="scene.mp4" width="320" height="180"></video>
<script>
function post(m) { window.chrome.webview.postMessage(m); }
var v = document.getElementById('v');
v.addEventListener('error', function() { post('PLAY|error ' + (v.error && v.error.code)); });
v.addEventListener('playing', function once() {
  v.removeEventListener('playing', once);
  var t0 = v.currentTime;
  setTimeout(function() {
    var c = document.createElement('canvas');
    c.width = 16; c.height = 16;
    var readable;
    try { c.getContext('2d').drawImage(v, 0, 0, 16, 16); c.getContext('2d').getImageData(0, 0, 1, 1); readable = 'readable'; }
    catch (e) { readable = e.name; }
    post('PLAY|' + (v.currentTime > t0) + '|' + (v.readyState >= 2) + '|' + readable);
    v.addEventListener('seeked', function() { post('SEEK|' + Math.round(v.currentTime)); });
    v.currentTime = 7;
  }, 1200);
});
</script></body>)");
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("wp-1.local", site.path()), platform::kS_OK);
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("other.local", outside.path()), platform::kS_OK);
    m_view->Navigate(platform::VirtualHostUrl("wp-1.local", "/v.html"));
    std::string got;
    ASSERT_TRUE(WaitMessage("PLAY|", &got, 40s));
    // The three parts say that the position moved on within 1.2 seconds, that the current frame is
    // available, and that reading the canvas did not throw. The last would fail if the video
    // tainted the canvas as foreign content.
    EXPECT_EQ(got, "PLAY|true|true|readable");
    ASSERT_TRUE(WaitMessage("SEEK|", &got, 20s));
    EXPECT_EQ(got, "SEEK|7");

    auto attr = Eval("document.getElementById('v').getAttribute('src')");
    ASSERT_TRUE(attr);
    // Drops the JSON quotes from both ends.
    const std::string src = attr->substr(1, attr->size() - 2);  // JSON string
    // The attribute shows where the media is really loaded from, while the src property checked
    // below still gives page scripts the kvs address.
    EXPECT_EQ(src.rfind("http://127.0.0.1:", 0), 0u) << src;
    EXPECT_EQ(Eval("document.getElementById('v').currentSrc.slice(0, 5)"), std::optional<std::string>("\"http:\""));
    EXPECT_EQ(Eval("document.getElementById('v').src"), std::optional<std::string>("\"kvs://wp-1.local/scene.mp4\""));
    // http://127.0.0.1:PORT/SECRET/VIEW/wp-1.local/scene.mp4
    const std::string tail = "wp-1.local/scene.mp4";
    ASSERT_GT(src.size(), tail.size());
    ASSERT_EQ(src.substr(src.size() - tail.size()), tail);
    const int port = std::atoi(src.c_str() + std::strlen("http://127.0.0.1:"));
    const std::string base = src.substr(src.find('/', std::strlen("http://")),
                                        src.size() - tail.size() - src.find('/', std::strlen("http://")));
    // Starting at 1 skips the leading slash and finds the one between the two parts. The secret is
    // then kept without slashes and the view part with both of its own.
    const size_t secretEnd = base.find('/', 1);
    const std::string secret = base.substr(1, secretEnd - 1);
    const std::string viewPart = base.substr(secretEnd);  // "/VIEW/"
    EXPECT_GE(secret.size(), 32u) << "at least 128 random bits";

    HttpAnswer a = Get(port, base + "wp-1.local/data.bin", "Range: bytes=2-5\r\n");
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, "2345");
    EXPECT_EQ(a.Header("Content-Range"), "bytes 2-5/20");
    EXPECT_EQ(a.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
    // The host in the path is matched without regard to case, as it is for page addresses.
    a = Get(port, base + "WP-1.local/data.bin", "Range: bytes=-3\r\n");
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, "hij");
    a = Get(port, base + "wp-1.local/data.bin", "Range: bytes=20-\r\n");
    EXPECT_EQ(a.status, 416);
    EXPECT_EQ(a.Header("Content-Range"), "bytes */20");
    EXPECT_EQ(a.body, "");
    a = Get(port, base + "wp-1.local/scene.mp4", "", "HEAD");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("Content-Type"), "video/mp4");
    // The size of the sample video copied in above, so replacing that sample means changing this
    // number. HEAD has to announce the same length as GET while sending no bytes.
    EXPECT_EQ(a.Header("Content-Length"), "155587");
    EXPECT_EQ(a.body, "");
    a = Get(port, base + "wp-1.local/big.bin");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("Content-Length"), std::to_string(big.size()));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print several megabytes of binary data
    // on a mismatch.
    EXPECT_TRUE(a.body == big) << "whole file: " << a.body.size() << " of " << big.size() << " bytes";
    a = Get(port, base + "wp-1.local/big.bin", "Range: bytes=1000000-2999999\r\n");
    EXPECT_EQ(a.status, 206);
    // Both ends count: 2999999 - 1000000 + 1 = 2000000 bytes.
    EXPECT_TRUE(a.body == big.substr(1000000, 2000000)) << a.body.size();
    a = Get(port, base + "wp-1.local/data.bin", "", "POST");
    EXPECT_EQ(a.status, 405);

    std::string wrongSecret = secret;
    // Picks a letter that differs from whatever stands there. The length is unchanged, so this row
    // is refused for its value alone, and the shortened secret is a row of its own.
    wrongSecret[0] = wrongSecret[0] == 'a' ? 'b' : 'a';
    // Each row alters one part of an address that otherwise works. For the short view key, cutting
    // two characters from "/VIEW/" removes the key's last character and the slash, and the row's
    // text puts the slash back.
    struct Refused {
        std::string path;
        const char* why;
    } refused[] = {
        {"/" + wrongSecret + viewPart + "wp-1.local/data.bin", "wrong secret"},
        {"/" + secret.substr(0, 31) + viewPart + "wp-1.local/data.bin", "short secret"},
        {viewPart + "wp-1.local/data.bin", "no secret"},
        {"/" + secret + "/0123456789abcdef0123456789abcdef/wp-1.local/data.bin", "unknown view"},
        {"/" + secret + viewPart.substr(0, viewPart.size() - 2) + "/wp-1.local/data.bin", "short view key"},
        {base + "nope.local/data.bin", "unknown host"},
        {base + "wp-1.local/missing.bin", "missing file"},
        {base + "wp-1.local/leak.txt", "symlink out of the folder"},
        {base + "wp-1.local/../../../.." + outside.path() + "/secret.txt", "dot segments"},
        {base + "wp-1.local/%2e%2e/" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.txt",
         "encoded dot segments"},
        {base + "wp-1.local/", "a folder"},
        {base + "wp-1.local", "no path"},
    };
    for (const Refused& r : refused) {
        a = Get(port, r.path);
        // Every refusal gives the same 404, so an answer does not tell a wrong secret from an
        // unknown host or an absent file.
        EXPECT_EQ(a.status, 404) << r.why << ": " << r.path;
        EXPECT_EQ(a.body.find("SECRET"), std::string::npos) << r.why;
    }
    // The other mapped host of the same view is served as itself.
    EXPECT_EQ(Get(port, base + "other.local/secret.txt").body, "SECRET");

    // A file that shrinks under a running answer cannot meet its announced
    // length: the client sees the connection end (not a short body on a
    // connection that stays open), and the server goes on serving.
    {
        const std::string shrinking = site / "shrinking.bin";
        WriteFile(shrinking, "");
        // 64 << 20 is 67108864, the length that the answer's head is expected to announce below.
        ASSERT_EQ(truncate(shrinking.c_str(), 64 << 20), 0);  // sparse, reads as zeros
        // The flags fix the order across the two threads: the client reads its first bytes and
        // sets `started`, this thread shortens the file and sets `shrunk`, and only then does the
        // client read on.
        std::atomic<bool> started{false}, shrunk{false}, done{false};
        std::string raw;
        std::thread client([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            // A small receive buffer, set before connecting, leaves most of the 64 MiB unsent
            // while the client pauses. With enough buffering the whole file could be on its way
            // before it is shortened.
            int small = 64 << 10;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                // There is no "Connection: close" here, so HTTP/1.1 would keep the connection open
                // after a complete answer. The end the client sees must therefore come from the
                // server giving up on this one.
                const std::string req = "GET " + base + "wp-1.local/shrinking.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                (void)!write(fd, req.data(), req.size());
                // Ends a read that gets nothing for 15 seconds, so the thread can still be joined
                // if the server hangs. That is longer than the 10 seconds allowed below, so a hang
                // fails the check.
                timeval tv{15, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                char buf[65536];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) raw.append(buf, static_cast<size_t>(n));
                started = true;
                while (!shrunk) std::this_thread::sleep_for(5ms);
                while ((n = read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
            }
            close(fd);
            done = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return started.load(); }, 10s));
        ASSERT_EQ(truncate(shrinking.c_str(), 1000), 0);
        shrunk = true;
        const auto t0 = std::chrono::steady_clock::now();
        // The server needs this loop to run in order to notice the shortened file and close the
        // connection.
        PumpUntil([&] { return done.load(); }, 20s);
        client.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the cut connection must end, not hang";
        // The head went out before the file shrank, so it still says 200 and gives the full
        // length. The bytes received stay below that length.
        EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_NE(raw.find("Content-Length: 67108864"), std::string::npos);
        EXPECT_LT(raw.size(), size_t{64} << 20);
        // A new request after the cut one shows that just that connection was given up.
        EXPECT_EQ(Get(port, base + "wp-1.local/data.bin").body, "0123456789abcdefghij");
    }

    // Each piece of an answer is let go once it is sent: a file streamed
    // over and over (a looping video) leaves the server's memory where it
    // was, it does not add the file's size each time.
    {
        const std::string looped = site / "looped.bin";
        WriteFile(looped, "");
        ASSERT_EQ(truncate(looped.c_str(), 32 << 20), 0);  // sparse, reads as zeros
        // Measures this process, which holds the server and the test's client alike. That is why
        // the passes below count the body instead of collecting it.
        const long before = testing_support::RssKiB();
        for (int i = 0; i < 4; ++i) {
            size_t got = 0;
            Get(port, base + "wp-1.local/looped.bin", "", "GET", &got);
            // Each pass must deliver the whole 32 MiB, or a low memory figure would mean nothing.
            EXPECT_EQ(got, size_t{32} << 20) << "pass " << i;
        }
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator holds freed memory back for a while
        // Four passes send 4 * 32 = 128 MiB, and growth must stay below 64 MiB. Keeping every pass
        // would go well past that, while the margin leaves room for ordinary allocator growth.
        EXPECT_LT(testing_support::RssKiB() - before, 64 * 1024) << "KiB kept after streaming 128 MiB";
#else
        (void)before;
#endif
    }

    // A cleared host, then a closed view, are served no more.
    m_view->ClearVirtualHostNameToFolderMapping("other.local");
    // Asked through the same prefix that worked above, so the 404 comes from the cleared mapping.
    // Closing the controller then ends the view's remaining host in the same way.
    EXPECT_EQ(Get(port, base + "other.local/secret.txt").status, 404);
    m_controller->Close();
    EXPECT_EQ(Get(port, base + "wp-1.local/data.bin").status, 404);
}

}  // namespace

namespace {

// What a remote page or frame tries in order to reach the program: the raw
// handler, the channel of its parent and the channel of its own.
constexpr const char* kRemoteAttempts = R"(<!doctype html><body><script>
try { window.webkit.messageHandlers.kvsWebview.postMessage({ origin: 'kvs://site.local', message: 'SUB|raw' }); } catch (e) {}
try { parent.chrome.webview.postMessage('SUB|parent'); } catch (e) {}
try { window.chrome.webview.postMessage('SUB|own'); } catch (e) {}
document.title = 'tried';
</script></body>)";

}  // namespace

TEST_F(WebViewHostTest, BridgeTakesOnlyTheMainFrameOfAMappedHost) {
    testing_support::LoopbackSite remote(kRemoteAttempts);
    TempDir site;
    // As base64 the page can sit inside an src attribute; its quotes and angle brackets would
    // otherwise end the attribute early.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(kRemoteAttempts), std::strlen(kRemoteAttempts));
    const std::string dataFrame = std::string("data:text/html;base64,") + encoded;
    g_free(encoded);
    // The page's own frames: one from a remote site, one from a data: address.
    WriteFile(site / "p.html", R"HTML(<!doctype html><body><script>
var pending = 2;
function loaded() { if (--pending === 0) window.chrome.webview.postMessage('MAIN|frames loaded'); }
var raw = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvsWebview;
window.chrome.webview.postMessage('MAIN|raw handler ' + typeof raw);
</script>
<iframe onload="loaded()" src=")HTML" +
                                   remote.Url("/frame.html") + R"HTML("></iframe>
<iframe onload="loaded()" src=")HTML" +
                                   dataFrame + R"HTML("></iframe>
</body>)HTML");
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("site.local", site.path()), platform::kS_OK);
    m_view->Navigate(platform::VirtualHostUrl("site.local", "/p.html"));
    // Sent once both frames have fired their load events. Their inline scripts have run by then,
    // so each attempt has already been made.
    ASSERT_TRUE(WaitMessage("MAIN|frames loaded")) << (m_messages.empty() ? "" : m_messages.back());
    // Proves that the remote frame was really fetched, so its silence is not just a failed load.
    EXPECT_EQ(remote.Requests("/frame.html"), 1);
    // The absence of a message cannot be waited for, so a stray one gets some time to arrive.
    testing_support::Pump(300ms);
    const std::vector<std::string> fromSite = m_messages;
    // The exact list is compared. It shows that no "SUB|" message came through, and that the raw
    // handler is undefined even for the page's own scripts.
    EXPECT_EQ(fromSite, (std::vector<std::string>{"MAIN|raw handler undefined", "MAIN|frames loaded"}));

    // A remote page in the main frame has the channel's shape, but nothing
    // it posts arrives.
    m_completions.clear();
    m_view->Navigate(remote.Url("/top.html"));
    // The title is set by the last statement of the script, after all three attempts, so reading
    // it means they are over.
    ASSERT_TRUE(PumpUntil([&] { return Eval("document.title") == std::optional<std::string>("\"tried\""); }, 15s));
    testing_support::Pump(300ms);
    EXPECT_EQ(m_messages, fromSite);
}

TEST_F(WebViewHostTest, ViewKeptOnItsHostRefusesToLeaveIt) {
    testing_support::LoopbackSite remote(kRemoteAttempts);
    TempDir site, other;
    WriteFile(site / "p.html", "<!doctype html><body><a id='out' href='" + remote.Url("/top.html") +
                                   "'>out</a><script>window.chrome.webview.postMessage('MAIN|' + location.href);"
                                   "</script></body>");
    WriteFile(other / "p.html", "<!doctype html><body>other</body>");
    std::vector<std::string> refused;
    // Set before the first navigation. The name is given in mixed case while the pages use lower
    // case, and the page still has to load without a refusal.
    m_view->KeepOnHost("Site.Local", [&](const std::string& uri) { refused.push_back(uri); });
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("site.local", site.path()), platform::kS_OK);
    // Mapped so that its page would load if it were allowed. The refusal then comes from the rule
    // about the host and not from an unknown name.
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("other.local", other.path()), platform::kS_OK);
    const std::string home = platform::VirtualHostUrl("site.local", "/p.html");
    m_view->Navigate(home);
    ASSERT_TRUE(WaitMessage("MAIN|kvs://site.local/p.html"));
    EXPECT_TRUE(refused.empty());

    // The page's own ways out, the host's, a frame and a window: all refused.
    const std::vector<std::string> attempts = {
        "document.getElementById('out').click()",
        "location.href = '" + remote.Url("/top.html") + "'",
        "location.href = 'kvs://other.local/p.html'",
        "location.href = 'data:text/html,<p>x</p>'",
        "var f = document.createElement('iframe'); f.src = '" + remote.Url("/frame.html") +
            "'; document.body.appendChild(f)",
    };
    for (const auto& js : attempts) {
        SCOPED_TRACE(js);
        // Each attempt has to add to the list by itself; checking that the list is not empty would
        // let later attempts pass on the first one's entry.
        const size_t before = refused.size();
        // The trailing 0 gives the script a plain number as its result, whatever the attempt
        // itself evaluates to.
        Eval(js + "; 0");
        EXPECT_TRUE(PumpUntil([&] { return refused.size() > before; }, 5s));
    }
    m_view->Navigate(remote.Url("/top.html"));
    // Five attempts by the page plus this one by the host make 6, and the equality also shows that
    // none was reported twice.
    EXPECT_TRUE(PumpUntil([&] { return refused.size() == attempts.size() + 1; }, 5s));
    // A window of its own the page does not get at all.
    Eval("window.open('" + remote.Url("/top.html") + "'); 0");
    testing_support::Pump(300ms);
    EXPECT_EQ(m_view->Source(), home);
    // The remote server was asked for nothing, so the refusals happen before a request goes out
    // and not after an answer has come in.
    EXPECT_EQ(remote.Requests("/top.html"), 0);
    EXPECT_EQ(remote.Requests("/frame.html"), 0);
    EXPECT_EQ(refused.front(), remote.Url("/top.html"));
    // Its own pages are still reachable.
    m_messages.clear();
    Eval("location.reload(); 0");
    EXPECT_TRUE(WaitMessage("MAIN|kvs://site.local/p.html"));
}

TEST_F(WebViewHostTest, PageThatPostsInALoopIsHeldBackInItsOwnProcess) {
    TempDir site;
    WriteFile(site / "p.html", R"(<!doctype html><body><script>
for (var i = 0; i < 3000; i++) window.chrome.webview.postMessage('N|' + i);
</script></body>)");
    uint64_t dropped = 0;
    // The count may come in several reports, so they are added up.
    m_view->SetWebMessagesDropped([&](uint64_t n) { dropped += n; });
    ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("site.local", site.path()), platform::kS_OK);
    m_view->Navigate(platform::VirtualHostUrl("site.local", "/p.html"));
    // One second's worth goes on, in order; the count of the rest follows.
    ASSERT_TRUE(PumpUntil([&] { return dropped > 0; }, 10s));
    // Delivered and dropped messages together must make the 3000 posted, so no message is lost
    // without being counted.
    ASSERT_EQ(m_messages.size() + dropped, 3000u);
    EXPECT_EQ(m_messages.size(), 1000u);
    // The ones that got through are the first thousand, N|0 to N|999, without gaps or changes of
    // order.
    for (size_t i = 0; i < m_messages.size(); ++i) ASSERT_EQ(m_messages[i], "N|" + std::to_string(i));
}
