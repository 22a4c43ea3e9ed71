/*
 * Turns command-line arguments or a bus call into a RemoteRequest, carries requests and replies as
 * text, and resolves the strings in them against the themes, monitors and properties passed in.
 * The encoder and the decoder share one fixed order of fields, so a change to one needs the same
 * change in the other. Monitor numbers are 1-based in text and 0-based inside, which ties the
 * printed list to the lookup. No function keeps state between calls; failures come back as an
 * error text, an empty string, false, -1 or nullopt.
 */
#include "mainwindow/remote_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mainwindow/ui_protocol.h"

namespace {

// Fields are not escaped: EncodeRemoteRequest refuses text that holds this character, which is
// what lets Split cut the line blindly.
constexpr char kSeparator = '\x1f';
// The first field of every request line: never a digit, so the listener
// tells it from an activation number.
constexpr std::string_view kRequestTag = "kvs-request";

// Folds ASCII letters only, independent of the locale: 'A' (65) becomes 'a' (97), while the bytes
// of UTF-8 characters outside ASCII must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// These names go over the wire and, with "--" in front, are also the options ParseCommandLine
// accepts, so renaming one changes both.
const char* VerbName(RemoteVerb verb) {
    switch (verb) {
        case RemoteVerb::Apply:
            return "apply";
        case RemoteVerb::Stop:
            return "stop";
        case RemoteVerb::Next:
            return "next";
        case RemoteVerb::List:
            return "list";
        case RemoteVerb::Monitors:
            return "monitors";
        case RemoteVerb::Set:
            return "set";
        case RemoteVerb::Quit:
            return "quit";
    }
    return "";
}

// Searches through VerbName so the two directions cannot disagree. The list is written by hand: a
// verb left out of it could be encoded but not decoded.
std::optional<RemoteVerb> VerbFromName(std::string_view name) {
    for (RemoteVerb v : {RemoteVerb::Apply, RemoteVerb::Stop, RemoteVerb::Next, RemoteVerb::List, RemoteVerb::Monitors,
                         RemoteVerb::Set, RemoteVerb::Quit})
        if (name == VerbName(v)) return v;
    return std::nullopt;
}

// Keeps empty pieces, so n separators give n + 1 pieces and the decoder can rely on the count; an
// empty line gives one empty piece. The pieces are views into `line`, which must outlive them.
std::vector<std::string_view> Split(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t at = line.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

// A whole decimal integer (optional sign), nothing else.
bool ParseWholeInt(std::string_view text, long& out) {
    if (text.empty() || text.size() > 18) return false;
    // strtol needs a terminated string, which a view does not promise.
    std::string s(text);
    char* end = nullptr;
    // strtol leaves errno alone on success, so an old error would otherwise be taken for an
    // overflow here.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace

const char* const kCommandLineHelp =
    "用法: vantrel-desktop [选项]\n"
    "不带选项时启动 Vantrel桌面(已在运行时显示它的窗口)。\n"
    "以下选项交给正在运行的程序执行(未运行时先在后台启动它):\n"
    "  --apply 主题 [--monitor N|名称|all]  应用主题(主题: 文件夹名或标题)\n"
    "  --next [--monitor N|名称|all]        应用图库中的下一个主题\n"
    "  --stop                               停止动态壁纸\n"
    "  --list [--json]                      列出主题: 文件夹名<TAB>标题\n"
    "  --monitors                           列出显示器\n"
    "  --set 主题 名称=值                    设置主题参数(立即生效并保存)\n"
    "  --quit                               退出正在运行的程序\n"
    "  --help                               显示本帮助\n"
    "  --version                            显示版本\n"
    "退出码: 0 完成, 1 被拒绝或失败, 2 用法错误。\n";

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine out;
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
    // Apart from --help and --version, each entry must be "--" plus a name from VerbName, because
    // the verb is later found by cutting off the dashes.
    static const char* const kRequestOptions[] = {"--apply", "--stop", "--next", "--list",   "--monitors",
                                                  "--set",   "--quit", "--help", "--version"};
    auto isRequestOption = [](std::string_view a) {
        for (const char* o : kRequestOptions)
            if (a == o) return true;
        return false;
    };
    auto isMonitorOption = [](std::string_view a) { return a == "--monitor" || a == "--json"; };
    bool any = false;
    for (std::string_view a : args) any = any || isRequestOption(a) || isMonitorOption(a);
    // Unknown arguments count as errors only beside a known option: --hidden alone gets through
    // here as a plain start, but --stop --hidden is a usage error.
    if (!any) return out;  // a plain start

    // A late failure can leave `request` partly filled, so callers must go by `kind` before
    // reading it.
    auto usage = [&out](std::string text) {
        out.kind = CommandLineKind::Usage;
        out.error = std::move(text);
        return out;
    };
    // --help and --version win over everything else.
    for (std::string_view a : args) {
        if (a == "--help") {
            out.kind = CommandLineKind::Help;
            return out;
        }
    }
    // A second pass, not a second test in the first loop, so that --version --help shows the help
    // whatever the order.
    for (std::string_view a : args) {
        if (a == "--version") {
            out.kind = CommandLineKind::Version;
            return out;
        }
    }
    std::optional<RemoteVerb> verb;
    std::vector<std::string_view> operands;
    std::optional<std::string> monitor;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "--monitor") {
            if (i + 1 >= args.size()) return usage("--monitor 需要一个显示器(N、名称或 all)");
            if (monitor) return usage("--monitor 只能给一次");
            // The increment consumes the value, so the loop does not take it for an operand as
            // well.
            monitor = std::string(args[++i]);
        } else if (a == "--json") {
            json = true;
        } else if (isRequestOption(a)) {
            if (verb) return usage("一次只能给一个操作选项");
            // --help and --version have already returned, so the name without its dashes is a verb
            // that VerbFromName knows.
            verb = VerbFromName(a.substr(2));
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return usage("未知选项:" + std::string(a));
        } else {
            // Operands are gathered wherever they stand, so "Sea --apply" equals "--apply Sea". A
            // lone "-" and an empty argument land here too.
            operands.push_back(a);
        }
    }
    if (!verb) return usage("--monitor 和 --json 需要与 --apply、--next 或 --list 一起使用");
    RemoteRequest& r = out.request;
    r.verb = *verb;
    // The count must match exactly: an unquoted title such as Blue Sea arrives as two operands,
    // and --apply refuses it.
    const size_t wanted = *verb == RemoteVerb::Apply ? 1 : *verb == RemoteVerb::Set ? 2 : 0;
    if (operands.size() != wanted) {
        switch (*verb) {
            case RemoteVerb::Apply:
                return usage("--apply 需要一个主题(文件夹名或标题)");
            case RemoteVerb::Set:
                return usage("--set 需要一个主题和 名称=值");
            default:
                return usage("--" + std::string(VerbName(*verb)) + " 不带参数");
        }
    }
    if (monitor && *verb != RemoteVerb::Apply && *verb != RemoteVerb::Next)
        return usage("--monitor 只能与 --apply 或 --next 一起使用");
    if (json && *verb != RemoteVerb::List) return usage("--json 只能与 --list 一起使用");
    if (*verb == RemoteVerb::Apply) r.theme = std::string(operands[0]);
    if (*verb == RemoteVerb::Set) {
        r.theme = std::string(operands[0]);
        // Splits at the first '=', so a value may contain more of them: "text=a=b" gives the name
        // "text" and the value "a=b". "=b" has no name and is refused; "text=" passes with an
        // empty value, left for SetRemotePropertyValue to judge.
        const size_t eq = operands[1].find('=');
        if (eq == std::string_view::npos || eq == 0) return usage("--set 的参数应写成 名称=值");
        r.name = std::string(operands[1].substr(0, eq));
        r.value = std::string(operands[1].substr(eq + 1));
    }
    r.monitor = monitor;
    r.json = json;
    out.kind = CommandLineKind::Request;
    return out;
}

