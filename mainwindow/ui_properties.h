#pragma once
// The properties editor's pure rules: the property objects of the
// open-properties notice, the folderDropdown listing, and the script that
// hands a changed value to the wallpaper page. Text in, text out, apart from
// listing a folder.
#include <string>
#include <string_view>
#include <vector>

#include "themes/theme_properties.h"

// "%g" of a number (at most six significant digits, exponent form for very
// large or small magnitudes), always with a point whatever the locale. A
// value that is not finite has no JSON or script form and is written as 0.
std::string FormatUiNumber(double value);

// The patterns of a filter: "*.*" when empty; split at each "|", where every
// piece before a bar counts (even an empty one) and the piece after the last
// bar only when it is not empty.
std::vector<std::string> SplitFilterPatterns(std::string_view filter);

// The file names a folderDropdown offers: for each pattern in order, the
// names of the entries of the listing folder (themeFolder, or
// themeFolder/folder when folder is not empty) that match it and are not
// folders. Patterns match like the Windows file finder: without regard to
// case, "*.*" matches every name. Within one pattern names are sorted; across
// patterns they are appended, so a file matching two patterns is listed
// twice. An empty pattern or a missing folder contributes nothing. Only what
// lies inside the theme folder is listed: a listing folder whose real path is
// outside it lists nothing, and an entry that is a link leading out of it is
// left out.
std::vector<std::string> ListFolderDropdownFiles(const std::string& themeFolder, const std::string& folder,
                                                 const std::string& filter);

// One property object (keys in the order of the notice format).
// `themeFolder` is where a folderDropdown's listing starts.
std::string BuildPropertyJson(const ThemeProperty& property, const std::string& themeFolder);

// A single-quoted JavaScript string literal whose value is exactly `text`:
// backslash, quotes, line terminators (U+2028/U+2029 included) and control
// characters escaped; invalid UTF-8 replaced by U+FFFD.
std::string ScriptQuoted(std::string_view text);

// The value a live change hands to the page: PropertyScriptLiteral with
// texts in single quotes (the same value the player gives the page when the
// theme loads). Empty for a label.
std::string PropertyScriptValue(const ThemeProperty& property);

// "if(typeof livelyPropertyListener==='function') livelyPropertyListener(NAME, VALUE);"
std::string BuildPropertyListenerScript(const ThemeProperty& property);

// The status text and notice error of a save that failed.
inline constexpr const char* kPropSaveFailedText = "自定义参数保存失败";
// The outcome of "prop-save": {"type":"prop-save-done","ok":true}, or
// {"type":"prop-save-done","ok":false,"error":"自定义参数保存失败"}.
std::string FormatPropSaveDoneNotice(bool ok);
