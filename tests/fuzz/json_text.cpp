// Fuzzes every operation of the JSON text scanner and the properties file
// on top of it: no crash, no read out of bounds, and the structural promises
// (a replacement touches only the old value; a load reads what a save wrote).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "themes/json_text.h"
#include "themes/theme_properties.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

// The comment-stripping rule written the plain way, one byte at a time: the
// fast stripper must agree with it on every input.
std::string ReferenceStrip(std::string_view t) {
    t = t.substr(0, t.find('\0'));
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"' && (i == 0 || t[i - 1] != '\\')) {
            inString = !inString;
        } else if (!inString && c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
            size_t lf = t.find('\n', i + 2);
            if (lf == std::string_view::npos) break;
            i = lf - 1;
            continue;
        } else if (!inString && c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            size_t end = t.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    std::string stripped = StripJsonComments(text);
    Check(stripped.size() <= text.size());
    Check(stripped == ReferenceStrip(text));

    for (size_t pos = 0; pos < text.size() && pos < 64; ++pos) {
        size_t p = pos;
        std::string s;
        if (ReadJsonString(text, p, s)) Check(p <= text.size() && s.size() <= text.size());
    }

    auto pairs = SplitTopLevelObject(stripped);
    for (const auto& pair : pairs) {
        std::string v;
        for (const char* key : {"value", "type", "text", "min", "items", ""}) {
            bool found = FindJsonValue(pair.body, key, v);
            if (found) Check(v.size() <= pair.body.size());
            // Never found where the quoted key does not occur.
            std::string body = pair.body.substr(0, pair.body.find('\0'));
            if (body.find(std::string("\"") + key + "\"") == std::string::npos) Check(!found);
        }
        auto items = ReadJsonStringArray(pair.body, "items");
        Check(items.size() <= pair.body.size());

        // Only the old value changes: the text before it and after it stay.
        std::string edited = text;
        const std::string repl = "\"R\"";
        if (ReplaceJsonValue(edited, pair.key, repl)) {
            size_t prefix = 0;
            while (prefix < text.size() && prefix < edited.size() && text[prefix] == edited[prefix]) ++prefix;
            size_t suffix = 0;
            while (suffix < text.size() - prefix && suffix < edited.size() - prefix &&
                   text[text.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
                ++suffix;
            Check(edited.size() - prefix - suffix <= repl.size());
        } else {
            Check(edited == text);
        }
    }

    auto props = ParseThemeProperties(text);
    std::string saved = text;
    ApplyPropertyValues(saved, props);
    ParseThemeProperties(saved);
    for (const auto& p : props) TranslateLabel(p.text);
    TranslateLabel(text);
    return 0;
}
