/*
 * Hosts WebKitGTK web views behind an environment, a controller and a page object, and serves
 * mapped local folders to their pages. CreateAsync makes or finds a context with the kvs scheme
 * registered; CreateControllerAsync then builds the view, connects its signals and injects the
 * page scripts. Controller and page object share one WebView::State, and once Shut has marked it
 * closed, operations on the view fail. The scheme handler and the loopback MediaServer read the
 * same per-view host table and open files through OpenConfinedFile. There is no locking, so calls
 * belong on the main loop's thread.
 */
#include "platform/webview.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/paths.h"
#include "platform/script_literal.h"

namespace platform {

namespace {

// The name has to agree in three places: here for the registration, in kWebviewShim as
// messageHandlers.kvsWebview, and in the detail of the script-message-received signal. If one of
// them differs, a page's posts reach no handler.
constexpr const char* kMessageHandlerName = "kvsWebview";
constexpr const char* kHostsKey = "kvs-virtual-hosts";
// A range answer is cut to this many bytes; the media loader asks again for
// the rest, as it does with any server that sends shorter parts.
constexpr uint64_t kMaxRangeChunk = 8u << 20;

// window.chrome.webview for pages written for the embedded browser: post
// strings to the host, receive the host's strings as "message" events.
constexpr const char* kWebviewShim = R"JS((function(){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvsWebview;
  if (!h) return;
  if (!window.chrome) window.chrome = {};
  if (window.chrome.webview) return;
  var t = new EventTarget();
  var wv = {
    postMessage: function(m) { h.postMessage(m); },
    addEventListener: function(a, b, c) { t.addEventListener(a, b, c); },
    removeEventListener: function(a, b, c) { t.removeEventListener(a, b, c); }
  };
  Object.defineProperty(wv, '__kvsDeliver', { value: function(s) {
    t.dispatchEvent(new MessageEvent('message', { data: s }));
  }, enumerable: false });
  window.chrome.webview = wv;
})();)JS";

// The media engine (GStreamer) reads only http, https and blob addresses, so
// a video or audio element cannot play a kvs:// file itself. This script
// gives such elements the address of the same file on this process's
// loopback media server (MEDIA_BASE, put into the text per web view), which
// streams it with byte ranges under the virtual host's own file rules. It
// catches the src attribute from the parser (before the element starts
// loading), the src property, setAttribute, <source> children and
// new Audio(url); the src property still reads back the kvs:// address.
// The streamed file is another origin, so the element is made a CORS
// request ("anonymous", unless the page chose a mode itself): a video drawn
// into a canvas or a WebGL texture keeps the canvas readable, as a
// same-origin file would. When the server could not start (MEDIA_BASE is
// null) the file is fetched whole through the virtual host and handed over
// as a blob: address instead.
constexpr const char* kMediaBasePlaceholder = "__KVS_MEDIA_BASE__";
constexpr const char* kMediaShim = R"JS((function(){
  var SCHEME = 'kvs:';
  var MEDIA_BASE = __KVS_MEDIA_BASE__;
  if (!window.HTMLMediaElement || !window.URL || !window.fetch) return;
  var srcDesc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  var setAttr = Element.prototype.setAttribute;
  var blobs = new Map();
  function abs(u) { try { return new URL(u, document.baseURI).href; } catch (e) { return null; } }
  function ours(u) { var a = abs(u); return !!a && a.slice(0, SCHEME.length) === SCHEME; }
  function toBlob(u) {
    var a = abs(u);
    if (!blobs.has(a)) blobs.set(a, fetch(a).then(function(r) {
      if (!r.ok) throw new Error('status ' + r.status);
      return r.blob();
    }).then(function(b) { return URL.createObjectURL(b); }));
    return blobs.get(a);
  }
  function isMedia(el) { return el instanceof HTMLMediaElement; }
  function isSource(el) { return el instanceof HTMLSourceElement; }
  // The element whose fetch mode a media address decides.
  function owner(el) { return isSource(el) ? el.parentElement : el; }
  function corsFor(el) {
    var m = owner(el);
    if (!m || !isMedia(m) || m.hasAttribute('crossorigin')) return;
    setAttr.call(m, 'crossorigin', 'anonymous');
    m.__kvsCors = true;
  }
  // The page gives an address of its own: the CORS mode added for ours goes.
  function released(el) {
    el.__kvsWanted = undefined;
    var m = owner(el);
    if (m && m.__kvsCors && !m.__kvsWanted) { m.__kvsCors = false; m.removeAttribute('crossorigin'); }
  }
  // Gives `el` the streaming address of `u` (or, without a media server, its
  // blob address once fetched, unless the page has chosen another address
  // meanwhile).
  function assign(el, u) {
    el.__kvsWanted = u;
    if (MEDIA_BASE) {
      var a = abs(u);
      corsFor(el);
      setAttr.call(el, 'src', MEDIA_BASE + a.slice(SCHEME.length + 2));
      if (isSource(el) && el.parentElement && isMedia(el.parentElement)) el.parentElement.load();
      return;
    }
    toBlob(u).then(function(b) {
      if (el.__kvsWanted !== u) return;
      setAttr.call(el, 'src', b);
      if (isSource(el) && el.parentElement && isMedia(el.parentElement)) el.parentElement.load();
    }, function() {
      if (el.__kvsWanted !== u) return;
      setAttr.call(el, 'src', 'about:invalid');  // the element reports its own error
    });
  }
  function take(el) {
    if (!(isMedia(el) || isSource(el))) return;
    var u = el.getAttribute('src');
    if (!u || !ours(u)) return;
    el.removeAttribute('src');  // before the element's load task runs
    assign(el, u);
  }
  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    configurable: true, enumerable: srcDesc.enumerable,
    get: function() { return this.__kvsWanted ? abs(this.__kvsWanted) : srcDesc.get.call(this); },
    set: function(v) {
      if (ours(String(v))) { assign(this, String(v)); return; }
      released(this);
      srcDesc.set.call(this, v);
    }
  });
  Element.prototype.setAttribute = function(name, value) {
    if ((isMedia(this) || isSource(this)) && String(name).toLowerCase() === 'src' && ours(String(value))) {
      assign(this, String(value));
      return;
    }
    if ((isMedia(this) || isSource(this)) && String(name).toLowerCase() === 'src') released(this);
    return setAttr.call(this, name, value);
  };
  var OwnAudio = window.Audio;
  if (OwnAudio) {
    var KvsAudio = function Audio(src) {
      var a = new OwnAudio();
      if (arguments.length > 0 && src !== undefined) a.src = src;
      return a;
    };
    KvsAudio.prototype = OwnAudio.prototype;
    window.Audio = KvsAudio;
  }
  function scan(node) {
    if (node.nodeType !== 1) return;
    take(node);
    if (node.querySelectorAll) node.querySelectorAll('video[src],audio[src],source[src]').forEach(take);
  }
  new MutationObserver(function(records) {
    records.forEach(function(r) {
      if (r.type === 'attributes') take(r.target);
      else r.addedNodes.forEach(scan);
    });
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
})();)JS";

