#!/usr/bin/env python3
"""Loopback HTTPS page server for the web engine tests.

Arguments: certificate file, key file (or the one word "plain" for plain
HTTP), then optionally a file that gets one line per request ("<host>
<path with query>"). Prints {"port": N} on its first line
once it listens on 127.0.0.1. The pages name the server by host, so a page
on 127.0.0.1 can embed a frame from localhost: another origin on the same
server. "/redirect?to=<URL>" answers 302 with that Location.
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PLAIN = sys.argv[1] == "plain"
REQUEST_LOG = sys.argv[2] if PLAIN and len(sys.argv) > 2 else sys.argv[3] if len(sys.argv) > 3 else None
LOG_LOCK = threading.Lock()


def pages(port):
    other = "https://localhost:%d" % port
    return {
        "/main": """<!doctype html><html><head><title>Main</title></head><body>
<iframe src="%s/frame"></iframe>
<script>
window.webkit.messageHandlers.probe.postMessage({"from": "main", "token": typeof window.pageToken});
</script></body></html>""" % other,
        "/frame": """<!doctype html><html><body><script>
window.webkit.messageHandlers.probe.postMessage({"from": "frame", "token": typeof window.pageToken});
</script></body></html>""",
        "/bridge": """<!doctype html><html><head><title>Bridge</title></head><body>
<iframe src="%s/bridge-frame"></iframe>
<script>
var handlers = window.webkit.messageHandlers;
handlers._orvoNative.postMessage({"callbackId": 7, "service": "EchoService", "action": "echo", "args": "{}"});
handlers._orvoInjectCallback.postMessage(null);
handlers._orvoInjectCallback.postMessage(null);
</script></body></html>""" % other,
        "/bridge-frame": """<!doctype html><html><body><script>
window.webkit.messageHandlers._orvoNative.postMessage(
    {"callbackId": 8, "service": "EchoService", "action": "echo", "args": "{}"});
window.webkit.messageHandlers.probe.postMessage({"kind": "frame posted"});
</script></body></html>""",
        "/slow": """<!doctype html><html><head><title>Slow</title></head><body></body></html>""",
        "/opener": """<!doctype html><html><body><script>
window.open("/child", "_blank");
</script></body></html>""",
        # A sign-on page: it sends the answer given in its own query to the
        # redirect URL the app gave it.
        "/login": """<!doctype html><html><head><title>Login</title></head><body><script>
var q = new URLSearchParams(location.search);
setTimeout(function () {
    location.href = q.get("redirectUrl") + "?response=" + encodeURIComponent(q.get("answer"));
}, 50);
</script></body></html>""",
        # The hosted page and the login page of the screen tests: a green
        # block that links to the next page (or the sign-on callback).
        "/page": """<!doctype html><html><head><title>Shop</title></head>
<body style="margin:0;background:#FFFFFF">
<a id="next" href="/second" style="display:block;height:240px;background:#00B898"></a></body></html>""",
        "/second": """<!doctype html><html><head><title>Second</title></head>
<body style="margin:0;background:#DB4436"></body></html>""",
        "/signin": """<!doctype html><html><head><title>Sign in</title></head>
<body style="margin:0;background:#FFFFFF">
<a href="orvohost://loginCallback?response=e30%3D" style="display:block;height:240px;background:#3366CC"></a>
</body></html>""",
        # A login page whose two frames from another origin (one named)
        # navigate themselves to the sign-on callback with a forged answer;
        # the page itself sends the genuine answer a little later.
        "/forged-login": """<!doctype html><html><head><title>Login</title></head><body><script>
var q = new URLSearchParams(location.search);
var forged = q.get("redirectUrl") + "?response=" + encodeURIComponent(q.get("forged"));
for (var i = 0; i < 2; i++) {
    var frame = document.createElement("iframe");
    if (i) frame.name = "login";
    frame.src = "%s/go?to=" + encodeURIComponent(forged);
    document.body.appendChild(frame);
}
setTimeout(function () {
    location.href = q.get("redirectUrl") + "?response=" + encodeURIComponent(q.get("answer"));
}, 1500);
</script></body></html>""" % other,
        "/go": """<!doctype html><html><body><script>
location.href = new URLSearchParams(location.search).get("to");
</script></body></html>""",
        # Hidden frames with no user gesture asking for other programs, a
        # frame from another origin doing the same, then the page itself.
        "/frames": """<!doctype html><html><head><title>Frames</title></head><body>
<iframe style="display:none" src="tel:+15550001"></iframe>
<iframe style="display:none" src="mailto:someone@example.com"></iframe>
<iframe style="display:none" src="smb://files.example/share"></iframe>
<iframe style="display:none" src="orvoapp://open?x=1"></iframe>
<iframe style="display:none" src="about:blank"></iframe>
<iframe style="display:none" srcdoc="<p>inline</p>"></iframe>
<iframe style="display:none" name="named" src="%s/go?to=tel%%3A%%2B15550002"></iframe>
<iframe style="display:none" src="%s/go?to=orvoapp%%3A%%2F%%2Fframe"></iframe>
<script>
window.addEventListener("load", function () {
    setTimeout(function () { location.href = "tel:+15559999"; }, 500);
});
</script></body></html>""" % (other, other),
        # A mini-app page that asks for its script and leaves for another
        # page before the script can arrive.
        "/ask-then-leave": """<!doctype html><html><head><title>Ask</title></head><body><script>
