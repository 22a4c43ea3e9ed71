#pragma once
// An INI reader and writer with the rules of the Windows profile functions:
// sections and keys are matched ignoring ASCII case, white space around keys
// and values is ignored, the first matching section and key win, integers
// are read from their leading digits, a missing key gives the default. The
// writer changes one value in place and keeps every other line, section and
// key byte for byte; it creates the key, the section and the file when they
// are missing.
#include <optional>
#include <string>
#include <string_view>

// Pure text operations (no I/O).
// The value of [section] key, with surrounding white space and one pair of
// matching surrounding quotes removed; nullopt when the key is missing.
std::optional<std::string> IniGetString(std::string_view text, std::string_view section, std::string_view key);
// The profile integer rule: optional white space and sign, then the leading
// decimal digits (none: 0). Wraps like a 32-bit integer.
int IniParseInt(std::string_view value);
// [section] key read by IniParseInt; a missing key or an empty value gives
// the default.
int IniGetInt(std::string_view text, std::string_view section, std::string_view key, int defaultValue);
// Sets [section] key=value in `text` (the line ending of the text is reused).
// False, with the text unchanged, when the section, key or value could not
// be written faithfully (a line break anywhere, "]" in the section, "=" in
// the key, or a key with surrounding white space).
bool IniSetString(std::string& text, std::string_view section, std::string_view key, std::string_view value);

// File operations. A missing or unreadable file reads as empty.
std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          const std::string& defaultValue);
// Missing key or empty value: the default.
int ReadIniInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue);
// Replaces the file (atomically, through a temporary file beside it).
bool WriteIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);
