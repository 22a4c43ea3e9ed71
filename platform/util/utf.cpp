/*
 * Converts, measures, checks and escapes UTF-8 text. The functions that walk whole characters
 * share one decoder, which reports an invalid byte as U+FFFD with length 1, so they agree on where
 * characters begin and how damage is counted. The converters that produce UTF-8 share one encoder.
 * JSON escaping and the name comparisons work on single bytes instead, which is enough because
 * they change or fold ASCII only.
 */
#include "platform/util/utf.h"

#include <cstdio>

namespace platform {

namespace {

// Decodes one UTF-8 sequence at `i`. Returns its length in bytes (at least
// 1) and the code point, or U+FFFD with length 1 for an invalid byte.
size_t Decode(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to
    // 0, below 0x80, and is refused.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        cp = 0xFFFD;
        return 1;
    }
    if (i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is given up, so the bytes after it are decoded afresh: E2 82 41
        // yields two U+FFFD and then 'A'.
        if ((b & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        return 1;
    }
    return len;
}

// Picks the shortest form by range and checks nothing else, so a surrogate or a value above
// U+10FFFF has to be kept out by the caller. U+20AC takes three bytes, E2 82 AC.
void EncodeTo(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += Decode(utf8, i, cp);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string_view TruncateUtf16(std::string_view utf8, size_t units) {
    size_t used = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        size_t len = Decode(utf8, i, cp);
        size_t need = cp >= 0x10000 ? 2 : 1;
        // Stops before a character that does not fit whole: with one unit left, a character above
        // U+FFFF is dropped.
        if (used + need > units) break;
        used += need;
        i += len;
    }
    return utf8.substr(0, i);
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t len = Decode(text, i, cp);
        // U+FFFD may also stand in the text itself as EF BF BD. Length 3 tells that valid
        // character from a decoding failure, which has length 1.
        if (cp == 0xFFFD && !(len == 3 && text.substr(i, 3) == "\xEF\xBF\xBD")) return false;
        i += len;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += Decode(utf8, i, cp);
        if (cp >= 0x10000) {
            // The 20 bits left after the subtraction are split ten and ten: U+1F600 leaves 0xF600,
            // giving D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            // The low surrogate was used up with the high one; without this step it would be read
            // again as a lone one and add a U+FFFD.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        EncodeTo(cp, out);
    }
    return out;
}

std::string RepairUtf8(std::string_view utf8) {
    std::string out;
    // Only a first guess: an invalid byte grows to the three bytes of U+FFFD.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += Decode(utf8, i, cp);
        EncodeTo(cp, out);
    }
    return out;
}

std::string_view RepairUtf8(std::string_view utf8, std::string& holder) {
    // `holder` is left untouched here. In either case the result is a view, valid only while the
    // storage behind it is.
    if (IsValidUtf8(utf8)) return utf8;
    holder = RepairUtf8(utf8);
    return holder;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    EncodeTo(codePoint, out);
}

bool AsciiIEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void AppendJsonEscaped(std::string& out, std::string_view text, const JsonEscapeRules& rules) {
    for (const char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not pass for controls below 0x20 where
        // char is signed.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                if (!rules.backspaceFormFeed) break;
                out += "\\b";
                continue;
            case '\f':
                if (!rules.backspaceFormFeed) break;
                out += "\\f";
                continue;
            case '/':
                if (!rules.slash) break;
                out += "\\/";
                continue;
            default:
                break;
        }
        if (c < 0x20 && rules.controlsAsUnicode) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += ch;
        }
    }
}

std::string EscapeJsonString(std::string_view text) {
    std::string repaired;
    text = RepairUtf8(text, repaired);
    std::string out;
    AppendJsonEscaped(out, text);
    return out;
}

bool NameOrderLess(std::string_view a, std::string_view b) {
    auto fold = [](char c) {
        // Unsigned again, so non-ASCII bytes sort after ASCII on every platform.
        unsigned char u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
    };
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y;
    }
    // With the shared part equal, the shorter name comes first: "ab" before "ABC".
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // equal but for case: by bytes
}

}  // namespace platform
