// WDXTCPSocket: the one TCP connection, optionally secured with TLS, that
// carries a Door connection, behind the WDXNetworkStream byte-stream
// contract, with an observable connected flag and the pacing of reconnects.
//
// Two contexts: the owner's serial operation queue, where every state change
// and every upward callback runs, and the socket's own thread (its "socket
// queue", an Asio io_context), where the network work and the TLS trust
// question run. The operation queue hops to the socket queue synchronously
// only to create or tear down the connection; the socket queue never waits
// for the operation queue. The operation queue may run on the socket's
// thread (makeSocketThread): the two contexts then take turns on one thread,
// and those synchronous hops are plain calls.
//
// Pacing: `connect` waits the connect delay (0 s at first, +5 s per
// teardown, at most 60 s, back to 0 once TCP connects) on the queue's clock;
// one attempt may take the connect time-out (10 s, +5 s per failed attempt,
// at most 20 s, back to 10 s once connected), which covers the TCP connect
// and the TLS handshake.
//
// Dialling: the address the host cache remembers for the endpoint's host is
// tried first and, when that fails, the host name itself (a fresh
// resolution) within the same attempt. TLS always uses the host name, never
// the dialled address, for SNI and verification: OpenSSL checks the chain
// (the system's roots plus the settings' extra anchors) and the host name,
// and a connection that fails either never reaches the trust question. The
// socket delegate then decides whether to accept the server; without a
// delegate that answers, the server is refused with an ERROR line, whatever
// the verification found. Plain TCP (no TLS) is allowed only to loopback
// addresses unless the settings allow plain connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "door/transport/WDXHostnameCache.h"
#include "door/transport/WDXNetworkStream.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/ServerTrust.h"

CARDSERVICES_API_BEGIN

// Start and reset value of the connect delay, and of the connect time-out.
extern const double ConnectTimeoutMin;  // 0.0 s
extern const double SocketTimeoutMin;   // 10.0 s
// Errors of the socket itself (its own time-out, refusals); OS and TLS
// errors keep their own domains.
extern const char* const WDXTCPSocketErrorDomain;  // "WDXTCPSocketErrorDomain"

enum WDXTCPSocketErrorCode : long {
    WDXTCPSocketErrorConnectTimeout = 1,  // the attempt took longer than the connect time-out
    WDXTCPSocketErrorTrustRefused = 2,    // the trust delegate refused the server
    WDXTCPSocketErrorPlainRefused = 3,    // plain TCP to an address that is not loopback
    WDXTCPSocketErrorClosed = 4,          // the peer closed the connection
};

class WDXTCPEndpoint {
public:
    // A missing (empty) host is a precondition failure and gives nullptr.
    static std::shared_ptr<WDXTCPEndpoint> create(std::string host, std::uint16_t port);

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }

    WDXTCPEndpoint(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

private:
    std::string host_;
    std::uint16_t port_;
};

// TLS anchors and the plain-connection rule, process-wide by default; a
// socket takes the defaults at creation and may be given others before it
// connects.
struct WDXTCPSocketSettings {
    // A PEM file of CA certificates trusted in addition to the system's roots.
    std::optional<std::string> extraCAFile;
    // Allows plain TCP to addresses other than loopback (a WARN is logged
    // once per socket when it is used).
    bool allowsPlainConnections = false;

    static WDXTCPSocketSettings defaultSettings();
    static void setDefaultSettings(WDXTCPSocketSettings settings);
};

class WDXTCPSocket;

// Every operation is optional.
class WDXTCPSocketDelegate {
public:
    using TrustCompletion = std::function<void(bool accept)>;

    virtual ~WDXTCPSocketDelegate() = default;
    // The server's trust, already verified by OpenSSL for `hostname`. Called
    // on the socket queue; the delegate calls the completion once, from any
    // thread, true to accept the server. Returns false when it does not
    // answer (the completion is then not kept, and the server is refused).
    virtual bool tcpSocketDidReceiveTrust(WDXTCPSocket&, const platform::ServerTrustPtr& trust,
                                          const std::string& hostname, TrustCompletion completion) {
        (void)trust, (void)hostname, (void)completion;
        return false;
    }
    // The connection or the attempt ended (error nullptr: closed without one).
    virtual void tcpSocketDidReceiveError(WDXTCPSocket&, const platform::ErrorPtr& error) { (void)error; }
};

