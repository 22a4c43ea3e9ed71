#pragma once
// Command dispatch of the wallpaper player: one command line (UTF-8 JSON
// object, see players/protocol.h) against the receive window's wallpaper
// window. Main thread only; commands run in arrival order, one at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/geometry.h"

class CRecvWnd;
class CWallpaperWnd;

// The field reader of the protocol: a flat search, not a JSON parser. The
// first occurrence of "key" (in double quotes) wins; blanks and tabs around
// the colon are allowed. A string value ends at its first unescaped double
// quote (escapes \" \/ \\ \n \r \t \uXXXX; any other escaped character stands
// for itself; a lone trailing backslash stays). A bare value ends at the first
// comma or closing brace outside brackets, so an array comes back whole;
// trailing blanks, tabs, CR and LF are removed. nullopt when not found.
std::optional<std::string> GetJsonField(std::string_view line, std::string_view key);

// The standard text-to-integer reading of a field: leading white space, an
// optional sign and the leading digits; 0 when there are none. Values beyond
// the 32-bit range saturate.
int ReadInt(std::string_view text);

// Runs one command line of the player pipe (players/protocol.h writes
// them, one builder per command). Lines without "c" are ignored; unknown names are logged as
// "  unknown cmd: %s".
void DispatchCommand(CRecvWnd& recv, const std::string& line);

// The mmove and mbtn commands with their point (screen pixels) given: the
// page scripts, under the same conditions, throttle, bounds and scale. The
// wallpaper window's own pointer events (where its surface takes the
// pointer) go the same way.
void DispatchMouseMove(CWallpaperWnd& wnd, int x, int y);
void DispatchMouseButton(CWallpaperWnd& wnd, uint32_t w, int x, int y);

// ---- Pieces of the dispatch, separate for tests ----

// Milliseconds of a monotonic clock as a wrapping 32-bit tick count.
uint32_t TickCount();
// Volume from the "v" field: missing or empty 100, else clamped to 0..100.
int VolumeFromField(const std::optional<std::string>& v);
// The mouse-move throttle: true (and `lastTick` = now) when at least 30 ms
// (unsigned 32-bit difference) have passed since `lastTick`.
inline constexpr uint32_t kMouseMoveIntervalMs = 30;
bool AcceptMouseMove(uint32_t now, uint32_t& lastTick);
// How long a dropped move waits to go out as the trailing move: the rest of
// the 30 ms since `lastTick`, at least 1 ms.
uint32_t TrailingMoveDelay(uint32_t now, uint32_t lastTick);
// The trailing-move timer (MOUSE_MOVE_TIMER_ID) ran out: the latest point a
// throttle dropped goes to the page, unless a later move went out already.
// At most one move per 30 ms reaches the page either way.
void OnTrailingMouseMove(CWallpaperWnd& wnd);
// Client point to CSS pixels: nullopt unless 0 <= x < width and
// 0 <= y < height; else both divided by `scale` and truncated toward zero.
std::optional<Point> ClientToCss(Point client, int width, int height, double scale);
// The "f" field of an audio command: numbers after "[" separated by blanks
// and commas, up to "]", the end or the first text that is no number.
// Empty unless the text is longer than one character and begins with "[".
std::vector<float> ParseSpectrum(std::string_view f);
