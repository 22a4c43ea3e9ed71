/*
 * Carries out the one-line JSON commands sent to the player. DispatchCommand reads the command
 * name, handles theme and exit itself since they work without a wallpaper, and passes the others
 * to the existing window. Fields are picked straight out of the text by GetJsonField, and the
 * number readers turn odd input into defaults or clamped values instead of failing. Mouse moves
 * are throttled through m_lastMoveTick, m_pendingMove and a timer, whose expiry must lead to
 * OnTrailingMouseMove so that the last point still reaches the page.
 */
#include "player/dispatch.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>

#include "app/log.h"
#include "platform/util/utf.h"
#include "player/page_scripts.h"
#include "player/page_suspend.h"
#include "player/pause_policy.h"
#include "player/power_hold.h"
#include "player/recv_wnd.h"
#include "player/wallpaper_wnd.h"
#include "players/protocol.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at line[pos..pos+4), or -1.
int ReadHex4(std::string_view line, size_t pos) {
    if (pos + 4 > line.size()) return -1;
    int value = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int h = HexValue(line[pos + k]);
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

// Decodes from just after the opening quote up to the closing one. A line that ends before the
// closing quote gives what was read so far.
std::string ReadStringValue(std::string_view line, size_t i) {
    std::string out;
    while (i < line.size() && line[i] != '"') {
        const char c = line[i];
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= line.size()) {  // a backslash at the very end stays
            out += '\\';
            break;
        }
        const char e = line[i + 1];
        i += 2;
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                const int unit = ReadHex4(line, i);
                if (unit < 0) {
                    out += 'u';
                    break;
                }
                i += 4;
                uint32_t cp = static_cast<uint32_t>(unit);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate takes a following \u low surrogate with it.
                    const int low =
                        (i + 1 < line.size() && line[i] == '\\' && line[i + 1] == 'u') ? ReadHex4(line, i + 2) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // Joins the pair into one code point: D83D and DE00 give 0x10000 + (0x3D
                        // << 10) + 0x200 = 0x1F600. The extra 6 skips the second escape.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                        i += 6;
                    } else {
                        // Only the high half has been consumed here, so whatever follows it is
                        // decoded in its own right.
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;  // a low surrogate alone is no character
                }
                platform::AppendUtf8(out, cp);
                break;
            }
            default:
                out += e;
                break;  // \" \/ \\ and every other: the character itself
        }
    }
    return out;
}

// Takes a number, word or array as raw text up to the comma or brace that ends the field. Depth
// keeps the commas inside brackets: from [0.1,0.2],"x":1 it returns [0.1,0.2].
std::string ReadBareValue(std::string_view line, size_t i) {
    int depth = 0;
    size_t end = i;
    for (; end < line.size(); ++end) {
        const char c = line[end];
        if (depth == 0 && (c == ',' || c == '}')) break;
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
    }
    std::string_view value = line.substr(i, end - i);
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
    }
    return std::string(value);
}

