#include "door/transport/WDXTCPSocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <pthread.h>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

using platform::Value;

const double ConnectTimeoutMin = 0.0;
const double SocketTimeoutMin = 10.0;
const char* const WDXTCPSocketErrorDomain = "WDXTCPSocketErrorDomain";

namespace {

constexpr double kConnectDelayStep = 5.0;
constexpr double kConnectDelayCap = 60.0;
constexpr double kSocketTimeoutStep = 5.0;
constexpr double kSocketTimeoutCap = 20.0;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
// Bytes read ahead of the reader at most (more only while its pending read
// needs them); beyond it the socket stops reading and TCP pushes back.
constexpr std::size_t kInboundHighWater = 1024 * 1024;

platform::Synchronized<WDXTCPSocketSettings>& defaultSettingsStore() {
    static platform::Synchronized<WDXTCPSocketSettings> s;
    return s;
}

platform::ErrorPtr socketError(long code, const std::string& description) {
    return platform::Error::withDescription(WDXTCPSocketErrorDomain, code, description);
}

// An Asio or OpenSSL error as an Error: its category name as the domain.
platform::ErrorPtr errorFrom(const asio::error_code& ec) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return socketError(WDXTCPSocketErrorClosed, "The peer closed the connection");
    return platform::Error::withDescription(ec.category().name(), ec.value(), ec.message());
}

Value describe(const platform::ErrorPtr& error) { return error ? Value(error) : Value(); }

// Loopback in either family, including an IPv4 loopback address written
// as v4-mapped IPv6 (::ffff:127.0.0.1), which reaches the same host.
bool isLoopback(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

}  // namespace

namespace wdx::detail {

// The socket queue: a thread and the io_context it runs. It is also an
// executor, so that the owner's serial queue may run its operations on the
// same thread (their hand-offs to and from the socket then cost no thread
// switch). The thread keeps the loop alive while it runs, so that it can
// end even when the last holder lets go on it.
//
// Tasks handed to the queue (execute) wait in its own list, in order, and
// one loop handler, a turn, runs them: a chain of hand-offs on the thread (a
// frame read, its answer, the next request written) runs in one turn
// instead of one loop handler, and one poll of the sockets, per hand-off.
// Tasks handed over during a socket's completion handler (a read) run
// right after that handler, in a turn of their own that needs no loop
// handler. After kTurnTasks tasks the loop's I/O has its turn before the rest.
class SocketQueue : public platform::Executor {
public:
    // The thread carries the label's first 15 bytes, all the kernel keeps.
    explicit SocketQueue(std::string label) : label_(std::move(label)), loop_(std::make_shared<Loop>()) {
        thread_ = std::thread([loop = loop_, name = label_.substr(0, 15)] {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
            Loop::current() = loop.get();
            loop->io.run();
            Loop::current() = nullptr;
        });
        loop_->threadID = thread_.get_id();
    }
    const std::string& label() const { return label_; }
    // Ends the thread once the work handed over so far has run.
    ~SocketQueue() override {
        loop_->work.reset();
        if (runsOnCurrentThread()) {
            thread_.detach();  // released on its own thread: it finishes by itself
            return;
        }
        Loop::add(loop_, [loop = loop_.get()] { loop->io.stop(); });
        if (thread_.joinable()) thread_.join();
    }

    asio::io_context& io() { return loop_->io; }

    bool execute(std::function<void()> task) override {
        Loop::add(loop_, std::move(task));
        return true;
    }
    bool runsOnCurrentThread() const override { return std::this_thread::get_id() == loop_->threadID.load(); }

    // Marks a socket's completion handler on a socket queue's thread: the
    // tasks handed over while it runs wait for its end and run then.
    class HandlerScope;

private:
    static constexpr std::size_t kTurnTasks = 256;

    struct Loop {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
        std::atomic<std::thread::id> threadID{};
        platform::Mutex mutex;
        std::deque<std::function<void()>> tasks CS_GUARDED_BY(mutex);
        // A turn is queued on the io_context or running, or a handler's end
        // will run one: set while tasks wait.
        bool turnQueued CS_GUARDED_BY(mutex) = false;
        // The loop's own thread only.
        bool inTurn = false;
        int handlerDepth = 0;
        bool deferred = false;

        // The loop whose thread this is, if any.
        static Loop*& current() {
            thread_local Loop* loop = nullptr;
            return loop;
        }

        static void add(const std::shared_ptr<Loop>& loop, std::function<void()> task) {
            const bool inHandler = current() == loop.get() && loop->handlerDepth > 0;
            {
                platform::MutexLock lock(loop->mutex);
                loop->tasks.push_back(std::move(task));
                if (loop->turnQueued) return;
                loop->turnQueued = true;
            }
            if (inHandler) {
                loop->deferred = true;
                return;
            }
            loop->postTurn();
        }

        // A queued turn names its loop plainly: handlers run only on the
        // loop's thread, which holds the loop while it runs, and a turn the
        // stopped loop never runs is dropped with the io_context. Holding the
        // loop in the handler would keep the io_context, and the handler,
        // alive for ever.
        void postTurn() {
            asio::post(io, [this] { turn(); });
        }

