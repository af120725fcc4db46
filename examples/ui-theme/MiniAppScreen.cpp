/*
 * Runs a small mini-app page in a web view, served over HTTPS from inside the process.
 * LoopbackPageServer makes a self-signed certificate, listens on a loopback port and answers each
 * connection on its own thread. MiniAppPage::build starts the server, has the web engine accept
 * that certificate, and only then builds the web view controller with the server's URL. The page's
 * script posts a message to the native side and shows the reply. The page object supplies the echo
 * plugin and forwards the back and close buttons to onClose.
 */
#include "MiniAppScreen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "ThemeScreen.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/web/WebKitEngine.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"

using namespace platform::ui;

namespace theme_example {

namespace {

// Codes 1 to 3 come from LoopbackPageServer::start, in the order of its steps; code 4 comes from
// MiniAppPage::build.
platform::ErrorPtr serverError(int code, const std::string& what) {
    return platform::Error::withDescription("LoopbackPageServerErrorDomain", code, what);
}

// A P-256 key and a self-signed certificate for 127.0.0.1, valid for a week.
bool makeCertificate(EVP_PKEY** keyOut, X509** certificateOut) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = key ? X509_new() : nullptr;
    bool ok = x != nullptr;
    if (ok) {
        // X.509 counts versions from zero, so 2 means version 3, the version that allows the
        // extension added below.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::time(nullptr)));
        // Starting an hour in the past keeps a small clock difference from making the certificate
        // not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, and the certificate's own key signs it, which
        // makes it self-signed.
        X509_set_issuer_name(x, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        // TLS clients match an IP address in a URL against an IP entry here; the common name alone
        // would not do.
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
        ok = san && X509_add_ext(x, san, -1) == 1;
        X509_EXTENSION_free(san);
        // Signing comes last because the signature covers the names, dates, key and extension set
        // above.
        ok = ok && X509_sign(x, key, EVP_sha256()) > 0;
    }
    if (!ok) {
        // Both free functions accept null, so this one branch serves a failure at any step.
        X509_free(x);
        EVP_PKEY_free(key);
        return false;
    }
    *keyOut = key;
    *certificateOut = x;
    // The caller now owns both objects and must free them. On failure the output pointers are left
    // untouched.
    return true;
}

}  // namespace

// The context, listener, port and page are set before the acceptor thread starts and not changed
// while threads run, so they are read without a lock. Only the connections list needs the mutex.
struct LoopbackPageServer::Impl {
    SSL_CTX* context = nullptr;
    int listener = -1;
    int port = 0;
    std::string page;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> connections;

    // The order matters: the acceptor is joined first, so no connection can be added afterwards,
    // then the connection threads, and only then are the listener and the TLS context they use
    // released. It also copes with a start that failed early, when there is no thread, listener or
    // context.
    ~Impl() {
        stopping = true;
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> left;
        {
            std::lock_guard lock(mutex);
            left.swap(connections);
        }
        for (auto& t : left) t.join();
        if (listener >= 0) close(listener);
        SSL_CTX_free(context);
    }

    void acceptLoop() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            // The wait is cut into 100 ms slices so that the loop notices stopping soon even when
            // no client connects.
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            // A client that stalls holds its own thread for 5 seconds at most.
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            std::lock_guard lock(mutex);
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Answers one request and closes the connection; a failed handshake goes straight to the
    // clean-up.
    void serve(int fd) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[2048];
            // Reads until the blank line that ends the headers. The size limit stops a client that
            // never sends one, and a closed connection or a time-out ends the loop with whatever
            // has arrived.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string path;
            if (request.rfind("GET ", 0) == 0) {
                auto end = request.find(' ', 4);
                // For "GET /mini-app?x=1 HTTP/1.1" the second space is at 17, so 13 characters
                // from position 4 are taken, and the cut at "?" below leaves "/mini-app".
                if (end != std::string::npos) path = request.substr(4, end - 4);
            }
            path = path.substr(0, path.find_first_of("?#"));
            const bool found = path == "/" || path == "/mini-app";
            // Other methods leave the path empty, so they get the same 404 with an empty body as
            // an unknown path.
            const std::string body = found ? page : std::string();
            std::string response = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
            response += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
            response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            SSL_write(ssl, response.data(), static_cast<int>(response.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
    }
};

// Returns null and fills error, if given, when a step fails; the Impl destructor then releases
// what was already set up.
std::unique_ptr<LoopbackPageServer> LoopbackPageServer::start(std::string page, platform::ErrorPtr* error) {
    auto impl = std::make_unique<Impl>();
    impl->page = std::move(page);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (!makeCertificate(&key, &certificate)) {
        if (error) *error = serverError(1, "could not make the page's certificate");
        return nullptr;
    }
    platform::Bytes der;
    if (int length = i2d_X509(certificate, nullptr); length > 0) {
        // The first i2d_X509 call only measures. The second writes the bytes and advances the
        // pointer it is given, hence the separate variable out.
        der.resize(static_cast<std::size_t>(length));
        unsigned char* out = der.data();
        i2d_X509(certificate, &out);
    }
    impl->context = SSL_CTX_new(TLS_server_method());
    const bool usable = impl->context && SSL_CTX_use_certificate(impl->context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(impl->context, key) == 1 && !der.empty();
    // The context holds its own references to the certificate and key, so these can be released
    // whether or not the set-up worked.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!usable) {
        if (error) *error = serverError(2, "could not set up TLS");
        return nullptr;
    }
    impl->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still zero, so bind lets the system pick a free one, and
    // getsockname reads back which it was.
    if (impl->listener < 0 || bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(impl->listener, 16) != 0 ||
        getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (error) *error = serverError(3, "could not listen on 127.0.0.1");
        return nullptr;
    }
    impl->port = ntohs(address.sin_port);
    // The raw pointer stays valid when the unique_ptr is moved into the server below: the Impl
    // itself does not move, and its destructor joins the thread.
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->acceptLoop(); });
    auto server = std::unique_ptr<LoopbackPageServer>(new LoopbackPageServer(std::move(impl)));
    server->certificate_ = std::move(der);
    return server;
}

