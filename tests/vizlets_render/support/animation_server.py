#!/usr/bin/env python3
"""Loopback HTTPS server for the vector animation tests.

Arguments: certificate file, key file, folder. Prints {"port": N} on its
first line once it listens. GET /<name>?type=<content type> answers the bytes
of <folder>/<name> with that content type (application/json when the query
names none), 404 for a missing file. Every request is appended to
<folder>/requests.log as "GET path".
"""
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CERT, KEY, FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        with LOG_LOCK, open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write("GET %s\n" % self.path)
        parts = urlsplit(self.path)
        name = os.path.basename(parts.path)
        content_type = parse_qs(parts.query).get("type", ["application/json"])[0]
        path = os.path.join(FOLDER, name)
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(json.dumps({"port": server.server_port}), flush=True)
server.serve_forever()