// Saturates instead of wrapping, so an oversized number keeps its sign and stays at the limit.
int Clamp32(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool FieldIsTrue(std::string_view line, std::string_view key) {
    const auto b = GetJsonField(line, key);
    // The number decides: 1 or -1 is on, while 0 and any text without leading digits, the bare
    // word true included, are off.
    return b && ReadInt(*b) != 0;  // a missing "b" counts as 0
}

int IntField(std::string_view line, std::string_view key) {
    const auto v = GetJsonField(line, key);
    return v ? ReadInt(*v) : 0;
}

// The pause timer rule, after autopause or pausefocus.
void ApplyPauseTimerRule(CWallpaperWnd& wnd) {
    if (!wnd.HasNativeWindow()) return;
    // Either switch is enough to keep the one-second check running, so turning one off while the
    // other is on changes nothing here.
    if (wnd.m_pauseOnMaximize || wnd.m_pauseOnFocus) {
        wnd.SetTimer(PAUSE_TIMER_ID, 1000);
        return;
    }
    wnd.KillTimer(PAUSE_TIMER_ID);
    // With the timer gone no later check would wake a paused page, so it is resumed at once.
    if (wnd.m_paused && wnd.m_controller) ResumeWallpaper(wnd);
}

// Where a screen point lands in the page, in CSS pixels, if at all; the
// conditions every mouse command shares.
bool MouseTargetReady(const CWallpaperWnd& wnd) {
    return wnd.m_webview && wnd.HasNativeWindow() && !wnd.m_navigating && wnd.m_interactive;
}

// Uses the native window unchecked, so callers must pass MouseTargetReady first. Gives nullopt for
// a point outside the client area.
std::optional<Point> ScreenToCss(const CWallpaperWnd& wnd, int x, int y) {
    const platform::DesktopWindow* native = wnd.Native();
    const Point client = native->ScreenToClient(Point{x, y});
    const Rect rc = native->ClientRect();
    return ClientToCss(client, rc.Width(), rc.Height(), CWallpaperWnd::GetWindowScale(native));
}

void OnTheme(CRecvWnd& recv, const std::string& line) {
    const std::string html = GetJsonField(line, "html").value_or(std::string());
    const int x = IntField(line, "x");
    const int y = IntField(line, "y");
    const int w = IntField(line, "w");
    const int h = IntField(line, "h");
    WriteLog(LogChannel::Player, "  theme html=%s rect=(%d,%d %dx%d)", html.c_str(), x, y, w, h);
    if (recv.m_wallpaper) {
        // A running window keeps its monitor: the rectangle is not used.
        recv.m_wallpaper->SwitchTheme(html);
        return;
    }
    CWallpaperWnd& wnd = recv.NewWallpaper();
    // A page that keeps ending ends the player, which tells its control
    // process so by its exit code.
    wnd.m_handlers.pageGaveUp = [&recv] { recv.PostQuitMessage(kExitPageKeptEnding); };
    // The sums are made in 64 bits and then clamped, because x + w could overflow an int: x =
    // 2147483000 with w = 1920 gives a right edge of 2147483647.
    const Rect rect{x, y, Clamp32(static_cast<long long>(x) + w), Clamp32(static_cast<long long>(y) + h)};
    const bool ok = wnd.CreateOnDesktop(html, rect);
    WriteLog(LogChannel::Player, "  CreateOnDesktop -> %d", ok ? 1 : 0);
}

void DeliverMouseMove(CWallpaperWnd& wnd, Point at) {
    if (PageSuspended(wnd)) return;  // a stopped page would only queue them
    const auto css = ScreenToCss(wnd, at.x, at.y);
    if (!css) return;
    wnd.ExecScript(BuildMouseMoveScript(css->x, css->y));
}

void OnMouseMove(CWallpaperWnd& wnd, const std::string& line) {
    DispatchMouseMove(wnd, IntField(line, "x"), IntField(line, "y"));
}

void OnMouseButton(CWallpaperWnd& wnd, const std::string& line) {
    DispatchMouseButton(wnd, static_cast<uint32_t>(IntField(line, "w")), IntField(line, "x"), IntField(line, "y"));
}

void OnAudio(CWallpaperWnd& wnd, const std::string& line) {
    const auto f = GetJsonField(line, "f");
    if (!f) return;
    // An absent, empty or unreadable list sends nothing, so the page keeps the last spectrum it
    // was given.
    const std::vector<float> values = ParseSpectrum(*f);
    if (!wnd.m_webview || values.empty() || PageSuspended(wnd)) return;
    wnd.ExecScript(BuildSpectrumScript(values));
}

}  // namespace

// Sends a move at once when the interval has passed, else keeps only the newest point for later.
// With 30 ms and a last accepted move at tick 1000, a move at 1010 is stored and a 20 ms timer
// set; one at 1020 replaces the point but not the timer; about 1030 that newer point is sent.
void DispatchMouseMove(CWallpaperWnd& wnd, int x, int y) {
    if (!MouseTargetReady(wnd)) return;
    const Point at{x, y};
    const uint32_t now = TickCount();
    // The tick is taken even when the point then lies outside the window.
    if (!AcceptMouseMove(now, wnd.m_lastMoveTick)) {
        // Dropped by the throttle: the latest point follows once the 30 ms
        // have passed, so a sweep ends with the page where the pointer rests.
        const bool armed = wnd.m_pendingMove.has_value();
        wnd.m_pendingMove = at;
        if (!armed) wnd.SetTimer(MOUSE_MOVE_TIMER_ID, TrailingMoveDelay(now, wnd.m_lastMoveTick));
        return;
    }
    // This move is the latest: an earlier dropped one has nothing to add.
    wnd.m_pendingMove.reset();
    wnd.KillTimer(MOUSE_MOVE_TIMER_ID);
    DeliverMouseMove(wnd, at);
}

// Buttons pass no throttle, because a dropped press or release could not be made up by a later one
// as a move can.
void DispatchMouseButton(CWallpaperWnd& wnd, uint32_t w, int x, int y) {
    if (!MouseTargetReady(wnd)) return;
    const auto css = ScreenToCss(wnd, x, y);
    if (!css) return;
    wnd.ExecScript(BuildMouseButtonScript(w, css->x, css->y));
}