// Folds ASCII letters only, whatever the locale, so a host or file extension gives the same lookup
// key on every system. Host names must pass through here both when they are stored and when they
// are looked up.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

// Both paths must already be canonical, because this is a plain text comparison. The character
// after the root has to be a slash: with root /data/wp, the path /data/wp/x is inside, while
// /data/wp2/x shares the prefix but is refused.
bool IsInside(const std::string& root, const std::string& path) {
    if (path == root) return true;
    // The root folder already ends in a slash, so the general test would look for a second slash
    // at index 1 and refuse every file.
    if (root == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Per web view: host (lower case) -> canonical folder. The view owns it
// (object data); the media server holds only weak references, so a closed
// view's hosts stop being served at once.
using HostTable = std::map<std::string, std::string>;
using SharedHostTable = std::shared_ptr<HostTable>;

// The object data is a heap-allocated shared pointer, so this drops the view's share. The table
// itself goes once nobody else holds it, and the media server's weak references to it then expire.
void FreeHostTable(gpointer p) {
    delete static_cast<SharedHostTable*>(p);
}

// Returns a further share of the view's table. Without `create`, a view that has no table yet
// gives null, so merely answering a request never adds one.
SharedHostTable SharedHostsOf(WebKitWebView* view, bool create) {
    auto* t = static_cast<SharedHostTable*>(g_object_get_data(G_OBJECT(view), kHostsKey));
    if (!t && create) {
        t = new SharedHostTable(std::make_shared<HostTable>());
        g_object_set_data_full(G_OBJECT(view), kHostsKey, t, FreeHostTable);
    }
    return t ? *t : nullptr;
}

HostTable* HostsOf(WebKitWebView* view, bool create) {
    // The temporary share ends with this statement, yet the pointer stays good because the view's
    // object data still holds the table. It must not be kept beyond the life of the view.
    return SharedHostsOf(view, create).get();
}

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
std::optional<ConfinedFile> OpenConfinedFile(const std::string& folder, const std::string& urlPath) {
    // The first of two checks works on the path. What follows repeats the question for the
    // descriptor, since the path may lead elsewhere by the time it is opened.
    std::optional<std::string> file = ResolveVirtualHostPath(folder, urlPath);
    if (!file) return std::nullopt;
    // O_NOFOLLOW refuses a link in the last path component only. A folder further up that was
    // swapped for a link is caught by the /proc lookup below.
    int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    bool inside = false;
    char linkBuf[PATH_MAX];
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The kernel names the file that the descriptor really refers to. One byte of the buffer is
    // held back because readlink writes no terminator.
    ssize_t n = readlink(self.c_str(), linkBuf, sizeof linkBuf - 1);
    if (n > 0) {
        linkBuf[n] = '\0';
        inside = IsInside(CanonicalPath(folder), linkBuf);
    }
    struct stat st {};
    // Type and size are read from the descriptor and not from the path, so they describe the very
    // file whose bytes will be sent.
    if (!inside || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    return ConfinedFile{fd, *file, static_cast<uint64_t>(st.st_size)};
}

// Reads up to `len` bytes at `offset`, as many reads as it takes; fewer
// only at the end of the file or on an error. Returns the count read.
uint64_t PreadFull(int fd, char* buf, uint64_t len, uint64_t offset) {
    uint64_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
        // A read interrupted by a signal has transferred nothing and is tried again. A result of
        // zero means the end of the file, which ends the loop with a short count that callers
        // compare with the length they wanted.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    return got;
}

// The request copies the error, so it is freed here. The code given, G_IO_ERROR_NOT_FOUND, is one
// that StatusFromError maps to Unknown for a failed navigation.
void FinishNotFound(WebKitURISchemeRequest* request) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

// The scheme handler: answers kvs://host/path from the web view's table.
void HandleVirtualHostRequest(WebKitURISchemeRequest* request, gpointer) noexcept {
    try {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        HostTable* hosts = view ? HostsOf(view, false) : nullptr;
        // The path is kept percent-encoded because ResolveVirtualHostPath decodes it. Decoding in
        // both places would turn %2541 first into %41 and then into A, naming a different file.
        GUri* parsed = uri ? g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr) : nullptr;
        if (!hosts || !parsed || !g_uri_get_host(parsed)) {
            if (parsed) g_uri_unref(parsed);
            FinishNotFound(request);
            return;
        }
        // Host and path are copied into strings before the parsed address is released, since the
        // returned pointers belong to it.
        std::string host = Lower(g_uri_get_host(parsed));
        std::string path = g_uri_get_path(parsed);
        g_uri_unref(parsed);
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
        // From here on the descriptor has to be closed on each way out: by hand for the 416 and
        // 206 answers, and by the stream for the 200 answer.
        const int fd = opened->fd;
        const uint64_t size = opened->size;
        const std::string* file = &opened->path;
        std::string mime = MimeTypeForPath(*file);

        std::string rangeHeader;
        if (SoupMessageHeaders* req = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* r = soup_message_headers_get_one(req, "Range")) rangeHeader = r;
        }
        bool unsatisfiable = false;
        // Three outcomes follow: a range gives a 206 answer, no range with the flag set gives 416,
        // and no range without the flag serves the whole file. The last covers a missing header as
        // well as one that is malformed or lists several ranges.
        std::optional<ByteRange> range = ParseByteRange(rangeHeader, size, &unsatisfiable);

        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Accept-Ranges", "bytes");
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        // Mapped folders are readable by any origin (the "allow" access kind),
        // so pages of one virtual host can fetch files of another.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        WebKitURISchemeResponse* response = nullptr;
        if (unsatisfiable) {
            close(fd);
            GInputStream* empty = g_memory_input_stream_new();
            response = webkit_uri_scheme_response_new(empty, 0);
            g_object_unref(empty);
            webkit_uri_scheme_response_set_status(response, 416, "Range Not Satisfiable");
            std::string cr = "bytes */" + std::to_string(size);
            soup_message_headers_append(headers, "Content-Range", cr.c_str());
        } else if (range) {
            // Both ends are inclusive, hence the minus one here and the plus one for the length.
            // For "bytes=0-" on a file of 20971520 bytes, last becomes 8388607 and len 8388608,
            // and the header reads "bytes 0-8388607/20971520".
            uint64_t last = std::min(range->last, range->first + kMaxRangeChunk - 1);
            uint64_t len = last - range->first + 1;
            std::string data(len, '\0');
            const uint64_t got = PreadFull(fd, data.data(), len, range->first);
            close(fd);
            // The file shrank or could not be read after its size was taken. No response object
            // owns the headers yet, so they are released here before the request fails.
            if (got != len) {
                soup_message_headers_unref(headers);
                FinishNotFound(request);
                return;
            }
            // The bytes are copied out of `data`, because WebKit reads the stream after this
            // function has returned and the string is gone.
            GBytes* bytes = g_bytes_new(data.data(), len);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
            g_object_unref(stream);
            webkit_uri_scheme_response_set_status(response, 206, "Partial Content");
            std::string cr =
                "bytes " + std::to_string(range->first) + "-" + std::to_string(last) + "/" + std::to_string(size);
            soup_message_headers_append(headers, "Content-Range", cr.c_str());
            soup_message_headers_append(headers, "Content-Length", std::to_string(len).c_str());
        } else {
            // TRUE hands the descriptor to the stream, which closes it when it is done; closing it
            // here too would hit a descriptor number that may already be in use again.
            GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
            response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
            g_object_unref(stream);
            webkit_uri_scheme_response_set_status(response, 200, "OK");
            soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
        }
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    } catch (...) {
        FinishNotFound(request);
    }
}

// ---- The loopback media server.
//
// Streams the files of the same mapped folders over http on 127.0.0.1, for
// the media engine, which cannot read the kvs scheme. One per process,
// started on first need on the main context and used from the main thread
// only. Addresses have the form
//   http://127.0.0.1:PORT/SECRET/VIEW/HOST/PATH
// SECRET is 128 random bits made at start (other local users and web pages
// cannot guess an address), VIEW is another 128 random bits per web view
// naming the host table that answers (a page learns only its own view's
// base, so it cannot read the folders of another view of the process), and
// HOST/PATH is the kvs:// address without its scheme. Only
// GET and HEAD; single byte ranges as the scheme handler honours them. The
// file is sent in pieces read as the connection takes them, so a long video
// costs one piece of memory per connection, never the whole file.
class MediaServer {
public:
    // The running server, started now when not yet; null when it cannot
    // listen (the media script then falls back to blob addresses).
    static MediaServer* Get() {
        // A failed start leaves the pointer null, so the next web view tries again. The server is
        // never destroyed once it runs, which keeps the raw pointer given to
        // soup_server_add_handler valid.
        static MediaServer* s_server = nullptr;
        if (!s_server) {
            auto made = std::make_unique<MediaServer>();
            if (made->Start()) s_server = made.release();  // lives for the process
        }
        return s_server;
    }

    // Makes `hosts` reachable and returns the base address of its view,
    // ending in "/"; empty when no random key could be made.
    std::string Register(const SharedHostTable& hosts) {
        // Keys of closed views are swept out whenever a new view registers, so the map does not
        // grow with each view ever made. Until then an expired entry does no harm, because
        // FolderAndPath gets nothing from its lock.
        for (auto it = m_views.begin(); it != m_views.end();) {
            if (it->second.expired())
                it = m_views.erase(it);
            else
                ++it;
        }
        std::string key = RandomHex();
        // In the unlikely case of a repeated key the existing view keeps it. The empty result
        // makes MediaScriptFor leave the base at null, and the page falls back to blob addresses.
        if (key.empty() || m_views.count(key)) return {};
        m_views[key] = hosts;
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + m_secret + "/" + key + "/";
    }

private:
    static constexpr uint64_t kPieceSize = 256u << 10;

    // 128 random bits as 32 hex digits; empty when the kernel gives none.
    static std::string RandomHex() {
        unsigned char raw[16];
        // A short result counts as failure as well, so a key is never built from bytes the kernel
        // did not fill.
        if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return {};
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned char b : raw) {
            // The high half of the byte comes first: 0xA7 gives "a7". Sixteen bytes make 32
            // digits.
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }

    bool Start() {
        m_secret = RandomHex();
        // Without a secret the server does not start at all, since the secret is what keeps other
        // local programs from naming an address.
        if (m_secret.empty()) return false;
        // A null server-header leaves the Server line out of the answers.
        m_server = soup_server_new("server-header", nullptr, nullptr);
        if (!m_server) return false;
        // A null path makes this the handler for every address; telling valid ones apart is left
        // to FolderAndPath.
        soup_server_add_handler(m_server, nullptr, &MediaServer::OnRequest, this, nullptr);
        GError* err = nullptr;
        // Port 0 lets the system pick a free port, so several processes can each run a server.
        // IPv4 only, because the addresses handed out name 127.0.0.1.
        if (!soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
            if (err) g_error_free(err);
            g_object_unref(m_server);
            m_server = nullptr;
            return false;
        }
        GSList* uris = soup_server_get_uris(m_server);
        // The port chosen by the system is known only after listening has begun, and Register
        // needs it for the base address.
        if (uris) m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        return m_port > 0;
    }

    // Splits "/SECRET/VIEW/HOST/REST" and finds the folder; nullopt for any
    // address that is not exactly one of ours.
    std::optional<std::pair<std::string, std::string>> FolderAndPath(const std::string& path) {
        // Takes "/SECRET/VIEW/wp.local/a/b.mp4" apart into the folder mapped for wp.local and the
        // path "/a/b.mp4". The path keeps its leading slash, which ResolveVirtualHostPath demands,
        // and stays percent-encoded.
        const std::string prefix = "/" + m_secret + "/";
        // The length test has to come first, because the comparison below reads as many characters
        // of the path as the prefix has.
        if (path.size() <= prefix.size()) return std::nullopt;
        unsigned char diff = 0;  // the secret is compared in constant time
        for (size_t i = 0; i < prefix.size(); ++i)
            diff |= static_cast<unsigned char>(path[i] ^ prefix[i]);
        if (diff != 0) return std::nullopt;
        size_t viewEnd = path.find('/', prefix.size());
        if (viewEnd == std::string::npos) return std::nullopt;
        size_t hostEnd = path.find('/', viewEnd + 1);
        // An address that ends after the host, or whose host is empty, names no file.
        if (hostEnd == std::string::npos || hostEnd == viewEnd + 1) return std::nullopt;
        auto view = m_views.find(path.substr(prefix.size(), viewEnd - prefix.size()));
        if (view == m_views.end()) return std::nullopt;
        // The lock fails once the view and its table are gone. While it holds, the table stays
        // alive for the rest of this lookup.
        SharedHostTable hosts = view->second.lock();
        if (!hosts) return std::nullopt;
        auto host = hosts->find(Lower(path.substr(viewEnd + 1, hostEnd - viewEnd - 1)));
        if (host == hosts->end()) return std::nullopt;
        return std::make_pair(host->second, path.substr(hostEnd));
    }

    // What remains to be sent of one answer; freed with its message.
    struct Piecewise {
        // Owned by this object and closed by its destructor, which covers a finished answer, a
        // dropped connection and the early returns in Answer alike.
        int fd = -1;
        // Offset in the file of the next byte to send. It moves from the start of the range up to
        // `end`, and the two being equal means that nothing is left.
        uint64_t next = 0;
        uint64_t end = 0;  // exclusive
        ~Piecewise() {
            if (fd >= 0) close(fd);
        }
    };

    static void FreePiecewise(gpointer p) { delete static_cast<Piecewise*>(p); }

    // Appends the next piece, or ends the body after the last one. A file
    // that shrank meanwhile cannot meet the announced length: the
    // connection is shut so the client sees a cut answer, not a short one
    // followed by stray bytes.
    static void SendNext(SoupServerMessage* msg, Piecewise* p) {
        // Called once from Answer and then after each written chunk, so the connection's own pace
        // drives the reading. A 600000-byte file goes out as 262144, 262144 and 75712 bytes, and
        // the call after that completes the body. An empty file completes on the first call.
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        if (p->next >= p->end) {
            soup_message_body_complete(body);
            return;
        }
        const uint64_t want = std::min(kPieceSize, p->end - p->next);
        auto* buf = static_cast<char*>(g_malloc(want));
        const uint64_t got = PreadFull(p->fd, buf, want, p->next);
        if (got != want) {
            g_free(buf);
            // The status line and Content-Length have already gone out, so an error status is no
            // longer possible.
            if (GSocket* sock = soup_server_message_get_socket(msg)) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
            soup_message_body_complete(body);
            return;
        }
        p->next += want;
        soup_message_body_append_bytes(body, g_bytes_new_take(buf, want));
    }

    static void OnWroteChunk(SoupServerMessage* msg, gpointer data) noexcept {
        // The pointer stays valid here because the message owns the Piecewise as object data and
        // is itself the emitter of the signal.
        SendNext(msg, static_cast<Piecewise*>(data));
    }

    static void NotFound(SoupServerMessage* msg) {
        soup_server_message_set_status(msg, 404, nullptr);
        // The length 9 is that of "Not found" without its terminator, and static memory is neither
        // copied nor freed.
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Not found", 9);
    }

    static void OnRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) noexcept {
        try {
            // No exception may travel through libsoup's C frames, so one thrown while answering
            // ends in a 404.
            static_cast<MediaServer*>(self)->Answer(msg);
        } catch (...) {
            NotFound(msg);
        }
    }

    void Answer(SoupServerMessage* msg) {
        const char* method = soup_server_message_get_method(msg);
        // The methods are compared as pointers, which works because libsoup interns method names.
        // A method string from elsewhere would need a text comparison.
        const bool head = method == SOUP_METHOD_HEAD;
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        if (method != SOUP_METHOD_GET && !head) {
            soup_message_headers_replace(out, "Allow", "GET, HEAD");
            soup_server_message_set_status(msg, 405, nullptr);
            return;
        }
        GUri* uri = soup_server_message_get_uri(msg);
        const char* rawPath = uri ? g_uri_get_path(uri) : nullptr;  // still percent-encoded
        auto where = rawPath ? FolderAndPath(rawPath) : std::nullopt;
        std::optional<ConfinedFile> file = where ? OpenConfinedFile(where->first, where->second) : std::nullopt;
        if (!file) {
            NotFound(msg);
            return;
        }
        // Owns the descriptor from here, so the 416 and HEAD returns below close the file without
        // further code.
        auto piecewise = std::make_unique<Piecewise>();
        piecewise->fd = file->fd;
        const uint64_t size = file->size;
        const std::string mime = MimeTypeForPath(file->path);

        const char* rangeHeader = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
        bool unsatisfiable = false;
        std::optional<ByteRange> range = ParseByteRange(rangeHeader ? rangeHeader : "", size, &unsatisfiable);

        soup_message_headers_replace(out, "Accept-Ranges", "bytes");
        soup_message_headers_replace(out, "Cache-Control", "no-cache");
        soup_message_headers_replace(out, "Content-Type", mime.c_str());
        // As on the scheme: mapped folders are readable by any origin (the
        // media script asks for CORS so canvases stay readable).
        soup_message_headers_replace(out, "Access-Control-Allow-Origin", "*");
        // The Content-Length of zero is set explicitly, as no body follows that it could be
        // derived from.
        if (unsatisfiable) {
            soup_message_headers_replace(out, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
            soup_server_message_set_status(msg, 416, nullptr);
            soup_message_headers_set_content_length(out, 0);
            return;
        }
        if (range) {
            piecewise->next = range->first;
            // ByteRange includes its last byte while Piecewise stops before `end`. For
            // "bytes=100-199" next is 100, end is 200, and the announced length is 100. Unlike in
            // the scheme handler the range is not cut, since the answer is sent piece by piece
            // anyway.
            piecewise->end = range->last + 1;
            std::string cr = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                             std::to_string(size);
            soup_message_headers_replace(out, "Content-Range", cr.c_str());
            soup_server_message_set_status(msg, 206, nullptr);
        } else {
            piecewise->next = 0;
            piecewise->end = size;
            soup_server_message_set_status(msg, 200, nullptr);
        }
        soup_message_headers_set_content_length(out, static_cast<goffset>(piecewise->end - piecewise->next));
        // A HEAD answer carries the same status and headers as GET, including the length, but no
        // bytes.
        if (head) return;  // the file closes with `piecewise`
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        // Tells the body not to hold on to chunks that were already written; by default it would
        // gather the whole answer.
        soup_message_body_set_accumulate(body, FALSE);
        // Ownership passes to the message before the first piece is appended. The signal must be
        // connected by then too, because it is what fetches the second piece.
        Piecewise* p = piecewise.release();
        g_object_set_data_full(G_OBJECT(msg), "kvs-piecewise", p, FreePiecewise);
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(OnWroteChunk), p);
        SendNext(msg, p);
    }

    SoupServer* m_server = nullptr;
    std::string m_secret;  // 32 hex digits
    int m_port = 0;
    std::map<std::string, std::weak_ptr<HostTable>> m_views;  // view key -> its hosts
};

