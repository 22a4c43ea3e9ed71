/*
 * Answers a web view's requests for files in folders mapped to host names. The view carries a
 * shared host table as object data; a request finds its folder there by host, the path is resolved
 * and opened inside that folder, and the answer is the whole file, one byte range or an error. A
 * view that was never given a table gets "not found" for every request. The path, type and range
 * helpers need no view and keep nothing between calls, so another server of the same folders can
 * apply the same rules.
 */
#include "platform/web/virtual_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/system/paths.h"
#include "platform/util/glib_ptr.h"
#include "platform/util/utf.h"
#include "platform/web/webview.h"

namespace platform {

namespace {

constexpr const char* kHostsKey = "kvs-virtual-hosts";
// A range answer is cut to this many bytes; the media loader asks again for
// the rest, as it does with any server that sends shorter parts.
constexpr uint64_t kMaxRangeChunk = 8u << 20;

// Both paths must already be canonical, since this compares text only. The slash after the root
// matters: with root "/srv/a", "/srv/a/x" is inside but "/srv/ab" is not. The root "/" has its own
// case because it already ends in that slash.
bool IsInside(const std::string& root, const std::string& path) {
    if (path == root) return true;
    if (root == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Drops the view's own reference only; the table itself lives on while another shared pointer
// holds it.
void FreeHostTable(gpointer p) {
    delete static_cast<SharedHostTable*>(p);
}

void FinishNotFound(WebKitURISchemeRequest* request) {
    GPtr<GError> err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, err.get());
}

// The scheme handler: answers kvs://host/path from the web view's table.
void HandleVirtualHostRequest(WebKitURISchemeRequest* request, gpointer) noexcept {
    // The function is noexcept and called from C code, so an exception that got out, such as a
    // failed allocation, would end the process; it becomes a failed request instead.
    try {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        SharedHostTable hosts = view ? HostTableOf(view, false) : nullptr;
        // Kept percent-encoded because ResolveVirtualHostPath decodes the path: decoding here as
        // well would turn "%2520" into a space instead of "%20".
        GPtr<GUri> parsed(uri ? g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr) : nullptr);
        if (!hosts || !parsed || !g_uri_get_host(parsed.get())) {
            FinishNotFound(request);
            return;
        }
        std::string host = LowerHostName(g_uri_get_host(parsed.get()));
        std::string path = g_uri_get_path(parsed.get());
        parsed.reset();
        auto it = hosts->find(host);
        if (it == hosts->end()) {
            FinishNotFound(request);
            return;
        }
        std::optional<ConfinedFile> opened = OpenConfinedFile(it->second, path);
        if (!opened) {
            FinishNotFound(request);
            return;
        }
        // The descriptor is ours from here on: the two range branches below close it, and the
        // whole-file branch hands it to its stream.
        const int fd = opened->fd;
        const uint64_t size = opened->size;
        const std::string* file = &opened->path;
        const std::string mime = ContentTypeForFile(MimeTypeForPath(*file), fd, size);

        std::string rangeHeader;
        if (SoupMessageHeaders* req = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* r = soup_message_headers_get_one(req, "Range")) rangeHeader = r;
        }
        bool unsatisfiable = false;
        std::optional<ByteRange> range = ParseByteRange(rangeHeader, size, &unsatisfiable);

        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Accept-Ranges", "bytes");
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        // Mapped folders are readable by any origin (the "allow" access kind),
        // so pages of one virtual host can fetch files of another.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        GRef<WebKitURISchemeResponse> response;
        if (unsatisfiable) {
            close(fd);
            auto empty = GRef<GInputStream>::Adopt(g_memory_input_stream_new());
            response = GRef<WebKitURISchemeResponse>::Adopt(webkit_uri_scheme_response_new(empty.get(), 0));
            webkit_uri_scheme_response_set_status(response.get(), 416, "Range Not Satisfiable");
            std::string cr = "bytes */" + std::to_string(size);
            soup_message_headers_append(headers, "Content-Range", cr.c_str());
        } else if (range) {
            // `last` is inclusive, hence the -1 and +1. For "bytes=0-" on a 20 MiB file the range
            // ends at 20971519, is cut to 8388607, and `len` is 8388608; Content-Range still names
            // the full size, so the loader knows more is left.
            uint64_t last = std::min(range->last, range->first + kMaxRangeChunk - 1);
            uint64_t len = last - range->first + 1;
            std::string data(len, '\0');
            const uint64_t got = PreadFull(fd, data.data(), len, range->first);
            close(fd);
            // The file became shorter after its size was taken, or could not be read. No response
            // has taken the headers yet, so they are freed here.
            if (got != len) {
                soup_message_headers_unref(headers);
                FinishNotFound(request);
                return;
            }
            GPtr<GBytes> bytes(g_bytes_new(data.data(), len));
            auto stream = GRef<GInputStream>::Adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
            response = GRef<WebKitURISchemeResponse>::Adopt(
                webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(len)));
            webkit_uri_scheme_response_set_status(response.get(), 206, "Partial Content");
            std::string cr =
                "bytes " + std::to_string(range->first) + "-" + std::to_string(last) + "/" + std::to_string(size);
            soup_message_headers_append(headers, "Content-Range", cr.c_str());
            soup_message_headers_append(headers, "Content-Length", std::to_string(len).c_str());
        } else {
            // TRUE makes the stream close the descriptor. It reads from the file position, which
            // is still 0 because the charset check used pread, and it spares holding the whole
            // file in memory.
            auto stream = GRef<GInputStream>::Adopt(g_unix_input_stream_new(fd, TRUE));
            response = GRef<WebKitURISchemeResponse>::Adopt(
                webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
            webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
            soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
        }
        webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    } catch (...) {
        FinishNotFound(request);
    }
}

}  // namespace

