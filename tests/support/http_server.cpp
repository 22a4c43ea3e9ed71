/*
 * Runs a Python web server as a child process in a private folder and learns its port from a file
 * there. The constructor does all the starting; Url and RequestLog later build on the stored port
 * and the folder's request log.
 */
#include "support/http_server.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace testing_support {

using namespace std::chrono_literals;

HttpTestServer::HttpTestServer(bool tls) : m_tls(tls) {
    std::filesystem::create_directories(m_dir / "files");
    std::vector<std::string> argv = {"python3", SourceDir() + "/tests/support/http_server.py", m_dir / "port",
                                     m_dir.path()};
    if (tls) {
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            (m_dir / "key.pem") + "' -out '" + (m_dir / "cert.pem") + "' >/dev/null 2>&1";
        // Without a certificate no server is started: the port stays 0, so ok() is false.
        if (Run(cmd) != 0) return;
        argv.push_back(m_dir / "cert.pem");
        argv.push_back(m_dir / "key.pem");
    }
    m_process = std::make_unique<Process>(argv, std::map<std::string, std::string>{}, m_dir / "server.log");
    WaitUntil([&] { return std::filesystem::exists(m_dir / "port"); }, 15s);
    const std::string port = ReadFile(m_dir / "port");
    // std::stoi throws on empty text, so an empty port file becomes 0, which ok() reports as a
    // failed start.
    m_port = port.empty() ? 0 : std::stoi(port);
}

HttpTestServer::~HttpTestServer() = default;  // Process ends the server by its pid

std::string HttpTestServer::Url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string HttpTestServer::RequestLog() const {
    return ReadFile(m_dir / "requests.log");
}

}  // namespace testing_support