// Builds no JSON tree: it finds the first occurrence of the quoted key, requires a colon after it
// and reads the value there. A string value comes back decoded, any other as its raw text. The
// result is nullopt when the key, the colon or the value is missing, which differs from an empty
// string.
std::optional<std::string> GetJsonField(std::string_view line, std::string_view key) {
    // The quotes are part of the search, so the key v does not match inside a longer key such as
    // "vol".
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    const size_t at = line.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + quoted.size();
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '"') return ReadStringValue(line, i + 1);
    return ReadBareValue(line, i);
}

// Reads as atoi does: leading white space, one sign, then digits up to the first other character.
// So 12.7 gives 12, and text without digits gives 0.
int ReadInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Further digits are ignored once the value reaches 2^40. It then cannot overflow 64 bits,
        // and being far above INT_MAX already, it clamps to the same result.
        if (value < (1LL << 40)) value = value * 10 + (text[i] - '0');
    }
    return Clamp32(negative ? -value : value);
}

// Milliseconds of a clock that never runs backwards, cut to 32 bits. The count wraps after about
// 49.7 days, so ticks may be subtracted but not compared by size.
uint32_t TickCount() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

int VolumeFromField(const std::optional<std::string>& v) {
    // A missing or empty field means full volume, while text that is no number reads as 0 and
    // mutes. Values outside the range go to its ends: 150 gives 100 and -5 gives 0.
    if (!v || v->empty()) return 100;
    const int n = ReadInt(*v);
    return n < 0 ? 0 : n > 100 ? 100 : n;
}

bool AcceptMouseMove(uint32_t now, uint32_t& lastTick) {
    // The unsigned difference stays right across the wrap: now = 5 and lastTick = 4294967290 give
    // 11. A refused move leaves lastTick alone, so a steady stream of moves cannot keep pushing
    // the next accepted one away.
    if (static_cast<uint32_t>(now - lastTick) < kMouseMoveIntervalMs) return false;
    lastTick = now;
    return true;
}

uint32_t TrailingMoveDelay(uint32_t now, uint32_t lastTick) {
    const uint32_t elapsed = now - lastTick;
    // Gives the rest of the interval: 10 ms elapsed out of 30 leaves 20. When it is already over
    // the answer is 1 rather than 0, so the caller always gets a real delay.
    return elapsed >= kMouseMoveIntervalMs ? 1 : kMouseMoveIntervalMs - elapsed;
}

// Runs when the trailing-move timer fires. It takes the throttle's tick like a direct move, so the
// next move is spaced from this one too.
void OnTrailingMouseMove(CWallpaperWnd& wnd) {
    wnd.KillTimer(MOUSE_MOVE_TIMER_ID);
    if (!wnd.m_pendingMove) return;
    const uint32_t now = TickCount();
    if (!AcceptMouseMove(now, wnd.m_lastMoveTick)) {
        // Early by a tick's rounding: wait out the rest.
        wnd.SetTimer(MOUSE_MOVE_TIMER_ID, TrailingMoveDelay(now, wnd.m_lastMoveTick));
        return;
    }
    const Point at = *wnd.m_pendingMove;
    // Cleared before the readiness check: if the page is navigating or interaction was turned off
    // meanwhile, the point is dropped and not kept for later.
    wnd.m_pendingMove.reset();
    if (MouseTargetReady(wnd)) DeliverMouseMove(wnd, at);
}

std::optional<Point> ClientToCss(Point client, int width, int height, double scale) {
    // The right and bottom edges are exclusive: at width 1920 the last accepted x is 1919.
    if (client.x < 0 || client.x >= width || client.y < 0 || client.y >= height) return std::nullopt;
    // Written as a negation so that NaN is caught as well as zero and negative scales; each of
    // them counts as 1.
    if (!(scale > 0.0)) scale = 1.0;
    // The fraction is cut off: x = 301 at scale 1.5 gives 200.
    return Point{static_cast<int32_t>(client.x / scale), static_cast<int32_t>(client.y / scale)};
}

// Reads a bracketed list of numbers, taking spaces and commas in any amount as separators. Reading
// stops at the first item that is no number and keeps what came before: [0.1,x,0.3] gives one
// value. A missing closing bracket is accepted.
std::vector<float> ParseSpectrum(std::string_view f) {
    std::vector<float> values;
    if (f.size() <= 1 || f.front() != '[') return values;
    size_t i = 1;
    for (;;) {
        while (i < f.size() && (f[i] == ' ' || f[i] == ',')) ++i;
        if (i >= f.size() || f[i] == ']') break;
        // The number reader takes white space and a sign as strtod does, but
        // never the locale's decimal separator: a point is a point.
        size_t k = i;
        while (k < f.size() && (f[k] == '\t' || f[k] == '\n' || f[k] == '\r' || f[k] == '\v' || f[k] == '\f')) ++k;
        // from_chars takes a minus sign but refuses a plus, so the plus is stepped over here.
        if (k < f.size() && f[k] == '+') ++k;
        double v = 0;
        const auto r = std::from_chars(f.data() + k, f.data() + f.size(), v, std::chars_format::general);
        if (r.ec == std::errc::invalid_argument || r.ptr == f.data() + k) break;
        // In this case from_chars leaves v untouched but has moved past the number, so the text
        // itself tells which way it went out of range: 1e999 becomes infinity, -1e999 minus
        // infinity and 1e-999 zero.
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond a double's range: huge magnitudes read as infinity (then
            // clamped), tiny ones (a negative exponent) as 0, as strtod gives.
            const std::string_view text = f.substr(k, static_cast<size_t>(r.ptr - (f.data() + k)));
            const bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
            v = tiny ? 0.0 : (text.front() == '-' ? -HUGE_VAL : HUGE_VAL);
        }
        values.push_back(static_cast<float>(v));
        // Goes on right after the number. The check above made sure at least one character was
        // used, so the loop always moves forward.
        i = static_cast<size_t>(r.ptr - f.data());
    }
    return values;
}

