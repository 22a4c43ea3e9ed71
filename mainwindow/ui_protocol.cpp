/*
 * Turns the page's request texts into C++ values and C++ values into notice texts. The readers
 * find a value through LocateValue, a text search for the quoted key; only ExtractUiTrackPayload
 * searches for itself. ReadUiRequestHead yields the action and index, and each request reader
 * searches the same text anew for its own fields. The formatters join JSON by hand and pass texts
 * through UiQuoted, while ready-made property objects go in unchanged. No state is kept between
 * calls, so they need no particular order.
 */
#include "mainwindow/ui_protocol.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/util/utf.h"
#include "themes/theme_properties.h"

namespace {

// Line breaks do not count as blanks, so a key, its colon and its value have to stand on one line
// to be found.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Position where the value of `key` starts, or npos. Only the first quoted
// occurrence of the key is considered; when no colon follows it the key has
// no value, and later occurrences are not tried.
size_t LocateValue(std::string_view text, std::string_view key) {
    // The quotes are part of the search text, which keeps the key url from being found inside
    // "open-url". For idx in {"idx":3} the match is at 1, the colon at 6, and 7 is returned.
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    size_t pos = text.find(quoted);
    if (pos == std::string_view::npos) return std::string_view::npos;
    pos += quoted.size();
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != ':') return std::string_view::npos;
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    // This equals the size of the text when nothing follows the colon, so a caller must check it
    // before reading a character there.
    return pos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test comes first because substr would shorten itself on a text smaller than the
    // prefix.
    return text.size() >= prefix.size() && platform::AsciiIEquals(text.substr(0, prefix.size()), prefix);
}

// The result is a C string, so the formatters append it in a statement of its own: a literal plus
// this result would add two pointers and not compile.
const char* Bool(bool b) {
    return b ? "true" : "false";
}

}  // namespace

bool ReadUiString(std::string_view text, std::string_view key, std::string& out) {
    size_t pos = LocateValue(text, key);
    if (pos == std::string_view::npos || pos >= text.size() || text[pos] != '"') return false;
    std::string value;
    for (size_t i = pos + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') break;
        if (c == '\\') {
            if (i + 1 < text.size()) {
                // Stepping over the escaped character here keeps an escaped quote from ending the
                // value: a\"b is read as a"b.
                value += text[++i];
            } else {
                value += c;  // a trailing backslash is kept
            }
            continue;
        }
        value += c;
    }
    out = std::move(value);
    return true;
}

bool ReadUiInt(std::string_view text, std::string_view key, int32_t& out) {
    size_t pos = LocateValue(text, key);
    if (pos == std::string_view::npos || pos >= text.size()) return false;
    bool negative = false;
    if (text[pos] == '-') {
        negative = true;
        ++pos;
    }
    // A minus sign alone, or one followed by a blank, ends here, because at least one digit must
    // follow directly.
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    // Accumulate as a negative number so that INT32_MIN fits.
    int64_t value = 0;
    // The digits are collected as a positive magnitude, whose limit is 2147483647, or 2147483648
    // after a minus sign. The cast to 64 bits must come before the negation, since the negated
    // minimum does not fit 32 bits.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Testing after each digit keeps the 64-bit value from overflowing on a long run of
        // digits, as it is at most 2147483648 before the next multiplication. Without a minus sign
        // 2147483648 fails at its last digit; with one it passes.
        if (value > limit) return false;  // does not fit a signed 32-bit integer
    }
    out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

