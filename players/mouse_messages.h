#pragma once
// The messages mouse forwarding posts to its target window (the main
// window), in the window-message numbering of mainwindow/messages.h, which
// includes this header: the forwarding defines what it emits, the window
// only receives it.
#include <cstdint>

constexpr uint32_t WM_APP_MOUSE_MOVE = 0x8014;    // no parameters
constexpr uint32_t WM_APP_MOUSE_BUTTON = 0x8015;  // wparam: button message; lparam: packed position

// Button messages carried by WM_APP_MOUSE_BUTTON (the values the pointer
// hook reports for the left button).
constexpr int64_t WM_LBUTTONDOWN = 0x0201;
constexpr int64_t WM_LBUTTONUP = 0x0202;
