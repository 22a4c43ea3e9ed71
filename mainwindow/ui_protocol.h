#pragma once
// The text protocol between the HTML interface and the control process.
//
// Host-bound requests are JSON objects with an "action" key that the page
// posts as strings; the host does not parse them as JSON but finds keys by a
// plain text search (the first occurrence of the quoted key anywhere in the
// text wins). UI-bound notices are JSON objects with a "type" key first,
// written without any whitespace between tokens, with string values escaped
// by EscapeUiText.
//
// Everything here is pure: text in, text or values out. It runs on any
// thread and needs no display. The main window acts on the requests in
// ui_dispatch.cpp (CMainDlg::OnUiMessage).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Readers -------------------------------------------------------------

// Reads the string value of `key`. The value must begin with a double quote;
// characters are copied up to an unescaped double quote or the end of the
// text (a missing closing quote is accepted). A backslash drops itself and
// appends the next character as it is (\" gives ", \\ gives \, \n gives the
// letter n); a backslash at the very end is kept. Returns false, leaving
// `out` untouched, when the key is missing, not followed by a colon, or its
// value is not a string.
bool ReadUiString(std::string_view text, std::string_view key, std::string& out);

// Reads a decimal integer: an optional minus sign directly followed by at
// least one digit; reading stops at the first non-digit (5.9 gives 5, 1e3
// gives 1). A plus sign, a quoted number, true/false and a value outside the
// signed 32-bit range give false and leave `out` untouched.
bool ReadUiInt(std::string_view text, std::string_view key, int32_t& out);

// Reads a number the way the C library's string-to-double conversion does,
// always with a point as the decimal separator, starting right after the
// colon (spaces and tabs skipped). True when at least one character was
// converted and the result is finite (NaN and infinities have no JSON or
// script form); `out` is untouched otherwise. A quoted number gives false.
bool ReadUiDouble(std::string_view text, std::string_view key, double& out);

// Sets `flag` to 1 when the value begins with true, to 0 when it begins with
// false, and leaves it otherwise (missing key included).
void ReadUiBool(std::string_view text, std::string_view key, int32_t& flag);

// Escapes text for a JSON string value: tab, line feed, carriage return,
// double quote and backslash get their two-character forms, other control
// characters below 0x20 become \u00XX with lower-case hex digits, everything
// else is copied unchanged. Invalid UTF-8 is replaced by U+FFFD first, so the
// result is always valid UTF-8.
std::string EscapeUiText(std::string_view text);

// The payload of a "track" request: the object that follows the first
// quoted "data" key and its colon, from its opening brace to the brace that
// closes it (braces counted, strings not considered). Empty when there is no
// "data" key, the value is not an object, or the object does not close.
std::string ExtractUiTrackPayload(std::string_view text);

// ---- Requests -----------------------------------------------------------

// Every action the host knows, plus None for a request that cannot be read
// or names an unknown action.
enum class UiAction {
    None,
    Ready,
    Apply,
    Menu,
    Stop,
    Monitor,
    Settings,
    UserContext,
    Track,
    SaveSettings,
    SaveMonitor,
    AboutLink,
    PropChange,
    PropSave,
    PropCancel,
    OpenUrl,
    StoreDownload,
    DesignApply,
    DesignVaultDelete,
    ImportOpen,
    DownloadCancel,  // "download-cancel" with "kind" "store" or "design"
    Exit,            // the interface's 退出: the same exit as the tray menu's
};

// The action of a request (exact, case-sensitive match of its "action"
// string) and its "idx", −1 when missing or malformed. "ready" carries no
// index.
struct UiRequestHead {
    UiAction action = UiAction::None;
    int32_t idx = -1;
};
UiRequestHead ReadUiRequestHead(std::string_view text);

// The tile commands of a "menu" request's "cmd".
enum class UiMenuCommand { None, Apply, Customize, About, OpenLocation, CopyPath, Remove };
UiMenuCommand ReadUiMenuCommand(std::string_view text);

// "user-context": "user_id" (0 when missing or malformed) and "token"
// (empty when missing).
struct UiUserContext {
    int32_t userId = 0;
    std::string token;
};
UiUserContext ReadUiUserContext(std::string_view text);

// The "user_login" event payload for a signed-in user id.
std::string FormatUserLoginPayload(int32_t userId);

