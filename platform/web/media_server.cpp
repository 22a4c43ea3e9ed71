#include "platform/web/media_server.h"

#include <sys/random.h>
#include <unistd.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "platform/util/glib_ptr.h"

namespace platform {

namespace {

// The one server of the process, behind RegisterMediaHosts.
class MediaServer {
public:
    // The running server, started now when not yet; null when it cannot
    // listen (the media script then falls back to blob addresses).
    static MediaServer* Get() {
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
        for (auto it = m_views.begin(); it != m_views.end();) {
            if (it->second.expired())
                it = m_views.erase(it);
            else
                ++it;
        }
        std::string key = RandomHex();
        if (key.empty() || m_views.count(key)) return {};
        m_views[key] = hosts;
        return Base() + key + "/";
    }

    // "http://127.0.0.1:PORT/SECRET/": what every view's base begins with.
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + m_secret + "/"; }

private:
    static constexpr uint64_t kPieceSize = 256u << 10;

    // 128 random bits as 32 hex digits; empty when the kernel gives none.
    static std::string RandomHex() {
        unsigned char raw[16];
        if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return {};
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned char b : raw) {
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }

    bool Start() {
        m_secret = RandomHex();
        if (m_secret.empty()) return false;
        m_server = soup_server_new("server-header", nullptr, nullptr);
        if (!m_server) return false;
        soup_server_add_handler(m_server, nullptr, &MediaServer::OnRequest, this, nullptr);
        GError* raw = nullptr;
        if (!soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw)) {
            GPtr<GError> err(raw);
            g_object_unref(m_server);
            m_server = nullptr;
            return false;
        }
        GSList* uris = soup_server_get_uris(m_server);
        if (uris) m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        return m_port > 0;
    }

    // Splits "/SECRET/VIEW/HOST/REST" and finds the folder; nullopt for any
    // address that is not exactly one of ours.
    std::optional<std::pair<std::string, std::string>> FolderAndPath(const std::string& path) {
        const std::string prefix = "/" + m_secret + "/";
        if (path.size() <= prefix.size()) return std::nullopt;
        unsigned char diff = 0;  // the secret is compared in constant time
        for (size_t i = 0; i < prefix.size(); ++i) diff |= static_cast<unsigned char>(path[i] ^ prefix[i]);
        if (diff != 0) return std::nullopt;
        size_t viewEnd = path.find('/', prefix.size());
        if (viewEnd == std::string::npos) return std::nullopt;
        size_t hostEnd = path.find('/', viewEnd + 1);
        if (hostEnd == std::string::npos || hostEnd == viewEnd + 1) return std::nullopt;
        auto view = m_views.find(path.substr(prefix.size(), viewEnd - prefix.size()));
        if (view == m_views.end()) return std::nullopt;
        SharedHostTable hosts = view->second.lock();
        if (!hosts) return std::nullopt;
        auto host = hosts->find(LowerHostName(path.substr(viewEnd + 1, hostEnd - viewEnd - 1)));
        if (host == hosts->end()) return std::nullopt;
        return std::make_pair(host->second, path.substr(hostEnd));
    }

    // What remains to be sent of one answer; freed with its message.
    struct Piecewise {
        int fd = -1;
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
            if (GSocket* sock = soup_server_message_get_socket(msg)) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
            soup_message_body_complete(body);
            return;
        }
        p->next += want;
        // The body takes a reference of its own and lets it go once the
        // piece is written; ours goes at once.
        GPtr<GBytes> piece(g_bytes_new_take(buf, want));
        soup_message_body_append_bytes(body, piece.get());
    }

    static void OnWroteChunk(SoupServerMessage* msg, gpointer data) noexcept {
        SendNext(msg, static_cast<Piecewise*>(data));
    }

    static void NotFound(SoupServerMessage* msg) {
        soup_server_message_set_status(msg, 404, nullptr);
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Not found", 9);
    }

    static void OnRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) noexcept {
        try {
            static_cast<MediaServer*>(self)->Answer(msg);
        } catch (...) {
            NotFound(msg);
        }
    }

    void Answer(SoupServerMessage* msg) {
        const char* method = soup_server_message_get_method(msg);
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
        if (unsatisfiable) {
            soup_message_headers_replace(out, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
            soup_server_message_set_status(msg, 416, nullptr);
            soup_message_headers_set_content_length(out, 0);
            return;
        }
        if (range) {
            piecewise->next = range->first;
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
        if (head) return;  // the file closes with `piecewise`
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        soup_message_body_set_accumulate(body, FALSE);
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

}  // namespace

std::string RegisterMediaHosts(const SharedHostTable& hosts) {
    MediaServer* server = MediaServer::Get();
    return server ? server->Register(hosts) : std::string();
}

std::string MediaServerBase() {
    MediaServer* server = MediaServer::Get();
    return server ? server->Base() : std::string();
}

}  // namespace platform
