#pragma once
// The command line's side of a request: hands it to the running control
// process over the single-instance socket (starting one, hidden, when none
// runs), prints the answer and gives the exit code.
#include <string>

#include "mainwindow/remote_commands.h"

// How long the command line waits for an answer, and for a control process
// it started to begin listening.
inline constexpr int kRemoteReplyTimeoutMs = 10000;
// The argument with which the command line starts a control process: its
// window starts hidden, and it activates nothing when another copy runs.
inline constexpr const char* kHiddenStartArgument = "--hidden";

// Runs the parsed command line (any kind but None) against the copy that
// listens on the well-known socket `instanceName`; prints to standard output
// (answers) and standard error (errors). Returns the exit code.
int RunCommandLine(const CommandLine& commandLine, const std::string& instanceName);