// Writes seven fields: tag, verb, theme, monitor, name, value, json. The monitor carries a leading
// 1 when given and is a bare 0 when not, which keeps an empty name apart from none. With | for the
// separator, applying Sea to monitor 2 gives "kvs-request|apply|Sea|12|||0". An empty result means
// a refusal, as a separator inside a field would shift those after it and a line break would cut
// the line.
std::string EncodeRemoteRequest(const RemoteRequest& r) {
    const std::string* fields[] = {&r.theme, &r.name, &r.value};
    for (const std::string* f : fields)
        if (f->find_first_of("\x1f\r\n") != std::string::npos) return {};
    if (r.monitor && r.monitor->find_first_of("\x1f\r\n") != std::string::npos) return {};
    std::string line(kRequestTag);
    for (const std::string& f :
         {std::string(VerbName(r.verb)), r.theme, r.monitor ? "1" + *r.monitor : std::string("0"), r.name, r.value,
          std::string(r.json ? "1" : "0")}) {
        line += kSeparator;
        line += f;
    }
    return line;
}

std::optional<RemoteRequest> DecodeRemoteRequest(std::string_view line) {
    const auto f = Split(line, kSeparator);
    // The count is tested first because everything below indexes up to f[6].
    if (f.size() != 7 || f[0] != kRequestTag) return std::nullopt;
    auto verb = VerbFromName(f[1]);
    // The monitor field must not be empty, since its first character is read below.
    if (!verb || f[3].empty() || (f[6] != "0" && f[6] != "1")) return std::nullopt;
    RemoteRequest r;
    r.verb = *verb;
    r.theme = std::string(f[2]);
    // "1" alone is a monitor given with an empty name; a field that starts with neither 1 nor is
    // exactly "0" is refused.
    if (f[3][0] == '1')
        r.monitor = std::string(f[3].substr(1));
    else if (f[3] != "0")
        return std::nullopt;
    r.name = std::string(f[4]);
    r.value = std::string(f[5]);
    r.json = f[6] == "1";
    return r;
}

