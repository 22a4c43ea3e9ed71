#pragma once
// Generated designs: a picture or short video (downloaded, or a local file
// for the import) becomes a new theme folder around it, cached in the
// design vault ".designs" of the wallpapers folder.
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "content/download.h"

// The vault key of a media address: the last path segment of the address
// without its query, without its extension, reduced to A-Z a-z 0-9 . - _;
// when that leaves nothing or 200 characters or more, "v" and the eight
// hexadecimal digits of the FNV-1a hash of the address without its query
// (each UTF-16 code unit hashed as two bytes, low byte first).
std::string DesignVaultKey(std::string_view url);
uint32_t DesignVaultHash(std::string_view text);

// The title of a generated theme: "AI · prompt" for a video (prompt cut at 24
// UTF-16 units with "…"), "AI 图 · prompt" for a picture (22 units), or a
// dated title for an empty prompt.
std::string DesignTitle(std::string_view prompt, bool picture, const std::tm& localTime);
// The generated "LivelyInfo.json" and "index.html", byte for byte.
std::string DesignLivelyInfo(std::string_view title, std::string_view prompt, bool picture);
std::string DesignIndexHtml(bool picture);
// The "LivelyInfo.json" of an imported picture or video: the same keys, the
// file's name as the title, no description and no author.
std::string ImportLivelyInfo(std::string_view fileName, bool picture);
// "design-YYYYMMDDhhmmss" of the local time.
std::string DesignFolderName(const std::tm& localTime);

// Makes `newName` a hard link to `existing`, else a copy of it (replacing a
// file of that name). True when the new name exists afterwards.
bool LinkOrCopyFile(const std::string& existing, const std::string& newName);

// The vault folder of a wallpapers folder, made when missing. Empty when it
// cannot be made or is not a real folder of this user (a link, another owner).
std::string EnsureDesignVault(const std::string& wallpapersDir);

// One design request, owned by its worker.
struct DesignRequest {
    std::string url;
    std::string prompt;
    std::string type;  // "image": a picture; anything else: a video
    std::string wallpapersDir;
    // For the import: the local file to copy into the vault instead of a
    // download, and its vault key. `prompt` then holds the file's name,
    // which becomes the title as it is.
    std::string localFile;
    std::string localKey;
    ProgressSink progress;
    // Exactly once, at the end: success with the theme folder, or the error text.
    std::function<void(bool ok, std::string text)> done;
    DownloadOptions download;  // trust, bounds and the cancel flag of the download
    // The moment the folder name and a dated title come from; 0: now.
    std::time_t startTime = 0;
    // When the folder of that second exists already: false fails (a design),
    // true takes the first free "-2", "-3", ... after the name (an import of
    // several files at once).
    bool numberedFolder = false;
};

// The worker: vault (download or copy on a miss), new theme folder, links,
// generated files, then the report.
void DesignApply(std::unique_ptr<DesignRequest> request);

// Deletes the vault files of `url` (".mp4", ".jpg", ".gif") and logs the key.
void DeleteDesignVaultEntry(const std::string& wallpapersDir, const std::string& url);

// The vault key of a local file: its name reduced like a URL's last segment,
// then "-" and the hash of its full path, size and modification time, so two
// different files of the same name never share a vault entry. Empty when the
// file cannot be read.
std::string LocalFileVaultKey(const std::string& path);

inline constexpr const char* kDesignFolderFailedText = "创建主题目录失败";
