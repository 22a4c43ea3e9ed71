/*
 * Turns one picture or video, downloaded from a url or copied from a local file, into a new theme
 * folder with its metadata and page. DesignApply drives the work: it prepares the vault, derives a
 * key, fetches the media only when the vault has no file of that key, then makes a folder and
 * fills it from the vault. The vault is the shared state between runs, so the key functions decide
 * which requests reuse a file. Errors before the folder exists end the run through the request's
 * done callback.
 */
#include "content/design.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/log.h"
#include "content/file_ops.h"
#include "platform/util/utf.h"

namespace {

// The set has no slash, so a name reduced to it stays a single path component below the vault.
bool IsKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The last segment without its extension, reduced to the key characters.
std::string ReduceSegment(std::string_view text) {
    const size_t slash = text.rfind('/');
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A dot at position 0 is not taken as the start of an extension: "clip.v2.mp4" becomes
    // "clip.v2", while ".mp4" stays whole. Text that ends in a slash gives an empty result, which
    // callers must handle.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    std::string out;
    for (char c : name)
        if (IsKeyChar(c)) out += c;
    return out;
}

// lstat looks at the name itself, so a symbolic link does not count as regular even when it points
// at a regular file.
bool IsRegular(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies `from` into the open descriptor `to`.
bool CopyInto(const std::string& from, int to) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat check below
    // then refuses whatever is not a regular file.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat st {};
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    std::string buf(1 << 16, '\0');
    while (ok) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // Zero is the end of the file and leaves ok true, so an empty source copies successfully;
        // a read error has already cleared it.
        if (n <= 0) break;
        ok = content_io::WriteAll(to, buf.data(), static_cast<size_t>(n));
    }
    ::close(in);
    return ok;
}

// Copies a local file into the vault under a private name first, then gives
// it its vault name, so a half-copied file never carries that name.
bool CopyIntoVault(const std::string& from, const std::string& vaultPath) {
    content_io::PendingFile file(vaultPath);
    // The order matters: Commit is reached only after the whole copy succeeded.
    return file.fd() >= 0 && CopyInto(from, file.fd()) && file.Commit();
}

}  // namespace

// 32-bit FNV-1a over the UTF-16 units of the text, low byte first, with unsigned wraparound. The
// high byte is mixed in even when it is zero, so the result differs from a hash over the UTF-8
// bytes. Vault file names depend on it: a change here would make existing hashed entries
// unfindable.
uint32_t DesignVaultHash(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (char16_t unit : platform::Utf8ToUtf16(text)) {
        hash ^= static_cast<uint32_t>(unit & 0xFF);
        hash *= 16777619u;
        hash ^= static_cast<uint32_t>(unit >> 8);
        hash *= 16777619u;
    }
    return hash;
}

// The query is cut off first, so links that differ only in their parameters share one vault entry:
// ".../sea%20one.mp4?sig=1" gives "sea20one". A last segment that reduces to nothing, or to 200
// characters or more, is replaced by "v" and eight hex digits hashed from the url without its
// query.
std::string DesignVaultKey(std::string_view url) {
    const size_t q = url.find('?');
    const std::string_view base = q == std::string_view::npos ? url : url.substr(0, q);
    std::string key = ReduceSegment(base);
    if (!key.empty() && key.size() < 200) return key;
    char buf[16];
    std::snprintf(buf, sizeof buf, "v%08x", DesignVaultHash(base));
    return buf;
}

// The hash covers path, size and modification time, so an edited file gets a new key instead of
// the old copy. "/home/u/Sea.mp4" gives "Sea-" and eight hex digits; a name without any key
// character gives "local-" and the digits. The result is empty when the file cannot be examined,
// and DesignApply refuses an empty key.
std::string LocalFileVaultKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::string key = ReduceSegment(path);
    // Only ASCII characters are left at this point, so cutting by bytes cannot split a character.
    if (key.size() > 64) key.resize(64);
    const std::string identity = path + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) +
                                 "." + std::to_string(st.st_mtim.tv_nsec);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", DesignVaultHash(identity));
    return (key.empty() ? std::string("local") : key) + "-" + buf;
}

std::string DesignTitle(std::string_view prompt, bool picture, const std::tm& t) {
    const size_t limit = picture ? 22 : 24;
    if (prompt.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, picture ? "AI 图 %04d-%02d-%02d %02d:%02d" : "AI 设计 %04d-%02d-%02d %02d:%02d",
                      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
        return buf;
    }
    std::string title = picture ? "AI 图 · " : "AI · ";
    // The limit counts UTF-16 units of the prompt alone, not the prefix: a video prompt of 24
    // units stays whole, one of 25 is shortened and gets the ellipsis.
    if (platform::Utf16Length(prompt) <= limit) return title.append(prompt);
    title.append(platform::TruncateUtf16(prompt, limit));
    return title.append("…");
}

