#pragma once
// The scripts the wallpaper player hands its page: plain text builders, no
// window and no web view, so that tests read their exact text. The longer
// scripts live as JavaScript files under resources/ and are built into the
// program.
#include <cstdint>
#include <string>
#include <vector>

struct ThemeProperty;

// The escaping for a text handed to a page hook inside double quotes:
// backslash, double quote, carriage return, line feed (in that order), plus
// the other line terminators so the script always parses.
std::string EscapeForScriptString(const std::string& text);
// The call of a page hook with one text argument, when the page defines it:
// if(typeof HOOK==='function') HOOK("<escaped text>");
std::string BuildPageHookCall(const std::string& hook, const std::string& text);
// The same call with null for the argument.
std::string BuildPageHookNullCall(const std::string& hook);

// Sets every video and audio element of the page to `volume` percent (0..100,
// clamped), written as a decimal fraction independent of the locale.
std::string BuildVolumeScript(int volume);

// The object text of starting values ("{}" for none) and the whole script
// that hands it to the page's livelyPropertyListener, retrying for a page
// that defines the listener late. Each value is the one the properties
// editor hands the page on a live change (PropertyScriptLiteral), texts in
// double quotes here; a slider that is no number goes as NaN.
std::string BuildThemeDefaultsObject(const std::vector<ThemeProperty>& props);
std::string BuildThemeDefaultsScript(const std::string& objectText);

// The scripts that dispatch a mouse move, or a left-button event (w 513:
// pressed, any other: released, followed by a click), at the CSS pixel x,y
// of the page.
std::string BuildMouseMoveScript(int x, int y);
std::string BuildMouseButtonScript(uint32_t w, int x, int y);
// "if(typeof livelyAudioListener==='function') livelyAudioListener([...]);"
// with each value clamped to 0..1 and written "%.3f".
std::string BuildSpectrumScript(const std::vector<float>& values);

// The document-start page script (ERR, REJ, CON, DCL posts and the
// '__kvs_ns' style).
const std::string& WallpaperPageScript();