bool ReadUiDouble(std::string_view text, std::string_view key, double& out) {
    size_t pos = LocateValue(text, key);
    if (pos == std::string_view::npos || pos >= text.size()) return false;
    // The conversion needs a terminated string; a number is short, so only a
    // bounded piece of the value is copied.
    std::string piece(text.substr(pos, 512));
    char* end = nullptr;
    double value = StrtodC(piece.c_str(), &end);
    // When end has not moved, nothing was converted, as with a quoted number. A value such as
    // 1e999 converts to infinity and fails the finite test.
    if (end == piece.c_str() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

void ReadUiBool(std::string_view text, std::string_view key, int32_t& flag) {
    size_t pos = LocateValue(text, key);
    if (pos == std::string_view::npos) return;
    // A position equal to the size is allowed in substr and gives an empty view, which matches
    // neither word, so no range test is needed. Only the beginning is compared; what follows the
    // word is not looked at.
    std::string_view value = text.substr(pos);
    if (value.substr(0, 4) == "true") {
        flag = 1;
    } else if (value.substr(0, 5) == "false") {
        flag = 0;
    }
}

std::string EscapeUiText(std::string_view text) {
    return platform::EscapeJsonString(text);
}

std::string UiQuoted(std::string_view text) {
    return "\"" + EscapeUiText(text) + "\"";
}

std::string ExtractUiTrackPayload(std::string_view text) {
    size_t pos = text.find("\"data\"");
    if (pos == std::string_view::npos) return {};
    // The 6 is the length of "data" with its quotes. Unlike LocateValue, this search accepts the
    // next colon wherever it stands, not only after blanks.
    pos = text.find(':', pos + 6);
    if (pos == std::string_view::npos) return {};
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '{') return {};
    int depth = 0;
    // The first character is an opening brace, so depth is at least 1 before a closing one is met.
    // For {"a":{"b":1}} it runs 1, 2, 1, 0, and the text up to and including the last brace is
    // returned.
    for (size_t i = pos; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            if (--depth == 0) return std::string(text.substr(pos, i - pos + 1));
        }
    }
    return {};
}

UiRequestHead ReadUiRequestHead(std::string_view text) {
    struct Row {
        std::string_view name;
        UiAction action;
    };
    // Each action except "ready" has its row here. An enum value without a row cannot be reached
    // from a request, whose action then stays None.
    static constexpr Row kActions[] = {
        {"apply", UiAction::Apply},
        {"menu", UiAction::Menu},
        {"stop", UiAction::Stop},
        {"monitor", UiAction::Monitor},
        {"settings", UiAction::Settings},
        {"user-context", UiAction::UserContext},
        {"track", UiAction::Track},
        {"save-settings", UiAction::SaveSettings},
        {"save-monitor", UiAction::SaveMonitor},
        {"about-link", UiAction::AboutLink},
        {"prop-change", UiAction::PropChange},
        {"prop-save", UiAction::PropSave},
        {"prop-cancel", UiAction::PropCancel},
        {"open-url", UiAction::OpenUrl},
        {"store-download", UiAction::StoreDownload},
        {"design-apply", UiAction::DesignApply},
        {"design-vault-delete", UiAction::DesignVaultDelete},
        {"import-open", UiAction::ImportOpen},
        {"download-cancel", UiAction::DownloadCancel},
        {"exit", UiAction::Exit},
    };
    UiRequestHead head;
    std::string action;
    if (!ReadUiString(text, "action", action)) return head;
    // Answered before the index is read, so idx stays -1 even if the request contains one.
    if (action == "ready") {
        head.action = UiAction::Ready;
        return head;
    }
    // Read before the action is looked up, so a request with an unknown action still returns its
    // index. The result can be ignored because a failed read leaves the -1.
    ReadUiInt(text, "idx", head.idx);
    for (const Row& row : kActions) {
        if (action == row.name) {
            head.action = row.action;
            break;
        }
    }
    return head;
}

// The index of the tile is not read here; it comes from ReadUiRequestHead on the same text. The
// spelling must match exactly, so "openlocation" gives None.
UiMenuCommand ReadUiMenuCommand(std::string_view text) {
    std::string cmd;
    if (!ReadUiString(text, "cmd", cmd)) return UiMenuCommand::None;
    if (cmd == "apply") return UiMenuCommand::Apply;
    if (cmd == "customize") return UiMenuCommand::Customize;
    if (cmd == "about") return UiMenuCommand::About;
    if (cmd == "openLocation") return UiMenuCommand::OpenLocation;
    if (cmd == "copyPath") return UiMenuCommand::CopyPath;
    if (cmd == "remove") return UiMenuCommand::Remove;
    return UiMenuCommand::None;
}

UiUserContext ReadUiUserContext(std::string_view text) {
    UiUserContext ctx;
    if (!ReadUiInt(text, "user_id", ctx.userId)) ctx.userId = 0;
    if (!ReadUiString(text, "token", ctx.token)) ctx.token.clear();
    return ctx;
}

