#pragma once
// The messages the live feeds post to the main window, and their payloads.
// They keep the main window's WM_APP numbering (mainwindow/messages.h takes
// them from here).
#include <array>
#include <cstddef>
#include <cstdint>

// Payload: std::string, the now-playing JSON text.
constexpr uint32_t WM_APP_TRACK = 0x800A;
// Payload: SpectrumFrame, a copy of the smoothed bands.
constexpr uint32_t WM_APP_AUDIO = 0x800B;

// Values in one spectrum frame.
inline constexpr size_t kSpectrumBandCount = 128;
using SpectrumFrame = std::array<float, kSpectrumBandCount>;
