#include "platform/wayland/sway_tree.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace platform::sway {

namespace {

struct Member;

// A JSON value, as much of one as the tree needs: objects keep their members
// in order, numbers are doubles.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    // A vector of a struct declared but not yet defined is allowed; a pair
    // of a type not yet complete is not (clang's library refuses it).
    std::vector<Member> members;

    const Value* Get(std::string_view key) const;
    std::string_view Text(std::string_view key) const {
        const Value* v = Get(key);
        return v && v->kind == Kind::String ? std::string_view(v->text) : std::string_view();
    }
    double Number(std::string_view key) const {
        const Value* v = Get(key);
        return v && v->kind == Kind::Number ? v->number : 0;
    }
    bool Flag(std::string_view key) const {
        const Value* v = Get(key);
        return v && v->kind == Kind::Bool && v->boolean;
    }
};

// One member of an object: its name and its value.
struct Member {
    std::string first;
    Value second;
};

const Value* Value::Get(std::string_view key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

// A strict reader of one JSON text. Nesting deeper than kMaxDepth is
// refused, so no text can exhaust the stack.
class Reader {
public:
    explicit Reader(std::string_view text) : m_s(text) {}

    bool Document(Value& out) {
        if (!Read(out, 0)) return false;
        Blanks();
        return m_i == m_s.size();
    }

private:
    static constexpr int kMaxDepth = 200;

    void Blanks() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
    }
    bool Take(char c) {
        Blanks();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool Word(std::string_view w) {
        if (m_s.substr(m_i, w.size()) != w) return false;
        m_i += w.size();
        return true;
    }

    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (m_i < m_s.size()) {
            char c = m_s[m_i++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size()) return false;
            char e = m_s[m_i++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    // Names and titles are not read for their letters: a
                    // code unit only has to be skipped correctly.
                    if (m_i + 4 > m_s.size()) return false;
                    out += '?';
                    m_i += 4;
                    break;
                }
                default:
                    out += e;
                    break;
            }
        }
        return false;
    }

    bool Read(Value& v, int depth) {
        if (depth > kMaxDepth) return false;
        Blanks();
        if (m_i >= m_s.size()) return false;
        const char c = m_s[m_i];
        if (c == '{') {
            ++m_i;
            v.kind = Value::Kind::Object;
            if (Take('}')) return true;
            do {
                Member m;
                if (!String(m.first) || !Take(':') || !Read(m.second, depth + 1)) return false;
                v.members.push_back(std::move(m));
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++m_i;
            v.kind = Value::Kind::Array;
            if (Take(']')) return true;
            do {
                v.items.emplace_back();
                if (!Read(v.items.back(), depth + 1)) return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            v.kind = Value::Kind::String;
            return String(v.text);
        }
        if (Word("true") || Word("false")) {
            v.kind = Value::Kind::Bool;
            v.boolean = m_s[m_i - 4] == 't';  // "true" ends here; "false" has an 'a' there
            return true;
        }
        if (Word("null")) return true;
        // A number: strtod on a bounded copy of its characters.
        size_t end = m_i;
        while (end < m_s.size() && std::strchr("+-0123456789.eE", m_s[end]) && m_s[end] != '\0') ++end;
        if (end == m_i) return false;
        const std::string digits(m_s.substr(m_i, end - m_i));
        char* stop = nullptr;
        v.kind = Value::Kind::Number;
        v.number = std::strtod(digits.c_str(), &stop);
        if (stop != digits.c_str() + digits.size()) return false;
        m_i = end;
        return true;
    }

    std::string_view m_s;
    size_t m_i = 0;
};

Rect RectOf(const Value& node) {
    const Value* r = node.Get("rect");
    if (!r) return {};
    const int x = static_cast<int>(r->Number("x")), y = static_cast<int>(r->Number("y"));
    return Rect{x, y, x + static_cast<int>(r->Number("width")), y + static_cast<int>(r->Number("height"))};
}

// The path from the root to the focused node, if there is one.
bool FindFocused(const Value& node, std::vector<const Value*>& path) {
    path.push_back(&node);
    if (node.Flag("focused")) return true;
    for (const char* list : {"nodes", "floating_nodes"}) {
        const Value* children = node.Get(list);
        if (!children) continue;
        for (const Value& child : children->items)
            if (FindFocused(child, path)) return true;
    }
    path.pop_back();
    return false;
}

// Grows `area` by every tiled window (a leaf of the tiling tree) below `node`.
void AddTiledWindows(const Value& node, Rect& area, bool& any) {
    const Value* children = node.Get("nodes");
    if (!children || children->items.empty()) {
        if (node.Text("type") != "con") return;
        const Rect r = RectOf(node);
        if (r.Width() <= 0 || r.Height() <= 0) return;
        area = any ? Rect{std::min(area.left, r.left), std::min(area.top, r.top), std::max(area.right, r.right),
                          std::max(area.bottom, r.bottom)}
                   : r;
        any = true;
        return;
    }
    for (const Value& child : children->items) AddTiledWindows(child, area, any);
}

}  // namespace

