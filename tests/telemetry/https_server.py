#!/usr/bin/env python3
"""A small HTTPS server for the telemetry tests.

Listens on 127.0.0.1 (port 0: the kernel picks), writes the port to
PORTFILE, and records every request as one JSON line in LOGFILE: path,
headers, the raw body, and the body parsed as JSON (null when it is not).

  https_server.py CERT KEY PORTFILE LOGFILE STATUS
STATUS is the answer's status code, or "hang" to accept, read the request
and never answer.
"""
import http.server
import json
import ssl
import sys
import threading
import os
import time

cert, key, portfile, logfile, status = sys.argv[1:6]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        try:
            parsed = json.loads(body)
        except ValueError:
            parsed = None
        with lock, open(logfile, "a", encoding="utf-8") as f:
            f.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                "body": body, "parsed": parsed}) + "\n")
        if status == "hang":
            time.sleep(3600)
            return
        code = int(status)
        payload = b"" if code == 204 else b"ok"
        self.send_response(code)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
