#pragma once
// The wallpaper player process (`screen --player NAME`).
//
// RunPlayer connects to the control process's pipe, runs the receive window
// and the pipe reader thread, dispatches every command line on the main
// thread and returns the process exit code:
//   0  the message loop ended (exit command, pipe closed, or a quit request)
//   2  no pipe name, or an empty one
//   3  waiting for the pipe failed (no such pipe at once; a busy one after 5000 ms)
//   4  opening the pipe failed
//   5  creating the receive window failed
//   6  starting the reader thread failed
//   7  the page's web process kept ending (crashes, the memory limit) past
//      its restart budget (kExitPageKeptEnding)
// Log lines go to the "[player]" channel. Call on the main thread, once, after
// the toolkit has been initialised (the web view needs it).
#include <future>
#include <string>

#include "platform/ipc/pipe.h"

int RunPlayer(const std::string& pipeName);
// The same with the pipe's connection already under way (ConnectPlayerPipe
// on another thread, started before the toolkit so that both overlap).
int RunPlayer(const std::string& pipeName, std::future<platform::PipeConnectResult> connecting);
// The connection RunPlayer makes: a missing pipe fails at once, a busy one
// is waited for up to 5000 ms. Any thread.
platform::PipeConnectResult ConnectPlayerPipe(const std::string& pipeName);
// The same; null stands for a missing name (logged as "<null>", code 2).
int RunPlayer(const char* pipeNameOrNull);

class CRecvWnd;
class CWallpaperWnd;
// The player's set-up: the receive window's command lines go to the command
// dispatch (player/dispatch.h), and each wallpaper window it makes is
// connected as below.
void ConnectReceiveWindow(CRecvWnd& recv);
// Fills in the wallpaper window's handler slots: its pointer and its
// trailing-move timer go to the mouse dispatch, its pause and
// system-information timers to the pause policy, its controller's start and
// its close to the desktop attachment (covered by other windows: the pause
// policy), its page's stops to the page suspension.
void ConnectWallpaperWindow(CWallpaperWnd& wnd);