namespace {

// The generated "LivelyInfo.json" with its fixed keys and these texts.
std::string LivelyInfoText(std::string_view title, std::string_view desc, std::string_view author, bool picture) {
    auto q = [](std::string_view s) { return "\"" + platform::EscapeJsonString(s) + "\""; };
    // These values carry their own JSON quotes because they are inserted without q; the picture
    // name must match the thumbnail file that DesignApply places in the folder.
    const std::string thumb = picture ? "\"thumbnail.jpg\"" : "\"\"";
    std::string out = "{\n";
    out += "  \"AppVersion\": \"2.0.6.0\",\n";
    out += "  \"Title\": " + q(title) + ",\n";
    out += "  \"Thumbnail\": " + thumb + ",\n";
    out += "  \"Preview\": " + thumb + ",\n";
    out += "  \"Desc\": " + q(desc) + ",\n";
    out += "  \"Author\": " + q(author) + ",\n";
    out += "  \"License\": \"MIT\",\n";
    out += "  \"Type\": 1,\n";
    out += "  \"FileName\": \"index.html\",\n";
    out += "  \"Arguments\": \"\",\n";
    out += "  \"IsAbsolutePath\": false,\n";
    out += "  \"Id\": null,\n";
    out += "  \"Tags\": null,\n";
    out += "  \"Version\": 1\n";
    out += "}\n";
    return out;
}

}  // namespace

std::string DesignLivelyInfo(std::string_view title, std::string_view prompt, bool picture) {
    std::string desc = picture ? "AI 生成静态图。提示词:" : "由 AI 设计生成。提示词:";
    desc.append(prompt);
    return LivelyInfoText(title, desc, "AI", picture);
}

std::string ImportLivelyInfo(std::string_view fileName, bool picture) {
    return LivelyInfoText(fileName, "", "", picture);
}

// The media names in the page are relative and must match the files DesignApply puts beside it,
// wallpaper.jpg or scene.mp4.
std::string DesignIndexHtml(bool picture) {
    std::string out;
    out += "<!doctype html>\n";
    out += "<html><head><meta charset=\"utf-8\"><title>AI Design</title>\n";
    out += "<style>html,body{margin:0;padding:0;height:100%;width:100%;background:#000;overflow:hidden}\n";
    out += picture ? "img{position:fixed;inset:0;width:100%;height:100%;object-fit:cover}</style>\n"
                   : "video{position:fixed;inset:0;width:100%;height:100%;object-fit:cover}</style>\n";
    out += "</head><body>\n";
    // Browsers commonly let a video start by itself only when it is muted.
    out += picture ? "<img src=\"wallpaper.jpg\" alt=\"\">\n"
                   : "<video src=\"scene.mp4\" autoplay muted loop playsinline></video>\n";
    out += "<script>\n";
    out += "window.livelyPropertyListener=function(){};\n";
    out += "window.livelyAudioListener=function(){};\n";
    out += "</script>\n";
    out += "</body></html>\n";
    return out;
}

