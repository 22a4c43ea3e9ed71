#pragma once
// The run-mode scan of the command line.
#include <optional>
#include <string>

// The pipe name when the arguments select the player mode: the first
// `--player` (exact, case-sensitive) that has a following argument. Absent
// (null) arguments are skipped; a `--player` followed by an absent argument
// ends the scan in control mode. nullopt: control mode.
std::optional<std::string> ScanRunMode(int argc, const char* const* argv);
