#pragma once
// The virtual hosts of the web views: each web view's host -> folder table,
// the kvs:// scheme handler that answers from it, and the file rules that
// both the scheme handler and the loopback media server (media_server.h)
// apply before they send a byte.
//
// The one confinement rule: a request is answered only with a regular file
// whose real path (symbolic links resolved) lies inside the mapped folder,
// and the file actually opened must still lie inside it. Anything else is
// "not found". Used on the thread that runs the GTK main loop.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Per web view: host (lower case) -> canonical folder. The view owns it; the
// media server holds only weak references, so a closed view's hosts stop
// being served at once.
using HostTable = std::map<std::string, std::string>;
using SharedHostTable = std::shared_ptr<HostTable>;

// The host table of a WebKitWebView* (`webView`), made on first use when
// `create` is set; null otherwise. The table lives as long as the view.
SharedHostTable HostTableOf(void* webView, bool create);

// Registers the kvs scheme on a WebKitWebContext* (`webContext`): secure,
// CORS-enabled, answered from the requesting view's host table.
void RegisterVirtualHostScheme(void* webContext);

// Host names compare case-insensitively; tables hold them lower-cased.
std::string LowerHostName(std::string host);

// Resolves `urlPath` (as received: percent-encoded, may carry a query or
// fragment, which are dropped) against `folder`. Returns the canonical file
// path when it names an existing regular file whose real path lies inside
// the real path of `folder`; nullopt otherwise (".." leaving the folder, a
// symbolic link pointing out of it, a NUL or a folder).
std::optional<std::string> ResolveVirtualHostPath(const std::string& folder, const std::string& urlPath);

// A file of a mapped folder, opened for reading; the caller closes `fd`.
struct ConfinedFile {
    int fd = -1;
    std::string path;  // canonical
    uint64_t size = 0;
};

// The one confinement rule of every way a mapped folder is served (the
// scheme handler and the media server): `urlPath` (percent-encoded) must
// resolve to a regular file inside `folder`, and the file actually opened
// must still lie inside it, so that a folder on the way swapped for a link
// after the check is refused.
std::optional<ConfinedFile> OpenConfinedFile(const std::string& folder, const std::string& urlPath);

// Reads up to `len` bytes at `offset`, as many reads as it takes; fewer
// only at the end of the file or on an error. Returns the count read.
uint64_t PreadFull(int fd, char* buf, uint64_t len, uint64_t offset);

// MIME type for a file name by its extension (lower-cased); unknown ones
// give "application/octet-stream". Scripts are "text/javascript".
std::string MimeTypeForPath(const std::string& path);

// The Content-Type answered for a file of MIME type `mime` whose bytes are
// `content`: a page ("text/html") that is valid UTF-8 (a byte-order mark
// included) is "text/html; charset=utf-8", so a theme page that declares no
// charset still shows its Chinese; any other page, and every other type, is
// `mime` as it is, leaving the engine to read the page's own declaration.
std::string ContentTypeFor(const std::string& mime, std::string_view content);
// ContentTypeFor over the open file `fd` of `size` bytes. Pages larger than
// kCharsetCheckLimit are not read and get no charset.
inline constexpr uint64_t kCharsetCheckLimit = 16u << 20;
std::string ContentTypeForFile(const std::string& mime, int fd, uint64_t size);

// One byte range of a "Range" header value against a file of `size` bytes.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};
// Parses "bytes=a-b", "bytes=a-" and "bytes=-n". nullopt when the header is
// absent, malformed or names several ranges (then the whole file is sent);
// `unsatisfiable` is set when the range lies beyond the file (answer 416).
std::optional<ByteRange> ParseByteRange(const std::string& header, uint64_t size, bool* unsatisfiable);

}  // namespace platform
