#include "themes/ini_file.h"

#include <cstdint>
#include <vector>

#include "platform/util/utf.h"
#include "themes/text_file.h"

namespace {

// White space around keys and values; a stray carriage return (a file with
// mixed line endings) counts too.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The line break to put after `text` before appending a line: none when it
// already ends with one, the rest of CRLF after a lone CR, else `eol`.
std::string LineBreakBefore(const std::string& text, const std::string& eol) {
    if (text.empty() || text.back() == '\n') return {};
    if (text.back() == '\r') return "\n";
    return eol;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One line of the text: [begin, end) without its line ending; `next` is
// where the following line starts.
struct Line {
    size_t begin, end, next;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t p = 0;
    while (p < text.size()) {
        size_t lf = text.find('\n', p);
        size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (end > p && text[end - 1] == '\r') --end;
        lines.push_back({p, end, next});
        p = next;
    }
    return lines;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    t.remove_prefix(1);
    size_t close = t.find(']');
    if (close != std::string_view::npos) t = t.substr(0, close);
    return Trim(t);
}

// The key of a "key=value" line and the position of its '=' in the line.
std::optional<std::string_view> KeyOf(std::string_view line, size_t& eq) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') return std::nullopt;
    eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) return std::nullopt;
    return key;
}

// Where [section] key stands: the index of the section's header line (or
// npos) and of the key's line (or npos). Only the first section of that name
// counts, as with the profile functions.
struct Location {
    size_t section = std::string_view::npos;
    size_t key = std::string_view::npos;
    size_t lastContent = std::string_view::npos;  // last non-blank line of the section
};

Location Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location loc;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
        if (auto name = SectionName(line)) {
            if (loc.section != std::string_view::npos) break;  // past the first matching section
            if (platform::AsciiIEquals(*name, section)) loc.section = loc.lastContent = i;
            continue;
        }
        if (loc.section == std::string_view::npos) continue;
        if (!Trim(line).empty()) loc.lastContent = i;
        size_t eq;
        auto k = KeyOf(line, eq);
        if (k && platform::AsciiIEquals(*k, key)) {
            loc.key = i;
            break;
        }
    }
    return loc;
}

}  // namespace

std::optional<std::string> IniGetString(std::string_view text, std::string_view section, std::string_view key) {
    std::vector<Line> lines = SplitLines(text);
    Location loc = Locate(text, lines, section, key);
    if (loc.key == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(lines[loc.key].begin, lines[loc.key].end - lines[loc.key].begin);
    size_t eq = line.find('=');
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

int IniParseInt(std::string_view value) {
    size_t p = 0;
    while (p < value.size() && (IsBlank(value[p]) || value[p] == '\r' || value[p] == '\n')) ++p;
    bool negative = false;
    if (p < value.size() && (value[p] == '-' || value[p] == '+')) negative = value[p++] == '-';
    uint32_t n = 0;
    while (p < value.size() && value[p] >= '0' && value[p] <= '9') {
        n = n * 10u + static_cast<uint32_t>(value[p] - '0');
        ++p;
    }
    if (negative) n = 0u - n;
    return static_cast<int>(static_cast<int32_t>(n));
}

int IniGetInt(std::string_view text, std::string_view section, std::string_view key, int defaultValue) {
    auto v = IniGetString(text, section, key);
    if (!v || v->empty()) return defaultValue;
    return IniParseInt(*v);
}

bool IniSetString(std::string& text, std::string_view section, std::string_view key, std::string_view value) {
    auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    // Anything that would read back as a different section, key or value,
    // or add lines to the file, is refused rather than written.
    if (hasBreak(section) || hasBreak(key) || hasBreak(value)) return false;
    if (section.find(']') != std::string_view::npos || Trim(section) != section) return false;
    if (key.empty() || key.find('=') != std::string_view::npos || Trim(key) != key) return false;
    if (key.front() == '[' || key.front() == ';') return false;

    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<Line> lines = SplitLines(text);
    Location loc = Locate(text, lines, section, key);
    if (loc.key != std::string_view::npos) {
        const Line& l = lines[loc.key];
        size_t eq = text.find('=', l.begin);
        size_t v = eq + 1;
        while (v < l.end && IsBlank(text[v])) ++v;  // keep the spacing after '='
        text.replace(v, l.end - v, value);
        return true;
    }
    std::string entry = std::string(key) + "=" + std::string(value);
    if (loc.section != std::string_view::npos) {
        const Line& after = lines[loc.lastContent];
        size_t at = after.next;
        std::string insert = at == text.size() ? LineBreakBefore(text, eol) : std::string();
        insert += entry + eol;
        text.insert(at, insert);
        return true;
    }
    std::string block;
    if (!text.empty()) block = LineBreakBefore(text, eol) + eol;
    block += "[" + std::string(section) + "]" + eol + entry + eol;
    text += block;
    return true;
}

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          const std::string& defaultValue) {
    std::string text;
    if (themes_io::ReadWholeFile(path, text) != themes_io::ReadResult::Ok) return defaultValue;
    auto v = IniGetString(text, section, key);
    return v ? *v : defaultValue;
}

int ReadIniInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue) {
    std::string text;
    if (themes_io::ReadWholeFile(path, text) != themes_io::ReadResult::Ok) return defaultValue;
    return IniGetInt(text, section, key, defaultValue);
}

bool WriteIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
    std::string text;
    // A file that exists but cannot be read is not overwritten: its other
    // settings would be lost.
    if (themes_io::ReadWholeFile(path, text) == themes_io::ReadResult::Failed) return false;
    if (!IniSetString(text, section, key, value)) return false;
    return themes_io::ReplaceFile(path, text);
}
