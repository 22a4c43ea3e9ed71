#!/ usr / bin / env python3
"""A loopback HTTP(S) server for the tests, started on port 0.

Usage: http_server.py PORT_FILE ROOT [CERT KEY]
Writes the port it listens on to PORT_FILE once it accepts connections,
appends one line per request ("PATH\tUSER-AGENT") to ROOT/requests.log and
answers:
  /files/REL           the file ROOT/files/REL (200 with Content-Length, or 404)
  /nolength/REL        the same file without Content-Length (closed at the end)
  /bytes/N             N bytes of a fixed pattern with Content-Length
  /drop/N              a Content-Length of N, then half the body and a closed connection
  /endless             no Content-Length, a body that never ends (until the client goes)
  /huge                a Content-Length of 10 TB, then a body that never ends
  /stall/N             a Content-Length of 2N, then N bytes and nothing more, the connection kept open
  /trickle             no Content-Length, one byte every 100 ms for ever
  /flood               no Content-Length, a body that never ends, in thousands of 1 KiB pieces a second
  /echo...             the request path itself (query included) as the body
  /status/CODE         that status with a short body
  /redirect?code=C&to=URL   status C (302 by default) with Location URL
  POST anything        200 with "POST PATH", the X-Test header and the body, one a line
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse

PATTERN = bytes(range(256)) * 64


def pattern(n):
    out = bytearray()
    while len(out) < n:
        out += PATTERN[: n - len(out)]
    return bytes(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as f:
            f.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))

    def send_body(self, code, body, length=True, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        rest = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
        if kind in ("files", "nolength"):
            path = os.path.join(ROOT, "files", rest)
            if ".." in rest.split("/") or not os.path.isfile(path):
                return self.send_body(404, b"not found")
            with open(path, "rb") as f:
                data = f.read()
            return self.send_body(200, data, length=(kind == "files"))
        if kind == "bytes":
            return self.send_body(200, pattern(int(rest)))
        if kind == "drop":
            n = int(rest)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(pattern(n // 2))
            self.wfile.flush()
            self.close_connection = True
            return
        if kind in ("endless", "huge", "trickle", "flood"):
            self.send_response(200)
            if kind == "huge":
                self.send_header("Content-Length", str(10 * 1024 ** 4))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = pattern(1 << 16)
            try:
                while True:
                    if kind == "trickle":
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(0.1)
                    elif kind == "flood":
                        self.wfile.write(block[:1024])
                        self.wfile.flush()
                        time.sleep(0.0002)
                    else:
                        self.wfile.write(block)
            except OSError:
                return
        if kind == "stall":
            n = int(rest)
            self.send_response(200)
            self.send_header("Content-Length", str(2 * n))
            self.end_headers()
            self.wfile.write(pattern(n))
            self.wfile.flush()
            time.sleep(3600)
            return
        if kind.startswith("echo"):
            return self.send_body(200, self.path.encode())
        if kind == "status":
            return self.send_body(int(rest.split("/")[0]), b"status body")
        if kind == "redirect":
            q = urllib.parse.parse_qs(url.query)
            code = int(q.get("code", ["302"])[0])
            return self.send_body(code, b"moved", headers=[("Location", q["to"][0])])
        return self.send_body(404, b"not found")


    def do_POST(self):
        self.record()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        answer = b"POST " + self.path.encode() + b"\n" + self.headers.get("X-Test", "").encode("latin-1") + b"\n" + body
        return self.send_body(200, answer)


if __name__ == "__main__":
    port_file, ROOT = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()