CARDSERVICES_DETAIL_BEGIN
namespace wdx::detail {
class AsyncSocket;
class SocketQueue;
struct TLSContext;
}  // namespace wdx::detail
CARDSERVICES_DETAIL_END

class WDXTCPSocket : public WDXNetworkStream, public std::enable_shared_from_this<WDXTCPSocket> {
public:
    enum State : unsigned {
        WDXTCPSocketStateDisconnected = 0,
        WDXTCPSocketStateConnecting = 1,
        WDXTCPSocketStateConnected = 2,
    };

    // Both required, and the queue serial (precondition failure and nullptr
    // otherwise). Without a host cache the socket makes one on the standard
    // user defaults.
    static std::shared_ptr<WDXTCPSocket> create(std::shared_ptr<WDXTCPEndpoint> endpoint,
                                                std::shared_ptr<platform::OperationQueue> operationQueue,
                                                std::shared_ptr<WDXHostnameCache> hostnameCache = nullptr);
    ~WDXTCPSocket() override;

    // A socket thread that the owner's serial queue may run on
    // (OperationQueue::makeSerial with it as executor). A socket created on
    // such a queue does its network work on that same thread, so that the
    // hand-offs between the queue and the socket cost no thread switch; the
    // queue's operations and the socket's network work then take turns.
    static std::shared_ptr<platform::Executor> makeSocketThread(const std::string& name);

    // Any thread: one attempt after the current connect delay; it lapses
    // when the socket is not disconnected by then, or when
    // disconnectImmediately runs before it (even while disconnected).
    void connect();
    // Operation queue: drops the connection or the attempt.
    void disconnectImmediately();
    // Any thread but the socket queue: the connect delay back to 0.
    void resetSocketConnectTimeout();

    // Any thread.
    bool isConnected() const { return socketState() == WDXTCPSocketStateConnected; }
    // Calls back on the operation queue at every entry into the connected or
    // the disconnected state (also connecting → disconnected, where the flag
    // stays false) with the new flag.
    [[nodiscard]] platform::ObservationToken observeIsConnected(std::function<void(bool)> observer);

    unsigned socketState() const { return socketState_.load(); }
    double connectTimeout() const { return connectTimeout_.load(); }
    double socketTimeout() const { return socketTimeout_.load(); }
    bool shouldUseTLS() const { return shouldUseTLS_.load(); }
    void setShouldUseTLS(bool useTLS) { shouldUseTLS_ = useTLS; }
    WDXTCPSocketSettings settings() const;
    void setSettings(WDXTCPSocketSettings settings);
    std::shared_ptr<WDXTCPSocketDelegate> socketDelegate() const;
    void setSocketDelegate(std::weak_ptr<WDXTCPSocketDelegate> delegate);

    const std::shared_ptr<WDXTCPEndpoint>& tcpEndpoint() const { return endpoint_; }
    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<WDXHostnameCache>& hostnameCache() const { return hostnameCache_; }
    // The read in progress: nullopt none, 0 any length, n exactly n bytes.
    std::optional<std::uint64_t> pendingReadLength() const { return pendingReadLength_; }

    // WDXNetworkStream (operation queue)
    void writeData(const platform::Bytes& data) override;
    bool acceptsWrites() const override { return isConnected(); }
    void readDataToLength(std::uint64_t length) override;
    void readData() override;
    void cancelRead() override;
    std::shared_ptr<WDXNetworkStreamDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<WDXNetworkStreamDelegate> delegate) override;

