#include "platform/net/HTTPClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "platform/core/URLError.h"

namespace platform {

namespace {

platform::Mutex defaultConfigurationMutex;
HTTPClientConfiguration& defaultConfigurationStorage() CS_REQUIRES(defaultConfigurationMutex) {
    static HTTPClientConfiguration configuration;
    return configuration;
}

// The failing URL as errors show it: scheme, authority and path, never the query.
std::string urlWithoutQuery(const std::string& url) {
    auto parts = parseURL(url);
    if (!parts) return {};
    parts->query.reset();
    parts->fragment.reset();
    parts->user.reset();
    parts->password.reset();
    return parts->string();
}

ErrorPtr urlError(long code, const std::string& description, const std::string& url, long curlCode = 0) {
    Dictionary info;
    info.set(kLocalizedDescriptionKey, Value(description));
    std::string failing = urlWithoutQuery(url);
    if (!failing.empty()) info.set(kURLErrorFailingURLStringKey, Value(failing));
    if (curlCode != 0) info.set("curlCode", Value(curlCode));
    return Error::make(kURLErrorDomain, code, Value(std::move(info)));
}

long urlErrorCodeForCurl(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return URLErrorTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return URLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return URLErrorCannotConnectToHost;
        case CURLE_PEER_FAILED_VERIFICATION:
            return URLErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return URLErrorSecureConnectionFailed;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return URLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT:
            return URLErrorBadURL;
        case CURLE_FILESIZE_EXCEEDED:
            return URLErrorDataLengthExceedsMaximum;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return URLErrorNetworkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
            return URLErrorBadServerResponse;
        case CURLE_ABORTED_BY_CALLBACK:
            return URLErrorCancelled;
        default:
            return URLErrorUnknown;
    }
}

constexpr long kMaxConnectionsPerHost = 6;

// Loopback is never proxied; whatever the environment excludes stays excluded.
std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const char* v = std::getenv(name); v && *v) {
            list = std::string(v) + "," + list;
            break;
        }
    }
    return list;
}

}  // namespace

HTTPClientConfiguration HTTPClientConfiguration::defaultConfiguration() {
    platform::MutexLock lock(defaultConfigurationMutex);
    return defaultConfigurationStorage();
}

void HTTPClientConfiguration::setDefaultConfiguration(HTTPClientConfiguration configuration) {
    platform::MutexLock lock(defaultConfigurationMutex);
    defaultConfigurationStorage() = std::move(configuration);
}

// What a client shares with its transfers: its configuration, its challenge
// handler and its connection pool (a curl share handle, made and released
// on the worker thread only).
struct HTTPClient::State {
    explicit State(HTTPClientConfiguration c) : configuration(std::move(c)) {}
    ~State();

    ChallengeHandler challengeHandler() const {
        platform::MutexLock lock(mutex);
        return handler;
    }

    const HTTPClientConfiguration configuration;
    mutable platform::Mutex mutex;
    ChallengeHandler handler CS_GUARDED_BY(mutex);
    CURLSH* share = nullptr;  // worker thread only
};

namespace {

// One request in flight: what was asked, where the answer goes, and the
// curl handle with the answer as it arrives. Owned by the worker once submitted.
struct Transfer {
    std::shared_ptr<HTTPClient::State> client;
    HTTPRequest request;
    std::string host;
    int port = 443;
    std::shared_ptr<Queue> queue;
    HTTPClient::Completion completion;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::shared_ptr<HTTPResponse> response = std::make_shared<HTTPResponse>();
    std::size_t headerBytes = 0;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
    bool trustRejected = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    void deliver(std::shared_ptr<const HTTPResponse> r, ErrorPtr e) {
        auto done = [c = std::move(completion), r = std::move(r), e = std::move(e)] {
            if (c) c(r, e);
        };
        if (queue) {
            queue->async(std::move(done));
        } else {
            try {
                done();
            } catch (...) {
                // A completion that throws must not take the worker down.
            }
        }
    }