// The code stands on the first line. The text may hold line breaks of its own, because the decoder
// cuts only at the first one.
std::string EncodeRemoteReply(const RemoteReply& reply) {
    return std::to_string(reply.code) + "\n" + reply.text;
}

bool DecodeRemoteReply(std::string_view wire, int& code, std::string& text) {
    const size_t nl = wire.find('\n');
    if (nl == std::string_view::npos) return false;
    long c = 0;
    // Only the exit codes 0 to 2 pass, and `code` and `text` stay untouched on failure: "0\nSea"
    // gives 0 and "Sea", while "3\nSea" is refused.
    if (!ParseWholeInt(wire.substr(0, nl), c) || c < 0 || c > 2) return false;
    code = static_cast<int>(c);
    text = std::string(wire.substr(nl + 1));
    return true;
}

// Tries the exact folder name, then the exact title, then either one without regard to case. A
// later pass runs only when the earlier one found nothing, so a theme whose folder is Sea wins
// over another titled Sea, but two themes titled Sea end the search as ambiguous. Callers see -1
// for both failures, told apart by `error`.
int FindRemoteTheme(const std::vector<ThemeInfo>& themes, std::string_view name, std::string& error) {
    auto pick = [&](auto&& same) -> int {
        int found = -1;
        for (size_t i = 0; i < themes.size(); ++i) {
            if (!same(themes[i])) continue;
            // -2 differs from "none found" (-1) so that an ambiguous name does not fall through to
            // a looser pass.
            if (found >= 0) return -2;  // several
            found = static_cast<int>(i);
        }
        return found;
    };
    int idx = -1;
    if (!name.empty()) {
        idx = pick([&](const ThemeInfo& t) { return t.folderName == name; });
        if (idx == -1) idx = pick([&](const ThemeInfo& t) { return t.title == name; });
        if (idx == -1)
            idx =
                pick([&](const ThemeInfo& t) { return EqualNoCase(t.folderName, name) || EqualNoCase(t.title, name); });
    }
    if (idx == -2) {
        error = "有多个主题与此名称相符,请用文件夹名:" + std::string(name);
        return -1;
    }
    if (idx < 0) error = "未知主题:" + std::string(name);
    return idx;
}