private:
    friend class wdx::detail::AsyncSocket;
    WDXTCPSocket(std::shared_ptr<WDXTCPEndpoint> endpoint, std::shared_ptr<platform::OperationQueue> operationQueue,
                 std::shared_ptr<WDXHostnameCache> hostnameCache);

    void reallyConnect();
    void reallyDisconnectImmediately();
    void setSocketState(unsigned state);
    void incrementConnectTimeoutIfRequired();
    void reallyResetConnectTimeout();
    void incrementSocketTimeoutIfRequired();
    void resetSocketTimeout();
    void startRead(std::uint64_t length);
    void serveRead();
    void consumeInbound(std::size_t count);
    bool readingHasRoom() const;
    void resumeReadingIfRoom();
    void forgetInbound();
    bool onSocketQueue() const;
    void syncOnSocketQueue(const std::function<void()>& fn);
    void asyncOnSocketQueue(std::function<void()> fn);
    void addOperation(std::function<void(WDXTCPSocket&)> fn);

    // Callbacks of the current package socket (socket queue).
    void asyncSocketDidConnect(wdx::detail::AsyncSocket& socket, const std::string& host, std::uint16_t port,
                               bool loopback);
    void asyncSocketDidReceiveTrust(wdx::detail::AsyncSocket& socket, const platform::ServerTrustPtr& trust);
    void asyncSocketDidSecure(wdx::detail::AsyncSocket& socket);
    // Hands one chunk read ahead to the operation queue; false when the
    // socket should stop reading until the reader makes room.
    bool asyncSocketDidReadData(wdx::detail::AsyncSocket& socket, platform::Bytes data);
    void asyncSocketDidDisconnect(wdx::detail::AsyncSocket& socket, const platform::ErrorPtr& error);

    std::shared_ptr<WDXTCPEndpoint> endpoint_;
    std::shared_ptr<platform::OperationQueue> operationQueue_;
    std::shared_ptr<WDXHostnameCache> hostnameCache_;
    std::shared_ptr<wdx::detail::SocketQueue> socketQueue_;

    // Socket queue only.
    std::shared_ptr<wdx::detail::AsyncSocket> asyncSocket_;
    std::shared_ptr<wdx::detail::TLSContext> tlsContext_;

    // Operation queue only.
    std::optional<std::uint64_t> pendingReadLength_;
    std::uint64_t pendingReadID_ = 0;
    std::uint64_t nextReadID_ = 0;
    std::uint64_t connectionGeneration_ = 0;
    platform::Bytes inbound_;  // read ahead, from inboundStart_ on
    std::size_t inboundStart_ = 0;
    std::deque<std::uint64_t> discards_;  // cancelled reads whose bytes have not come (0: any length)
    bool warnedPlain_ = false;

    std::atomic<unsigned> socketState_{WDXTCPSocketStateDisconnected};
    // Moves on at every disconnect; an attempt asked for under an older
    // value lapses.
    std::atomic<std::uint64_t> connectTicket_{0};
    // Read-ahead bound, shared with the socket queue: bytes handed over and
    // not yet read, what the pending read needs, whether reading is paused.
    std::atomic<std::size_t> inboundQueued_{0};
    std::atomic<std::size_t> inboundWanted_{0};
    std::atomic<bool> readingPaused_{false};
    std::atomic<double> connectTimeout_;
    std::atomic<double> socketTimeout_;
    std::atomic<bool> shouldUseTLS_{false};
    platform::Observable<bool> isConnectedFlag_{false};

    // Writes on their way to the socket queue, with the connection they
    // were made for; one hop carries them all.
    platform::Mutex outgoingMutex_;
    std::vector<std::pair<std::uint64_t, platform::Bytes>> outgoing_ CS_GUARDED_BY(outgoingMutex_);
    bool outgoingPosted_ CS_GUARDED_BY(outgoingMutex_) = false;
    platform::Synchronized<std::weak_ptr<WDXTCPSocketDelegate>> socketDelegate_;
    platform::Synchronized<std::weak_ptr<WDXNetworkStreamDelegate>> delegate_;
    platform::Synchronized<WDXTCPSocketSettings> settings_;
};

CARDSERVICES_API_END