// Runs `source` at the start of every document of the chosen frames.
void AddDocumentStartScript(WebKitUserContentManager* manager, const char* source,
                            WebKitUserContentInjectedFrames injectedFrames) {
    // The two null lists put no limit on the addresses the script runs in. The manager keeps its
    // own reference, so the local one is dropped.
    WebKitUserScript* script =
        webkit_user_script_new(source, injectedFrames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// The media script of one web view: with its streaming base when the media
// server runs, else null (blob fall-back).
std::string MediaScriptFor(const SharedHostTable& hosts) {
    // Works on a copy of the script, as each view gets a base with its own key. The result
    // contains either "var MEDIA_BASE = null;" or the quoted address.
    std::string script = kMediaShim;
    std::string base = "null";
    if (MediaServer* server = MediaServer::Get()) {
        std::string address = server->Register(hosts);
        if (!address.empty()) base = "'" + address + "'";  // hex digits, digits, ':', '.', '/' only
    }
    size_t at = script.find(kMediaBasePlaceholder);
    if (at != std::string::npos) script.replace(at, std::strlen(kMediaBasePlaceholder), base);
    return script;
}

std::map<std::string, std::weak_ptr<WebViewEnvironment>>& EnvironmentCache() {
    // Entries are weak, so the cache keeps no environment alive. An entry whose environment has
    // gone stays in the map until CreateAsync replaces it for the same folder.
    static std::map<std::string, std::weak_ptr<WebViewEnvironment>> cache;
    return cache;
}

// Runs `fn` once on the thread-default main context, soon.
void RunLater(std::function<void()> fn) {
    // The function moves to the heap because it outlives this call. The source owns it and deletes
    // it through the destroy notification, which also happens if the source is removed before it
    // ever ran.
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* src = g_idle_source_new();
    // Idle sources normally run below redraws and input. At default priority a completion is not
    // held up by a busy window.
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer p) noexcept -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(p))();
            } catch (...) {
            }
            // Removes the source after one run, which is what makes a completion arrive exactly
            // once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) noexcept { delete static_cast<std::function<void()>*>(p); });
    // Uses the calling thread's own context when it has pushed one, else the global one, so the
    // completion runs where that context is iterated.
    GMainContext* ctx = g_main_context_get_thread_default();
    g_source_attach(src, ctx ? ctx : g_main_context_default());
    g_source_unref(src);
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    // A folder that already exists counts as success and keeps the mode it has; 0700 applies only
    // to folders made here.
    return g_mkdir_with_parents(path.c_str(), 0700) == 0;
}

}  // namespace