// Gives a 0-based position, or -1 for all monitors. Names are tried exactly across the whole list
// before case is ignored, and the first match wins; unlike themes, duplicates are no error.
bool FindRemoteMonitor(const std::vector<MonitorEntry>& monitors, std::string_view which, int& target,
                       std::string& error) {
    if (EqualNoCase(which, "all")) {
        target = -1;
        return true;
    }
    long n = 0;
    // Text that parses as a number is never tried as a name, so "5" with two monitors fails.
    if (ParseWholeInt(which, n)) {
        // 0 has to be refused: n - 1 would give -1, which means all monitors.
        if (n >= 1 && static_cast<size_t>(n) <= monitors.size()) {
            target = static_cast<int>(n - 1);
            return true;
        }
    } else if (!which.empty()) {
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < monitors.size(); ++i) {
                const MonitorEntry& m = monitors[i];
                const bool same = pass == 0 ? (m.deviceName == which || m.friendlyName == which)
                                            : (EqualNoCase(m.deviceName, which) || EqualNoCase(m.friendlyName, which));
                if (same) {
                    target = static_cast<int>(i);
                    return true;
                }
            }
        }
    }
    error = "没有这个显示器:" + std::string(which);
    return false;
}

// Wraps around: with three themes, 0 gives 1 and 2 gives 0. No applied theme (-1) or a position
// past the end starts again at 0, and an empty library gives -1.
int NextRemoteTheme(size_t themeCount, int applied) {
    if (themeCount == 0) return -1;
    if (applied < 0 || static_cast<size_t>(applied) + 1 >= themeCount) return 0;
    return applied + 1;
}

// Changes `p` only after the value has passed the check for its type; on a refusal `p` keeps its
// old value and `error` says why.
bool SetRemotePropertyValue(ThemeProperty& p, std::string_view value, const std::vector<std::string>& folderFiles,
                            std::string& error) {
    const std::string text(value);
    auto invalid = [&] {
        error = "参数值无效:" + p.name + "=" + text;
        return false;
    };
    switch (p.type) {
        case PropertyType::Slider: {
            char* end = nullptr;
            const double d = text.empty() ? 0 : StrtodC(text.c_str(), &end);
            // The empty text is tested first because `end` is still null for it. The finite test
            // matters too, since a NaN would pass both range comparisons below.
            if (text.empty() || *end != '\0' || !std::isfinite(d)) return invalid();
            // Allows a slider whose min and max are swapped: min 10 and max 0 give the range 0 to
            // 10, both ends included.
            const double lo = std::fmin(p.min, p.max), hi = std::fmax(p.min, p.max);
            if (d < lo || d > hi) {
                error = "参数值超出范围:" + p.name + "=" + text + "(" + FormatG(lo) + " 到 " + FormatG(hi) + ")";
                return false;
            }
            p.number = d;
            return true;
        }
        case PropertyType::Checkbox:
            if (EqualNoCase(value, "true") || value == "1" || EqualNoCase(value, "on")) {
                p.ticked = true;
            } else if (EqualNoCase(value, "false") || value == "0" || EqualNoCase(value, "off")) {
                p.ticked = false;
            } else {
                return invalid();
            }
            return true;
        case PropertyType::Dropdown: {
            long n = 0;
            // An index takes precedence over an item's text. With the items 2, 4, 8, the value "2"
            // picks index 2, the item 8; "4" is no valid index, so it is matched as text and picks
            // index 1.
            if (ParseWholeInt(value, n) && n >= 0 && static_cast<size_t>(n) < p.items.size()) {
                p.selectedIndex = static_cast<int32_t>(n);
                return true;
            }
            for (size_t i = 0; i < p.items.size(); ++i) {
                if (p.items[i] == value) {
                    p.selectedIndex = static_cast<int32_t>(i);
                    return true;
                }
            }
            return invalid();
        }
        case PropertyType::Color:
            if (text.empty()) return invalid();
            p.stringValue = text;
            return true;
        case PropertyType::FolderDropdown:
            // Only an exact name from `folderFiles` is accepted, so an empty list refuses every
            // value.
            for (const std::string& f : folderFiles) {
                if (f == value) {
                    p.stringValue = text;
                    return true;
                }
            }
            return invalid();
        default:
            error = "该参数没有值:" + p.name;
            return false;
    }
}