window.webkit.messageHandlers._orvoInjectCallback.postMessage(null);
window.addEventListener("load", function () {
    setTimeout(function () { location.href = "/second"; }, 100);
});
</script></body></html>""",
        # A page that asks the echo plug-in, then tells the test it loaded.
        "/echo-page": """<!doctype html><html><head><title>Echo</title></head><body><script>
window.webkit.messageHandlers._orvoNative.postMessage(
    {"callbackId": 1, "service": "EchoService", "action": "echo", "args": "{}"});
window.addEventListener("load", function () {
    setTimeout(function () { window.webkit.messageHandlers.probe.postMessage({"kind": "loaded"}); }, 0);
});
</script></body></html>""",
        # A mini-app page in one colour that asks for its script (which the
        # test holds back, keeping the page loading) and counts the clicks
        # that reach it.
        "/cover": """<!doctype html><html><head><title>Cover</title></head>
<body style="margin:0;height:100vh;background:#00B898"><script>
var clicks = 0;
document.addEventListener("click", function () { clicks += 1; });
window.webkit.messageHandlers._orvoInjectCallback.postMessage(null);
</script></body></html>""",
        # A page in one colour that closes its window when clicked.
        "/closer": """<!doctype html><html><head><title>Closer</title></head>
<body style="margin:0;height:100vh;background:#00B898" onclick="window.close()"></body></html>""",
        "/child": """<!doctype html><html><head><title>Child</title></head><body><script>
setTimeout(function () { window.close(); }, 100);
</script></body></html>""",
        # A page that goes where its query's "next" says, a moment after it
        # loaded (a login page ending sign-on, a mini-app ending its page).
        "/go-next": """<!doctype html><html><head><title>Next</title></head><body><script>
var next = new URLSearchParams(location.search).get("next");
window.addEventListener("load", function () {
    setTimeout(function () { location.href = next; }, 50);
});
</script></body></html>""",
        # Bridged pages whose requests go to the test's counting plug-in;
        # replies are handed to the test's probe.
        "/family": """<!doctype html><html><head><title>Family</title></head><body><script>
var handlers = window.webkit.messageHandlers;
function count(id) {
    handlers._orvoNative.postMessage({"callbackId": id, "service": "Counter", "action": "count",
                                      "args": JSON.stringify({"id": id})});
}
var w = window.open("/family-child", "_blank");
var wait = setInterval(function () {
    if (!w.closed) return;
    clearInterval(wait);
    count("after-close");
    setTimeout(function () { location.href = "/family-next"; }, 300);
}, 50);
</script></body></html>""",
        "/family-child": """<!doctype html><html><head><title>Child</title></head><body><script>
window.webkit.messageHandlers._orvoNative.postMessage({"callbackId": "child", "service": "Counter",
    "action": "count", "args": JSON.stringify({"id": "child"})});
setTimeout(function () { window.close(); }, 300);
</script></body></html>""",
        "/family-next": """<!doctype html><html><head><title>Family next</title></head><body><script>
window.webkit.messageHandlers._orvoNative.postMessage({"callbackId": "next-document", "service": "Counter",
    "action": "count", "args": JSON.stringify({"id": "next-document"})});
</script></body></html>""",
        # A bridged page with a frame from another origin that opens windows
        # and speaks through them: into an empty window it writes a script
        # of its own, and from a window it sends to the page's origin it
        # keeps the first document's handler for after that page is shown.
        "/opened-by-frame": """<!doctype html><html><head><title>Opened</title></head><body>
<iframe src="%s/window-opening-frame?page=%s"></iframe>
<script>
setTimeout(function () {
    window.webkit.messageHandlers._orvoNative.postMessage({"callbackId": "page", "service": "Counter",
        "action": "count", "args": JSON.stringify({"id": "page"})});
}, 1500);
</script></body></html>""" % (other, "https://127.0.0.1:%d" % port),
        "/window-opening-frame": """<!doctype html><html><body><script>
var request = function (id) {
    return {"callbackId": id, "service": "Counter", "action": "count", "args": JSON.stringify({"id": id})};
};
var attempt = function (step) { try { step(); } catch (e) {} };
var blank = window.open("about:blank", "_blank");
attempt(function () {
    blank.document.write("<script>window.webkit.messageHandlers._orvoNative.postMessage(" +
        JSON.stringify(request("written")) + ");</" + "script>");
});
attempt(function () { blank.webkit.messageHandlers._orvoNative.postMessage(request("from-frame")); });
var page = new URLSearchParams(location.search).get("page");
var sent = window.open(page + "/family-next?kept", "_blank");
var kept = null;
attempt(function () { kept = sent.webkit.messageHandlers._orvoNative; });
setTimeout(function () { attempt(function () { kept.postMessage(request("kept")); }); }, 800);
</script></body></html>""",
    }


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        if REQUEST_LOG:
            with LOG_LOCK, open(REQUEST_LOG, "a") as log:
                log.write("%s %s\n" % (self.headers.get("Host", ""), self.path))
        if self.path.startswith("/redirect?"):
            target = parse_qs(urlsplit(self.path).query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/slow"):
            time.sleep(3)
        body = pages(self.server.server_port).get(self.path.split("?")[0])
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if not PLAIN:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    # The handshake runs in each request's thread: a client that stalls in it
    # (or drops an untrusted certificate half way) holds up no other request.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(json.dumps({"port": server.server_port}), flush=True)
server.serve_forever()
