#pragma once
// The gallery's pure rules: a theme's category, its thumbnail and video
// files and the addresses under which the page loads them. No window, no
// web view; only file-existence checks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mainwindow/ui_protocol.h"
#include "themes/theme_scanner.h"

// The host name under which the wallpapers folder is served to the page.
inline constexpr const char* kWallpapersHost = "wallpapers.local";
// The host name of the interface's own files.
inline constexpr const char* kUiHost = "ui.local";

// The category of a theme folder by the built-in table (folder names
// compared without regard to ASCII case); "全部" for every other folder.
std::string ThemeCategory(std::string_view folderName);

// A folder made by the generated-design flow: at least seven characters,
// beginning with "design-" without regard to case.
bool IsGeneratedDesignFolder(std::string_view folderName);

// How much of a theme's own texts the page is given to show, in UTF-16
// units: a metadata file may hold megabytes in one field, and a view must
// never wait on it.
inline constexpr size_t kDisplayTitleLimit = 256;  // title, author
inline constexpr size_t kDisplayTextLimit = 4096;  // description, contact
// `text` cut to at most `limit` UTF-16 units on a character boundary, with
// "…" appended when something was cut.
std::string DisplayText(std::string_view text, size_t limit);

// True for a file name that a video element plays (mp4, webm, m4v, mov, mkv,
// ogv, avi), compared without regard to ASCII case: such a preview is no
// picture for an image element.
bool IsVideoFileName(std::string_view path);

// The picture shown on a theme's tile, as a file path; nullopt when none
// exists. Generated designs: thumbnail.jpg, thumbnail.png, thumb.jpg,
// thumb.png in the theme folder, then thumbnailPath. Other themes:
// previewPath, then thumbnailPath. Only existing files that are not videos
// count: a video preview plays on the tile only while the pointer rests on
// it, from the item's "video".
std::optional<std::string> ThemeTileThumbnail(const ThemeInfo& theme);

// The address of a theme file for the page:
// "kvs://wallpapers.local/<folder name>/<path inside the theme folder>".
// A file below the theme folder keeps its sub-folder part; a path outside it
// is addressed by its file name alone. Characters that would change the
// meaning of the address (%, #, ?, blanks, controls, ...) are
// percent-encoded; everything else, non-ASCII letters included, is kept.
std::string ThemeAssetAddress(const ThemeInfo& theme, const std::string& filePath);

// One tile of the themes notice for the theme at `idx` (title and author cut
// for display).
UiThemeItem BuildThemeItem(const ThemeInfo& theme, int idx);

// The about view of a theme (preview: previewPath when it exists, else a
// non-empty thumbnailPath without checking it, else an empty address; the
// theme's texts cut for display).
UiAboutView BuildAboutView(const ThemeInfo& theme, int idx);

// The position of the theme in `folderPath` (compared without regard to
// ASCII case), or -1.
int FindThemeByFolder(const std::vector<ThemeInfo>& themes, const std::string& folderPath);

// Status texts of a removal.
std::string RemovedStatusText(bool deleted, int themesLeft);