std::string FormatRemoteThemes(const std::vector<std::pair<std::string, std::string>>& themes, bool json) {
    std::string out;
    if (json) {
        // No themes give "[]" here, still valid JSON, but an empty string in the plain form.
        out = "[";
        for (size_t i = 0; i < themes.size(); ++i) {
            if (i) out += ',';
            out += "{\"folder\":" + UiQuoted(themes[i].first) + ",\"title\":" + UiQuoted(themes[i].second) + "}";
        }
        out += "]\n";
        return out;
    }
    // A tab or line break inside a title would break the one-a-line form.
    auto flat = [](std::string s) {
        for (char& c : s)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        return s;
    };
    for (const auto& [folder, title] : themes) out += flat(folder) + "\t" + flat(title) + "\n";
    return out;
}

// Keeps the order of the list, because FormatRemoteMonitors numbers by position and
// FindRemoteMonitor turns that number back into one.
std::vector<RemoteMonitor> ToRemoteMonitors(const std::vector<MonitorEntry>& monitors) {
    std::vector<RemoteMonitor> out;
    for (const MonitorEntry& m : monitors) {
        RemoteMonitor r;
        r.name = m.deviceName;
        r.friendlyName = m.friendlyName;
        r.x = m.rect.left;
        r.y = m.rect.top;
        r.width = m.rect.Width();
        r.height = m.rect.Height();
        r.primary = m.isPrimary != 0;
        out.push_back(std::move(r));
    }
    return out;
}

std::string FormatRemoteMonitors(const std::vector<RemoteMonitor>& monitors) {
    std::string out;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const RemoteMonitor& m = monitors[i];
        char geometry[96];
        // %+d writes the sign as the divider: a 1920 by 1080 monitor at -1920, 0 becomes
        // "1920x1080-1920+0". Four 32-bit numbers of up to 11 characters, the x and the terminator
        // need 46 bytes, so the buffer suffices.
        std::snprintf(geometry, sizeof geometry, "%dx%d%+d%+d", m.width, m.height, m.x, m.y);
        out += std::to_string(i + 1) + "\t" + m.name + "\t" + geometry + "\t" +
               (m.friendlyName.empty() ? std::string("显示器") : m.friendlyName);
        // An extra last column, so other rows have four columns and this one five.
        if (m.primary) out += "\t主显示器";
        out += "\n";
    }
    return out;
}

// A method matches only with its exact number of arguments; anything else gives nullopt. The
// monitor argument has to be present in the call, so an empty string stands for none given.
std::optional<RemoteRequest> RemoteRequestFromBusCall(std::string_view method, const std::vector<std::string>& args) {
    std::optional<RemoteRequest> out;
    RemoteRequest& r = out.emplace();
    if (method == "Apply" && args.size() == 2) {
        r.verb = RemoteVerb::Apply;
        r.theme = args[0];
        if (!args[1].empty()) r.monitor = args[1];
    } else if (method == "Stop" && args.empty()) {
        r.verb = RemoteVerb::Stop;
    } else if (method == "Next" && args.size() == 1) {
        r.verb = RemoteVerb::Next;
        if (!args[0].empty()) r.monitor = args[0];
    } else if (method == "ListThemes" && args.empty()) {
        r.verb = RemoteVerb::List;
    } else if (method == "Monitors" && args.empty()) {
        r.verb = RemoteVerb::Monitors;
    } else if (method == "SetProperty" && args.size() == 3) {
        // Name and value come as separate arguments, so no '=' is looked for and the name may
        // contain one.
        r.verb = RemoteVerb::Set;
        r.theme = args[0];
        r.name = args[1];
        r.value = args[2];
    } else {
        out.reset();
    }
    return out;
}