// "track": the event name and its payload; nullopt when "type" is missing or
// empty (the request is ignored).
struct UiTrackEvent {
    std::string name;
    std::string payload;
};
std::optional<UiTrackEvent> ReadUiTrackEvent(std::string_view text);

// "store-download": nullopt unless "url" and "code" are present and not
// empty; "name" is empty when absent.
struct UiStoreDownload {
    std::string url;
    std::string code;
    std::string name;
};
std::optional<UiStoreDownload> ReadUiStoreDownload(std::string_view text);

// "design-apply": nullopt unless "videoUrl" is present and not empty;
// "prompt" empty when absent, "type" "video" when absent or empty.
struct UiDesignApply {
    std::string videoUrl;
    std::string prompt;
    std::string type;
};
std::optional<UiDesignApply> ReadUiDesignApply(std::string_view text);

// True when `address` begins, without regard to case, with http:, https: or
// mailto:. Only such addresses are handed to the desktop's default handler
// when they come from the page or from a theme's metadata: anything else (a
// local path, a program, another scheme) could start a program.
bool IsWebOrMailAddress(std::string_view address);

// ---- Notices ------------------------------------------------------------

// One gallery tile of the themes notice; thumb and video are left out when
// absent.
struct UiThemeItem {
    int32_t idx = 0;
    std::string title;
    std::string author;
    std::string cat;
    std::optional<std::string> thumb;
    bool hasProps = false;
    std::optional<std::string> video;
};
std::string FormatThemesNotice(const std::vector<UiThemeItem>& items);
std::string FormatSelectedNotice(int32_t appliedIndex);
std::string FormatFilterNotice(std::string_view query);

struct UiSettingsValues {
    bool autostart = false;
    bool pauseMax = false;
    bool pauseFocus = false;
    bool interactive = false;
    int32_t volume = 0;
    int32_t maxFps = 0;       // [Performance] MaxFps
    int32_t onBattery = 1;    // [Performance] OnBattery: 0 as usual, 1 pause, 2 lower the cap
    bool pauseLocked = true;  // [Performance] PauseOnLock
};
std::string FormatOpenSettingsNotice(const UiSettingsValues& values);

struct UiMonitorItem {
    std::string name;
    int32_t w = 0;
    int32_t h = 0;
    bool primary = false;
};
std::string FormatOpenMonitorNotice(const std::vector<UiMonitorItem>& monitors, int32_t selected, bool all);

struct UiAboutView {
    int32_t themeIdx = 0;
    std::string title;
    std::string author;
    std::string desc;
    std::string contact;
    std::string dir;
    std::string preview;
};
std::string FormatOpenAboutNotice(const UiAboutView& about);

// `propsJson` are the property objects, already formatted, one per element.
std::string FormatOpenPropertiesNotice(std::string_view title, int32_t themeIdx, std::string_view themeDir,
                                       const std::vector<std::string>& propsJson);

std::string FormatDesignApplyProgressNotice(std::string_view stage, int32_t progress);
std::string FormatDesignApplyDoneNotice();
std::string FormatDesignApplyFailedNotice(std::string_view error);
std::string FormatStoreDownloadProgressNotice(int32_t pct, std::string_view stage);
// ok: {"type":"store-dl-done","ok":true}; else with "error".
std::string FormatStoreDownloadDoneNotice(bool ok, std::string_view error);
// {"type":"close-without-tray"}: the window was closed while no tray icon
// exists; the page says that the wallpapers keep running, how to get the
// window back and how to quit.
std::string FormatCloseWithoutTrayNotice();
// {"type":"status","text":S}: the status line's new text, which the page
// shows until the next one replaces it.
std::string FormatStatusNotice(std::string_view text);

// The import from the local disk. Started: {"type":"import-started",
// "kind":"archive"|"picture"|"video","name":S} once a file was accepted.
// Done (archives, and files that cannot be imported):
// {"type":"import-done","ok":true,"idx":N} with the new theme's index (-1
// when the rescan did not list it), else {"type":"import-done","ok":false,
// "error":S}. Pictures and videos finish like a design.
std::string FormatImportStartedNotice(std::string_view kind, std::string_view name);
std::string FormatImportDoneNotice(bool ok, int32_t idx, std::string_view error);

// A JSON string literal (quotes included) of `text`, escaped as above.
std::string UiQuoted(std::string_view text);
