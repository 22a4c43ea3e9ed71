/*
 * Assembles script text by joining fixed pieces with values. Free text passes through an escaper
 * and numbers through integer or spectrum formatting, while hook names and the defaults object go
 * in exactly as given, so callers must hand those over as valid script. Apart from the page
 * script, which is kept in a static, each call builds a fresh string and shares no state.
 */
#include "player/page_scripts.h"

#include <cstdio>
#include <string_view>

#include "platform/util/script_literal.h"
#include "players/protocol.h"
#include "resources/player_scripts.h"
#include "themes/theme_properties.h"

std::string EscapeForScriptString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 / U+2029 end a line in older script engines.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // The three bytes E2 80 A8 (or A9) became one escape; the loop's own ++i passes the
            // first, this passes the other two.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The hook name is inserted unescaped. typeof on a name the page never declared yields 'undefined'
// instead of throwing, so a page without the hook ignores the call.
std::string BuildPageHookCall(const std::string& hook, const std::string& text) {
    return "if(typeof " + hook + "==='function') " + hook + "(\"" + EscapeForScriptString(text) + "\");";
}

std::string BuildPageHookNullCall(const std::string& hook) {
    return "if(typeof " + hook + "==='function') " + hook + "(null);";
}

std::string BuildVolumeScript(int volume) {
    const int v = volume < 0 ? 0 : (volume > 100 ? 100 : volume);
    // volume / 100.0 with six decimals, independent of the locale.
    char buf[160];
    // Whole part and fraction are printed as integers, so no locale can put a comma in the number:
    // 7 gives 0 and 070000, that is 0.070000; 100 gives 1.000000.
    snprintf(buf, sizeof buf, "document.querySelectorAll('video,audio').forEach(function(e){e.volume=%d.%06d;});",
             v / 100, (v % 100) * 10000);
    return buf;
}

std::string BuildThemeDefaultsObject(const std::vector<ThemeProperty>& props) {
    std::string out = "{";
    bool first = true;
    for (const ThemeProperty& p : props) {
        std::string lit = PropertyScriptLiteral(p, '"');
        // A property without a literal is left out entirely. The comma therefore depends on what
        // was written so far, not on the position in the list.
        if (lit.empty()) continue;
        if (!first) out += ',';
        first = false;
        out += ScriptStringLiteral(p.name);
        out += ':';
        out += lit;
    }
    out += '}';
    return out;
}

std::string BuildThemeDefaultsScript(const std::string& objectText) {
    // The runner is a function of the values: called with the object.
    return std::string(resources::kThemeDefaults) + "(" + objectText + ");";
}

namespace {

// Where the button script takes its event names.
constexpr std::string_view kMouseEventPlaceholder = "__KVS_MOUSE__";
constexpr std::string_view kPointerEventPlaceholder = "__KVS_POINTER__";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contained the placeholder
    // could not loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The call of a script function of the point: "(x,y);".
std::string PointArguments(int x, int y) {
    // Two 32-bit integers take at most 11 characters each, so with punctuation and the terminator
    // 27 bytes are enough.
    char tail[48];
    std::snprintf(tail, sizeof tail, "(%d,%d);", x, y);
    return tail;
}

}  // namespace

std::string BuildMouseMoveScript(int x, int y) {
    return resources::kMouseMove + PointArguments(x, y);
}

std::string BuildMouseButtonScript(uint32_t w, int x, int y) {
    const bool down = w == 513;
    std::string script = resources::kMouseButton;
    ReplaceAll(script, kMouseEventPlaceholder, down ? "mousedown" : "mouseup");
    ReplaceAll(script, kPointerEventPlaceholder, down ? "pointerdown" : "pointerup");
    return script + PointArguments(x, y);
}

std::string BuildSpectrumScript(const std::vector<float>& values) {
    std::string script;
    // Only an estimate to save reallocations; the string still grows if the values need more.
    script.reserve(values.size() * 8 + 64);
    script += "if(typeof livelyAudioListener==='function') livelyAudioListener([";
    AppendSpectrumValues(script, values);
    script += "]);";
    return script;
}

const std::string& WallpaperPageScript() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::string script = resources::kWallpaperPage;
    return script;
}
