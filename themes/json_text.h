#pragma once
// A small, lenient scanner for the JSON text of theme properties files. It
// never builds a value tree: it strips comments, splits the top-level object
// into key/body pairs, finds a key's value as text, and replaces a value in
// place so that everything else in the file survives.
//
// Text is UTF-8; every structural character is ASCII, so the scanner works
// on bytes. The end of the text, and a NUL byte, end the text wherever a
// character is examined. Separators are tab, line feed, carriage return,
// space and comma: wherever white space is skipped, commas are too. Nothing
// here reports errors beyond its result, and nothing logs. Pure functions.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text with // line comments (up to, not including, the line feed) and
// /* block */ comments removed. Comment marks inside strings stay (a quote
// toggles the in-string state unless the byte before it is a backslash).
std::string StripJsonComments(std::string_view text);

// Reads one string token at `pos`, after skipping separators. Decodes the
// escapes \" \\ \n and \t; any other escaped character is taken without
// its backslash (\r is the letter r, \u the letter u); a backslash ending
// the text stays. True with `pos` just after the closing quote; false at a
// non-quote or an unterminated string (`pos` and `out` then unspecified).
bool ReadJsonString(std::string_view text, size_t& pos, std::string& out);

// One top-level key and the raw text inside the braces of its object value
// (outer braces excluded), or an empty body when the value was no object.
struct JsonPair {
    std::string key;
    std::string body;
    bool operator==(const JsonPair&) const = default;
};

// The pairs of the first object in the text, in order. Malformed input ends
// the list early; pairs already read stay in it.
std::vector<JsonPair> SplitTopLevelObject(std::string_view text);

// The value after the first occurrence of "key" (quoted, case-sensitive,
// anywhere in `body`, nested objects and strings included): a decoded
// string, the bracketed text of an array or object, or the raw scalar token
// (which may be empty). False when the key does not occur, when its first
// occurrence is not followed by a colon (later ones are not tried), or when
// the string, array or object is unterminated.
bool FindJsonValue(std::string_view body, std::string_view key, std::string& value);

// The leading string elements of the array value of `key`; the first element
// that is not a string ends the list. Empty when there is no array.
std::vector<std::string> ReadJsonStringArray(std::string_view body, std::string_view key);

// Replaces, in the whole file text, the "value" of the top-level property
// `name` with `replacement` (inserted unchanged). The property and its
// "value" are located on the comment-free view of the text, exactly where
// the loader reads them, so comments are never touched, and the old value is
// exactly the text the loader reads as the value (a string through its
// closing quote, an array or object through its closing bracket, else the
// token up to white space, a comma or a closing brace). True when a value
// was replaced; false (text unchanged) when the property, its "value" key or
// its colon is missing, or the old value is unterminated.
bool ReplaceJsonValue(std::string& text, std::string_view name, std::string_view replacement);
// ReplaceJsonValue for many properties in one pass over the text (a file of
// thousands of properties is saved in linear time). Pairs of (name, text);
// for a name given twice the later text wins. Returns how many of the pairs
// were located.
int ReplaceJsonValues(std::string& text, const std::vector<std::pair<std::string, std::string>>& replacements);
