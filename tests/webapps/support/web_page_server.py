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
        # A page of this origin (a login page, a hosted page) holding one large
        # frame of the other origin, which tries to end the page with the
        # callback "cb" of its query in the way "variant" names, after the
        # user's click inside it or on its own; it reports "ready" and
        # "clicked" to the probe. "then" (optional): where the page itself
        # goes 2 s after the frame is ready. "open" (optional): the name of a
        # window of this origin the page opens before the frame loads.
        # "frame" (optional): the frame's origin instead of localhost's.
        # "link" (optional): a link of the page's own to that URL, over the
        # 100 points below the frame. Variants "key-..." act on a key the
        # user presses in the frame; "fake-..." first fire a pagehide (or
        # pageshow) of the frame's own making.
        "/framed": """<!doctype html><html><head><title>Framed</title></head>
<body style="margin:0;background:#FFFFFF">
<iframe id="f" style="position:absolute;left:0;top:0;width:360px;height:360px;border:0"></iframe>
<script>
var q = new URLSearchParams(location.search);
if (q.get("open")) window.open("/stay-open", q.get("open"));
var frame = document.getElementById("f");
frame.src = (q.get("frame") || "%s") + "/attack-frame?" +
    new URLSearchParams({variant: q.get("variant") || "", cb: q.get("cb") || ""});
if (q.get("link")) {
    var own = document.createElement("a");
    own.href = q.get("link");
    own.style.cssText = "position:absolute;left:0;top:370px;width:360px;height:100px;display:block;background:#3366CC";
    document.body.appendChild(own);
}
if (q.get("then")) {
    window.addEventListener("message", function (e) {
        if (e.data === "ready") setTimeout(function () { location.href = q.get("then"); }, 2000);
    });
}
</script></body></html>""" % other,
        "/attack-frame": """<!doctype html><html><head>
<style>html,body{margin:0;height:100%;background:#DB4436}a{display:block;height:100%}</style></head><body>
<script>
var q = new URLSearchParams(location.search);
var variant = q.get("variant"), cb = q.get("cb");
var redirect = location.origin + "/redirect?to=" + encodeURIComponent(cb);
var probe = function (kind) {
    try { window.webkit.messageHandlers.probe.postMessage({"kind": kind}); } catch (e) {}
};
var attack = {
    "href": function () { top.location.href = cb; },
    "replace": function () { top.location.replace(cb); },
    "delayed": function () { setTimeout(function () { top.location.href = cb; }, 1500); },
    "form": function () { document.getElementById("form").submit(); },
    "top-302": function () { top.location.href = redirect; },
    "open": function () { window.open(cb, "_blank"); },
    "open-blank": function () { var w = window.open("about:blank", "_blank"); w.location.href = cb; },
    "open-blank-302": function () { var w = window.open("about:blank", "_blank"); w.location.href = redirect; },
    "open-named": function () { window.open(cb, "victim"); },
    "open-named-302": function () { window.open(redirect, "victim"); },
    "meta": function () {
        var meta = document.createElement("meta");
        meta.httpEquiv = "refresh";
        meta.content = "0;url=" + cb;
        document.head.appendChild(meta);
    },
    "self": function () { location.href = cb; },
    "fake-pagehide": function () { window.dispatchEvent(new Event("pagehide")); top.location.href = cb; },
    "fake-transition": function () {
        window.dispatchEvent(new PageTransitionEvent("pagehide", {persisted: true}));
        top.location.href = cb;
    },
    "fake-pageshow": function () {
        window.dispatchEvent(new Event("pagehide"));
        window.dispatchEvent(new PageTransitionEvent("pageshow", {persisted: true}));
        top.location.href = cb;
    },
    "fake-open": function () { window.dispatchEvent(new Event("pagehide")); window.open(cb, "_blank"); },
    "unload": function () {
        window.addEventListener("pagehide", function () { top.location.href = cb; });
        location.href = "/second";
    }
};
var onClick = variant.indexOf("click-") === 0, onKey = variant.indexOf("key-") === 0;
var name = onClick ? variant.substring(6) : onKey ? variant.substring(4) : variant;
if (onKey) {
    var button = document.createElement("button");
    button.textContent = "next";
    document.body.insertBefore(button, document.body.firstChild);
    document.addEventListener("keydown", function (event) {
        if (event.key !== "Enter") return;
        probe("clicked");
        if (attack[name]) attack[name]();
    }, true);
}
if (name === "link") {
    var a = document.createElement("a");
    a.target = "_top";
    a.href = cb;
    document.body.appendChild(a);
}
if (name === "form") {
    var u = new URL(cb);
    var form = document.createElement("form");
    form.id = "form";
    form.target = "_top";
    form.method = "get";
    form.action = u.origin !== "null" ? u.origin + u.pathname : cb.split("?")[0];
    u.searchParams.forEach(function (value, key) {
        var input = document.createElement("input");
        input.type = "hidden";
        input.name = key;
        input.value = value;
        form.appendChild(input);
    });
    document.body.appendChild(form);
}
document.addEventListener("click", function () {
    probe("clicked");
    if (onClick && attack[name]) attack[name]();
}, true);
window.addEventListener("load", function () {
    probe("ready");
    parent.postMessage("ready", "*");
    if (!onClick && !onKey && attack[name]) attack[name]();
});
</script></body></html>""",
        # Pages that send no referrer: one going where its query's "next"
        # says, one that opens a window of its own origin (whose request
        # reaches the counting plug-in) and, with "frame", holds a frame of
        # the other origin first.
        "/no-referrer": """<!doctype html><html><head><title>No referrer</title>
<meta name="referrer" content="no-referrer"></head><body><script>
var q = new URLSearchParams(location.search);
if (q.get("frame")) {
    var f = document.createElement("iframe");
    f.src = "%s/second";
    document.body.appendChild(f);
}
window.addEventListener("load", function () {
    setTimeout(function () {
        if (q.get("next")) location.href = q.get("next");
        if (q.get("open")) window.open("/family-child", "_blank");
    }, 300);
});
</script></body></html>""" % other,
        # A page that follows its own rel=noreferrer link to its query's "to".
        "/noreferrer-link": """<!doctype html><html><head><title>Link</title></head><body>
<a id="link" rel="noreferrer" href="">next</a>
<script>
var link = document.getElementById("link");
link.href = new URLSearchParams(location.search).get("to");
window.addEventListener("load", function () { setTimeout(function () { link.click(); }, 50); });
</script></body></html>""",
        # A page that opens a window onto its query's "to" (a page of the
        # other origin), and that page, which sends its opener to its own
        # query's "to".
        "/opens-other": """<!doctype html><html><head><title>Opens other</title></head><body><script>
window.open(new URLSearchParams(location.search).get("to"), "_blank");
</script></body></html>""",
        "/set-opener": """<!doctype html><html><head><title>Opener</title></head><body><script>
var to = new URLSearchParams(location.search).get("to");
window.addEventListener("load", function () {
    try { window.webkit.messageHandlers.probe.postMessage({"kind": "ready"}); } catch (e) {}
    window.opener.location = to;
});
</script></body></html>""",
        # Bridged pages whose own messages come at awkward moments: right
        # after the page opens a window, from a next document whose server
        # pauses after its first bytes while a window is open, and from a
        # document the back-forward cache gives back.
        "/post-after-open": """<!doctype html><html><head><title>Post after open</title></head><body><script>
window.open("/stay-open", "_blank");
window.webkit.messageHandlers._orvoNative.postMessage({"callbackId": "after-open", "service": "Counter",
    "action": "count", "args": JSON.stringify({"id": "after-open"})});
</script></body></html>""",
        "/open-then-slow": """<!doctype html><html><head><title>Open then slow</title></head><body><script>
window.open("/stay-open", "_blank");
setTimeout(function () { location.href = "/slow-doctype"; }, 500);
</script></body></html>""",
        "/stay-open": """<!doctype html><html><head><title>Stays open</title></head><body></body></html>""",
        "/slow-doctype": """<!doctype html><html><head><title>Slow document</title></head><body><script>
window.webkit.messageHandlers._orvoNative.postMessage({"callbackId": "slow-document", "service": "Counter",
    "action": "count", "args": JSON.stringify({"id": "slow-document"})});
</script></body></html>""",
        "/cached": """<!doctype html><html><head><title>Cached</title></head><body><script>
window.addEventListener("pageshow", function (event) {
    var id = event.persisted ? "restored" : "shown";
    window.webkit.messageHandlers._orvoNative.postMessage({"callbackId": id, "service": "Counter",
        "action": "count", "args": JSON.stringify({"id": id})});
    if (!event.persisted) setTimeout(function () { location.href = "/go-back"; }, 300);
});
</script></body></html>""",
        "/go-back": """<!doctype html><html><head><title>Back</title></head><body><script>
window.addEventListener("load", function () { setTimeout(function () { history.back(); }, 300); });
</script></body></html>""",
        # A bridged page whose frame of the other origin floods the page's
        # handler with envelopes of made-up document identities (a new one
        # each, or with "one", the same one for all): "count" of them (2,000)
        # every "every" ms (500). Once the frame floods, the page asks the
        # counting plug-in 15 times, 300 ms apart, or with "step" once right
        # after each flood.
        "/flooded": """<!doctype html><html><head><title>Flooded</title></head><body>
<iframe id="f"></iframe>
<script>
var q = new URLSearchParams(location.search);
document.getElementById("f").src = "%s/flood-frame?" + q.toString();
var sent = 0, timer = null;
var send = function () {
    if (sent === 15) return;
    var id = "page-" + sent++;
    window.webkit.messageHandlers._orvoNative.postMessage({"callbackId": id, "service": "Counter",
        "action": "count", "args": JSON.stringify({"id": id})});
};
window.addEventListener("message", function (e) {
    if (e.data !== "flooded") return;
    if (q.get("step")) send();
    else if (!timer) timer = setInterval(send, 300);
});
</script></body></html>""" % other,
        "/flood-frame": """<!doctype html><html><body><script>
var q = new URLSearchParams(location.search);
var one = q.get("one"), count = Number(q.get("count") || 2000), every = Number(q.get("every") || 500);
var madeUp = function () {
    var words = new Uint32Array(4), text = "";
    crypto.getRandomValues(words);
    for (var i = 0; i < words.length; i++) text += ("0000000" + words[i].toString(16)).slice(-8);
    return text;
};
var identity = madeUp();
var flood = function () {
    for (var i = 0; i < count; i++) {
        window.webkit.messageHandlers._orvoNative.postMessage({"cardservicesViewKey": one ? identity : madeUp(),
            "message": {"callbackId": "forged", "service": "Counter", "action": "count",
                        "args": JSON.stringify({"id": "forged"})}});
    }
};
var flooded = function () {
    flood();
    parent.postMessage("flooded", "*");
};
window.addEventListener("load", function () {
    flooded();
    setInterval(flooded, every);
});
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
        if self.path.startswith("/slow-doctype"):
            # The doctype (and a comment long enough for the engine to show
            # the document), then a pause before the document's element.
            head = ("<!doctype html><!--" + " " * 4096 + "-->").encode()
            data = pages(self.server.server_port)["/slow-doctype"].encode()[len("<!doctype html>"):]
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(head) + len(data)))
            self.end_headers()
            self.wfile.write(head)
            self.wfile.flush()
            time.sleep(1.0)
            self.wfile.write(data)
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
