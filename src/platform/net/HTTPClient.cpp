#include "platform/net/HTTPClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "platform/core/URLError.h"
#include "platform/dispatch/MainLoop.h"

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

// Seconds as an error text shows them: whole seconds, tenths below ten.
std::string secondsText(double seconds) {
    std::string text = format(seconds >= 10 ? "%.0f" : "%.1f", seconds);
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

// "20 ms", "4.98 s", "12 s": a duration with its unit, fine enough to tell
// apart the parts of a few seconds.
std::string durationText(double seconds) {
    if (seconds < 1) return format("%.0f ms", seconds * 1000);
    if (seconds >= 10) return format("%.0f s", seconds);
    std::string text = format("%.2f", seconds);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text + " s";
}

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
    // Raised by cancelAllRequests: a transfer sent under an earlier value is
    // ended wherever it is (waiting for the worker, or in flight).
    std::atomic<std::uint64_t> cancelEpoch{0};
    // Under the engine's curl lock: the connection pool, the hosts
    // ("host:port") the pool has kept a connection to after an answer, and
    // the transfers in flight per host.
    CURLSH* share = nullptr;
    std::unordered_set<std::string> warmEndpoints;
    std::unordered_map<std::string, int> inFlight;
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
    // The client's cancel epoch when the request was sent.
    std::uint64_t epoch = 0;

    // Started by the main-loop thread on one of its client's idle
    // connections, with a queue for its completion: the main loop may read
    // its answer itself (see Engine::driveOnMainLoop).
    bool sentByMainLoop = false;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::shared_ptr<HTTPResponse> response = std::make_shared<HTTPResponse>();
    std::size_t headerBytes = 0;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
    bool trustRejected = false;
    // Started while its client's connections to the host were all in use,
    // so libcurl held it back until one came free; until its request goes
    // out, the engine ends it at its time-out (libcurl would keep it
    // waiting for a connection beyond it).
    bool queuedForConnection = false;
    std::chrono::steady_clock::time_point deadline;
    // It had its connection and was about to go out, at sendTime.
    bool sendStarted = false;
    std::chrono::steady_clock::time_point sendTime;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The result, set once the transfer has ended: the answer (left in
    // `response`) or the error.
    ErrorPtr error;

    ~Transfer() { releaseHandles(); }

    // Its client cancelled every request sent before a point after this one.
    bool isCancelled() const { return epoch != client->cancelEpoch.load(std::memory_order_acquire); }

    // Under the engine's curl lock: the easy handle refers to its client's
    // connection pool, which other threads' transfers use.
    void releaseHandles() {
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
        if (headerList) curl_slist_free_all(headerList);
        headerList = nullptr;
    }

    void deliverResult() {
        if (error) return deliver(nullptr, std::move(error));
        deliver(std::move(response), nullptr);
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
    if (!t->sendStarted) t->sendTime = std::chrono::steady_clock::now();
    t->sendStarted = true;
    if (t->checkServerTrust()) return CURL_PREREQFUNC_OK;
    t->trustRejected = true;
    return CURL_PREREQFUNC_ABORT;
}

// Set while the calling thread drives the multi handle (holds the engine's
// curl lock): a request sent from inside one of libcurl's callbacks (a
// challenge handler) then takes the worker's queue.
thread_local bool tlsDriving = false;

class DrivingScope {
public:
    DrivingScope() { tlsDriving = true; }
    ~DrivingScope() { tlsDriving = false; }
    DrivingScope(const DrivingScope&) = delete;
    DrivingScope& operator=(const DrivingScope&) = delete;
};

// The transfers: one multi handle for the whole process, driven through
// libcurl's socket interface under one lock. The worker thread waits for
// the sockets libcurl names (epoll) and for curl's timer, and reads every
// finished transfer. A request to a host its client already holds an idle
// connection to is started by the thread that sends it, when no other
// thread drives libcurl at that moment: its bytes are on the wire before
// send() returns, and the worker, already waiting on the connection's
// socket, reads the answer without being woken first. Any other request
// (a new connection, the lock busy) is handed to the worker. While every
// transfer in flight is one the main-loop thread started that way, the main
// loop also watches the sockets as it waits for work, and reads an answer
// itself when it gets the lock first: its completion is then queued on the
// main loop without waking a sleeping main thread from the worker. The engine
// lives until the process exits; an exit handler stops the worker before
// libcurl's and OpenSSL's own clean-up runs.
class Engine {
public:
    static Engine& instance() {
        static Engine* engine = new Engine();
        return *engine;
    }

    void submit(std::unique_ptr<Transfer> transfer) {
        if (!tlsDriving && curlMutex_.try_lock()) {
            Finished failed;
            bool wakeWorker = false;
            const bool started = startHere(transfer, failed, wakeWorker);
            curlMutex_.unlock();
            if (started) {
                if (wakeWorker) wake();
                for (auto& f : failed) f->deliverResult();
                return;
            }
        }
        {
            platform::MutexLock lock(queueMutex_);
            if (!stopped_) {
                incoming_.push_back(std::move(transfer));
                wake();
                return;
            }
        }
        transfer->deliver(nullptr, urlError(URLErrorCancelled, "The HTTP client has stopped", transfer->request.url));
    }

    // Ends the transfers whose client cancelled them: those waiting for the
    // worker at once, those in flight under the curl lock (by the worker
    // when the calling thread drives libcurl already). Their completions
    // follow once the locks are let go.
    void cancelTransfers() {
        Finished cancelled;
        bool deferred = tlsDriving;
        {
            platform::MutexLock lock(queueMutex_);
            for (auto it = incoming_.begin(); it != incoming_.end();) {
                if (!(*it)->isCancelled()) {
                    ++it;
                    continue;
                }
                cancelled.push_back(std::move(*it));
                it = incoming_.erase(it);
            }
            if (deferred && !stopped_) {
                cancelPending_ = true;
                wake();
            }
        }
        for (auto& t : cancelled) t->error = cancelledError(*t);
        if (!deferred) {
            platform::MutexLock lock(curlMutex_);
            DrivingScope driving;
            endCancelled(cancelled);
        }
        for (auto& t : cancelled) t->deliverResult();
    }

    // A client's connection pool is released by the worker, once no
    // transfer uses it. After the worker has stopped (the process is
    // exiting) no transfer can use it any more, so it is released here.
    void retireShare(CURLSH* share) {
        {
            platform::MutexLock lock(queueMutex_);
            if (!stopped_) {
                retiring_.push_back(share);
                wake();
                return;
            }
        }
        curl_share_cleanup(share);
    }

private:
    using SteadyClock = std::chrono::steady_clock;
    using Finished = std::vector<std::unique_ptr<Transfer>>;
    static constexpr int kMaxWaitMs = 1000;
    static constexpr std::chrono::microseconds kMainLoopLockWait{150};

    Engine() : noProxy_(noProxyList()) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        workerSet_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        epoll_ctl(workerSet_, EPOLL_CTL_ADD, wake_, &event);
        {
            platform::MutexLock lock(workerSetMutex_);
            setWorkerWatchesSockets(true);
        }
        {
            platform::MutexLock lock(curlMutex_);
            multi_ = curl_multi_init();
            // Requests beyond the limit wait for a connection of their host.
            curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
            curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, socketCallback);
            curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, timerCallback);
            curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        }
        thread_ = std::thread([this] { run(); });
        std::atexit([] { instance().stop(); });
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

    void stop() {
        {
            platform::MutexLock lock(queueMutex_);
            if (stopping_) return;
            stopping_ = true;
            wake();
        }
        if (thread_.joinable()) thread_.join();
    }

    // libcurl names the sockets a transfer waits on and what for; they are
    // watched by the worker's epoll set, which may change while it waits.
    static int socketCallback(CURL*, curl_socket_t socket, int what, void* user, void*) CS_NO_THREAD_SAFETY_ANALYSIS {
        auto* engine = static_cast<Engine*>(user);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(engine->epoll_, EPOLL_CTL_DEL, socket, nullptr);
            engine->watched_.erase(socket);
            return 0;
        }
        epoll_event event{};
        event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
        event.data.fd = socket;
        const bool known = engine->watched_.count(socket) != 0;
        if (epoll_ctl(engine->epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) != 0)
            epoll_ctl(engine->epoll_, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &event);
        engine->watched_.insert(socket);
        return 0;
    }

    static int timerCallback(CURLM*, long timeoutMs, void* user) CS_NO_THREAD_SAFETY_ANALYSIS {
        auto* engine = static_cast<Engine*>(user);
        if (timeoutMs < 0) {
            engine->deadline_.reset();
        } else {
            engine->deadline_ = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        }
        return 0;
    }

    // Lets libcurl act on its timer while it is due (a transfer just added
    // is due at once); false when the multi handle is gone.
    void runDueTimers() CS_REQUIRES(curlMutex_) {
        for (int pass = 0; pass < 8 && deadline_ && *deadline_ <= SteadyClock::now(); ++pass) {
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running_);
            long ms = -1;
            curl_multi_timeout(multi_, &ms);
            if (ms < 0) {
                deadline_.reset();
            } else {
                deadline_ = SteadyClock::now() + std::chrono::milliseconds(ms);
            }
        }
    }

    // With the curl lock taken by submit(): starts the transfer on the
    // calling thread when its client holds an idle connection to its host
    // (true), or leaves it for the worker (false).
    bool startHere(std::unique_ptr<Transfer>& t, Finished& failed, bool& wakeWorker) CS_REQUIRES(curlMutex_) {
        HTTPClient::State& client = *t->client;
        const std::string endpoint = endpointKey(*t);
        if (!multi_ || !client.warmEndpoints.count(endpoint)) return false;
        if (auto busy = client.inFlight.find(endpoint); busy != client.inFlight.end() && busy->second > 0) return false;
        DrivingScope driving;
        t->sentByMainLoop = t->queue != nullptr && MainLoop::isMainThread();
        start(std::move(t), failed);
        runDueTimers();
        // A transfer that ended here is read by the worker; so is a timer
        // due before the worker looks again.
        wakeWorker = static_cast<std::size_t>(running_) < active_.size() || (deadline_ && *deadline_ < workerWakesAt_);
        return true;
    }

    void run() {
        std::array<epoll_event, 64> events{};
        int ready = 0;
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            std::vector<CURLSH*> retiring;
            bool stopping;
            bool cancelling;
            {
                platform::MutexLock lock(queueMutex_);
                incoming.swap(incoming_);
                retiring.swap(retiring_);
                stopping = stopping_;
                cancelling = std::exchange(cancelPending_, false);
            }
            Finished finished;
            int waitMs = kMaxWaitMs;
            {
                platform::MutexLock lock(curlMutex_);
                DrivingScope driving;
                for (CURLSH* share : retiring) curl_share_cleanup(share);
                if (stopping) {
                    shutDown(std::move(incoming));
                    return;
                }
                for (auto& t : incoming) start(std::move(t), finished);
                if (cancelling) endCancelled(finished);
                handleEvents(events.data(), ready, finished);
                const std::optional<SteadyClock::time_point> nextWaitEnd = endOverdueWaits(finished);
                // Answers go to their queues first; libcurl's handles are
                // released after. A completion for the worker itself runs
                // once the lock is let go.
                for (auto& f : finished) {
                    if (f->queue) f->deliverResult();
                    f->releaseHandles();
                }
                auto now = SteadyClock::now();
                for (const auto& due : {deadline_, nextWaitEnd}) {
                    if (!due) continue;
                    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
                    waitMs = std::min(waitMs, static_cast<int>(std::clamp<long long>(ms, 0, kMaxWaitMs)));
                }
                workerWakesAt_ = now + std::chrono::milliseconds(waitMs);
            }
            for (auto& f : finished) {
                if (!f->queue) f->deliverResult();
            }
            finished.clear();
            std::array<epoll_event, 2> woken{};
            const int wakes = epoll_wait(workerSet_, woken.data(), static_cast<int>(woken.size()), waitMs);
            if (wakes < 0 && errno != EINTR) {
                // Without its epoll set the worker still ends transfers by
                // their time-outs, without spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            }
            for (int i = 0; i < wakes; ++i) {
                if (woken[static_cast<std::size_t>(i)].data.fd != wake_) continue;
                std::uint64_t count = 0;
                [[maybe_unused]] auto read = ::read(wake_, &count, sizeof count);
            }
            // The sockets ready now, whatever woke the worker.
            ready = std::max(epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 0), 0);
        }
    }

    // Lets libcurl act on the sockets that are ready and on its timer, and
    // takes the transfers that have ended.
    void handleEvents(const epoll_event* events, int ready, Finished& finished) CS_REQUIRES(curlMutex_) {
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) continue;
            const std::uint32_t e = events[i].events;
            int mask = 0;
            if (e & (EPOLLIN | EPOLLHUP)) mask |= CURL_CSELECT_IN;
            if (e & EPOLLOUT) mask |= CURL_CSELECT_OUT;
            if (e & EPOLLERR) mask |= CURL_CSELECT_ERR;
            curl_multi_socket_action(multi_, fd, mask, &running_);
        }
        runDueTimers();
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result, finished);
        }
    }

    // The main loop watches the sockets while the main-loop thread's own
    // transfers are the only ones in flight; their callbacks then run on
    // the thread that sent them, as they may.
    void countMainLoopTransfer(const Transfer& t, int change) CS_REQUIRES(curlMutex_) {
        if (!t.sentByMainLoop) return;
        const bool watched = mainLoopTransfers_ > 0;
        mainLoopTransfers_ += change;
        if (watched == (mainLoopTransfers_ > 0)) return;
        if (mainLoopTransfers_ > 0) {
            MainLoop::main()->setWaitWatch({epoll_, [] { instance().driveOnMainLoop(); },
                                            [] { instance().mainLoopWillWait(); },
                                            [] { instance().mainLoopDidWait(); }});
        } else {
            MainLoop::main()->setWaitWatch({});
        }
    }

    // While the main loop waits with every transfer in flight its own, the
    // sockets are its alone: the worker, woken by them too, would read the
    // answer first and then wake the main thread to hand it over. The worker
    // still wakes for its own signal and libcurl's timer, and takes the
    // sockets back when the wait ends or it starts a transfer of its own.
    // Sockets that are ready already (their turn to ready may have passed
    // the main loop by) stay with the worker.
    void mainLoopWillWait() {
        if (tlsDriving || !curlMutex_.try_lock()) return;
        if (multi_ && mainLoopTransfers_ > 0 && static_cast<std::size_t>(mainLoopTransfers_) == active_.size()) {
            epoll_event event{};
            if (epoll_wait(epoll_, &event, 1, 0) == 0) {
                platform::MutexLock lock(workerSetMutex_);
                setWorkerWatchesSockets(false);
            }
        }
        curlMutex_.unlock();
    }

    void mainLoopDidWait() {
        platform::MutexLock lock(workerSetMutex_);
        setWorkerWatchesSockets(true);
    }

    void setWorkerWatchesSockets(bool watch) CS_REQUIRES(workerSetMutex_) {
        if (watch == workerWatchesSockets_ || workerSet_ < 0 || epoll_ < 0) return;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = epoll_;
        if (epoll_ctl(workerSet_, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, epoll_, &event) == 0)
            workerWatchesSockets_ = watch;
    }

    // On the main-loop thread, when a socket turned ready while it waited:
    // reads the answers of its transfers, unless the worker (or a sender)
    // holds libcurl. A worker reading the same answer is given a moment
    // (its completion then arrives by the queue, with the main thread
    // awake); a callback of libcurl's that pumps the main loop is not
    // re-entered.
    void driveOnMainLoop() {
        if (tlsDriving) return;
        const auto giveUp = SteadyClock::now() + kMainLoopLockWait;
        while (!curlMutex_.try_lock()) {
            if (SteadyClock::now() >= giveUp || MainLoop::main()->pendingCount() > 0) return;
            std::this_thread::yield();
        }
        Finished finished;
        bool wakeWorker = false;
        {
            DrivingScope driving;
            if (multi_ && mainLoopTransfers_ > 0 && static_cast<std::size_t>(mainLoopTransfers_) == active_.size()) {
                std::array<epoll_event, 64> events{};
                const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 0);
                handleEvents(events.data(), std::max(ready, 0), finished);
                for (auto& f : finished) {
                    f->deliverResult();
                    f->releaseHandles();
                }
                wakeWorker = deadline_ && *deadline_ < workerWakesAt_;
            }
        }
        curlMutex_.unlock();
        if (wakeWorker) wake();
    }

    void shutDown(std::vector<std::unique_ptr<Transfer>> incoming) CS_REQUIRES(curlMutex_) {
        incoming.clear();
        for (auto& [easy, transfer] : active_) {
            curl_multi_remove_handle(multi_, easy);
            transfer->releaseHandles();
            countMainLoopTransfer(*transfer, -1);
        }
        active_.clear();
        queuedTransfers_ = 0;
        std::vector<CURLSH*> retiring;
        {
            platform::MutexLock lock(queueMutex_);
            stopped_ = true;
            retiring.swap(retiring_);
        }
        for (CURLSH* share : retiring) curl_share_cleanup(share);
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }

    static std::string endpointKey(const Transfer& t) { return t.host + ":" + std::to_string(t.port); }

    // A transfer that could not start: its handles go at once, its error
    // is delivered once the lock is released.
    static void fail(std::unique_ptr<Transfer> t, long code, const std::string& description, Finished& finished) {
        t->releaseHandles();
        t->error = urlError(code, description, t->request.url);
        finished.push_back(std::move(t));
    }

    static ErrorPtr cancelledError(const Transfer& t) {
        return urlError(URLErrorCancelled, "The request was cancelled", t.request.url);
    }

    // Takes the transfers in flight whose client cancelled them out of
    // libcurl. Leaving a transfer before its answer has been read to the end
    // closes its connection.
    void endCancelled(Finished& finished) CS_REQUIRES(curlMutex_) {
        if (!multi_) return;
        for (auto it = active_.begin(); it != active_.end();) {
            if (!it->second->isCancelled()) {
                ++it;
                continue;
            }
            std::unique_ptr<Transfer> t = std::move(it->second);
            it = active_.erase(it);
            leave(*t);
            t->client->warmEndpoints.erase(endpointKey(*t));
            t->releaseHandles();
            t->error = cancelledError(*t);
            finished.push_back(std::move(t));
        }
    }

    // A transfer taken out of libcurl: its client's count of transfers to
    // the host, and the engine's own counts.
    void leave(Transfer& t) CS_REQUIRES(curlMutex_) {
        countMainLoopTransfer(t, -1);
        if (t.queuedForConnection) --queuedTransfers_;
        curl_multi_remove_handle(multi_, t.easy);
        HTTPClient::State& client = *t.client;
        const std::string endpoint = endpointKey(t);
        if (--client.inFlight[endpoint] <= 0) client.inFlight.erase(endpoint);
    }

    // Ends the transfers still waiting for a connection at their time-out
    // (libcurl keeps a transfer held back by the connection limit until a
    // connection comes free, whatever its time-out). Gives the next
    // time-out of such a transfer.
    std::optional<SteadyClock::time_point> endOverdueWaits(Finished& finished) CS_REQUIRES(curlMutex_) {
        if (!multi_ || queuedTransfers_ == 0) return std::nullopt;
        std::optional<SteadyClock::time_point> next;
        const auto now = SteadyClock::now();
        for (auto it = active_.begin(); it != active_.end();) {
            Transfer& waiting = *it->second;
            if (!waiting.queuedForConnection || waiting.sendStarted) {
                ++it;
                continue;
            }
            if (waiting.deadline > now) {
                if (!next || waiting.deadline < *next) next = waiting.deadline;
                ++it;
                continue;
            }
            std::unique_ptr<Transfer> t = std::move(it->second);
            it = active_.erase(it);
            leave(*t);
            t->releaseHandles();
            t->error = urlError(URLErrorTimedOut, waitedForConnection(*t), t->request.url);
            finished.push_back(std::move(t));
        }
        return next;
    }

    // What a request that never went out says at its time-out.
    static std::string waitedForConnection(const Transfer& t) {
        const double waited = std::chrono::duration<double>(SteadyClock::now() - t.started).count();
        return format(
            "The request was never sent: it waited %s s for a connection to %s (all %ld connections to "
            "the host were in use)",
            secondsText(waited).c_str(), t.host.c_str(), kMaxConnectionsPerHost);
    }

    // What a request that waited for a connection, was sent and then timed
    // out says: libcurl counts only from the connection on.
    static std::string timedOutAfterWaiting(const Transfer& t) {
        using Seconds = std::chrono::duration<double>;
        const auto now = SteadyClock::now();
        return format(
            "The request timed out after %s: it waited %s of that for a connection to %s (all %ld connections to "
            "the host were in use), and was sent %s before it timed out",
            durationText(Seconds(now - t.started).count()).c_str(),
            durationText(Seconds(t.sendTime - t.started).count()).c_str(), t.host.c_str(), kMaxConnectionsPerHost,
            durationText(Seconds(now - t.sendTime).count()).c_str());
    }

    void start(std::unique_ptr<Transfer> t, Finished& finished) CS_REQUIRES(curlMutex_) {
        if (t->isCancelled()) {
            t->error = cancelledError(*t);
            finished.push_back(std::move(t));
            return;
        }
        HTTPClient::State& client = *t->client;
        if (!client.share) {
            client.share = curl_share_init();
            if (client.share) curl_share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        }
        t->easy = curl_easy_init();
        if (!t->easy || !client.share || epoll_ < 0 || wake_ < 0)
            return fail(std::move(t), URLErrorUnknown, "The HTTP client could not start the request", finished);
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
                        format("The HTTP client could not set up the request: %s", curl_easy_strerror(rc)), finished);
        }
        if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
            return fail(std::move(t), URLErrorUnknown, "The HTTP client could not start the request", finished);
        }
        int& inFlight = client.inFlight[endpointKey(*t)];
        t->queuedForConnection = inFlight >= kMaxConnectionsPerHost;
        ++inFlight;
        if (t->queuedForConnection) {
            ++queuedTransfers_;
            t->deadline = SteadyClock::now() +
                          std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeout));
        }
        countMainLoopTransfer(*t, +1);
        if (!t->sentByMainLoop) {
            platform::MutexLock lock(workerSetMutex_);
            setWorkerWatchesSockets(true);
        }
        active_.emplace(e, std::move(t));
    }

    void finish(CURL* easy, CURLcode result, Finished& finished) CS_REQUIRES(curlMutex_) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        leave(*t);
        HTTPClient::State& client = *t->client;
        const std::string endpoint = endpointKey(*t);
        auto elapsed = std::chrono::duration<double>(SteadyClock::now() - t->started).count();
        if (result == CURLE_OK) {
            // The connection stays in the client's pool for its next request.
            client.warmEndpoints.insert(endpoint);
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            t->response->statusCode = status;
            t->response->method = t->request.method;
            t->response->url = t->request.url;
            t->response->elapsedSeconds = elapsed;
            finished.push_back(std::move(t));
            return;
        }
        client.warmEndpoints.erase(endpoint);
        long code = urlErrorCodeForCurl(result);
        std::string description;
        if (t->bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            code = URLErrorDataLengthExceedsMaximum;
            description = format("The answer is larger than the limit of %lu bytes",
                                 static_cast<unsigned long>(client.configuration.maxResponseBytes));
        } else if (t->headersTooLarge) {
            code = URLErrorBadServerResponse;
            description = "The answer's header is larger than the limit";
        } else if (t->trustRejected) {
            code = URLErrorCancelled;
            description = format("The server trust of %s was refused", t->host.c_str());
        } else if (result == CURLE_OPERATION_TIMEDOUT && t->queuedForConnection && !t->sendStarted) {
            // A connection came free just before the time-out: libcurl names
            // the step it was at (the name look-up, the handshake), but the
            // request spent its time waiting for the connection.
            code = URLErrorTimedOut;
            description = waitedForConnection(*t);
        } else if (result == CURLE_OPERATION_TIMEDOUT && t->queuedForConnection) {
            description = timedOutAfterWaiting(*t);
        } else {
            description = t->errorBuffer[0] ? std::string(t->errorBuffer) : std::string(curl_easy_strerror(result));
        }
        t->error = urlError(code, description, t->request.url, static_cast<long>(result));
        finished.push_back(std::move(t));
    }

    // Libcurl's state: the multi handle with its transfers, sockets and
    // timer, and the clients' pools and endpoints.
    platform::Mutex curlMutex_;
    CURLM* multi_ CS_GUARDED_BY(curlMutex_) = nullptr;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_ CS_GUARDED_BY(curlMutex_);
    std::unordered_set<curl_socket_t> watched_ CS_GUARDED_BY(curlMutex_);
    std::optional<SteadyClock::time_point> deadline_ CS_GUARDED_BY(curlMutex_);
    SteadyClock::time_point workerWakesAt_ CS_GUARDED_BY(curlMutex_);
    int running_ CS_GUARDED_BY(curlMutex_) = 0;
    // Transfers in libcurl that were held back by the connection limit.
    int queuedTransfers_ CS_GUARDED_BY(curlMutex_) = 0;
    int mainLoopTransfers_ CS_GUARDED_BY(curlMutex_) = 0;

    // What the worker sleeps on: its signal and, unless the main loop has
    // them for a while, the sockets (the epoll set of libcurl's sockets).
    // Order: curlMutex_ before workerSetMutex_.
    platform::Mutex workerSetMutex_;
    bool workerWatchesSockets_ CS_GUARDED_BY(workerSetMutex_) = false;

    // What waits for the worker.
    platform::Mutex queueMutex_;
    std::vector<std::unique_ptr<Transfer>> incoming_ CS_GUARDED_BY(queueMutex_);
    std::vector<CURLSH*> retiring_ CS_GUARDED_BY(queueMutex_);
    bool stopping_ CS_GUARDED_BY(queueMutex_) = false;
    bool stopped_ CS_GUARDED_BY(queueMutex_) = false;
    // A cancellation the worker must carry out in flight (asked for by a
    // thread that was driving libcurl).
    bool cancelPending_ CS_GUARDED_BY(queueMutex_) = false;

    const std::string noProxy_;
    int epoll_ = -1;
    int wake_ = -1;
    int workerSet_ = -1;
    std::thread thread_;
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

void HTTPClient::cancelAllRequests() {
    state_->cancelEpoch.fetch_add(1, std::memory_order_acq_rel);
    Engine::instance().cancelTransfers();
}

void HTTPClient::send(HTTPRequest request, std::shared_ptr<Queue> queue, Completion completion) {
    auto t = std::make_unique<Transfer>();
    t->client = state_;
    t->epoch = state_->cancelEpoch.load(std::memory_order_acquire);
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