std::optional<Rect> FocusedWindowArea(std::string_view tree) {
    Value root;
    if (!Reader(tree).Document(root) || root.kind != Value::Kind::Object) return std::nullopt;
    std::vector<const Value*> path;
    if (!FindFocused(root, path)) return std::nullopt;
    const Value& focused = *path.back();
    const std::string_view type = focused.Text("type");
    if (type != "con" && type != "floating_con") return std::nullopt;  // a workspace or an output: the desktop
    // A full-screen window (or a container of windows made full screen)
    // takes its output, or the whole layout. Workspaces carry the field too
    // (as 1, always): only windows and their containers count.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const std::string_view kind = (*it)->Text("type");
        if (kind != "con" && kind != "floating_con") continue;
        const double mode = (*it)->Number("fullscreen_mode");
        if (mode == 2) return RectOf(root);
        if (mode == 1) {
            for (const Value* n : path)
                if (n->Text("type") == "output") return RectOf(*n);
        }
    }
    // Floating: the window (or its floating container) alone.
    for (const Value* n : path)
        if (n->Text("type") == "floating_con") return RectOf(*n);
    // Tiled: every tiled window of its workspace.
    for (const Value* n : path) {
        if (n->Text("type") != "workspace") continue;
        Rect area;
        bool any = false;
        AddTiledWindows(*n, area, any);
        if (any) return area;
        break;
    }
    return RectOf(focused);
}

std::optional<std::string> RequestTree() {
    const char* path = std::getenv("SWAYSOCK");
    if (!path || !*path) return std::nullopt;
    sockaddr_un addr{};
    if (std::strlen(path) >= sizeof addr.sun_path) return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
        close(*p);
        delete p;
    });
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;

    // The message: "i3-ipc", payload length and type as 32-bit integers in
    // the machine's order, no payload. GET_TREE is 4.
    constexpr char kMagic[] = "i3-ipc";
    constexpr uint32_t kGetTree = 4;
    const uint32_t zero = 0;
    std::string header(kMagic, 6);
    header.append(reinterpret_cast<const char*>(&zero), sizeof zero);
    header.append(reinterpret_cast<const char*>(&kGetTree), sizeof kGetTree);
    const size_t headerSize = header.size();
    if (send(fd, header.data(), headerSize, MSG_NOSIGNAL) != static_cast<ssize_t>(headerSize)) return std::nullopt;

    // The reply within half a second; a tree larger than 64 MiB is no tree.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::string data;
    size_t want = headerSize;
    bool haveHeader = false;
    while (data.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buf[16384];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        data.append(buf, static_cast<size_t>(n));
        if (!haveHeader && data.size() >= headerSize) {
            if (data.compare(0, 6, kMagic) != 0) return std::nullopt;
            uint32_t length = 0, type = 0;
            std::memcpy(&length, data.data() + 6, 4);
            std::memcpy(&type, data.data() + 10, 4);
            if (type != kGetTree || length > (64u << 20)) return std::nullopt;
            want = headerSize + length;
            haveHeader = true;
        }
    }
    return data.substr(headerSize, want - headerSize);
}

}  // namespace platform::sway
