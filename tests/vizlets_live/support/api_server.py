#!/usr/bin/env python3
"""Loopback HTTPS server for the API action tests.

Arguments: certificate file, key file, folder. Prints {"port": N} on its
first line once it listens on 127.0.0.1. Every request is appended to
<folder>/requests.log as "METHOD path". Answers:
  /fail...      422 with the JSON body {"reason": "declined"}
  /bare...      500 with an empty body
  /hold...      waits until <folder>/release exists (30 s at most), then echoes
  anything else echoes: {"method", "path", "query", "body", "auth", "agent", "extra"}
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CERT, KEY, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, payload):
        data = b"" if payload is None else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        with LOG_LOCK:
            with open(os.path.join(OUT, "requests.log"), "a") as log:
                log.write("%s %s\n" % (method, self.path))
        parts = urlsplit(self.path)
        if parts.path.startswith("/fail"):
            return self.answer(422, {"reason": "declined"})
        if parts.path.startswith("/bare"):
            return self.answer(500, None)
        if parts.path.startswith("/hold"):
            deadline = time.time() + 30
            while not os.path.exists(os.path.join(OUT, "release")) and time.time() < deadline:
                time.sleep(0.02)
        self.answer(200, {
            "method": method,
            "path": parts.path,
            "query": {k: v[0] for k, v in parse_qs(parts.query).items()},
            "body": json.loads(raw) if raw else None,
            "auth": self.headers.get("X-Orvo-AuthToken"),
            "agent": self.headers.get("User-Agent"),
            "extra": self.headers.get("X-Extra"),
        })

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(json.dumps({"port": server.server_port}), flush=True)
server.serve_forever()