// Grants the implementation access to the environment's private members.
struct WebViewEnvironmentAccess {
    static std::shared_ptr<WebViewEnvironment> Make(const std::string& folder) {
        // The constructor is private, which rules out make_shared; this friend calls new itself.
        std::shared_ptr<WebViewEnvironment> env(new WebViewEnvironment());
        env->m_userDataFolder = folder;
        std::string cache = folder + "/cache";
        MakeFolders(cache);
        WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
        // The context holds its own reference to the data manager.
        g_object_unref(mgr);
        // This cache model switches the engine's caches down to a minimum, which saves memory at
        // the price of loading resources again.
        webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // The scheme must be known to the context before a view of it loads its first page. Secure
        // registration keeps such pages from counting as insecure content, and CORS registration
        // lets script requests cross from one virtual host to another.
        webkit_web_context_register_uri_scheme(ctx, kVirtualHostScheme, HandleVirtualHostRequest, nullptr, nullptr);
        WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
        webkit_security_manager_register_uri_scheme_as_secure(sec, kVirtualHostScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kVirtualHostScheme);
        env->m_context = ctx;
        return env;
    }
};

std::string VirtualHostUrl(const std::string& host, const std::string& path) {
    return std::string(kVirtualHostScheme) + "://" + host + path;
}

