#pragma once
// A loopback HTTP or HTTPS server of the tests' own (tests/support/
// http_server.py), started on port 0 in a private folder. For HTTPS it makes
// a throw-away certificate for 127.0.0.1 with openssl, which a test trusts
// explicitly through caFile(). Ended by its pid on destruction.
#include <memory>
#include <string>

#include "support/harness.h"

namespace testing_support {

class HttpTestServer {
public:
    explicit HttpTestServer(bool tls = false);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    // "http(s)://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;
    // Files below this folder are served as /files/NAME and /nolength/NAME.
    std::string FilesDir() const { return m_dir / "files"; }
    // The PEM certificate of an HTTPS server (empty for HTTP).
    std::string caFile() const { return m_tls ? m_dir / "cert.pem" : std::string(); }
    // One line per request so far: "PATH\tUSER-AGENT".
    std::string RequestLog() const;

private:
    TempDir m_dir;
    bool m_tls = false;
    int m_port = 0;
    std::unique_ptr<Process> m_process;
};

}  // namespace testing_support
