#pragma once
// JavaScript string literals for the scripts that hand text to a page
// (theme values in the player, live changes from the editor, messages to the
// interface).
#include <string>
#include <string_view>

// A literal, with its quotes (`quote` is '"' or '\''), whose value is exactly
// `text`: backslash, both quotes, line terminators (U+2028 and U+2029
// included) and other control characters escaped, so that no text can end
// the literal or the script. Invalid UTF-8 becomes U+FFFD.
std::string ScriptStringLiteral(std::string_view text, char quote = '"');