std::string FormatUserLoginPayload(int32_t userId) {
    // The longest result, for -2147483648, has 23 characters and a terminator, so it is never cut.
    char buf[64];
    std::snprintf(buf, sizeof buf, "{\"user_id\":%d}", userId);
    return buf;
}

std::optional<UiTrackEvent> ReadUiTrackEvent(std::string_view text) {
    UiTrackEvent ev;
    if (!ReadUiString(text, "type", ev.name) || ev.name.empty()) return std::nullopt;
    // A missing or unclosed object only leaves the payload empty; the event itself is still
    // returned.
    ev.payload = ExtractUiTrackPayload(text);
    return ev;
}

std::optional<UiStoreDownload> ReadUiStoreDownload(std::string_view text) {
    UiStoreDownload dl;
    if (!ReadUiString(text, "url", dl.url) || dl.url.empty()) return std::nullopt;
    if (!ReadUiString(text, "code", dl.code) || dl.code.empty()) return std::nullopt;
    // The result is ignored because the name is optional: a failed read leaves it empty, whereas
    // url and code end the call above.
    ReadUiString(text, "name", dl.name);
    return dl;
}

std::optional<UiDesignApply> ReadUiDesignApply(std::string_view text) {
    UiDesignApply da;
    if (!ReadUiString(text, "videoUrl", da.videoUrl) || da.videoUrl.empty()) return std::nullopt;
    ReadUiString(text, "prompt", da.prompt);
    ReadUiString(text, "type", da.type);
    // One test covers both cases, since the field starts empty and a failed read does not touch
    // it.
    if (da.type.empty()) da.type = "video";
    return da;
}

bool IsWebOrMailAddress(std::string_view address) {
    return StartsWithNoCase(address, "http:") || StartsWithNoCase(address, "https:") ||
           StartsWithNoCase(address, "mailto:");
}

