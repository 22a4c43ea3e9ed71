#include "platform/web/private_addresses.h"

#include <vector>

namespace platform {

namespace {

// Host patterns in the rules' regular-expression dialect, which has no
// alternation: each range is spelled as prefixes of its own.
const std::vector<std::string>& BlockedHosts() {
    static const std::vector<std::string> hosts = {
        // IPv4: this network, loopback, private ranges, link-local, shared
        // (100.64.0.0/10).
        R"(0\.)",
        R"(127\.)",
        R"(10\.)",
        R"(172\.1[6-9]\.)",
        R"(172\.2[0-9]\.)",
        R"(172\.3[01]\.)",
        R"(192\.168\.)",
        R"(169\.254\.)",
        R"(100\.6[4-9]\.)",
        R"(100\.[7-9][0-9]\.)",
        R"(100\.1[01][0-9]\.)",
        R"(100\.12[0-7]\.)",
        // IPv6: unspecified and loopback, IPv4-mapped, unique local
        // (fc00::/7), link-local (fe80::/10); canonical hosts are lower case
        // without leading zeros, so a four-digit first group is exact.
        R"(\[::1?\])",
        R"(\[::ffff:)",
        R"(\[f[cd][0-9a-f][0-9a-f]:)",
        R"(\[fe[89ab][0-9a-f]:)",
        // Names that always mean this machine or the local network.
        R"(localhost\.?[:/])",
        R"([^/:@]*\.localhost\.?[:/])",
        R"([^/:@]*\.local\.?[:/])",
    };
    return hosts;
}

// `text` as the body of a JSON string.
std::string JsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// `text` as a literal in the rules' regular expressions.
std::string RegexLiteral(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string(".\\+*?[](){}^$|").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string PrivateAddressRules(const std::string& allowedPrefix) {
    std::string out = "[";
    bool first = true;
    auto rule = [&](const std::string& filter, const char* action) {
        if (!first) out += ",";
        first = false;
        out += R"({"trigger":{"url-filter":")" + JsonEscape(filter) + R"("},"action":{"type":")" + action + R"("}})";
    };
    // The scheme, then an optional user part ("user:pass@"), then the host.
    for (const char* scheme : {"https?", "wss?"})
        for (const std::string& host : BlockedHosts())
            rule(std::string("^") + scheme + "://([^/@]*@)?" + host, "block");
    if (!allowedPrefix.empty()) rule("^" + RegexLiteral(allowedPrefix), "ignore-previous-rules");
    out += "]";
    return out;
}

}  // namespace platform