        void turn() {
            if (runTasks()) postTurn();
        }

        // The turn a handler's end owes.
        void runDeferred() {
            if (!deferred) return;
            deferred = false;
            turn();
        }

        // Runs the waiting tasks in order, with those added meanwhile, up to
        // kTurnTasks; true when more wait (the turn stays queued for them).
        // A stop ends the turn and leaves the rest unrun, as the io_context
        // leaves what is posted after its stop.
        bool runTasks() {
            struct InTurn {
                bool& flag;
                explicit InTurn(bool& f) : flag(f) { flag = true; }
                ~InTurn() { flag = false; }
            } inTurnScope(inTurn);
            std::deque<std::function<void()>> batch;
            std::size_t ran = 0;
            for (;;) {
                {
                    platform::MutexLock lock(mutex);
                    if (tasks.empty() || io.stopped()) {
                        turnQueued = false;
                        return false;
                    }
                    if (ran >= kTurnTasks) return true;
                    batch.swap(tasks);
                }
                while (!batch.empty()) {
                    auto task = std::move(batch.front());
                    batch.pop_front();
                    task();
                    task = nullptr;  // released in order, before the next task runs
                    ++ran;
                    if (io.stopped()) break;
                }
                if (!batch.empty()) {
                    // Stopped: what is left goes back in front of what came meanwhile.
                    platform::MutexLock lock(mutex);
                    batch.insert(batch.end(), std::make_move_iterator(tasks.begin()),
                                 std::make_move_iterator(tasks.end()));
                    tasks.swap(batch);
                    turnQueued = false;
                    return false;
                }
            }
        }
    };
    std::string label_;
    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

class SocketQueue::HandlerScope {
public:
    HandlerScope() : loop_(Loop::current()) {
        if (loop_ && !loop_->inTurn)
            ++loop_->handlerDepth;
        else
            loop_ = nullptr;
    }
    ~HandlerScope() {
        if (loop_ && --loop_->handlerDepth == 0) loop_->runDeferred();
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    Loop* loop_;
};

// One TCP connection (with TLS when asked) on the socket queue: the package
// socket. Every callback reaches its owner on the socket queue; after
// clearDelegate() none does.
class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    AsyncSocket(asio::io_context& io, std::weak_ptr<WDXTCPSocket> owner, std::uint64_t generation,
                std::shared_ptr<platform::Clock> clock)
        : io_(io),
          resolver_(io),
          tcp_(io),
          owner_(std::move(owner)),
          generation_(generation),
          clock_(std::move(clock)) {}

    ~AsyncSocket() { cancelTimer(); }

    std::uint64_t generation() const { return generation_; }

    // Starts an attempt at the targets in order (an address text or a host
    // name, each resolved afresh) within `timeout` seconds per target.
    bool connect(std::vector<std::string> targets, std::uint16_t port, double timeout) {
        if (targets.empty()) return false;
        targets_ = std::move(targets);
        port_ = port;
        timeout_ = timeout;
        tryTarget(0);
        return true;
    }

    void startTLS(const std::string& hostname, asio::ssl::context& context) {
        if (closed_) return;
        tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(tcp_, context);
        SSL* ssl = tls_->native_handle();
        // Asio asks OpenSSL to give back a connection's record buffers
        // whenever they run empty: every record read or written would then
        // allocate and free them again. One long-lived connection keeps them.
        SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
        asio::error_code ec;
        auto literal = asio::ip::make_address(hostname, ec);
        if (ec) {
            SSL_set_tlsext_host_name(ssl, hostname.c_str());
            SSL_set1_host(ssl, hostname.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), literal.to_string().c_str());
        }
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        tls_->set_verify_mode(asio::ssl::verify_peer);
        auto self = shared_from_this();
        tls_->async_handshake(asio::ssl::stream_base::client, [self, hostname](const asio::error_code& e) {
            if (self->closed_) return;
            if (e) return self->close(errorFrom(e));
            self->askTrust(hostname);
        });
    }

    // The delegate's answer, from any thread.
    void trustDecision(bool accept) {
        auto self = shared_from_this();
        asio::post(io_, [self, accept] {
            if (self->closed_) return;
            if (!accept) return self->close(socketError(WDXTCPSocketErrorTrustRefused, "The server was refused"));
            self->cancelTimer();
            self->secured_ = true;
            if (auto owner = self->owner()) owner->asyncSocketDidSecure(*self);
            self->startReading();
        });
    }

    // Reads whatever arrives and hands it to the owner, for as long as the
    // owner has room for it (it says so with each chunk it takes).
    void startReading() {
        if (!reading_ && !closed_) readMore();
    }

    void write(platform::Bytes data) {
        writes_.push_back(std::move(data));
        if (!writing_) writeNext();
    }

    void clearDelegate() { owner_.reset(); }
    void disconnect() { close(nullptr, false); }

