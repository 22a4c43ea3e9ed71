#include "themes/json_text.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/util/utf.h"

namespace {

// The text ends at its first NUL byte, as it would in a NUL-terminated buffer.
std::string_view UpToNul(std::string_view text) {
    size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

bool IsSeparator(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}
bool IsWhite(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void SkipSeparators(std::string_view t, size_t& p) {
    while (p < t.size() && IsSeparator(t[p])) ++p;
}

// ReadJsonString on text already cut at its NUL (the cut is made once per
// public call, not once per token).
bool ReadString(std::string_view t, size_t& pos, std::string& out) {
    SkipSeparators(t, pos);
    if (pos >= t.size() || t[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < t.size()) {
        char c = t[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (pos + 1 >= t.size()) {
                out.push_back('\\');
                ++pos;
                continue;
            }
            char e = t[pos + 1];
            out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            pos += 2;
            continue;
        }
        out.push_back(c);
        ++pos;
    }
    return false;
}

// The position of the bracket that closes the one at `open`, counting nested
// pairs outside strings only (a quote toggles the in-string state unless the
// byte before it is a backslash). npos when the text ends first.
size_t MatchClosing(std::string_view t, size_t open, char opening, char closing) {
    int depth = 1;
    bool inString = false;
    for (size_t j = open + 1; j < t.size(); ++j) {
        char c = t[j];
        if (c == '"' && t[j - 1] != '\\') {
            inString = !inString;
        } else if (!inString) {
            if (c == opening) {
                ++depth;
            } else if (c == closing && --depth == 0) {
                return j;
            }
        }
    }
    return std::string_view::npos;
}

// Comment stripping that also records, for each kept byte, where it stood in
// the input, so that positions found in the stripped text can be mapped back.
// One tight pass into preallocated buffers.
std::string Strip(std::string_view t, std::vector<size_t>* origin) {
    const size_t n = t.size();
    const size_t npos = std::string_view::npos;
    std::string out(n, '\0');
    if (origin) origin->resize(n);
    char* o = out.data();
    size_t kept = 0;
    bool inString = false;
    for (size_t i = 0; i < n; ++i) {
        char c = t[i];
        if (c == '"') {
            // A quote toggles unless the byte before it is a backslash; one
            // at the very start always toggles.
            if (i == 0 || t[i - 1] != '\\') inString = !inString;
        } else if (c == '/' && !inString && i + 1 < n) {
            if (t[i + 1] == '/') {
                size_t lf = t.find('\n', i + 2);
                if (lf == npos) break;
                i = lf - 1;  // the line feed itself is kept by the next round
                continue;
            }
            if (t[i + 1] == '*') {
                size_t end = t.find("*/", i + 2);
                if (end == npos) break;
                i = end + 1;
                continue;
            }
        }
        o[kept] = c;
        if (origin) (*origin)[kept] = i;
        ++kept;
    }
    out.resize(kept);
    if (origin) origin->resize(kept);
    return out;
}

// One step of the top-level walk: the key, and the body's range in `t`
// (empty range for a value that is no object).
struct PairSpan {
    std::string key;
    size_t bodyBegin = 0;
    size_t bodyEnd = 0;
    bool isObject = false;
};

// Walks the pairs of the first object of `t` (already comment-free), calling
// `visit` for each; a visit returning false stops the walk.
template <typename Visit>
void WalkTopLevel(std::string_view t, Visit&& visit) {
    size_t p = t.find('{');
    if (p == std::string_view::npos) return;
    ++p;
    for (;;) {
        SkipSeparators(t, p);
        if (p >= t.size() || t[p] == '}') return;
        PairSpan span;
        if (!ReadString(t, p, span.key)) return;
        SkipSeparators(t, p);
        if (p >= t.size() || t[p] != ':') return;
        ++p;
        SkipSeparators(t, p);
        if (p < t.size() && t[p] == '{') {
            size_t close = MatchClosing(t, p, '{', '}');
            if (close == std::string_view::npos) return;
            span.isObject = true;
            span.bodyBegin = p + 1;
            span.bodyEnd = close;
            p = close + 1;
        } else {
            // A scalar or array: skipped up to the next comma or closing
            // brace with no regard to strings.
            while (p < t.size() && t[p] != ',' && t[p] != '}') ++p;
            span.bodyBegin = span.bodyEnd = p;
        }
        if (!visit(span)) return;
        if (p >= t.size()) return;
    }
}

}  // namespace

std::string StripJsonComments(std::string_view text) {
    return Strip(UpToNul(text), nullptr);
}

bool ReadJsonString(std::string_view text, size_t& pos, std::string& out) {
    return ReadString(UpToNul(text), pos, out);
}

std::vector<JsonPair> SplitTopLevelObject(std::string_view text) {
    std::string_view t = UpToNul(text);
    std::vector<JsonPair> pairs;
    WalkTopLevel(t, [&](const PairSpan& span) {
        pairs.push_back({span.key, std::string(t.substr(span.bodyBegin, span.bodyEnd - span.bodyBegin))});
        return true;
    });
    return pairs;
}

bool FindJsonValue(std::string_view body, std::string_view key, std::string& value) {
    std::string_view t = UpToNul(body);
    // The first occurrence of the key with a quote on either side is the
    // first occurrence of the quoted key.
    size_t p = t.find(key, 1);
    while (p != std::string_view::npos && !(t[p - 1] == '"' && p + key.size() < t.size() && t[p + key.size()] == '"'))
        p = t.find(key, p + 1);
    if (p == std::string_view::npos) return false;
    p += key.size() + 1;
    SkipSeparators(t, p);
    if (p >= t.size() || t[p] != ':') return false;
    ++p;
    SkipSeparators(t, p);
    if (p < t.size() && t[p] == '"') {
        std::string s;
        if (!ReadString(t, p, s)) return false;
        value = std::move(s);
        return true;
    }
    if (p < t.size() && (t[p] == '[' || t[p] == '{')) {
        char opening = t[p];
        char closing = opening == '[' ? ']' : '}';
        size_t close = MatchClosing(t, p, opening, closing);
        if (close == std::string_view::npos) return false;
        value.assign(t.substr(p, close - p + 1));
        return true;
    }
    size_t end = p;
    while (end < t.size() && !IsWhite(t[end]) && t[end] != ',' && t[end] != '}') ++end;
    value.assign(t.substr(p, end - p));
    return true;
}

std::vector<std::string> ReadJsonStringArray(std::string_view body, std::string_view key) {
    std::vector<std::string> list;
    std::string v;
    if (!FindJsonValue(body, key, v) || v.size() < 2 || v[0] != '[') return list;
    size_t p = 1;
    for (;;) {
        SkipSeparators(v, p);
        if (p >= v.size() || v[p] == ']') break;
        std::string s;
        if (!ReadString(v, p, s)) break;
        list.push_back(std::move(s));
    }
    return list;
}

namespace {

// The raw range of the old "value" of one property's object, found on the
// comment-free view `t` whose bytes came from raw positions `origin`.
bool LocateOldValue(std::string_view t, const std::vector<size_t>& origin, const PairSpan& target, size_t& rawBegin,
                    size_t& rawEnd) {
    if (!target.isObject) return false;
    std::string_view body = t.substr(target.bodyBegin, target.bodyEnd - target.bodyBegin);
    size_t q = body.find("\"value\"");
    if (q == std::string_view::npos) return false;
    size_t p = target.bodyBegin + q + 7;
    while (p < t.size() && IsWhite(t[p])) ++p;
    if (p >= t.size() || t[p] != ':') return false;
    ++p;
    while (p < t.size() && IsWhite(t[p])) ++p;
    if (p >= t.size()) return false;

    size_t begin = p;
    size_t end;
    if (t[p] == '"') {
        size_t k = p + 1;
        end = std::string_view::npos;
        while (k < t.size()) {
            if (t[k] == '\\') {
                k += 2;
            } else if (t[k] == '"') {
                end = k + 1;
                break;
            } else {
                ++k;
            }
        }
        // An unterminated string would take the rest of the file with it.
        if (end == std::string_view::npos) return false;
    } else if (t[p] == '[' || t[p] == '{') {
        // An array or object is taken whole, as the loader reads it; cutting
        // it at its first comma would leave unbalanced brackets behind.
        size_t close = MatchClosing(t, p, t[p], t[p] == '[' ? ']' : '}');
        if (close == std::string_view::npos) return false;
        end = close + 1;
    } else {
        // The token the loader reads: up to white space, a comma or a closing
        // brace. White space after it (up to the line break) stays.
        size_t k = p;
        while (k < t.size() && !IsWhite(t[k]) && t[k] != ',' && t[k] != '}') ++k;
        end = k;
    }
    rawBegin = origin[begin];
    rawEnd = end > begin ? origin[end - 1] + 1 : rawBegin;
    return true;
}

}  // namespace

int ReplaceJsonValues(std::string& text, const std::vector<std::pair<std::string, std::string>>& replacements) {
    std::string_view raw = UpToNul(text);
    // Everything is located on the comment-free view, exactly where the
    // loader reads (it strips comments first), and mapped back to the raw
    // text: a commented-out "value" or a comment after the value is never
    // overwritten.
    std::vector<size_t> origin;
    std::string s = Strip(raw, &origin);
    std::string_view t = s;

    // The first top-level pair of each key, with keys as the loader holds
    // them (read from UTF-8 text in which malformed bytes became U+FFFD).
    std::unordered_map<std::string, PairSpan> first;
    WalkTopLevel(t, [&](const PairSpan& span) {
        std::string key = platform::RepairUtf8(span.key);
        first.try_emplace(std::move(key), span);
        return true;
    });

    // Raw start -> (raw end, text). Ranges of different properties never
    // overlap; for the same property the later replacement wins.
    std::map<size_t, std::pair<size_t, std::string_view>> edits;
    int replaced = 0;
    for (const auto& [name, value] : replacements) {
        auto it = first.find(name);
        if (it == first.end()) continue;
        size_t b, e;
        if (!LocateOldValue(t, origin, it->second, b, e)) continue;
        edits[b] = {e, value};
        ++replaced;
    }
    if (edits.empty()) return replaced;
    // One pass that copies the kept stretches and the new values: replacing
    // in place would move the tail of the text once per value.
    std::string out;
    out.reserve(text.size() + 16 * edits.size());
    size_t at = 0;
    for (const auto& [begin, edit] : edits) {
        out.append(text, at, begin - at);
        out.append(edit.second);
        at = edit.first;
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
    return replaced;
}

bool ReplaceJsonValue(std::string& text, std::string_view name, std::string_view replacement) {
    return ReplaceJsonValues(text, {{std::string(name), std::string(replacement)}}) > 0;
}