// The name has a resolution of one second: 2025-03-07 09:05:02 gives "design-20250307090502", and
// a second design in that second gets the same name.
std::string DesignFolderName(const std::tm& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "design-%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// With a hard link the theme and the vault share one set of data, so removing either name leaves
// the other usable, but writing in place through one changes both. The copy covers cases where
// linking fails, such as a file system without hard links.
bool LinkOrCopyFile(const std::string& existing, const std::string& newName) {
    if (::link(existing.c_str(), newName.c_str()) == 0) return true;
    WriteLog(LogChannel::General, "  CreateHardLink fail gle=%lu, falling back to CopyFile",
             static_cast<unsigned long>(errno));
    const int fd = ::open(newName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = CopyInto(existing, fd);
    // A delayed write error may surface only at close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::string EnsureDesignVault(const std::string& wallpapersDir) {
    std::string vault = wallpapersDir + "/.designs";
    ::mkdir(vault.c_str(), 0755);  // an existing folder is fine
    struct stat st {};
    // The vault must be a real folder, not a link to one, and belong to the effective user;
    // otherwise the empty result tells the caller to stop.
    if (::lstat(vault.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    return vault;
}

// Each way out calls done once: with the theme folder on success, with an error text otherwise.
void DesignApply(std::unique_ptr<DesignRequest> request) {
    const bool picture = request->type == "image";
    auto progress = [&](int pct, const char* text) {
        if (request->progress) request->progress(pct, text);
    };
    auto done = [&](bool ok, const std::string& text) {
        if (request->done) request->done(ok, text);
    };
    const bool local = !request->localFile.empty();
    std::string fetchFailed = local     ? "导入失败:无法复制文件"
                              : picture ? "图片下载失败,可能是链接过期或网络问题"
                                        : "视频下载失败,可能是视频链接已过期或网络问题";

    progress(5, "准备主题目录…");
    // A start time of zero means now. The one broken-down time serves both the folder name and the
    // title, so the two agree.
    const std::time_t now = request->startTime ? request->startTime : std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::string vault = EnsureDesignVault(request->wallpapersDir);
    const std::string key = local ? request->localKey : DesignVaultKey(request->url);
    const std::string vaultPath = vault + "/" + key + (picture ? ".jpg" : ".mp4");
    WriteLog(LogChannel::General, "DesignApply: type=%s vaultKey='%s'", request->type.c_str(), key.c_str());
    // This must come before vaultPath is used: with an empty vault it would name a file in the
    // root folder.
    if (vault.empty() || key.empty()) {
        done(false, fetchFailed);
        return;
    }

    // A vault hit needs a regular file of that name; anything else there is
    // replaced by the fresh download.
    if (IsRegular(vaultPath)) {
        if (!picture) WriteLog(LogChannel::General, "  vault hit, skip download");
    } else {
        if (local)
            progress(picture ? 30 : 20, picture ? "复制图片中…" : "复制视频中…");
        else
            progress(picture ? 30 : 20, picture ? "下载图片中…" : "下载视频中…");
        bool fetched;
        if (local) {
            fetched = CopyIntoVault(request->localFile, vaultPath);
        } else {
            if (!picture)
                WriteLog(LogChannel::General, "  download '%s' → '%s'", request->url.c_str(), vaultPath.c_str());
            DownloadOutcome outcome;
            fetched = HttpDownloadToFile(request->url, vaultPath, request->download, &outcome);
            // Bounds, stalls and a cancel have texts of their own.
            const std::string why = DownloadFailureText(outcome.failure, request->download.limits);
            if (!fetched && !why.empty()) fetchFailed = why;
        }
        if (!fetched) {
            done(false, fetchFailed);
            return;
        }
    }

    if (picture) progress(80, "生成主题工程…");
    const std::string base = request->wallpapersDir + "/" + DesignFolderName(t);
    std::string folder = base;
    bool made = ::mkdir(folder.c_str(), 0755) == 0;  // an existing folder counts as failure
    // errno is still that of the mkdir just tried, so only a name already taken leads to another
    // try, from "-2" up to "-99"; other errors end the loop at once.
    for (int n = 2; !made && request->numberedFolder && errno == EEXIST && n < 100; ++n) {
        folder = base + "-" + std::to_string(n);
        made = ::mkdir(folder.c_str(), 0755) == 0;
    }
    if (!made) {
        done(false, kDesignFolderFailedText);
        return;
    }
    if (picture) {
        // Wallpaper and thumbnail are the same picture under two names; where links work, neither
        // takes extra space.
        LinkOrCopyFile(vaultPath, folder + "/wallpaper.jpg");
        LinkOrCopyFile(vaultPath, folder + "/thumbnail.jpg");
    } else {
        LinkOrCopyFile(vaultPath, folder + "/scene.mp4");
        progress(80, "生成主题工程…");
    }
    // An imported file is the user's own: it keeps its name and claims no
    // author or generator; only a generated design carries the AI texts.
    const std::string info = local
                                 ? ImportLivelyInfo(request->prompt, picture)
                                 : DesignLivelyInfo(DesignTitle(request->prompt, picture, t), request->prompt, picture);
    WriteUtf8File(folder + "/LivelyInfo.json", info);
    WriteUtf8File(folder + "/index.html", DesignIndexHtml(picture));
    progress(95, "应用为桌面壁纸…");
    done(true, folder);
}

// The key is derived as for a download, so entries of imported local files, which have keys of
// another form, are not looked up here. Themes already made keep their own link or copy of the
// media.
void DeleteDesignVaultEntry(const std::string& wallpapersDir, const std::string& url) {
    if (url.empty()) return;
    const std::string key = DesignVaultKey(url);
    const std::string vault = wallpapersDir + "/.designs";
    for (const char* ext : {".mp4", ".jpg", ".gif"}) {
        const std::string path = vault + "/" + key + ext;
        if (IsRegular(path)) ::unlink(path.c_str());
    }
    WriteLog(LogChannel::General, "design-vault-delete: key=%s", key.c_str());
}