    // Shows the handler the connection's verified trust before the request
    // goes out; false refuses the connection.
    bool checkServerTrust() {
        auto handler = client->challengeHandler();
        if (!handler) return true;
        curl_tlssessioninfo* info = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
            info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
            return false;
        auto* ssl = static_cast<SSL*>(info->internals);
        STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
        // The connection could not exist unverified; refuse anyway if it somehow does.
        if (!chain || SSL_get_verify_result(ssl) != X509_V_OK) return false;
        std::vector<Bytes> certificates;
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            unsigned char* der = nullptr;
            int length = i2d_X509(sk_X509_value(chain, i), &der);
            if (length > 0) certificates.emplace_back(der, der + length);
            OPENSSL_free(der);
        }
        AuthenticationChallenge challenge;
        challenge.host = host;
        challenge.port = port;
        challenge.serverTrust = std::make_shared<ServerTrust>(host, port, std::move(certificates), true);
        ChallengeResult result;
        try {
            result = handler(challenge);
        } catch (...) {
            return false;
        }
        switch (result.disposition) {
            case ChallengeDisposition::UseCredential:
                return result.credential != nullptr;
            case ChallengeDisposition::PerformDefaultHandling:
                return true;
            case ChallengeDisposition::CancelAuthenticationChallenge:
            case ChallengeDisposition::RejectProtectionSpace:
                return false;
        }
        return false;
    }
};

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->response->body.size() + n > t->client->configuration.maxResponseBytes) {
        t->bodyTooLarge = true;
        return 0;
    }
    t->response->body.insert(t->response->body.end(), data, data + n);
    return n;
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->headerBytes += n;
    if (t->headerBytes > t->client->configuration.maxResponseHeaderBytes) {
        t->headersTooLarge = true;
        return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (an interim 1xx answer came first).
        t->response->headers = HTTPHeaders();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response->headers.add(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

int prereqCallback(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (t->checkServerTrust()) return CURL_PREREQFUNC_OK;
    t->trustRejected = true;
    return CURL_PREREQFUNC_ABORT;
}

// The worker: one thread and one multi handle for the whole process. It
// lives until the process exits; an exit handler stops it before libcurl's
// and OpenSSL's own clean-up runs.
class Engine {
public:
    static Engine& instance() {
        static Engine* engine = new Engine();
        return *engine;
    }

    void submit(std::unique_ptr<Transfer> transfer) {
        {
            platform::MutexLock lock(mutex_);
            if (!stopped_) {
                incoming_.push_back(std::move(transfer));
                curl_multi_wakeup(multi_);
                return;
            }
        }
        transfer->deliver(nullptr, urlError(URLErrorCancelled, "The HTTP client has stopped", transfer->request.url));
    }

    // A client's connection pool is released on the worker thread, once no
    // transfer uses it. After the worker has stopped (the process is
    // exiting) no transfer can use it any more, so it is released here.
    void retireShare(CURLSH* share) {
        {
            platform::MutexLock lock(mutex_);
            if (!stopped_) {
                retiring_.push_back(share);
                curl_multi_wakeup(multi_);
                return;
            }
        }
        curl_share_cleanup(share);
    }

private:
    Engine() : noProxy_(noProxyList()) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        // Requests beyond the limit wait for a connection of their host.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
        thread_ = std::thread([this] { run(); });
        std::atexit([] { instance().stop(); });
    }

    void stop() {
        {
            platform::MutexLock lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            curl_multi_wakeup(multi_);
        }
        if (thread_.joinable()) thread_.join();
    }

    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            std::vector<CURLSH*> retiring;
            bool stopping;
            {
                platform::MutexLock lock(mutex_);
                incoming.swap(incoming_);
                retiring.swap(retiring_);
                stopping = stopping_;
            }
            for (CURLSH* share : retiring) curl_share_cleanup(share);
            if (stopping) {
                shutDown(std::move(incoming));
                return;
            }
            for (auto& t : incoming) start(std::move(t));
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    void shutDown(std::vector<std::unique_ptr<Transfer>> incoming) {
        incoming.clear();
        for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
        active_.clear();
        std::vector<CURLSH*> retiring;
        {
            platform::MutexLock lock(mutex_);
            stopped_ = true;
            retiring.swap(retiring_);
        }
        for (CURLSH* share : retiring) curl_share_cleanup(share);
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }

    void fail(std::unique_ptr<Transfer> t, long code, const std::string& description) {
        t->deliver(nullptr, urlError(code, description, t->request.url));
    }

    void start(std::unique_ptr<Transfer> t) {
        HTTPClient::State& client = *t->client;
        if (!client.share) {
            client.share = curl_share_init();
            if (client.share) curl_share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        }
        t->easy = curl_easy_init();
        if (!t->easy || !client.share)
            return fail(std::move(t), URLErrorUnknown, "The HTTP client could not start the request");
        for (const auto& [name, value] : t->request.headers.fields()) {
            // "Name;" sends an empty value; "Name:" would remove the field.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t->headerList = curl_slist_append(t->headerList, line.c_str());
        }
        // No "Expect: 100-continue" round trip for bodies.
        t->headerList = curl_slist_append(t->headerList, "Expect:");

        const HTTPClientConfiguration& c = client.configuration;
        double timeout = t->request.timeoutSeconds > 0 ? t->request.timeoutSeconds : c.timeoutSeconds;
        CURL* e = t->easy;
        CURLcode rc = CURLE_OK;
        auto check = [&rc](CURLcode r) {
            if (rc == CURLE_OK) rc = r;
        };
        check(curl_easy_setopt(e, CURLOPT_URL, t->request.url.c_str()));
        check(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
        check(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
        check(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
        check(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
        // Every new connection makes a full handshake, so that its verified
        // chain is there for the challenge handler.
        check(curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L));
        if (c.extraCAFile && !c.extraCAFile->empty()) {
            const char* systemPath = nullptr;
            curl_easy_getinfo(e, CURLINFO_CAPATH, &systemPath);
            std::string capath = systemPath && *systemPath ? systemPath : "/etc/ssl/certs";
            check(curl_easy_setopt(e, CURLOPT_CAINFO, c.extraCAFile->c_str()));
            check(curl_easy_setopt(e, CURLOPT_CAPATH, capath.c_str()));
        }
        check(curl_easy_setopt(e, CURLOPT_SHARE, client.share));
        check(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
        check(curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str()));
        check(curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L));
        check(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000)));
        check(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.connectTimeoutSeconds * 1000)));
        check(curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(c.maxResponseBytes)));
        check(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeCallback));
        check(curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()));
        check(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, headerCallback));
        check(curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get()));
        check(curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, prereqCallback));
        check(curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get()));
        check(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer));
        check(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList));
        check(curl_easy_setopt(e, CURLOPT_PRIVATE, t.get()));
        const std::string& method = t->request.method;
        if (method == "GET") {
            check(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
        } else if (method == "HEAD") {
            check(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
        } else {
            if (method == "POST") {
                check(curl_easy_setopt(e, CURLOPT_POST, 1L));
            } else {
                check(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()));
            }
            if (method == "POST" || !t->request.body.empty()) {
                check(
                    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size())));
                check(curl_easy_setopt(
                    e, CURLOPT_POSTFIELDS,
                    t->request.body.empty() ? "" : reinterpret_cast<const char*>(t->request.body.data())));
            }
        }
        if (rc != CURLE_OK) {
            return fail(std::move(t), URLErrorUnknown,
                        format("The HTTP client could not set up the request: %s", curl_easy_strerror(rc)));
        }
        if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
            return fail(std::move(t), URLErrorUnknown, "The HTTP client could not start the request");
        }
        active_.emplace(e, std::move(t));
    }

    void finish(CURL* easy, CURLcode result) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t->started).count();
        if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            t->response->statusCode = status;
            t->response->method = t->request.method;
            t->response->url = t->request.url;
            t->response->elapsedSeconds = elapsed;
            auto response = std::move(t->response);
            t->deliver(std::move(response), nullptr);
            return;
        }
        long code = urlErrorCodeForCurl(result);
        std::string description;
        if (t->bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            code = URLErrorDataLengthExceedsMaximum;
            description = format("The answer is larger than the limit of %lu bytes",
                                 static_cast<unsigned long>(t->client->configuration.maxResponseBytes));
        } else if (t->headersTooLarge) {
            code = URLErrorBadServerResponse;
            description = "The answer's header is larger than the limit";
        } else if (t->trustRejected) {
            code = URLErrorCancelled;
            description = format("The server trust of %s was refused", t->host.c_str());
        } else {
            description = t->errorBuffer[0] ? std::string(t->errorBuffer) : std::string(curl_easy_strerror(result));
        }
        auto error = urlError(code, description, t->request.url, static_cast<long>(result));
        t->deliver(nullptr, std::move(error));
    }

    platform::Mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> incoming_ CS_GUARDED_BY(mutex_);
    std::vector<CURLSH*> retiring_ CS_GUARDED_BY(mutex_);
    bool stopping_ CS_GUARDED_BY(mutex_) = false;
    bool stopped_ CS_GUARDED_BY(mutex_) = false;
    const std::string noProxy_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // worker thread only
};

}  // namespace

