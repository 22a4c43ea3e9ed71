#pragma once
// The theme library: where the wallpapers folder is, how one theme's
// "LivelyInfo.json" is read, and the scan that builds the theme list.
//
// Paths are joined with "/". Text is UTF-8. Nothing here caches; the
// functions hold no state and may be called from any thread. Only the scan
// logs: one line for each theme folder it leaves out.
#include <string>
#include <string_view>
#include <vector>

#include "themes/text_file.h"

// One installed theme. The theme list is an ordered sequence of these, in
// the order of the theme folders' names (platform::NameOrderLess); a theme's index
// in it is its identity in UI messages until the next rebuild.
struct ThemeInfo {
    std::string folderName;     // the theme folder's own name, as enumerated
    std::string folderPath;     // wallpapers folder + "/" + folderName
    std::string title;          // "Title", else a copy of folderName
    std::string desc;           // "Desc", or empty
    std::string author;         // "Author", or empty
    std::string contact;        // "Contact", or empty
    std::string entryPath;      // folderPath + "/" + "FileName"; for a listed theme an existing file
    std::string thumbnailPath;  // folderPath + "/" + "Thumbnail", or previewPath (fall-back)
    std::string previewPath;    // folderPath + "/" + "Preview", or empty
    std::string arguments;      // "Arguments" as read, or empty; interpreted by the caller

    bool operator==(const ThemeInfo&) const = default;
};

// The wallpapers folder: config.ini [Wallpapers] Path of the program folder
// when it names an existing directory (a relative one is taken from the
// program folder and canonicalised), else the first existing one of
// wallpapers, ../wallpapers, ../../wallpapers, ../../../wallpapers below the
// program folder (canonicalised), else programDir + "/wallpapers" as is.
// Never empty; the folder need not exist.
std::string GetWallpapersDir();                               // program folder = platform::ExecutableDir()
std::string GetWallpapersDir(const std::string& programDir);  // for a given program folder

// A system installation (themes_io::IsPackageInstallation): the wallpapers
// folder is the user's, `userFolder`/wallpapers unless the user's config.ini
// names another, so that imported and downloaded themes have a place. Each
// theme the package brings (the system wallpapers folder found near the
// program) is copied in once, unless a folder of that name is there already;
// the names copied are remembered in `userFolder`/bundled-themes, so a
// bundled theme the user removed does not come back.
std::string GetPackageWallpapersDir(const std::string& programDir, const std::string& userFolder);

// Reads a whole theme file as UTF-8 text: a leading byte-order mark is
// skipped, the text ends at the first NUL byte, malformed sequences become
// U+FFFD. False (and `out` untouched) when the file cannot be opened, is not
// a regular file, is larger than themes_io::kMaxThemeFileBytes (never read),
// is a symbolic link under LinkRule::Refuse, is empty, or yields no
// characters.
bool ReadUtf8TextFile(const std::string& path, std::string& out,
                      themes_io::LinkRule links = themes_io::LinkRule::Follow);
// The same decoding of bytes already read; false when no characters remain.
bool DecodeUtf8Text(std::string_view bytes, std::string& out);

// Looks up "Title", "Desc", "Author", "Contact", "FileName", "Thumbnail",
// "Preview" and "Arguments" by a plain text search (the first occurrence of
// the quoted key wins wherever it stands; only string values count). Stores
// title/desc/author/contact/arguments into `info` and hands back the raw
// FileName, Thumbnail and Preview values. Keys not found leave the field as
// it was.
void ParseThemeInfo(std::string_view text, ThemeInfo& info, std::string& fileName, std::string& thumbnail,
                    std::string& preview);
// ParseThemeInfo over the file at `path`; true when the file could be read,
// whatever keys were found.
bool ReadThemeInfo(const std::string& path, ThemeInfo& info, std::string& fileName, std::string& thumbnail,
                   std::string& preview);

// The themes directly below `wallpapersDir`, sorted by folder name (case
// folded, then by bytes; not de-duplicated). A folder (or a symbolic link to
// one) is listed when it holds a readable "LivelyInfo.json" of at most 1 MiB
// whose "FileName" names an existing regular file whose real path lies
// inside the theme folder.
// A folder that holds "LivelyInfo.json" but is left out gets one log line
// "ScanThemes: left out FOLDER: REASON (DETAIL)"; a folder without the file
// is no theme and passes silently. Empty when the folder is not an existing
// directory.
std::vector<ThemeInfo> ScanThemes(const std::string& wallpapersDir);

// Why the folder `folderPath` would not be listed by ScanThemes: "not a
// folder", "no LivelyInfo.json", or the reason ScanThemes logs ("entry page
// missing", ...), with `detail` as in that log line. Null when it would be
// listed.
const char* ThemeFolderProblem(const std::string& folderPath, std::string& detail);