    // Ends the connection; the owner hears of it unless told not to.
    void close(platform::ErrorPtr error, bool report = true) {
        if (closed_) return;
        closed_ = true;
        cancelTimer();
        asio::error_code ignored;
        resolver_.cancel();
        tcp_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp_.close(ignored);
        if (!report) return;
        if (auto owner = this->owner()) owner->asyncSocketDidDisconnect(*this, error);
    }

    // Plain mode: connected as soon as TCP is.
    void markPlainConnected() {
        cancelTimer();
        startReading();
    }

private:
    std::shared_ptr<WDXTCPSocket> owner() const { return owner_.lock(); }

    void armTimer() {
        cancelTimer();
        std::weak_ptr<AsyncSocket> weak = weak_from_this();
        asio::io_context* io = &io_;
        std::uint64_t attempt = ++attempt_;
        // The clock's thread only hands the time-out to the socket queue.
        timer_ = clock_->scheduleAfter(timeout_, [weak, io, attempt] {
            asio::post(*io, [weak, attempt] {
                auto self = weak.lock();
                if (!self || self->closed_ || self->attempt_ != attempt) return;
                self->timer_ = 0;
                self->close(socketError(WDXTCPSocketErrorConnectTimeout, "The connect attempt timed out"));
            });
        });
    }

    void cancelTimer() {
        ++attempt_;
        if (timer_) clock_->cancel(timer_);
        timer_ = 0;
    }

    void tryTarget(std::size_t index) {
        if (closed_) return;
        armTimer();
        auto self = shared_from_this();
        const std::string& target = targets_[index];
        auto onConnected = [self, index](const asio::error_code& ec, const asio::ip::tcp::endpoint& endpoint) {
            if (self->closed_) return;
            if (ec) {
                if (index + 1 < self->targets_.size()) {
                    WDXLogInfo("[Door] Connecting to %@ failed, resolving %@ afresh", self->targets_[index],
                               self->targets_[index + 1]);
                    asio::error_code ignored;
                    self->tcp_.close(ignored);
                    return self->tryTarget(index + 1);
                }
                return self->close(errorFrom(ec));
            }
            asio::error_code ignored;
            self->tcp_.set_option(asio::ip::tcp::no_delay(true), ignored);
            if (auto owner = self->owner())
                owner->asyncSocketDidConnect(*self, endpoint.address().to_string(), endpoint.port(),
                                             isLoopback(endpoint.address()));
        };
        asio::error_code literalError;
        auto literal = asio::ip::make_address(target, literalError);
        if (!literalError) {
            asio::ip::tcp::endpoint endpoint(literal, port_);
            tcp_.async_connect(endpoint,
                               [onConnected, endpoint](const asio::error_code& ec) { onConnected(ec, endpoint); });
            return;
        }
        resolver_.async_resolve(
            target, std::to_string(port_), asio::ip::resolver_base::numeric_service,
            [self, onConnected](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
                if (self->closed_) return;
                if (ec) return onConnected(ec, {});
                asio::async_connect(self->tcp_, results, onConnected);
            });
    }

    void askTrust(const std::string& hostname) {
        SSL* ssl = tls_->native_handle();
        std::vector<platform::Bytes> chain;
        if (STACK_OF(X509)* certs = SSL_get_peer_cert_chain(ssl)) {
            for (int i = 0; i < sk_X509_num(certs); ++i) {
                X509* cert = sk_X509_value(certs, i);
                int length = i2d_X509(cert, nullptr);
                if (length <= 0) continue;
                platform::Bytes der(static_cast<std::size_t>(length));
                unsigned char* out = der.data();
                i2d_X509(cert, &out);
                chain.push_back(std::move(der));
            }
        }
        bool verified = SSL_get_verify_result(ssl) == X509_V_OK;
        if (!verified) return close(socketError(WDXTCPSocketErrorTrustRefused, "The server's chain did not verify"));
        auto trust = std::make_shared<platform::ServerTrust>(hostname, port_, std::move(chain), verified);
        if (auto owner = this->owner()) owner->asyncSocketDidReceiveTrust(*this, trust);
    }

    void readMore() {
        reading_ = true;
        chunk_.resize(kReadChunk);
        auto self = shared_from_this();
        auto handler = [self](const asio::error_code& ec, std::size_t n) {
            // What the bytes set off on the owner's queue runs at the handler's end.
            SocketQueue::HandlerScope scope;
            self->reading_ = false;
            if (self->closed_) return;
            if (ec) return self->close(errorFrom(ec));
            auto owner = self->owner();
            if (!owner) return;
            platform::Bytes data(self->chunk_.begin(), self->chunk_.begin() + static_cast<std::ptrdiff_t>(n));
            if (owner->asyncSocketDidReadData(*self, std::move(data))) self->readMore();
        };
        if (tls_)
            tls_->async_read_some(asio::buffer(chunk_), handler);
        else
            tcp_.async_read_some(asio::buffer(chunk_), handler);
    }