std::string DefaultWebViewUserDataFolder() {
    return DataHome() + "/Korvessalo/WebView2";
}

// ---------------------------------------------------------------- WebView state

struct WebView::State {
    WebKitWebView* view = nullptr;  // strong reference while open
    GtkWidget* layout = nullptr;    // the container in the parent, owned by the parent
    bool closed = false;
    // Set by OnLoadFailed and cleared when a load starts. WebKit also reports a failed load as
    // finished, and this flag keeps that event from being passed on as a success.
    bool loadFailed = false;
    bool visible = false;
    // The bounds last asked for, kept as given even when the widget is made at least one pixel in
    // size.
    Rect bounds;
    WebViewSettings settings;
    WebMessageHandler onMessage;
    std::function<void(const std::string&)> onNavStarting;
    std::function<void(bool, WebErrorStatus)> onNavCompleted;
    // Connection ids of the handlers on the view. Those handlers hold a raw pointer to this state,
    // so they have to be disconnected before it goes.
    std::vector<gulong> viewSignals;
    gulong messageSignal = 0;

    ~State() { Shut(); }

    void Shut() {
        if (closed) return;
        // Set before anything is torn down, so a call that comes back in during destruction finds
        // the state closed and returns.
        closed = true;
        if (view) {
            // Handlers go first: destroying the widget can make the view emit signals, and these
            // would reach the host in the middle of closing.
            for (gulong id : viewSignals) g_signal_handler_disconnect(view, id);
            viewSignals.clear();
            WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
            if (messageSignal) g_signal_handler_disconnect(ucm, messageSignal);
            messageSignal = 0;
            // Null when the parent was destroyed earlier and took the layout with it; the weak
            // pointer has cleared the field then. Otherwise the weak pointer is removed first, so
            // that GObject does not write into this state later.
            if (layout) {
                g_object_remove_weak_pointer(G_OBJECT(layout), reinterpret_cast<gpointer*>(&layout));
                gtk_widget_destroy(layout);  // destroys the view inside it
            }
            layout = nullptr;
            // The view was held by a reference of its own, which is why it could still be used
            // above even if the layout had already gone. This drops that reference.
            g_object_unref(view);
            view = nullptr;
        }
    }
};

struct WebViewController::State {
    // The same state the WebView holds. A caller that kept the WebView after Close therefore gets
    // kE_FAIL from its calls instead of reaching a destroyed widget.
    std::shared_ptr<WebView::State> core;
    std::shared_ptr<WebView> webview;
};

namespace {

WebErrorStatus StatusFromError(const GError* error) {
    // Unknown serves several cases: no error object, a file that a virtual host did not find, and
    // the status that goes with a success. Callers have to look at the success flag and not at the
    // status alone.
    if (!error) return WebErrorStatus::Unknown;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return WebErrorStatus::OperationCanceled;
        if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) return WebErrorStatus::CannotConnect;
        // Network errors other than a cancelled load or an unknown scheme are reported as an
        // unreachable server.
        return WebErrorStatus::ServerUnreachable;
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return WebErrorStatus::OperationCanceled;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND) return WebErrorStatus::Unknown;
    if (error->domain == G_RESOLVER_ERROR) return WebErrorStatus::HostNameNotResolved;
    return WebErrorStatus::UnexpectedError;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    try {
        if (event == WEBKIT_LOAD_STARTED) {
            // Each load starts with a clean record, so an earlier failure does not suppress the
            // completion of this one. Redirects and commits arrive as other events and are not
            // reported.
            s->loadFailed = false;
            const char* uri = webkit_web_view_get_uri(view);
            if (s->onNavStarting) s->onNavStarting(uri ? uri : "");
        } else if (event == WEBKIT_LOAD_FINISHED) {
            if (!s->loadFailed && s->onNavCompleted) s->onNavCompleted(true, WebErrorStatus::Unknown);
        }
    } catch (...) {
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    try {
        // Set before the handler is called, so the flag stands even if the handler throws.
        s->loadFailed = true;
        if (s->onNavCompleted) s->onNavCompleted(false, StatusFromError(error));
    } catch (...) {
    }
    return TRUE;  // no error page
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    // TRUE tells WebKit that the event was dealt with, and no menu opens. The setting is read at
    // each event, so PutSettings takes effect without reconnecting anything.
    return s->settings.areDefaultContextMenusEnabled ? FALSE : TRUE;
}

gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    // Handled without showing anything: alert returns, confirm gives false,
    // prompt gives null.
    return s->settings.areDefaultScriptDialogsEnabled ? FALSE : TRUE;
}