LoopbackPageServer::LoopbackPageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackPageServer::~LoopbackPageServer() = default;

std::string LoopbackPageServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::string miniAppDocument() {
    // A click on "Ping" posts a message with callbackId 1, and callbacksFromNative ignores replies
    // with another ID. The reply's argument is shown as JSON in either case, but only a successful
    // one turns the answer area blue.
    return R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Echo</title>
<style>
body { margin: 0; font-family: sans-serif; background: #FFFFFF; }
#ping { height: 160px; background: #00B898; color: #FFFFFF; font-size: 28px; line-height: 160px; text-align: center; }
#answer { height: 160px; background: #EEEEEE; }
#answer.done { background: #3366CC; color: #FFFFFF; }
#reply { margin: 0; padding: 16px; font-size: 20px; }
</style></head>
<body><div id="ping">Ping</div><div id="answer"><p id="reply"></p></div>
<script>
window.orvoBridge = {
  callbacksFromNative: function (replies) {
    replies.forEach(function (reply) {
      if (String(reply.callbackId) !== "1") return;
      document.getElementById("reply").textContent = JSON.stringify(reply.arg);
      document.getElementById("answer").className = reply.isSuccess ? "done" : "";
    });
  },
  dispatchEvent: function () {}
};
document.getElementById("ping").addEventListener("click", function () {
  window.webkit.messageHandlers._orvoNative.postMessage(
      {"callbackId": "1", "service": "EchoService", "action": "echo", "args": "{}"});
});
</script></body></html>)HTML";
}

// Returns null with error filled when the server cannot start or its certificate is not accepted.
std::shared_ptr<MiniAppPage> MiniAppPage::build(double scale, platform::ErrorPtr* error) {
    auto self = std::make_shared<MiniAppPage>();
    self->server = LoopbackPageServer::start(miniAppDocument(), error);
    if (!self->server) return nullptr;
    // The example's own server: its certificate is trusted for its host.
    if (!platform::ui::web::allowWebKitCertificateForHost(self->server->certificateDER(), "127.0.0.1")) {
        if (error) *error = serverError(4, "the web engine could not trust the page's certificate");
        return nullptr;
    }
    self->window = makeExampleWindow(scale);
    self->window->setBackgroundColor(Color::white(1));
    ORVOWebViewBuilder builder;
    // The port is known only once the server runs, so the URL has to be taken from it here.
    builder.URL = platform::Url{self->server->url("/mini-app")};
    builder.injectJSPlugins = true;
    // A mini-app's page: the back arrow on the left, the cancel cross on the
    // right (the images come from the host's main bundle).
    builder.cancelButtonNeeded = false;
    builder.shophookData = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(
        platform::Value(platform::Dictionary{{"shopHookId", platform::Value("echo")},
                                             {"displayName", platform::Value("Echo")},
                                             {"launchUrl", platform::Value(self->server->url("/mini-app"))}}));
    self->page = builder.build();
    self->page->setDelegate(self);
    self->page->setJSPluginDataSource(self);
    auto nav = NavigationController::make(self->page);
    configureExampleNavigationBar(*nav);
    self->window->setRootController(nav);
    self->window->makeKeyAndVisible();
    self->window->layoutIfNeeded();
    return self;
}

std::optional<std::vector<ORVOJSPluginPtr>> MiniAppPage::pluginsForWebViewController(ORVOGenericWebViewController&) {
    // Supplies the native plugin for the page's echo request; each call makes a new one.
    return std::vector<ORVOJSPluginPtr>{std::make_shared<ORVOEchoPlugin>()};
}

void MiniAppPage::genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) {
    // Back and close both end in onClose; with no handler set, a tap does nothing.
    if (onClose) onClose();
}

void MiniAppPage::genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) {
    if (onClose) onClose();
}

}  // namespace theme_example
