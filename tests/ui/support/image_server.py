#!/usr/bin/env python3
"""Loopback HTTPS server for the image cache tests.

Arguments: certificate file, key file, output folder. Prints {"port": N} on
its first line once it listens. Every request is appended to
<output>/requests.log as "METHOD path". Serves images made with PIL, hostile
images, a script, and takes multipart uploads, which it parses with the
standard library's email parser and records in <output>/upload.json.
"""
import email
import email.policy
import hashlib
import io
import json
import os
import ssl
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from PIL import Image

CERT, KEY, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
LOG_LOCK = threading.Lock()


def picture(width, height):
    im = Image.new("RGBA", (width, height))
    px = im.load()
    for y in range(height):
        for x in range(width):
            px[x, y] = ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256, 255)
    return im


def encoded(im, fmt, **kw):
    buf = io.BytesIO()
    im.save(buf, fmt, **kw)
    return buf.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bomb(side=20000):
    """A grey PNG of side x side pixels of zeros: about 400 MB of pixels in a few hundred KB."""
    raw = zlib.compressobj(9)
    row = b"\x00" * (side + 1)
    body = b"".join(raw.compress(row) for _ in range(side)) + raw.flush()
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", body) + png_chunk(b"IEND", b"")


def gif_of_frames(count):
    """A 1 x 1 GIF with `count` frames of one pixel each."""
    head = b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
    return head + frame * count + b"\x3b"


def animated_gif():
    frames = [Image.new("P", (16, 16), i) for i in range(3)]
    for i, f in enumerate(frames):
        f.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255] + [0] * 759)
    buf = io.BytesIO()
    frames[0].save(buf, "GIF", save_all=True, append_images=frames[1:], duration=100, loop=0)
    return buf.getvalue()


PNG = encoded(picture(64, 48), "PNG")
JPEG = encoded(picture(64, 48).convert("RGB"), "JPEG", quality=90)
GIF = animated_gif()
ROUTES = {
    "/img.png": ("image/png", PNG),
    "/img.jpg": ("image/jpeg", JPEG),
    "/anim.gif": ("image/gif", GIF),
    "/other.png": ("image/png", PNG),
    "/wrongtype.png": ("text/html", PNG),
    "/bomb.png": ("image/png", png_bomb),
    "/frames.gif": ("image/gif", lambda: gif_of_frames(100000)),
    "/truncated.jpg": ("image/jpeg", JPEG[: len(JPEG) // 2]),
    "/notimage.png": ("image/png", b"this is not an image"),
    "/script.js": ("text/javascript", b"window.answer = 42;\n"),
    "/huge.png": ("image/png", PNG + b"\x00" * (3 << 20)),
}
for name, (kind, data) in {"img.png": ("image/png", PNG), "img.jpg": ("image/jpeg", JPEG),
                           "anim.gif": ("image/gif", GIF)}.items():
    with open(os.path.join(OUT, "served-" + name), "wb") as f:
        f.write(data)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with LOG_LOCK:
            with open(os.path.join(OUT, "requests.log"), "a") as f:
                f.write(f"{self.command} {self.path}\n")

    def answer(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        if path.startswith("/slow/"):
            time.sleep(0.3)
            path = path[len("/slow"):]
        if path in ROUTES:
            kind, body = ROUTES[path]
            self.answer(200, kind, body() if callable(body) else body)
        else:
            self.answer(404, "text/plain", b"not found")

    def do_POST(self):
        self.record()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        message = email.message_from_bytes(
            b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n" + body,
            policy=email.policy.HTTP)
        parts = []
        for part in message.iter_parts():
            payload = part.get_payload(decode=True) or b""
            parts.append({
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "type": part.get_content_type() if part.get("Content-Type") else None,
                "sha256": hashlib.sha256(payload).hexdigest(),
                "text": payload.decode("utf-8", "replace") if not part.get_filename() else None,
            })
        with open(os.path.join(OUT, "upload.json"), "w") as f:
            json.dump({"multipart": message.is_multipart(), "parts": parts}, f)
        if "xml=1" in self.path:
            self.answer(200, "application/xml", b"<?xml version=\"1.0\"?><result status=\"ok\"><id>7</id></result>")
        elif "fail=1" in self.path:
            self.answer(500, "application/json", b"{\"error\":\"nope\"}")
        else:
            self.answer(200, "application/json", b"{\"status\":\"ok\",\"id\":7}")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that stop reading at their size cap


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(json.dumps({"port": server.server_address[1]}), flush=True)
server.serve_forever()