// A line without a command name is ignored silently, an unknown name is logged. The order matters:
// theme has to come before the window check, because it is the command that creates the window.
void DispatchCommand(CRecvWnd& recv, const std::string& line) {
    const auto c = GetJsonField(line, "c");
    if (!c) return;
    const PlayerCommand cmd = ParsePlayerCommand(*c);
    if (cmd == PlayerCommand::Unknown) {
        WriteLog(LogChannel::Player, "  unknown cmd: %s", c->c_str());
        return;
    }
    if (cmd == PlayerCommand::Theme) {
        OnTheme(recv, line);
        return;
    }
    if (cmd == PlayerCommand::Exit) {
        WriteLog(LogChannel::Player, "  exit cmd received");
        recv.PostQuitMessage(0);
        return;
    }
    if (!recv.m_wallpaper) return;  // every other command needs the window
    CWallpaperWnd& wnd = *recv.m_wallpaper;

    switch (cmd) {
        case PlayerCommand::Volume:
            // The value is stored as well as applied, so the window object keeps the current
            // setting.
            wnd.m_volume = VolumeFromField(GetJsonField(line, "v"));
            wnd.ApplyVolume();
            break;
        case PlayerCommand::Interact:
            wnd.m_interactive = FieldIsTrue(line, "b") ? 1 : 0;
            // Without interaction the pointer passes through to what lies below.
            if (wnd.HasNativeWindow()) wnd.Native()->SetInputTransparent(!wnd.m_interactive);
            break;
        case PlayerCommand::Autopause:
            wnd.m_pauseOnMaximize = FieldIsTrue(line, "b") ? 1 : 0;
            ApplyPauseTimerRule(wnd);
            break;
        case PlayerCommand::Pausefocus:
            wnd.m_pauseOnFocus = FieldIsTrue(line, "b") ? 1 : 0;
            ApplyPauseTimerRule(wnd);
            break;
        case PlayerCommand::CoveredOnly:
            // Read by the next pause check; the timer itself follows the two
            // switches above.
            wnd.m_pauseCoveredOnly = FieldIsTrue(line, "b") ? 1 : 0;
            break;
        case PlayerCommand::Sysinfo:
            wnd.m_sysInfo = FieldIsTrue(line, "b") ? 1 : 0;
            // The flag is kept even without a native window; only the 1500 ms timer needs one.
            if (wnd.HasNativeWindow()) {
                if (wnd.m_sysInfo) {
                    wnd.SetTimer(SYSINFO_TIMER_ID, 1500);
                } else {
                    wnd.KillTimer(SYSINFO_TIMER_ID);
                }
            }
            break;
        case PlayerCommand::MaxFps:
            SetFrameRateCap(wnd, FrameRateFromField(GetJsonField(line, "v")));
            break;
        case PlayerCommand::Hold:
            SetPowerHold(wnd, FieldIsTrue(line, "b"));
            break;
        case PlayerCommand::MouseMove:
            OnMouseMove(wnd, line);
            break;
        case PlayerCommand::MouseButton:
            OnMouseButton(wnd, line);
            break;
        case PlayerCommand::Audio:
            OnAudio(wnd, line);
            break;
        case PlayerCommand::Track:
            if (const auto j = GetJsonField(line, "j")) {
                // An empty j is passed on as nullopt, meaning no track, while a line without j
                // changes nothing.
                wnd.PushCurrentTrack(j->empty() ? std::nullopt : std::optional<std::string>(*j));
            }
            break;
        case PlayerCommand::Exec:
            if (const auto js = GetJsonField(line, "js")) wnd.ExecScript(*js);
            break;
        case PlayerCommand::Unknown:
        case PlayerCommand::Theme:
        case PlayerCommand::Exit:
            break;  // answered above
    }
}