void OnZoomChanged(GObject* obj, GParamSpec*, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    WebKitWebView* view = WEBKIT_WEB_VIEW(obj);
    // Setting the level triggers this handler again from within, but then the level is 1.0 and the
    // condition fails, which ends the recursion.
    if (!s->settings.isZoomControlEnabled && webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
    auto* s = static_cast<WebView::State*>(data);
    try {
        // Without a handler the message is dropped before its value is looked at.
        if (!s->onMessage) return;
        JSCValue* v = webkit_javascript_result_get_js_value(result);
        if (v && jsc_value_is_string(v)) {
            char* text = jsc_value_to_string(v);
            // The text is copied and released before the handler runs, so nothing leaks if the
            // handler throws.
            std::string copy = text ? text : "";
            g_free(text);
            s->onMessage(copy);
        } else {
            s->onMessage(std::nullopt);
        }
    } catch (...) {
    }
}

// Pages never open windows of their own.
GtkWidget* OnNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    // Given no widget, WebKit abandons the request, whether it came from window.open or from a
    // link with a new target.
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- Environment

HResult WebViewEnvironment::CreateAsync(const std::string& userDataFolder, EnvironmentCompleted completed) {
    // Everything that can be refused is tested before RunLater, so a failure code means that
    // `completed` will not be called.
    if (userDataFolder.empty() || !completed) return kE_INVALIDARG;
    if (!gdk_display_get_default()) return kE_FAIL;
    // The folder has to exist before its canonical path is taken, as a missing path cannot be
    // resolved.
    if (!MakeFolders(userDataFolder)) return kE_FAIL;
    // Different spellings of one folder, such as /data/web and /data/x/../web, should lead to one
    // cache entry and so to one context. If no canonical path is found, the text as given serves
    // as the key.
    std::string key = CanonicalPath(userDataFolder);
    if (key.empty()) key = userDataFolder;
    RunLater([key, completed = std::move(completed)]() {
        auto& cache = EnvironmentCache();
        // The cache is consulted when the request runs, not when it is made. Of two requests made
        // back to back, the first stores its environment and the second finds it, provided
        // somebody still holds it.
        std::shared_ptr<WebViewEnvironment> env = cache[key].lock();
        if (!env) {
            env = WebViewEnvironmentAccess::Make(key);
            cache[key] = env;
        }
        completed(kS_OK, env);
    });
    return kS_OK;
}

WebViewEnvironment::~WebViewEnvironment() {
    if (m_context) g_object_unref(static_cast<WebKitWebContext*>(m_context));
}

HResult WebViewEnvironment::CreateControllerAsync(NativeParent parent, ControllerCompleted completed) {
    if (!parent || !GTK_IS_CONTAINER(parent) || !completed) return kE_INVALIDARG;
    // Bridges the time between the request and its completion, in which the parent window may be
    // destroyed. The callback shares ownership, so the raw pointer given to the signal handler
    // stays valid until the callback runs.
    struct Pending {
        GtkWidget* parent = nullptr;
        bool destroyed = false;
        gulong destroyId = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->parent = GTK_WIDGET(parent);
    // This reference keeps the widget's memory valid even if it is destroyed meanwhile. Both ways
    // through the callback give it back.
    g_object_ref(pending->parent);
    pending->destroyId = g_signal_connect(pending->parent, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) noexcept {
                                              static_cast<Pending*>(p)->destroyed = true;
                                          }),
                                          pending.get());
    // Keeps the environment and its context alive until the view has been made, even when the
    // caller drops its own pointer right after this call.
    std::shared_ptr<WebViewEnvironment> self = shared_from_this();
    RunLater([self, pending, completed = std::move(completed)]() {
        GtkWidget* parentWidget = pending->parent;
        bool gone = pending->destroyed || gtk_widget_in_destruction(parentWidget);
        g_signal_handler_disconnect(parentWidget, pending->destroyId);
        if (gone) {
            g_object_unref(parentWidget);
            completed(kE_FAIL, nullptr);
            return;
        }
        auto core = std::make_shared<WebView::State>();
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        WebKitSettings* settings = webkit_settings_new();
        // The view starts with the web inspector off, the same default that WebViewSettings has;
        // PutSettings can switch it on.
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        // With these two off, a page loaded from a file: address can read neither other files nor
        // remote origins through scripts.
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        // Context and content manager can be set only while the view is constructed, hence
        // g_object_new with properties and no setters afterwards.
        GtkWidget* viewWidget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                        static_cast<WebKitWebContext*>(self->m_context),
                                                        "user-content-manager", ucm, "settings", settings, nullptr));
        // The view has taken its own references to both objects.
        g_object_unref(ucm);
        g_object_unref(settings);
        // A new widget carries a floating reference. Sinking it gives this state a real one, so
        // the container's reference is not the only thing keeping the view alive.
        core->view = WEBKIT_WEB_VIEW(g_object_ref_sink(viewWidget));

        // The web view sits in a layout that fills the parent, so that its
        // bounds can be set freely without limiting the parent's size.
        core->layout = gtk_layout_new(nullptr, nullptr);
        // Cleared if the parent takes the layout down with it first.
        g_object_add_weak_pointer(G_OBJECT(core->layout), reinterpret_cast<gpointer*>(&core->layout));
        gtk_layout_put(GTK_LAYOUT(core->layout), viewWidget, 0, 0);
        // A GtkBin such as a window holds a single child, so what was there is removed before the
        // layout goes in.
        if (GTK_IS_BIN(parentWidget) && gtk_bin_get_child(GTK_BIN(parentWidget)))
            gtk_container_remove(GTK_CONTAINER(parentWidget), gtk_bin_get_child(GTK_BIN(parentWidget)));
        gtk_container_add(GTK_CONTAINER(parentWidget), core->layout);
        // Only the layout is shown. The view inside stays hidden until SetIsVisible(true), in
        // keeping with `visible` starting as false.
        gtk_widget_show(core->layout);
        GtkAllocation alloc;
        gtk_widget_get_allocation(parentWidget, &alloc);
        int w = 0, h = 0;
        if (GTK_IS_WINDOW(parentWidget)) gtk_window_get_size(GTK_WINDOW(parentWidget), &w, &h);
        // A parent that is no window leaves both at 0, and a window without a real size yet may
        // report 1. The allocated size is used in either case.
        if (w <= 1 || h <= 1) {
            w = alloc.width;
            h = alloc.height;
        }
        core->bounds = Rect{0, 0, w, h};
        // At least one pixel each way, because GTK reads -1 as "no size requested" and would then
        // choose a size itself.
        gtk_widget_set_size_request(viewWidget, std::max(w, 1), std::max(h, 1));
        g_object_unref(parentWidget);

        WebKitWebView* view = core->view;
        core->viewSignals.push_back(g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "script-dialog", G_CALLBACK(OnScriptDialog), core.get()));
        core->viewSignals.push_back(
            g_signal_connect(view, "notify::zoom-level", G_CALLBACK(OnZoomChanged), core.get()));
        core->viewSignals.push_back(g_signal_connect(view, "create", G_CALLBACK(OnNewWindow), core.get()));
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        // Connected before the handler name is registered, so no message can arrive while nobody
        // listens.
        core->messageSignal =
            g_signal_connect(manager, "script-message-received::kvsWebview", G_CALLBACK(OnScriptMessage), core.get());
        webkit_user_content_manager_register_script_message_handler(manager, kMessageHandlerName);
        // Scripts run in the order they are added. Adding the shim first means that
        // window.chrome.webview exists when scripts from AddScriptToExecuteOnDocumentCreated run.
        // It goes to the top frame only, so frames inside a page get no channel.
        AddDocumentStartScript(manager, kWebviewShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
        // The view's host table is made here, before any page can ask for it.
        const std::string mediaScript = MediaScriptFor(SharedHostsOf(view, true));
        // Frames inside a page can hold video and audio too, so this script runs in all of them.
        AddDocumentStartScript(manager, mediaScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

        auto cstate = std::make_shared<WebViewController::State>();
        cstate->core = core;
        cstate->webview = std::make_shared<WebView>(core);
        auto controller = std::make_shared<WebViewController>(cstate);
        completed(kS_OK, controller);
    });
    return kS_OK;
}

