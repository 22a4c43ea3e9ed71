#pragma once
// The player pipe protocol: the channel from the control process to one
// wallpaper player. Commands flow one way; the player never answers them.
// The one thing a player says back on its pipe is a pause note (below).
//
// Framing: one JSON object per line, UTF-8, ended by a single line feed. No
// length prefix, no byte-order mark, no carriage return. Every string value
// goes through EscapeCommandString, so a command never holds a raw line feed
// and no earlier value can contain a later key as a quoted word (the player's
// field reader takes the first occurrence of "key").
//
// The builders return the command text WITHOUT the line feed; FrameCommand
// appends it. Everything here is pure and safe from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// "\\.\pipe\kvs-" : the logical prefix of every player pipe name.
inline constexpr std::string_view kPlayerPipePrefix = "\\\\.\\pipe\\kvs-";
// "\\.\pipe\" : the part of a logical name that is not the socket's file name.
inline constexpr std::string_view kPipeNamespace = "\\\\.\\pipe\\";
// The exit code of a player whose page kept ending (crashes, the memory
// limit) past its restart budget: its control process does not start it
// again.
inline constexpr int kPlayerExitPageKeptEnding = 7;
// Values in one spectrum command.
inline constexpr size_t kSpectrumBands = 128;

// A fresh logical pipe name: "\\.\pipe\kvs-" and a new random GUID in its
// standard form, upper-case, without braces (49 characters in all).
std::string MakePlayerPipeName();
// True when `name` has exactly the form MakePlayerPipeName produces.
bool IsPlayerPipeName(std::string_view name);

// Escapes a UTF-8 text for use as a string value inside a command:
// tab -> \t, LF -> \n, CR -> \r, " -> \", / -> \/, \ -> \\, every other
// code unit below 0x20 -> \u%04x (lower-case hex); everything else is copied.
// Invalid UTF-8 is replaced by U+FFFD so that the line is always valid UTF-8.
std::string EscapeCommandString(std::string_view text);

// {"c":"theme","html":"%s","x":%d,"y":%d,"w":%d,"h":%d}
std::string BuildThemeCommand(std::string_view htmlPath, int x, int y, int w, int h);
// {"c":"interact","b":%d}
std::string BuildInteractCommand(int b);
// {"c":"volume","v":%d}
std::string BuildVolumeCommand(int v);
// {"c":"autopause","b":%d}
std::string BuildAutopauseCommand(int b);
// {"c":"pausefocus","b":%d}
std::string BuildPausefocusCommand(int b);
// {"c":"coveredonly","b":%d}   1: a window that covers a monitor pauses only
// the wallpaper of that monitor
std::string BuildCoveredOnlyCommand(int b);
// {"c":"sysinfo","b":%d}
std::string BuildSysinfoCommand(int b);
// {"c":"maxfps","v":%d}   (frames per second, 0 the engine's own pace)
std::string BuildMaxFpsCommand(int v);
// {"c":"hold","b":%d}   (1: a power rule holds the wallpaper, hidden as paused)
std::string BuildHoldCommand(int b);
// {"c":"mmove","x":%d,"y":%d}   (screen pixels)
std::string BuildMouseMoveCommand(int x, int y);
// {"c":"mbtn","w":%u,"x":%d,"y":%d}   w: 513 left down, 514 left up
inline constexpr uint32_t kMouseLeftDown = 513;
inline constexpr uint32_t kMouseLeftUp = 514;
std::string BuildMouseButtonCommand(uint32_t w, int x, int y);
// {"c":"audio","f":[v0,v1,...,v127]} with each value clamped to 0..1 and
// written with three decimals (a point, whatever the locale). A value that is
// not a number is sent as 0.000.
std::string BuildAudioCommand(const std::array<float, kSpectrumBands>& bands);
// The value list of a spectrum, "v0,v1,...": each value clamped to 0..1 (not
// a number: 0) with three decimals and a point, whatever the locale. The
// audio command and the player's page script both write it so.
void AppendSpectrumValues(std::string& out, std::span<const float> values);
// {"c":"track","j":"%s"}   j: the now-playing JSON text; empty when nothing plays.
std::string BuildTrackCommand(std::string_view json);
// {"c":"exec","js":"%s"}
std::string BuildExecCommand(std::string_view script);
// {"c":"exit"}
std::string BuildExitCommand();

// The bytes that go on the wire for one command: the text plus "\n".
std::string FrameCommand(std::string_view command);

// The commands a player takes, one per name its "c" field may carry.
enum class PlayerCommand {
    Unknown,  // any other name: the player logs it and does nothing
    Theme,
    Volume,
    Interact,
    Autopause,
    Pausefocus,
    CoveredOnly,
    Sysinfo,
    MaxFps,
    Hold,
    MouseMove,
    MouseButton,
    Audio,
    Track,
    Exec,
    Exit,
};
// The command a "c" field names (exact, case-sensitive), Unknown otherwise.
PlayerCommand ParsePlayerCommand(std::string_view name);

// The player's pause note: one line "paused 1" when its wallpaper stops being
// shown (paused by the policy, or covered), "paused 0" when it shows again.
// Without the line feed, as the builders above.
std::string BuildPauseNote(bool paused);
// The note's state; nullopt for any other line.
std::optional<bool> ParsePauseNote(std::string_view line);