    void writeNext() {
        if (writes_.empty() || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        // What waits goes out together: one TLS record and one system call
        // for a burst of small frames instead of one each.
        if (writes_.size() > 1 && writes_.front().size() < kWriteBatch) {
            std::size_t total = 0, count = 0;
            for (const auto& w : writes_) {
                if (count > 0 && total + w.size() > kWriteBatch) break;
                total += w.size();
                ++count;
            }
            if (count > 1) {
                platform::Bytes batch;
                batch.reserve(total);
                for (std::size_t i = 0; i < count; ++i) {
                    batch.insert(batch.end(), writes_.front().begin(), writes_.front().end());
                    writes_.pop_front();
                }
                writes_.push_front(std::move(batch));
            }
        }
        auto self = shared_from_this();
        auto handler = [self](const asio::error_code& ec, std::size_t) {
            if (self->closed_) return;
            if (ec) return self->close(errorFrom(ec));
            self->writes_.pop_front();
            self->writeNext();
        };
        if (tls_)
            asio::async_write(*tls_, asio::buffer(writes_.front()), handler);
        else
            asio::async_write(tcp_, asio::buffer(writes_.front()), handler);
    }

    asio::io_context& io_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket tcp_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    std::weak_ptr<WDXTCPSocket> owner_;
    std::uint64_t generation_;
    std::shared_ptr<platform::Clock> clock_;
    platform::Clock::Handle timer_ = 0;
    std::uint64_t attempt_ = 0;
    std::vector<std::string> targets_;
    std::uint16_t port_ = 0;
    double timeout_ = 0;
    bool closed_ = false;
    bool secured_ = false;
    bool reading_ = false;
    bool writing_ = false;
    std::deque<platform::Bytes> writes_;
    platform::Bytes chunk_;
};

// The client TLS context: peer verification on, the system's roots plus the
// extra anchors, TLS 1.2 at least. Loading the system's roots takes tens of
// milliseconds, so one context per set of anchors is shared by every socket
// of the process (an OpenSSL context may be used from several threads); a
// socket takes it at its first TLS connection and again when its anchors
// change, and an extra anchor file that changed on disk gives a new one.
struct TLSContext {
    std::unique_ptr<asio::ssl::context> context;
    std::optional<std::string> extraCAFile;
    std::optional<std::filesystem::file_time_type> extraCAFileTime;
    platform::ErrorPtr error;

    static std::optional<std::filesystem::file_time_type> modificationTime(const std::optional<std::string>& file) {
        if (!file || file->empty()) return std::nullopt;
        std::error_code ec;
        auto time = std::filesystem::last_write_time(*file, ec);
        if (ec) return std::nullopt;
        return time;
    }

    static std::shared_ptr<TLSContext> shared(const std::optional<std::string>& extraCAFile) {
        static platform::Mutex mutex;
        static std::map<std::optional<std::string>, std::shared_ptr<TLSContext>> contexts CS_GUARDED_BY(mutex);
        auto time = modificationTime(extraCAFile);
        platform::MutexLock lock(mutex);
        auto& entry = contexts[extraCAFile];
        // A failed context is not kept: the next connection tries again.
        if (!entry || !entry->context || entry->extraCAFileTime != time) {
            entry = make(extraCAFile);
            entry->extraCAFileTime = time;
        }
        return entry;
    }