// ---------------------------------------------------------------- Controller

WebViewController::WebViewController(std::shared_ptr<State> state) : m_state(std::move(state)) {}

WebViewController::~WebViewController() {
    // On a controller that was closed explicitly this returns kE_FAIL, which is of no interest
    // here.
    Close();
}

std::shared_ptr<WebView> WebViewController::CoreWebView2() const {
    if (m_state->core->closed) return nullptr;
    return m_state->webview;
}

HResult WebViewController::SetBounds(const Rect& bounds) {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    // Stored before the layout is checked, so Bounds reports the new value even if the parent has
    // already taken the layout away and the call fails.
    c.bounds = bounds;
    if (!c.layout) return kE_FAIL;
    gtk_layout_move(GTK_LAYOUT(c.layout), GTK_WIDGET(c.view), bounds.left, bounds.top);
    gtk_widget_set_size_request(GTK_WIDGET(c.view), std::max(bounds.Width(), 1), std::max(bounds.Height(), 1));
    return kS_OK;
}

Rect WebViewController::Bounds() const {
    return m_state->core->bounds;
}

HResult WebViewController::SetIsVisible(bool visible) {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    // Records what the host asked for. IsVisible answers from this flag and does not ask GTK, so a
    // hidden or minimised parent window makes no difference to it.
    c.visible = visible;
    if (visible)
        gtk_widget_show(GTK_WIDGET(c.view));
    else
        gtk_widget_hide(GTK_WIDGET(c.view));
    return kS_OK;
}

bool WebViewController::IsVisible() const {
    return !m_state->core->closed && m_state->core->visible;
}

HResult WebViewController::NotifyParentWindowPositionChanged() {
    auto& c = *m_state->core;
    if (c.closed) return kE_FAIL;
    // Asks GTK for a fresh allocation of the view, without changing the bounds that were set.
    gtk_widget_queue_resize(GTK_WIDGET(c.view));
    return kS_OK;
}

HResult WebViewController::Close() {
    // A second Close is reported as a failure, and Shut itself runs only once.
    if (!m_state || m_state->core->closed) return kE_FAIL;
    m_state->core->Shut();
    return kS_OK;
}

bool WebViewController::IsClosed() const {
    return m_state->core->closed;
}

// ---------------------------------------------------------------- WebView

WebView::WebView(std::shared_ptr<State> state) : m_state(std::move(state)) {}
WebView::~WebView() = default;

HResult WebView::PutSettings(const WebViewSettings& settings) {
    if (m_state->closed) return kE_FAIL;
    // Stored first, because the zoom call below can trigger OnZoomChanged, which reads the new
    // settings. The flags for context menus and script dialogs need no call to WebKit, as their
    // handlers look them up here.
    m_state->settings = settings;
    // Resets a zoom that is already in force; later changes are undone by OnZoomChanged.
    if (!settings.isZoomControlEnabled) webkit_web_view_set_zoom_level(m_state->view, 1.0);
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_state->view),
                                                settings.areDevToolsEnabled ? TRUE : FALSE);
    return kS_OK;
}

