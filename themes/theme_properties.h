#pragma once
// The customisable properties of a theme, kept in "LivelyProperties.json"
// in its folder: each top-level key is one property. Loading reads them with
// their defaults; saving writes the current values back into the same text so
// that comments, layout and unknown keys survive byte for byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The control type, from the "type" text (case-sensitive).
enum class PropertyType : int {
    None = 0,            // any other text, or no "type": dropped while loading
    Label = 1,           // "label": read-only text
    Slider = 2,          // "slider"
    Checkbox = 3,        // "checkbox"
    Dropdown = 4,        // "dropdown": choice among `items`, by index
    Color = 5,           // "color": "#RRGGBB"-like text
    FolderDropdown = 6,  // "folderDropdown": a file name in `folder` of the theme
};

struct ThemeProperty {
    std::string name;                        // the key in the file; identifies the property
    std::string text;                        // "text"; for a label a non-empty "value" replaces it
    PropertyType type = PropertyType::None;  // never None in a loaded list
    double min = 0;                          // slider
    double max = 100;                        // slider
    double step = 1;                         // slider
    double number = 0;                       // slider value; defaults to min
    bool ticked = false;                     // checkbox: "value" lower-cased is "true"
    int32_t selectedIndex = 0;               // dropdown: "value" truncated toward zero
    std::string stringValue;                 // color ("#FFFFFF" default) or folderDropdown file name
    std::string folder;              // folderDropdown: sub-folder of the theme folder (empty: the folder itself)
    std::string filter;              // folderDropdown: patterns separated by "|"
    std::vector<std::string> items;  // dropdown

    bool operator==(const ThemeProperty&) const = default;
};

// The properties of an already read text (comments allowed), in key order.
std::vector<ThemeProperty> ParseThemeProperties(std::string_view text);
// Reads the file as ReadUtf8TextFile does and parses it. False (list empty)
// when the file is unreadable, empty, larger than 1 MiB or a symbolic link
// (the last two with a log line); true otherwise, even with no property
// recognised.
bool LoadThemeProperties(const std::string& path, std::vector<ThemeProperty>& list);

// A property number as "%g" prints it in the C locale: six significant
// digits, exponent form when needed, never a decimal comma.
std::string FormatG(double d);
// strtod in the C locale whatever the process locale is (GTK sets the
// user's, where the decimal mark may be a comma); plain strtod if the C
// locale object cannot be made.
double StrtodC(const char* s, char** end);

// The replacement text that a save writes for one property's "value":
// slider "%g", checkbox true/false, dropdown "%d", color and folderDropdown a
// JSON string (quotes and backslashes escaped, so it reads back as held);
// empty for a label (never written).
std::string PropertyValueText(const ThemeProperty& property);
// The value a page's livelyPropertyListener receives for the property, as
// script text: slider "%g" (NaN, Infinity and -Infinity by their script
// names, so the page sees the number as it is held), checkbox true/false,
// dropdown "%d", color a string literal of the text and folderDropdown one of
// "folder/" (when there is a folder) and the file name, each in `quote`
// quotes with the characters that would end it escaped; empty for a label.
std::string PropertyScriptLiteral(const ThemeProperty& property, char quote);
// Writes every property's value into `text` (labels skipped, properties whose
// value cannot be located skipped, and a color or folderDropdown value ending
// in a backslash skipped: the scanner could not read the file back); returns
// how many were replaced.
int ApplyPropertyValues(std::string& text, const std::vector<ThemeProperty>& list);
// Reads the file's bytes, applies the values and replaces the file (a
// leading byte-order mark is kept; every byte not replaced is kept). When no
// byte would change, nothing is written and the result is true. False when
// the file cannot be read (the rules of LoadThemeProperties: a symbolic link
// or a file over 1 MiB is refused), is empty, or cannot be replaced.
bool SaveThemeProperties(const std::string& path, const std::vector<ThemeProperty>& list);

// The Chinese display text for an English property or item text (ignoring
// ASCII case; "Base (extra)" translates "Base" and keeps " (extra)"), or the
// text unchanged. Stored values are never translated.
std::string TranslateLabel(std::string_view text);

// The translation table, in search order (English, Chinese).
struct LabelTranslation {
    const char* english;
    const char* chinese;
};
extern const LabelTranslation kLabelTranslations[];
extern const size_t kLabelTranslationCount;