    static std::shared_ptr<TLSContext> make(const std::optional<std::string>& extraCAFile) {
        auto made = std::make_shared<TLSContext>();
        made->extraCAFile = extraCAFile;
        try {
            auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
            SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
            context->set_verify_mode(asio::ssl::verify_peer);
            context->set_default_verify_paths();
            if (extraCAFile && !extraCAFile->empty()) context->load_verify_file(*extraCAFile);
            made->context = std::move(context);
        } catch (const std::system_error& e) {
            made->error = errorFrom(e.code());
            WDXLogError("[Door] The TLS settings cannot be used [error = %@]", made->error);
        }
        return made;
    }
};

}  // namespace wdx::detail

using wdx::detail::AsyncSocket;

// ---------------------------------------------------------------------------

std::shared_ptr<WDXTCPEndpoint> WDXTCPEndpoint::create(std::string host, std::uint16_t port) {
    if (!PLATFORM_ASSERT_PARAM(!host.empty())) return nullptr;
    return std::make_shared<WDXTCPEndpoint>(std::move(host), port);
}

WDXTCPSocketSettings WDXTCPSocketSettings::defaultSettings() { return defaultSettingsStore().get(); }

void WDXTCPSocketSettings::setDefaultSettings(WDXTCPSocketSettings settings) {
    defaultSettingsStore().set(std::move(settings));
}

std::shared_ptr<platform::Executor> WDXTCPSocket::makeSocketThread(const std::string& name) {
    return std::make_shared<wdx::detail::SocketQueue>(name);
}

std::shared_ptr<WDXTCPSocket> WDXTCPSocket::create(std::shared_ptr<WDXTCPEndpoint> endpoint,
                                                   std::shared_ptr<platform::OperationQueue> operationQueue,
                                                   std::shared_ptr<WDXHostnameCache> hostnameCache) {
    if (!PLATFORM_ASSERT_PARAM(endpoint)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(operationQueue)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(operationQueue->isSerial())) return nullptr;
    if (!hostnameCache) hostnameCache = WDXHostnameCache::create();
    return std::shared_ptr<WDXTCPSocket>(
        new WDXTCPSocket(std::move(endpoint), std::move(operationQueue), std::move(hostnameCache)));
}

WDXTCPSocket::WDXTCPSocket(std::shared_ptr<WDXTCPEndpoint> endpoint,
                           std::shared_ptr<platform::OperationQueue> operationQueue,
                           std::shared_ptr<WDXHostnameCache> hostnameCache)
    : endpoint_(std::move(endpoint)),
      operationQueue_(std::move(operationQueue)),
      hostnameCache_(std::move(hostnameCache)),
      connectTimeout_(ConnectTimeoutMin),
      socketTimeout_(SocketTimeoutMin),
      settings_(WDXTCPSocketSettings::defaultSettings()) {
    // A queue that runs on a socket thread lends it; otherwise the socket
    // has one of its own.
    socketQueue_ = std::dynamic_pointer_cast<wdx::detail::SocketQueue>(operationQueue_->executor());
    if (!socketQueue_) socketQueue_ = std::make_shared<wdx::detail::SocketQueue>("gcd-socket-serial-dispatch-queue");
}

WDXTCPSocket::~WDXTCPSocket() {
    PLATFORM_ASSERT(socketState() == WDXTCPSocketStateDisconnected,
                    "A TCP socket must be disconnected before attempting to deallocate it");
    // Whatever still runs on the socket queue holds the package socket, not
    // us. The thread ends with its last holder (this socket, or the queue
    // that lent it), once the work posted so far has run.
    socketQueue_->execute([asyncSocket = std::move(asyncSocket_)] {
        if (asyncSocket) {
            asyncSocket->clearDelegate();
            asyncSocket->disconnect();
        }
    });
}

bool WDXTCPSocket::onSocketQueue() const { return socketQueue_->runsOnCurrentThread(); }

void WDXTCPSocket::syncOnSocketQueue(const std::function<void()>& fn) {
    if (onSocketQueue()) {
        // The operation queue may run on the socket's thread: its operation
        // then has the thread to itself, and the hop is a call. Anything
        // else already on the socket queue must not hop to it.
        if (!operationQueue_->isCurrent())
            PLATFORM_ASSERT_FAILURE("A synchronous hop to the socket queue from the socket queue");
        fn();
        return;
    }
    std::promise<void> done;
    socketQueue_->execute([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

void WDXTCPSocket::asyncOnSocketQueue(std::function<void()> fn) { socketQueue_->execute(std::move(fn)); }

void WDXTCPSocket::addOperation(std::function<void(WDXTCPSocket&)> fn) {
    std::weak_ptr<WDXTCPSocket> weak = weak_from_this();
    operationQueue_->addOperation([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn(*self);
    });
}

WDXTCPSocketSettings WDXTCPSocket::settings() const { return settings_.get(); }

void WDXTCPSocket::setSettings(WDXTCPSocketSettings settings) { settings_.set(std::move(settings)); }

std::shared_ptr<WDXTCPSocketDelegate> WDXTCPSocket::socketDelegate() const { return socketDelegate_.get().lock(); }

void WDXTCPSocket::setSocketDelegate(std::weak_ptr<WDXTCPSocketDelegate> delegate) {
    socketDelegate_.set(std::move(delegate));
}

std::shared_ptr<WDXNetworkStreamDelegate> WDXTCPSocket::delegate() const { return delegate_.get().lock(); }

void WDXTCPSocket::setDelegate(std::weak_ptr<WDXNetworkStreamDelegate> delegate) { delegate_.set(std::move(delegate)); }

platform::ObservationToken WDXTCPSocket::observeIsConnected(std::function<void(bool)> observer) {
    return isConnectedFlag_.observe(std::move(observer));
}

// --- connecting -------------------------------------------------------------

void WDXTCPSocket::connect() {
    double delay = connectTimeout_.load();
    std::weak_ptr<WDXTCPSocket> weak = weak_from_this();
    // A disconnect withdraws every attempt asked for before it.
    std::uint64_t ticket = connectTicket_.load();
    auto attempt = [weak, ticket] {
        auto self = weak.lock();
        if (!self || self->connectTicket_.load() != ticket) return;
        self->asyncOnSocketQueue([weak, ticket] {
            if (auto self = weak.lock())
                self->addOperation([ticket](WDXTCPSocket& s) {
                    if (s.connectTicket_.load() != ticket) return;
                    if (s.socketState() == WDXTCPSocketStateDisconnected) s.reallyConnect();
                });
        });
    };
    if (delay <= 0) {
        attempt();
    } else {
        operationQueue_->clock()->scheduleAfter(delay, attempt);
    }
}

void WDXTCPSocket::reallyConnect() {
    if (!PLATFORM_ASSERT_PARAM(socketState() == WDXTCPSocketStateDisconnected)) return;
    WDXLogInfo("[Door] Connecting TCP Socket");
    setSocketState(WDXTCPSocketStateConnecting);
    std::uint64_t generation = ++connectionGeneration_;
    forgetInbound();
    bool started = false;
    platform::ErrorPtr failure;
    double timeout = socketTimeout_.load();
    auto clock = operationQueue_->clock();
    syncOnSocketQueue([&] {
        PLATFORM_ASSERT_PARAM(!asyncSocket_);
        asyncSocket_ = std::make_shared<AsyncSocket>(socketQueue_->io(), weak_from_this(), generation, clock);
        std::vector<std::string> targets;
        std::optional<std::string> cached = hostnameCache_->cachedAddressForHostname(endpoint_->host());
        if (cached && *cached != endpoint_->host()) targets.push_back(*cached);
        targets.push_back(endpoint_->host());
        WDXLogVerbose("[Door] Connecting to: %@", targets.front());
        started = asyncSocket_->connect(std::move(targets), endpoint_->port(), timeout);
        if (!started) {
            failure = socketError(0, "The connect could not start");
            WDXLogWarn("[Door] Failed to connect TCP Socket [host = %@, port = %@, error = %@]", endpoint_->host(),
                       Value(static_cast<unsigned>(endpoint_->port())), failure);
            incrementConnectTimeoutIfRequired();
            asyncSocket_.reset();
        }
    });
    if (!started) setSocketState(WDXTCPSocketStateDisconnected);
}

void WDXTCPSocket::asyncSocketDidConnect(AsyncSocket& socket, const std::string& host, std::uint16_t port,
                                         bool loopback) {
    if (!PLATFORM_ASSERT_PARAM(&socket == asyncSocket_.get())) return;
    WDXLogInfo("[Door] TCP Socket Connected");
    reallyResetConnectTimeout();  // already on the socket queue: no hop
    if (shouldUseTLS()) {
        std::weak_ptr<AsyncSocket> weakSocket = asyncSocket_;
        std::weak_ptr<WDXTCPSocket> weak = weak_from_this();
        asyncOnSocketQueue([weak, weakSocket] {
            auto self = weak.lock();
            auto asyncSocket = weakSocket.lock();
            if (!self || !asyncSocket) return;
            auto extraCAFile = self->settings().extraCAFile;
            self->tlsContext_ = wdx::detail::TLSContext::shared(extraCAFile);
            if (!self->tlsContext_->context) return asyncSocket->close(self->tlsContext_->error);
            asyncSocket->startTLS(self->endpoint_->host(), *self->tlsContext_->context);
        });
        return;
    }
    WDXTCPSocketSettings settings = this->settings();
    if (!loopback && !settings.allowsPlainConnections) {
        WDXLogError("[Door] Refusing a connection without TLS to %@: only loopback addresses may be used without it",
                    host);
        return socket.close(socketError(WDXTCPSocketErrorPlainRefused, "Plain TCP is allowed to loopback only"));
    }
    socket.markPlainConnected();
    addOperation([host, port](WDXTCPSocket& self) {
        if (!self.warnedPlain_) {
            self.warnedPlain_ = true;
            WDXLogWarn("[Door] Using a connection without TLS [Host = %@]", host);
        }
        WDXLogInfo("[Door] TCP Socket Connected [Host = %@, Port = %u]", host, static_cast<unsigned>(port));
        self.setSocketState(WDXTCPSocketStateConnected);
    });
}

void WDXTCPSocket::asyncSocketDidReceiveTrust(AsyncSocket& socket, const platform::ServerTrustPtr& trust) {
    WDXLogInfo("[Door] didReceiveTrust");
    std::weak_ptr<AsyncSocket> weakSocket = socket.shared_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    WDXTCPSocketDelegate::TrustCompletion completion = [weakSocket, answered](bool accept) {
        if (answered->exchange(true)) return;  // one answer only
        if (auto s = weakSocket.lock()) s->trustDecision(accept);
    };
    if (auto delegate = socketDelegate()) {
        if (delegate->tcpSocketDidReceiveTrust(*this, trust, endpoint_->host(), completion)) return;
    }
    // Passing the standard verification is not enough: the host decides,
    // and a socket nobody decides for carries no traffic.
    WDXLogError("[Door] Restricting socket traffic as no delegate is set");
    completion(false);
}

void WDXTCPSocket::asyncSocketDidSecure(AsyncSocket& socket) {
    if (!PLATFORM_ASSERT_PARAM(&socket == asyncSocket_.get())) return;
    addOperation([](WDXTCPSocket& self) {
        WDXLogInfo("[Door] TCP Socket Secured");
        self.setSocketState(WDXTCPSocketStateConnected);
    });
}

void WDXTCPSocket::asyncSocketDidDisconnect(AsyncSocket& socket, const platform::ErrorPtr& error) {
    WDXLogWarn("[Door] TCP Socket disconnected [error: %@]", describe(error));
    if (!PLATFORM_ASSERT_PARAM(&socket == asyncSocket_.get())) return;
    std::uint64_t generation = socket.generation();
    addOperation([generation, error](WDXTCPSocket& self) {
        if (generation != self.connectionGeneration_) return;  // a connection already torn down
        if (auto delegate = self.socketDelegate()) delegate->tcpSocketDidReceiveError(self, error);
        if (generation != self.connectionGeneration_) return;
        self.disconnectImmediately();
    });
}

void WDXTCPSocket::disconnectImmediately() {
    WDXLogInfo("[Door] disconnectImmediately");
    // Also when disconnected: a reconnect still waiting for its delay must
    // not dial after the owner let go of the connection.
    ++connectTicket_;
    if (socketState() == WDXTCPSocketStateDisconnected) {
        WDXLogWarn("[Door] Ignoring disconnect message when disconnected");
        return;
    }
    reallyDisconnectImmediately();
}

void WDXTCPSocket::reallyDisconnectImmediately() {
    if (pendingReadLength_) {
        pendingReadLength_.reset();
        if (auto d = delegate()) d->networkStreamDidFailToReadData(*this);
    }
    pendingReadLength_.reset();
    syncOnSocketQueue([&] {
        if (asyncSocket_) {
            asyncSocket_->clearDelegate();
            asyncSocket_->disconnect();
        }
        incrementConnectTimeoutIfRequired();
        asyncSocket_.reset();
    });
    ++connectionGeneration_;
    forgetInbound();
    setSocketState(WDXTCPSocketStateDisconnected);
}

void WDXTCPSocket::setSocketState(unsigned state) {
    unsigned old = socketState();
    if (state == old) return;
    if (state == WDXTCPSocketStateDisconnected && old != WDXTCPSocketStateConnected) incrementSocketTimeoutIfRequired();
    if (state == WDXTCPSocketStateConnected) resetSocketTimeout();
    socketState_ = state;
    if (state != WDXTCPSocketStateConnecting) isConnectedFlag_.set(state == WDXTCPSocketStateConnected);
}

void WDXTCPSocket::incrementConnectTimeoutIfRequired() {
    double old = connectTimeout_.load();
    WDXLogInfo("[Door] incrementConnectTimeoutIfRequired from value - %f", old);
    connectTimeout_ = std::min(old + kConnectDelayStep, kConnectDelayCap);
}

void WDXTCPSocket::reallyResetConnectTimeout() {
    WDXLogInfo("[Door] reallyResetConnectTimeout");
    connectTimeout_ = ConnectTimeoutMin;
}

void WDXTCPSocket::resetSocketConnectTimeout() {
    syncOnSocketQueue([this] { reallyResetConnectTimeout(); });
}

void WDXTCPSocket::incrementSocketTimeoutIfRequired() {
    double old = socketTimeout_.load();
    WDXLogInfo("[Door] incrementSocketTimeoutIfRequired from value - %f", old);
    socketTimeout_ = std::min(old + kSocketTimeoutStep, kSocketTimeoutCap);
}

void WDXTCPSocket::resetSocketTimeout() {
    WDXLogInfo("[Door] resetSocketTimeout");
    socketTimeout_ = SocketTimeoutMin;
}

// --- the byte stream ----------------------------------------------------------

void WDXTCPSocket::readDataToLength(std::uint64_t length) {
    if (!PLATFORM_ASSERT_PARAM(length > 0)) return;
    if (!PLATFORM_ASSERT_PARAM(!pendingReadLength_)) return;
    if (!isConnected()) {
        WDXLogWarn("[Door] Ignoring read message when not connected [Requested read length = %@]", Value(length));
        if (auto d = delegate()) d->networkStreamDidFailToReadData(*this);
        return;
    }
    startRead(length);
}

void WDXTCPSocket::readData() {
    if (!PLATFORM_ASSERT_PARAM(!pendingReadLength_)) return;
    if (!isConnected()) {
        WDXLogWarn("[Door] Ignoring read message when not connected");
        if (auto d = delegate()) d->networkStreamDidFailToReadData(*this);
        return;
    }
    startRead(0);
}

// Reading: the socket queue reads ahead into the inbound buffer here, on the
// operation queue, so that a read the buffer can satisfy costs no hop to the
// socket queue; the bytes still come in an operation of their own.
void WDXTCPSocket::startRead(std::uint64_t length) {
    pendingReadLength_ = length;
    std::uint64_t readID = pendingReadID_ = ++nextReadID_;
    if (inbound_.size() > inboundStart_) {
        std::uint64_t generation = connectionGeneration_;
        addOperation([generation, readID](WDXTCPSocket& self) {
            if (generation == self.connectionGeneration_ && self.pendingReadID_ == readID) self.serveRead();
        });
        return;
    }
    serveRead();
}

void WDXTCPSocket::consumeInbound(std::size_t count) {
    inboundStart_ += count;
    if (inboundStart_ == inbound_.size()) {
        inbound_.clear();
        inboundStart_ = 0;
    } else if (inboundStart_ >= (64u << 10) && inboundStart_ * 2 >= inbound_.size()) {
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(inboundStart_));
        inboundStart_ = 0;
    }
    inboundQueued_ -= count;
}

void WDXTCPSocket::serveRead() {
    // The bytes of cancelled reads go first, as they would have come to them.
    while (!discards_.empty()) {
        const std::size_t available = inbound_.size() - inboundStart_;
        const std::uint64_t length = discards_.front();
        if (available == 0 || available < length) {
            inboundWanted_ = static_cast<std::size_t>(length == 0 ? 1 : length);
            resumeReadingIfRoom();
            return;
        }
        consumeInbound(length == 0 ? available : static_cast<std::size_t>(length));
        discards_.pop_front();
    }
    if (!pendingReadLength_) {
        inboundWanted_ = 0;
        resumeReadingIfRoom();
        return;
    }
    const std::size_t available = inbound_.size() - inboundStart_;
    const std::uint64_t wanted = *pendingReadLength_;
    if (available == 0 || available < wanted) {
        // Read on until the pending read can be served, whatever the bound.
        inboundWanted_ = static_cast<std::size_t>(wanted == 0 ? 1 : wanted);
        resumeReadingIfRoom();
        return;
    }
    const std::size_t take = wanted == 0 ? available : static_cast<std::size_t>(wanted);
    platform::Bytes data;
    if (inboundStart_ == 0 && take == inbound_.size()) {
        data = std::move(inbound_);
        inbound_.clear();
        inboundQueued_ -= take;
    } else {
        auto begin = inbound_.begin() + static_cast<std::ptrdiff_t>(inboundStart_);
        data.assign(begin, begin + static_cast<std::ptrdiff_t>(take));
        consumeInbound(take);
    }
    pendingReadLength_.reset();
    inboundWanted_ = 0;
    resumeReadingIfRoom();
    if (auto d = delegate()) d->networkStreamDidReadData(*this, data);
}

bool WDXTCPSocket::readingHasRoom() const {
    const std::size_t queued = inboundQueued_.load();
    return queued < kInboundHighWater || queued < inboundWanted_.load();
}

void WDXTCPSocket::resumeReadingIfRoom() {
    if (!readingHasRoom() || !readingPaused_.exchange(false)) return;
    std::weak_ptr<WDXTCPSocket> weak = weak_from_this();
    std::uint64_t generation = connectionGeneration_;
    asyncOnSocketQueue([weak, generation] {
        auto self = weak.lock();
        if (self && self->asyncSocket_ && self->asyncSocket_->generation() == generation)
            self->asyncSocket_->startReading();
    });
}

bool WDXTCPSocket::asyncSocketDidReadData(AsyncSocket& socket, platform::Bytes data) {
    if (!PLATFORM_ASSERT_PARAM(&socket == asyncSocket_.get())) return false;
    inboundQueued_ += data.size();
    std::uint64_t generation = socket.generation();
    addOperation([data = std::move(data), generation](WDXTCPSocket& self) mutable {
        if (generation != self.connectionGeneration_) return;  // a connection already torn down
        if (self.inbound_.size() == self.inboundStart_) {
            self.inbound_ = std::move(data);
            self.inboundStart_ = 0;
        } else {
            self.inbound_.insert(self.inbound_.end(), data.begin(), data.end());
        }
        self.serveRead();
    });
    if (readingHasRoom()) return true;
    readingPaused_ = true;
    // Checked again once the pause is published: a reader that made room
    // meanwhile either sees the pause or is seen here.
    return readingHasRoom() && readingPaused_.exchange(false);
}

void WDXTCPSocket::forgetInbound() {
    inbound_.clear();
    inboundStart_ = 0;
    inboundQueued_ = 0;
    inboundWanted_ = 0;
    readingPaused_ = false;
    discards_.clear();
}

void WDXTCPSocket::cancelRead() {
    // The cancelled read's bytes are still taken from the stream when they
    // come, and dropped.
    if (pendingReadLength_) discards_.push_back(*pendingReadLength_);
    pendingReadLength_.reset();
    inboundWanted_ = 0;
}

void WDXTCPSocket::writeData(const platform::Bytes& data) {
    if (!isConnected()) {
        WDXLogWarn("[Door] Ignoring write message when not connected [Requested write length = %@]",
                   Value(static_cast<std::uint64_t>(data.size())));
        return;
    }
    {
        platform::MutexLock lock(outgoingMutex_);
        outgoing_.emplace_back(connectionGeneration_, data);
        if (outgoingPosted_) return;
        outgoingPosted_ = true;
    }
    // One hop to the socket queue for the writes of a burst.
    std::weak_ptr<WDXTCPSocket> weak = weak_from_this();
    asyncOnSocketQueue([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::pair<std::uint64_t, platform::Bytes>> writes;
        {
            platform::MutexLock lock(self->outgoingMutex_);
            writes.swap(self->outgoing_);
            self->outgoingPosted_ = false;
        }
        for (auto& [generation, bytes] : writes)
            if (self->asyncSocket_ && self->asyncSocket_->generation() == generation)
                self->asyncSocket_->write(std::move(bytes));
    });
}