std::string FormatThemesNotice(const std::vector<UiThemeItem>& items) {
    std::string out = "{\"type\":\"themes\",\"items\":[";
    bool first = true;
    for (const UiThemeItem& it : items) {
        if (!first) out += ',';
        first = false;
        out += "{\"idx\":" + std::to_string(it.idx);
        out += ",\"title\":" + UiQuoted(it.title);
        out += ",\"author\":" + UiQuoted(it.author);
        out += ",\"cat\":" + UiQuoted(it.cat);
        // An absent thumb or video drops the whole key instead of writing null or an empty text,
        // so the page can tell by the key alone.
        if (it.thumb) out += ",\"thumb\":" + UiQuoted(*it.thumb);
        out += ",\"hasProps\":";
        out += Bool(it.hasProps);
        if (it.video) out += ",\"video\":" + UiQuoted(*it.video);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string FormatSelectedNotice(int32_t appliedIndex) {
    return "{\"type\":\"selected\",\"idx\":" + std::to_string(appliedIndex) + "}";
}

std::string FormatFilterNotice(std::string_view query) {
    return "{\"type\":\"filter\",\"q\":" + UiQuoted(query) + "}";
}

std::string FormatOpenSettingsNotice(const UiSettingsValues& v) {
    std::string out = "{\"type\":\"open-settings\",\"values\":{";
    out += "\"autostart\":";
    out += Bool(v.autostart);
    out += ",\"pauseMax\":";
    out += Bool(v.pauseMax);
    out += ",\"pauseFocus\":";
    out += Bool(v.pauseFocus);
    out += ",\"interactive\":";
    out += Bool(v.interactive);
    out += ",\"volume\":" + std::to_string(v.volume);
    out += ",\"maxFps\":" + std::to_string(v.maxFps);
    out += ",\"onBattery\":" + std::to_string(v.onBattery);
    out += ",\"pauseLocked\":";
    out += Bool(v.pauseLocked);
    out += ",\"pauseCoveredOnly\":";
    out += Bool(v.pauseCoveredOnly);
    out += "}}";
    return out;
}

std::string FormatOpenMonitorNotice(const std::vector<UiMonitorItem>& monitors, int32_t selected, bool all) {
    std::string out = "{\"type\":\"open-monitor\",\"monitors\":[";
    bool first = true;
    for (const UiMonitorItem& m : monitors) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":" + UiQuoted(m.name);
        out += ",\"w\":" + std::to_string(m.w);
        out += ",\"h\":" + std::to_string(m.h);
        out += ",\"primary\":";
        out += Bool(m.primary);
        out += '}';
    }
    // The monitor objects carry no index, so their order in the array is part of the message. The
    // selected number is written as given, without comparing it to the number of monitors.
    out += "],\"selected\":" + std::to_string(selected);
    out += ",\"all\":";
    out += Bool(all);
    out += '}';
    return out;
}

// Unlike thumb and video in the themes notice, each key is written here even when its text is
// empty.
std::string FormatOpenAboutNotice(const UiAboutView& a) {
    std::string out = "{\"type\":\"open-about\",\"themeIdx\":" + std::to_string(a.themeIdx);
    out += ",\"title\":" + UiQuoted(a.title);
    out += ",\"author\":" + UiQuoted(a.author);
    out += ",\"desc\":" + UiQuoted(a.desc);
    out += ",\"contact\":" + UiQuoted(a.contact);
    out += ",\"dir\":" + UiQuoted(a.dir);
    out += ",\"preview\":" + UiQuoted(a.preview);
    out += '}';
    return out;
}

std::string FormatOpenPropertiesNotice(std::string_view title, int32_t themeIdx, std::string_view themeDir,
                                       const std::vector<std::string>& propsJson) {
    std::string out = "{\"type\":\"open-properties\",\"title\":" + UiQuoted(title);
    out += ",\"themeIdx\":" + std::to_string(themeIdx);
    out += ",\"themeDir\":" + UiQuoted(themeDir);
    out += ",\"props\":[";
    for (size_t i = 0; i < propsJson.size(); ++i) {
        if (i) out += ',';
        // The objects are inserted unquoted, since quoting would turn them into strings. Each must
        // be complete JSON, as BuildPropertyJson returns it, because one broken object spoils the
        // whole notice.
        out += propsJson[i];
    }
    out += "]}";
    return out;
}

// The number is written as given; a range has to be kept by the caller.
std::string FormatDesignApplyProgressNotice(std::string_view stage, int32_t progress) {
    return "{\"type\":\"design-apply-progress\",\"stage\":" + UiQuoted(stage) +
           ",\"progress\":" + std::to_string(progress) + "}";
}

std::string FormatDesignApplyDoneNotice() {
    return "{\"type\":\"design-apply-done\"}";
}

std::string FormatDesignApplyFailedNotice(std::string_view error) {
    return "{\"type\":\"design-apply-failed\",\"error\":" + UiQuoted(error) + "}";
}

std::string FormatStoreDownloadProgressNotice(int32_t pct, std::string_view stage) {
    return "{\"type\":\"store-dl-progress\",\"pct\":" + std::to_string(pct) + ",\"stage\":" + UiQuoted(stage) + "}";
}

// The error is dropped on success, so a caller may pass an empty one then.
std::string FormatStoreDownloadDoneNotice(bool ok, std::string_view error) {
    if (ok) return "{\"type\":\"store-dl-done\",\"ok\":true}";
    return "{\"type\":\"store-dl-done\",\"ok\":false,\"error\":" + UiQuoted(error) + "}";
}

std::string FormatImportStartedNotice(std::string_view kind, std::string_view name) {
    return "{\"type\":\"import-started\",\"kind\":" + UiQuoted(kind) + ",\"name\":" + UiQuoted(name) + "}";
}

// The two outcomes have different keys: idx exists only on success and error only on failure, so
// ok has to be read first.
std::string FormatImportDoneNotice(bool ok, int32_t idx, std::string_view error) {
    if (ok) return "{\"type\":\"import-done\",\"ok\":true,\"idx\":" + std::to_string(idx) + "}";
    return "{\"type\":\"import-done\",\"ok\":false,\"error\":" + UiQuoted(error) + "}";
}

std::string FormatCloseWithoutTrayNotice() {
    return "{\"type\":\"close-without-tray\"}";
}

// An empty text still gives a complete notice, with "text" as an empty string.
std::string FormatStatusNotice(std::string_view text) {
    return "{\"type\":\"status\",\"text\":" + UiQuoted(text) + "}";
}