HTTPClient::State::~State() {
    if (share) Engine::instance().retireShare(share);
}

HTTPClient::HTTPClient(HTTPClientConfiguration configuration)
    : state_(std::make_shared<State>(std::move(configuration))) {}

HTTPClient::~HTTPClient() = default;

std::shared_ptr<HTTPClient> HTTPClient::make(HTTPClientConfiguration configuration) {
    return std::shared_ptr<HTTPClient>(new HTTPClient(std::move(configuration)));
}

const HTTPClientConfiguration& HTTPClient::configuration() const { return state_->configuration; }

void HTTPClient::setChallengeHandler(ChallengeHandler handler) {
    platform::MutexLock lock(state_->mutex);
    state_->handler = std::move(handler);
}

void HTTPClient::send(HTTPRequest request, std::shared_ptr<Queue> queue, Completion completion) {
    auto t = std::make_unique<Transfer>();
    t->client = state_;
    t->queue = std::move(queue);
    t->completion = std::move(completion);
    auto parts = parseURL(request.url);
    std::string url = request.url;
    t->request = std::move(request);
    if (!parts || !parts->host || parts->host->empty()) {
        t->deliver(nullptr, urlError(URLErrorBadURL, "The URL is not a valid absolute URL", url));
        return;
    }
    if (parts->scheme != "https") {
        t->deliver(nullptr, urlError(URLErrorUnsupportedURL, "Only https URLs are supported", url));
        return;
    }
    const std::string& method = t->request.method;
    if (!HTTPHeaders::isValidField(method, "")) {
        t->deliver(nullptr, urlError(URLErrorBadURL, "The request method is not a valid token", url));
        return;
    }
    for (const auto& [name, value] : t->request.headers.fields()) {
        if (!HTTPHeaders::isValidField(name, value)) {
            t->deliver(nullptr, urlError(URLErrorBadURL,
                                         "The request has a header field that cannot be sent (bad name, or a line "
                                         "break in its value)",
                                         url));
            return;
        }
    }
    t->host = *parts->host;
    if (t->host.size() > 2 && t->host.front() == '[' && t->host.back() == ']')
        t->host = t->host.substr(1, t->host.size() - 2);
    t->port = parts->port.value_or(443);
    Engine::instance().submit(std::move(t));
}

}  // namespace platform