// ASCII letters only and independent of the locale, so a host compares the same on every machine.
std::string LowerHostName(std::string s) {
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

// Returns a shared reference to the view's table, so a caller may keep it past the view's end.
// Without `create`, a view that has none gives null; with it, an empty table is attached and goes
// with the view.
SharedHostTable HostTableOf(void* webView, bool create) {
    auto* view = static_cast<WebKitWebView*>(webView);
    auto* t = static_cast<SharedHostTable*>(g_object_get_data(G_OBJECT(view), kHostsKey));
    if (!t && create) {
        t = new SharedHostTable(std::make_shared<HostTable>());
        g_object_set_data_full(G_OBJECT(view), kHostsKey, t, FreeHostTable);
    }
    return t ? *t : nullptr;
}

void RegisterVirtualHostScheme(void* webContext) {
    auto* ctx = static_cast<WebKitWebContext*>(webContext);
    webkit_web_context_register_uri_scheme(ctx, kVirtualHostScheme, HandleVirtualHostRequest, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    // Secure keeps these addresses from counting as mixed content on secure pages; CORS-enabled
    // lets pages of other origins request them, which the allow-origin header of the answers then
    // permits.
    webkit_security_manager_register_uri_scheme_as_secure(sec, kVirtualHostScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kVirtualHostScheme);
}

// On success the caller owns the descriptor. Resolving the path is not enough, as a folder or link
// may be swapped before the open, so the check is repeated on what was really opened.
std::optional<ConfinedFile> OpenConfinedFile(const std::string& folder, const std::string& urlPath) {
    std::optional<std::string> file = ResolveVirtualHostPath(folder, urlPath);
    if (!file) return std::nullopt;
    // The resolved path has no links left, so O_NOFOLLOW fails only if the last component has
    // since become one.
    int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    bool inside = false;
    char linkBuf[PATH_MAX];
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The kernel names the opened file here. readlink adds no terminator, hence the spare byte; if
    // it fails, `inside` stays false and the file is refused.
    ssize_t n = readlink(self.c_str(), linkBuf, sizeof linkBuf - 1);
    if (n > 0) {
        linkBuf[n] = '\0';
        inside = IsInside(CanonicalPath(folder), linkBuf);
    }
    struct stat st {};
    // Type and size come from the descriptor, not the path, so they belong to the file that will
    // be read. The size is a snapshot: the file may still change afterwards.
    if (!inside || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    return ConfinedFile{fd, *file, static_cast<uint64_t>(st.st_size)};
}

// Repeats pread until `len` bytes are in or the file ends or fails, and returns the count reached;
// callers treat a smaller count as failure. The descriptor's file position does not move.
uint64_t PreadFull(int fd, char* buf, uint64_t len, uint64_t offset) {
    uint64_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    return got;
}

std::optional<std::string> ResolveVirtualHostPath(const std::string& folder, const std::string& urlPath) {
    std::string path = urlPath;
    // Cut before decoding, so an encoded '?' stays part of the name: "/a%3Fb.png?v=1" becomes
    // "/a%3Fb.png" and then "/a?b.png".
    size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.resize(cut);
    if (path.empty() || path[0] != '/') return std::nullopt;
    GPtr<gchar> decoded(g_uri_unescape_string(path.c_str(), nullptr));  // null for %00 or a bad escape
    if (!decoded) return std::nullopt;
    std::string rel = decoded.get();
    decoded.reset();
    if (rel.find('\0') != std::string::npos) return std::nullopt;
    char rootBuf[PATH_MAX];
    if (!realpath(folder.c_str(), rootBuf)) return std::nullopt;
    std::string root = rootBuf;
    std::string full = root + rel;
    char fileBuf[PATH_MAX];
    // Resolves "..", including one that was percent-encoded, and every link, and fails if the file
    // does not exist. With root "/srv/t", "/../x" becomes "/srv/x", which the next check refuses.
    if (!realpath(full.c_str(), fileBuf)) return std::nullopt;
    std::string real = fileBuf;
    if (!IsInside(root, real) || real == root) return std::nullopt;
    struct stat st {};
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return real;
}

std::string MimeTypeForPath(const std::string& path) {
    static const std::map<std::string, std::string> table = {
        {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"}, {"txt", "text/plain"},        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},    {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},         {"webp", "image/webp"},
        {"bmp", "image/bmp"},        {"ico", "image/x-icon"},      {"avif", "image/avif"},
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},         {"webm", "video/webm"},
        {"ogv", "video/ogg"},        {"mov", "video/quicktime"},   {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},        {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},
        {"wav", "audio/wav"},        {"flac", "audio/flac"},       {"opus", "audio/ogg"},
        {"woff", "font/woff"},       {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
        {"otf", "font/otf"},         {"wasm", "application/wasm"}, {"glb", "model/gltf-binary"},
        {"gltf", "model/gltf+json"}, {"frag", "text/plain"},       {"vert", "text/plain"},
        {"glsl", "text/plain"},
    };
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    auto it = table.find(LowerHostName(path.substr(dot + 1)));
    return it == table.end() ? "application/octet-stream" : it->second;
}

// The charset is named only for HTML that is valid UTF-8. A charset in the header overrides the
// page's own declaration, so a page in another encoding must keep the bare type.
std::string ContentTypeFor(const std::string& mime, std::string_view content) {
    if (mime != "text/html" || !IsValidUtf8(content)) return mime;
    return mime + "; charset=utf-8";
}

std::string ContentTypeForFile(const std::string& mime, int fd, uint64_t size) {
    // The check needs the whole text in memory, so larger pages go out without a charset, as do
    // those that cannot be read in full.
    if (mime != "text/html" || size > kCharsetCheckLimit) return mime;
    std::string content(size, '\0');
    if (PreadFull(fd, content.data(), size, 0) != size) return mime;
    return ContentTypeFor(mime, content);
}

// An empty result means two things: with `unsatisfiable` set the answer is 416, otherwise the
// header is absent, malformed or lists several ranges and is ignored, so the whole file is sent. A
// returned range is inclusive and lies within the file.
std::optional<ByteRange> ParseByteRange(const std::string& header, uint64_t size, bool* unsatisfiable) {
    if (unsatisfiable) *unsatisfiable = false;
    std::string h = header;
    while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.pop_back();
    const std::string prefix = "bytes=";
    if (h.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rangeSet = h.substr(prefix.size());
    if (rangeSet.find(',') != std::string::npos) return std::nullopt;
    size_t dash = rangeSet.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string a = rangeSet.substr(0, dash), b = rangeSet.substr(dash + 1);
    auto digits = [](const std::string& s) {
        // Nineteen digits fit in 64 bits, so stoull cannot throw for overflow.
        return !s.empty() && s.size() <= 19 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    ByteRange r;
    if (a.empty()) {
        if (!digits(b)) return std::nullopt;
        uint64_t n = std::stoull(b);
        if (n == 0 || size == 0) {
            if (unsatisfiable) *unsatisfiable = true;
            return std::nullopt;
        }
        // The suffix form asks for the last n bytes: of 1000 bytes, "-300" gives 700 to 999, and
        // "-5000" gives the whole file, 0 to 999.
        r.first = n >= size ? 0 : size - n;
        r.last = size - 1;
        return r;
    }
    if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
    r.first = std::stoull(a);
    // An open end means the last byte. An empty file has none, and 0 keeps the subtraction from
    // wrapping; the test on `first` below then rejects it.
    r.last = b.empty() ? (size ? size - 1 : 0) : std::stoull(b);
    // Tested before the size, so "5-2" is ignored as malformed even when the file is shorter than
    // that.
    if (!b.empty() && r.last < r.first) return std::nullopt;
    if (r.first >= size) {
        if (unsatisfiable) *unsatisfiable = true;
        return std::nullopt;
    }
    // An end past the file is cut, not refused: "900-5000" of 1000 bytes gives 900 to 999.
    if (r.last >= size) r.last = size - 1;
    return r;
}

}  // namespace platform
