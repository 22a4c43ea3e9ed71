#pragma once
// The main window's messages and commands. A platform::Message's id is either
// one of these WM_APP messages (0x8000 and above) or a command id (below).
#include <cstdint>

#include "feeds/feed_messages.h"     // WM_APP_TRACK, WM_APP_AUDIO
#include "players/mouse_messages.h"  // WM_APP_MOUSE_MOVE, WM_APP_MOUSE_BUTTON, WM_LBUTTONDOWN/UP

constexpr uint32_t WM_APP = 0x8000;

constexpr uint32_t WM_APP_RELAYOUT = 0x8001;
constexpr uint32_t WM_APP_INIT_LAYOUT = 0x8002;
constexpr uint32_t WM_APP_APPLY_DONE = 0x801E;         // wparam: players started; lparam: theme index
constexpr uint32_t WM_APP_DESIGN_DONE = 0x801F;        // wparam: success; payload: std::string path or error
constexpr uint32_t WM_APP_DESIGN_PROGRESS = 0x8020;    // wparam: percent; payload: std::string stage
constexpr uint32_t WM_APP_DOWNLOAD_PROGRESS = 0x8021;  // wparam: percent; payload: std::string stage or none
constexpr uint32_t WM_APP_DOWNLOAD_DONE = 0x8022;      // wparam: success; payload: std::string path or error
constexpr uint32_t WM_APP_PLAYER_PAUSED = 0x8023;      // wparam: 1 paused, 0 shown; payload: Rect, the player's monitor
// wparam: the player's exit code (-1 unknown); payload: PlayerDiedPayload.
constexpr uint32_t WM_APP_PLAYER_DIED = 0x8028;
constexpr uint32_t WM_APP_TRAY = 0x8032;  // lparam: tray mouse message

// Notices of the hidden controls, kept so that the table stays whole. They
// arrive as messages below WM_APP like the commands.
constexpr uint32_t WM_HSCROLL = 0x0114;    // wparam: the volume slider's new position (0..100)
constexpr uint32_t IDC_SEARCH_BOX = 1011;  // wparam EN_CHANGE; payload: std::string, the new search text
constexpr int64_t EN_CHANGE = 0x0300;

// Commands (WM_COMMAND ids).
constexpr uint32_t IDC_STOP = 1005;
constexpr uint32_t IDC_SETTINGS = 1012;
constexpr uint32_t IDC_MONITORS = 1013;
constexpr uint32_t IDC_MOUSE_CHECK = 1015;
constexpr uint32_t ID_TILE_APPLY = 2201;
constexpr uint32_t ID_TILE_OPEN_FOLDER = 2202;
constexpr uint32_t ID_TILE_ABOUT = 2203;
constexpr uint32_t ID_TILE_COPY_PATH = 2204;
constexpr uint32_t ID_TILE_REMOVE = 2205;
constexpr uint32_t ID_TILE_PROPERTIES = 2206;
constexpr uint32_t ID_TRAY_SHOW = 2301;
constexpr uint32_t ID_TRAY_EXIT = 2302;