HResult WebView::SetDefaultBackgroundColor(uint32_t rgb) {
    if (m_state->closed) return kE_FAIL;
    // Each byte is scaled to the range 0 to 1. For 0xFF8000 red is 255/255 = 1.0, green 128/255 or
    // about 0.502, and blue 0.
    GdkRGBA c{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(m_state->view, &c);
    return kS_OK;
}

WebViewSettings WebView::GetSettings() const {
    return m_state->settings;
}

HResult WebView::AddScriptToExecuteOnDocumentCreated(const std::string& script) {
    if (m_state->closed) return kE_FAIL;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_state->view);
    // Frames inside the page do not get host scripts. A document that is already loaded is not
    // touched either; it takes ExecuteScript to reach that one.
    AddDocumentStartScript(manager, script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    return kS_OK;
}

void WebView::SetWebMessageReceived(WebMessageHandler handler) {
    m_state->onMessage = std::move(handler);
}

HResult WebView::PostWebMessageAsString(const std::string& text) {
    // The text travels as a string literal inside a small script, which looks for the shim's
    // hidden delivery function. On a page without the shim the message is dropped silently, and
    // the result is still kS_OK.
    return ExecuteScript(
        "(function(s){var w=window.chrome&&window.chrome.webview;if(w&&w.__kvsDeliver)w.__kvsDeliver(s);})(" +
        ScriptStringLiteral(text) + ");");
}

void WebView::SetNavigationStarting(std::function<void(const std::string&)> handler) {
    m_state->onNavStarting = std::move(handler);
}

void WebView::SetNavigationCompleted(std::function<void(bool, WebErrorStatus)> handler) {
    m_state->onNavCompleted = std::move(handler);
}

HResult WebView::Navigate(const std::string& uri) {
    if (m_state->closed) return kE_FAIL;
    if (uri.empty()) return kE_INVALIDARG;
    char* scheme = g_uri_parse_scheme(uri.c_str());
    if (!scheme) return kE_INVALIDARG;
    g_free(scheme);
    webkit_web_view_load_uri(m_state->view, uri.c_str());
    return kS_OK;
}

std::string WebView::Source() const {
    if (m_state->closed) return {};
    // The string belongs to the view and may change with the next navigation, so the caller gets a
    // copy.
    const char* uri = webkit_web_view_get_uri(m_state->view);
    return uri ? uri : "";
}

HResult WebView::ExecuteScript(const std::string& script, ScriptCompleted completed) {
    if (m_state->closed) return kE_FAIL;
    // Without a completion WebKit is given no callback, and both the result and any script error
    // are discarded.
    if (!completed) {
        webkit_web_view_evaluate_javascript(m_state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return kS_OK;
    }
    // Has to outlive this call. The callback below takes it into a unique_ptr, which frees it on
    // each way out.
    auto* heap = new ScriptCompleted(std::move(completed));
    webkit_web_view_evaluate_javascript(
        m_state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) noexcept {
            std::unique_ptr<ScriptCompleted> cb(static_cast<ScriptCompleted*>(p));
            GError* err = nullptr;
            // A script that threw gives no value but an error, so `json` stays empty and the
            // completion receives nullopt.
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
            std::optional<std::string> json;
            if (v) {
                // Undefined has no JSON text of its own and is handled apart. Other values without
                // a JSON form end up as "null" through the fallback below.
                if (jsc_value_is_undefined(v)) {
                    json = "null";
                } else {
                    char* j = jsc_value_to_json(v, 0);
                    json = j ? j : "null";
                    g_free(j);
                }
                g_object_unref(v);
            }
            if (err) g_error_free(err);
            try {
                (*cb)(json);
            } catch (...) {
            }
        },
        heap);
    return kS_OK;
}

HResult WebView::SetVirtualHostNameToFolderMapping(const std::string& host, const std::string& folder) {
    if (m_state->closed) return kE_FAIL;
    if (host.empty() || folder.empty()) return kE_INVALIDARG;
    // Links in the given path are followed now and the resulting folder is stored. Pointing such a
    // link elsewhere later does not move the mapping; the host has to be mapped again. The media
    // server shares this table and sees the change at once.
    std::string real = CanonicalPath(folder);
    struct stat st {};
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kE_INVALIDARG;
    (*HostsOf(m_state->view, true))[Lower(host)] = real;
    return kS_OK;
}

HResult WebView::ClearVirtualHostNameToFolderMapping(const std::string& host) {
    if (m_state->closed) return kE_FAIL;
    HostTable* t = HostsOf(m_state->view, false);
    // A host that was not mapped is reported as an invalid argument. Answers already being
    // streamed hold their own open file and run on to their end.
    if (!t || t->erase(Lower(host)) == 0) return kE_INVALIDARG;
    return kS_OK;
}

void* WebView::NativeView() const {
    // The pointer is borrowed: no reference is added, so a caller who keeps it past Close needs
    // one of its own.
    return m_state->closed ? nullptr : m_state->view;
}

// ---------------------------------------------------------------- File rules

std::optional<std::string> ResolveVirtualHostPath(const std::string& folder, const std::string& urlPath) {
    std::string path = urlPath;
    // Query and fragment go before decoding, so that an encoded question mark stays part of the
    // name: "/a%3Fb.png?v=2" is cut to "/a%3Fb.png" and then decoded to "/a?b.png".
    size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.resize(cut);
    // The slash is required because the path is appended directly to the folder; without it "x"
    // under /srv/wp would name /srv/wpx.
    if (path.empty() || path[0] != '/') return std::nullopt;
    char* decoded = g_uri_unescape_string(path.c_str(), nullptr);  // null for %00 or a bad escape
    if (!decoded) return std::nullopt;
    std::string rel = decoded;
    g_free(decoded);
    if (rel.find('\0') != std::string::npos) return std::nullopt;
    char rootBuf[PATH_MAX];
    if (!realpath(folder.c_str(), rootBuf)) return std::nullopt;
    std::string root = rootBuf;
    // May still contain "..", encoded or not. realpath works these out together with any links,
    // and it fails for a file that does not exist. With folder /srv/wp, the path "/../other/x"
    // resolves to /srv/other/x and is refused by the test below.
    std::string full = root + rel;
    char fileBuf[PATH_MAX];
    if (!realpath(full.c_str(), fileBuf)) return std::nullopt;
    std::string real = fileBuf;
    // The folder itself is no file to serve, so "/" is not found; there is no index page.
    if (!IsInside(root, real) || real == root) return std::nullopt;
    struct stat st {};
    // Folders, devices and pipes are refused, which also means that folder listings are never
    // produced.
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return real;
}

// Goes by the extension after the last dot, in any letter case, so "photo.PNG" gives image/png.
// The contents are not looked at; an unlisted or missing extension gives application/octet-stream.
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
    // A dot before the last slash belongs to a folder's name: "/a.b/readme" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    auto it = table.find(Lower(path.substr(dot + 1)));
    return it == table.end() ? "application/octet-stream" : it->second;
}

// The result and the flag together tell three cases apart: a range to serve, no range with the
// flag false (serve the whole file), and no range with the flag true (answer 416). A returned
// range is within the file, with first <= last < size, which callers rely on in their length sums.
std::optional<ByteRange> ParseByteRange(const std::string& header, uint64_t size, bool* unsatisfiable) {
    if (unsatisfiable) *unsatisfiable = false;
    std::string h = header;
    while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.pop_back();
    const std::string prefix = "bytes=";
    // An empty header ends here too, which is how callers pass a request without one.
    if (h.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rangeSet = h.substr(prefix.size());
    // Several ranges would need a multipart answer, so such a header is treated as if it were
    // absent.
    if (rangeSet.find(',') != std::string::npos) return std::nullopt;
    size_t dash = rangeSet.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string a = rangeSet.substr(0, dash), b = rangeSet.substr(dash + 1);
    auto digits = [](const std::string& s) {
        // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so std::stoull
        // cannot throw for a number that passes this test.
        return !s.empty() && s.size() <= 19 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    ByteRange r;
    // No first number means a count from the end: "bytes=-500" on 2000 bytes gives 1500 to 1999.
    if (a.empty()) {
        if (!digits(b)) return std::nullopt;
        uint64_t n = std::stoull(b);
        // The last zero bytes, or any part of an empty file, cannot be served. Leaving here also
        // keeps size - 1 below from wrapping around.
        if (n == 0 || size == 0) {
            if (unsatisfiable) *unsatisfiable = true;
            return std::nullopt;
        }
        // Asking for more than there is gives the whole file, and the subtraction cannot go below
        // zero.
        r.first = n >= size ? 0 : size - n;
        r.last = size - 1;
        return r;
    }
    if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
    r.first = std::stoull(a);
    // An open end, as in "bytes=500-", runs to the last byte: 1999 for a size of 2000. For an
    // empty file the value is a mere placeholder, since the test on `first` below rejects the
    // range.
    r.last = b.empty() ? (size ? size - 1 : 0) : std::stoull(b);
    // A reversed range such as "bytes=9-5" is malformed rather than out of reach, so it is ignored
    // and the flag stays false.
    if (!b.empty() && r.last < r.first) return std::nullopt;
    // The last valid offset is size - 1, so "bytes=2000-" on 2000 bytes is already out of reach.
    if (r.first >= size) {
        if (unsatisfiable) *unsatisfiable = true;
        return std::nullopt;
    }
    // An end beyond the file is shortened and not refused: "bytes=1900-5000" on 2000 bytes becomes
    // 1900 to 1999.
    if (r.last >= size) r.last = size - 1;
    return r;
}

}  // namespace platform
