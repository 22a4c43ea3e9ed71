/*
 * Builds and recognises the text that passes between the control process and its players. Commands
 * are single-line JSON objects: numbers go in through Format, free text through
 * EscapeCommandString, and FrameCommand adds the line feed as the last step before sending. Pause
 * notes travel the other way as plain words. No function keeps mutable shared state, so senders on
 * several threads need no lock here.
 */
#include "players/protocol.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/util/utf.h"

namespace {

// snprintf returns the length the full text needs, even when it stored less, so the result must
// stay below 160 characters. The callers pass only integers; the longest text, the tail of the
// theme command, needs at most 66. Text of open length is appended outside this function.
std::string Format(const char* format, auto... args) {
    char buffer[160];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// The part up to the value's opening quote, the escaped value, then "\"}".
std::string JoinStringCommand(std::string_view head, std::string_view value) {
    std::string out(head);
    out += EscapeCommandString(value);
    out += "\"}";
    return out;
}

}  // namespace

std::string MakePlayerPipeName() {
    std::random_device rd;
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t r = rd();
        for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* const kHex = "0123456789ABCDEF";
    std::string name(kPlayerPipePrefix);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // The dashes go before bytes 4, 6, 8 and 10, which gives the groups of 8-4-4-4-12 digits
        // that IsPlayerPipeName expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
        name += kHex[bytes[i] >> 4];
        name += kHex[bytes[i] & 0x0F];
    }
    return name;
}

// Checks the shape only: the version and variant digits may be any hex digit, but lower-case ones
// are refused because MakePlayerPipeName writes upper case.
bool IsPlayerPipeName(std::string_view name) {
    // 49 is the 13 characters of the prefix plus the 36 of the GUID. With the length fixed here,
    // the loop needs no check for a missing or extra digit.
    if (name.size() != 49 || name.substr(0, kPlayerPipePrefix.size()) != kPlayerPipePrefix) return false;
    const std::string_view guid = name.substr(kPlayerPipePrefix.size());
    for (size_t i = 0; i < guid.size(); ++i) {
        const char c = guid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string EscapeCommandString(std::string_view text) {
    // Repaired first, so every byte from 0x80 up belongs to a valid character
    // and is copied as it is.
    std::string repaired;
    text = platform::RepairUtf8(text, repaired);
    std::string out;
    platform::AppendJsonEscaped(out, text, {.slash = true});
    return out;
}

std::string BuildThemeCommand(std::string_view htmlPath, int x, int y, int w, int h) {
    std::string out = "{\"c\":\"theme\",\"html\":\"";
    out += EscapeCommandString(htmlPath);
    out += Format("\",\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d}", x, y, w, h);
    return out;
}

std::string BuildInteractCommand(int b) {
    return Format("{\"c\":\"interact\",\"b\":%d}", b);
}
std::string BuildVolumeCommand(int v) {
    return Format("{\"c\":\"volume\",\"v\":%d}", v);
}
std::string BuildAutopauseCommand(int b) {
    return Format("{\"c\":\"autopause\",\"b\":%d}", b);
}
std::string BuildPausefocusCommand(int b) {
    return Format("{\"c\":\"pausefocus\",\"b\":%d}", b);
}
std::string BuildCoveredOnlyCommand(int b) {
    return Format("{\"c\":\"coveredonly\",\"b\":%d}", b);
}
std::string BuildSysinfoCommand(int b) {
    return Format("{\"c\":\"sysinfo\",\"b\":%d}", b);
}
std::string BuildMaxFpsCommand(int v) {
    return Format("{\"c\":\"maxfps\",\"v\":%d}", v);
}
std::string BuildHoldCommand(int b) {
    return Format("{\"c\":\"hold\",\"b\":%d}", b);
}
std::string BuildMouseMoveCommand(int x, int y) {
    return Format("{\"c\":\"mmove\",\"x\":%d,\"y\":%d}", x, y);
}

// The button message goes out in decimal: WM_LBUTTONDOWN (0x0201) at -5,10 gives
// "w":513,"x":-5,"y":10.
std::string BuildMouseButtonCommand(uint32_t w, int x, int y) {
    return Format("{\"c\":\"mbtn\",\"w\":%u,\"x\":%d,\"y\":%d}", static_cast<unsigned>(w), x, y);
}

void AppendSpectrumValues(std::string& out, std::span<const float> values) {
    for (size_t i = 0; i < values.size(); ++i) {
        double v = values[i];
        if (!(v > 0.0)) v = 0.0;  // negative and not-a-number alike
        if (v > 1.0) v = 1.0;
        // Tests the index, not whether `out` is empty, since `out` may already hold the start of
        // the command.
        if (i > 0) out += ',';
        // to_chars ignores the locale: the point stays a point.
        char buffer[16];
        // After the clamp a value always takes five characters, so the buffer cannot run out:
        // 0.1234 becomes 0.123 and 1.7 becomes 1.000.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
        out.append(buffer, r.ptr);
    }
}

std::string BuildAudioCommand(const std::array<float, kSpectrumBands>& bands) {
    std::string out = "{\"c\":\"audio\",\"f\":[";
    // Six per band covers the five characters and a comma; the 2 is for the closing brackets.
    out.reserve(out.size() + kSpectrumBands * 6 + 2);
    AppendSpectrumValues(out, bands);
    out += "]}";
    return out;
}

// The JSON travels as a string value, not as a nested object: {"a":1} is sent as "{\"a\":1}", so
// the receiver has to parse twice.
std::string BuildTrackCommand(std::string_view json) {
    return JoinStringCommand("{\"c\":\"track\",\"j\":\"", json);
}
std::string BuildExecCommand(std::string_view script) {
    return JoinStringCommand("{\"c\":\"exec\",\"js\":\"", script);
}
std::string BuildExitCommand() {
    return "{\"c\":\"exit\"}";
}

std::string FrameCommand(std::string_view command) {
    std::string out(command);
    out += '\n';
    return out;
}

// Matches the whole name, case included. A command added to the builders needs an entry here too,
// or it comes out as Unknown.
PlayerCommand ParsePlayerCommand(std::string_view name) {
    // The names the builders above write, each with the command it stands for.
    static constexpr struct {
        std::string_view name;
        PlayerCommand command;
    } kNames[] = {
        {"theme", PlayerCommand::Theme},
        {"volume", PlayerCommand::Volume},
        {"interact", PlayerCommand::Interact},
        {"autopause", PlayerCommand::Autopause},
        {"pausefocus", PlayerCommand::Pausefocus},
        {"coveredonly", PlayerCommand::CoveredOnly},
        {"sysinfo", PlayerCommand::Sysinfo},
        {"maxfps", PlayerCommand::MaxFps},
        {"hold", PlayerCommand::Hold},
        {"mmove", PlayerCommand::MouseMove},
        {"mbtn", PlayerCommand::MouseButton},
        {"audio", PlayerCommand::Audio},
        {"track", PlayerCommand::Track},
        {"exec", PlayerCommand::Exec},
        {"exit", PlayerCommand::Exit},
    };
    for (const auto& entry : kNames)
        if (entry.name == name) return entry.command;
    return PlayerCommand::Unknown;
}

std::string BuildPauseNote(bool paused) {
    return paused ? "paused 1" : "paused 0";
}

// An empty result means the line is no pause note, which differs from false (shown again), so
// callers must test for a value first. The match is exact, and the line feed must already be cut
// off.
std::optional<bool> ParsePauseNote(std::string_view line) {
    if (line == "paused 1") return true;
    if (line == "paused 0") return false;
    return std::nullopt;
}
