#pragma once
// What a file from the local disk is, for the import: a theme archive, a
// picture or a video, told by its name and its first bytes together.
#include <string>

enum class LocalFileKind { None, Archive, Picture, Video };

// Archive: ".zip" that starts like a ZIP file. Picture: ".jpg", ".jpeg",
// ".png" or ".webp" with the matching signature. Video: ".mp4" (an ISO media
// "ftyp" box) or ".webm" (an EBML header). Anything else, or a path that is
// not a readable regular file: None.
LocalFileKind ClassifyLocalFile(const std::string& path);

// The theme folder a local archive installs into: its file name without
// ".zip". Empty when that is not a plain folder name (see IsPlainThemeCode:
// no leading dot, no control characters).
std::string ImportFolderName(const std::string& archivePath);

// The message for a file that cannot be imported.
inline constexpr const char* kImportUnsupportedText =
    "无法导入:只支持 .zip 主题包、图片(jpg、png、webp)和视频(mp4、webm)";
