/*
 * Builds a quoted script literal in a single pass over the text, after the text has been repaired
 * to valid UTF-8. Each byte is either replaced by an escape or copied, and both quote characters
 * are escaped whichever one encloses the literal.
 */
#include "platform/util/script_literal.h"

#include <cstdio>

#include "platform/util/utf.h"

std::string ScriptStringLiteral(std::string_view text, char quote) {
    std::string repaired;
    // The returned view may point into `repaired`, so that string has to live as long as the loop
    // reads `text`.
    text = platform::RepairUtf8(text, repaired);
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    // Always two hex digits, so a following character cannot join the escape: byte
                    // 0x1B becomes \x1b.
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // U+2028 and U+2029 end a line inside older script engines.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    // Skips the two continuation bytes; the loop's own step passes the lead byte.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += quote;
    return out;
}
