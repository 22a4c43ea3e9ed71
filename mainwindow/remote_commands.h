#pragma once
// Requests from outside the window: the program's command line
// (`screen --apply THEME`, ...) and its session-bus interface both end in
// CMainDlg::RunRemoteCommand, so the two follow the same rules. What is here
// is pure: parsing the command line, the request's wire form on the
// single-instance socket, finding a theme and a monitor, the next theme,
// reading a property value, and the texts a request is answered with.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/monitors.h"
#include "themes/theme_properties.h"
#include "themes/theme_scanner.h"

enum class RemoteVerb { Apply, Stop, Next, List, Monitors, Set, Quit };

// One request to the running control process.
struct RemoteRequest {
    RemoteVerb verb = RemoteVerb::List;
    std::string theme;  // Apply, Set: a folder name or a title
    std::optional<std::string>
        monitor;        // Apply, Next: "N" (from 1), a monitor name, or "all"; absent: the current target
    std::string name;   // Set
    std::string value;  // Set
    bool json = false;  // List: the machine-readable form
    bool operator==(const RemoteRequest&) const = default;
};

// Exit codes of the command line, and the result codes of a reply.
constexpr int kRemoteDone = 0;
constexpr int kRemoteRefused = 1;
constexpr int kRemoteUsage = 2;

// A monitor as a request's answer lists it.
struct RemoteMonitor {
    std::string name;  // the device name (connector or RandR monitor name)
    std::string friendlyName;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// The answer to one request: a result code, the text to show, and for the
// two listing requests the items themselves.
struct RemoteReply {
    int code = kRemoteDone;
    std::string text;
    std::vector<std::pair<std::string, std::string>> themes;  // folder name, title
    std::vector<RemoteMonitor> monitors;
};

// ---- The command line ----
enum class CommandLineKind {
    None,     // no request option: a plain start (the run-mode rules hold)
    Help,     // --help: print kCommandLineHelp
    Version,  // --version
    Request,  // a request for the running program
    Usage,    // a request option used wrongly: `error` says how
};
struct CommandLine {
    CommandLineKind kind = CommandLineKind::None;
    RemoteRequest request;
    std::string error;
};
// Reads the arguments after the program name. Only the request options make
// a request; a command line without any of them is CommandLineKind::None, so
// `--autostart`, `--hidden` and what else the plain start takes stay as they
// are. Exactly one request option may be given, with its own operands.
CommandLine ParseCommandLine(int argc, const char* const* argv);
extern const char* const kCommandLineHelp;

// ---- The request's wire form: one line on the single-instance socket ----
// Fields are separated by the ASCII unit separator; a field never holds it
// nor a line break (EncodeRemoteRequest refuses such a request: empty
// result). The first field tells a request from an activation number.
std::string EncodeRemoteRequest(const RemoteRequest& request);
std::optional<RemoteRequest> DecodeRemoteRequest(std::string_view line);
// The reply: its code, a line break, the text.
std::string EncodeRemoteReply(const RemoteReply& reply);
// False when `wire` is no reply (no code line).
bool DecodeRemoteReply(std::string_view wire, int& code, std::string& text);

// ---- Rules ----
// The theme named by `name`: a folder name (exact), else a title (exact),
// else a folder name or title equal without regard to ASCII case. -1 with
// `error` set when none matches, or when a title names several themes.
int FindRemoteTheme(const std::vector<ThemeInfo>& themes, std::string_view name, std::string& error);
// The monitor target for `which`: -1 for "all", a position for "N" (1 is the
// first) or for a monitor's device name or model name (exact, then without
// regard to ASCII case). False with `error` set when there is no such monitor.
bool FindRemoteMonitor(const std::vector<MonitorEntry>& monitors, std::string_view which, int& target,
                       std::string& error);
// The theme after `applied` in gallery order, the first after the last; the
// first when none is applied. -1 for an empty library.
int NextRemoteTheme(size_t themeCount, int applied);
// Sets `property` from the text `value` as the editor would: a slider takes
// a number within its range, a checkbox true/false (also 1/0, on/off), a
// dropdown an item's position (from 0) or its text, a color any text that is
// not empty, a folder dropdown one of `folderFiles`. False with `error` set
// when the value does not fit (the property is then unchanged); a label has
// no value.
bool SetRemotePropertyValue(ThemeProperty& property, std::string_view value,
                            const std::vector<std::string>& folderFiles, std::string& error);

// ---- Texts ----
// One theme a line: folder name, a tab, the title; or a JSON array of
// {"folder":…,"title":…}.
std::string FormatRemoteThemes(const std::vector<std::pair<std::string, std::string>>& themes, bool json);
// One monitor a line: position (from 1), device name, WxH+X+Y, model name
// (or "显示器"), and "主显示器" for the primary one; tabs between.
std::string FormatRemoteMonitors(const std::vector<RemoteMonitor>& monitors);
std::vector<RemoteMonitor> ToRemoteMonitors(const std::vector<MonitorEntry>& monitors);

// ---- The session bus's method calls ----
// The request a bus method call stands for (Apply(theme, monitor),
// Stop(), Next(monitor), ListThemes(), Monitors(),
// SetProperty(theme, name, value); an empty monitor is the current target);
// nullopt for an unknown method or a wrong number of arguments.
std::optional<RemoteRequest> RemoteRequestFromBusCall(std::string_view method, const std::vector<std::string>& args);
