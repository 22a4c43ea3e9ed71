#pragma once
// The run-mode scan of the command line.
#include <optional>
#include <string>

// The pipe name when the arguments select the player mode: the first
// `--player` (exact, case-sensitive) that has a following argument. Absent
// (null) arguments are skipped; a `--player` followed by an absent argument
// ends the scan in control mode. nullopt: control mode.
std::optional<std::string> ScanRunMode(int argc, const char* const* argv);

// The argument that the autostart entry adds to the program's command line,
// so that a start with the desktop session can tell itself from a start by
// the user.
inline constexpr const char* kAutostartArgument = "--autostart";

// True when one of the arguments is exactly kAutostartArgument. It changes
// only how the control process starts (its window hidden in the tray); the
// run mode is ScanRunMode's alone.
bool StartedByAutostart(int argc, const char* const* argv);

// True when one of the arguments is exactly `arg`.
bool HasArgument(int argc, const char* const* argv, const char* arg);
