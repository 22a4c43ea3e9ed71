#pragma once
// UTF-8 is the text form in memory throughout the program. Where a rule
// counts characters in UTF-16 code units, these helpers do the counting.
#include <string>
#include <string_view>

namespace platform {

// Number of UTF-16 code units the UTF-8 text takes (an invalid byte counts
// as one unit, as its replacement character would).
size_t Utf16Length(std::string_view utf8);
// The longest prefix of `utf8` that takes at most `units` UTF-16 code units
// and ends on a character boundary (a surrogate pair is never split).
std::string_view TruncateUtf16(std::string_view utf8, size_t units);
bool IsValidUtf8(std::string_view text);
// Converts, replacing invalid sequences by U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// The text with every invalid sequence replaced by U+FFFD, one per byte that
// starts no valid character: the same bytes as a trip through UTF-16.
std::string RepairUtf8(std::string_view utf8);
// The same without a copy for valid text: returns `utf8` itself when it is
// valid, else the repaired text, kept in `holder`.
std::string_view RepairUtf8(std::string_view utf8, std::string& holder);
// Appends the UTF-8 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);
// Which characters a JSON string escaper writes in escaped form beyond the
// five every one of them escapes (tab, line feed, carriage return, double
// quote and backslash as \t \n \r \" \\). The program's peers each read a
// fixed form, so each escaper keeps its own rules.
struct JsonEscapeRules {
    bool controlsAsUnicode = true;   // other bytes below 0x20 as \u00xx (lower-case hex), else copied
    bool backspaceFormFeed = false;  // backspace and form feed as \b and \f
    bool slash = false;              // '/' as \/
};
// Appends `text` escaped by `rules` as the inside of a JSON string value;
// every other byte is copied unchanged (no UTF-8 repair here).
void AppendJsonEscaped(std::string& out, std::string_view text, const JsonEscapeRules& rules = {});
// The text as the inside of a JSON string value: tab, line feed, carriage
// return, double quote and backslash get their two-character forms, other
// control characters below 0x20 become \u00xx (lower-case hex), everything
// else is copied unchanged. Invalid UTF-8 is replaced by U+FFFD first.
std::string EscapeJsonString(std::string_view text);
// Equal when they differ only in the case of ASCII letters.
bool AsciiIEquals(std::string_view a, std::string_view b);
// The order of a folder listing: by name ignoring the case of ASCII letters,
// names that differ only in case by their bytes. A strict weak order, so that
// listings of the same folder always come out the same.
bool NameOrderLess(std::string_view a, std::string_view b);

}  // namespace platform
