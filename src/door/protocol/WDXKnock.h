// WDXKnock: the Door connection object, the one way to reach one Door
// endpoint (host name, port, TLS on or off, frame compression on or off).
//
// It builds and owns the stack of the endpoint: the socket, the optional
// compression adapter, the frame stream, the Door client and, once created,
// the one Door session with its packets handler. It keeps a three-state
// connection machine (disconnected, connecting, connected), re-establishes
// the socket after every drop (after the socket's growing delay) and at once
// when the network becomes reachable again, and reports every event to one
// delegate. The host answers the TLS trust question through the security
// delegate, which may only refuse what the standard verification accepted;
// without a security delegate that answers, every TLS server is refused.
//
// All work runs as operations on the connection's serial operation queue;
// the socket's own thread only adds operations to it, except for the trust
// question, which it asks itself. Reachability changes reach the queue
// directly, so the host's main loop need not run for a reconnect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/protocol/WDXDoorClient.h"
#include "door/protocol/WDXDoorSession.h"
#include "door/protocol/WDXDoorStream.h"
#include "door/transport/WDXNetworkStreamCompressionAdapter.h"
#include "door/transport/WDXReachabilityDetector.h"
#include "door/transport/WDXTCPSocket.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/OperationQueue.h"

CARDSERVICES_API_BEGIN

class WDXKnock;
CARDSERVICES_DETAIL_BEGIN
namespace wdx::detail {
class SerialInbox;
}
CARDSERVICES_DETAIL_END

enum WDXKnockConnectionState : std::uint64_t {
    WDXKnockDisconnected = 0,
    WDXKnockConnected = 1,
    WDXKnockConnecting = 2,
};

// Every operation is optional; all are called on the connection's queue.
class WDXKnockDelegate {
public:
    virtual ~WDXKnockDelegate() = default;
    virtual void knockDidConnectTCPSocketWithDoor(WDXKnock&) {}
    virtual void knockDidAuthenticateWithAuthInfo(WDXKnock&, const platform::Value& authInfo) { (void)authInfo; }
    virtual void knockDidFailToAuthenticateDoorSessionWithError(WDXKnock&, const std::optional<std::string>& error) {
        (void)error;
    }
    virtual void knockDidReadOMSResponse(WDXKnock&, const platform::Value& response) { (void)response; }
    virtual void knockDidReadOMSMessage(WDXKnock&, const platform::Value& message) { (void)message; }
    virtual void knockDidReceiveServerTime(WDXKnock&, platform::Date serverTime) { (void)serverTime; }
    // 0 after a drop or a failed attempt, 1 after destroyDoorSession.
    virtual void knockDidDisconnectDoorSocketOnError(WDXKnock&, std::uint64_t flag) { (void)flag; }
    // Answers whether the delegate takes compression statistics; only then
    // are the counters read and reset for it.
    virtual bool knockWantsCompressionStatistics(WDXKnock&) { return false; }
    virtual void knockLastDoorTCPSocketCompressionStatistics(WDXKnock&,
                                                             const WDXNetworkStreamCompressionAdapterStatistics& s) {
        (void)s;
    }
    virtual void knockDidReceiveErrorFromDoor(WDXKnock&, const std::string& error) { (void)error; }
    // The "uaInfo" text and the "locationBundle" object of the "auth" packet.
    virtual std::optional<std::string> knockUAInfoString(WDXKnock&) { return std::nullopt; }
    virtual platform::Value knockLocationBundle(WDXKnock&) { return {}; }
};

class WDXKnockSecurityDelegate {
public:
    virtual ~WDXKnockSecurityDelegate() = default;
    // Optional. The trust has passed OpenSSL's chain and host-name checks;
    // the delegate calls the completion once, from any thread, with true to
    // go on or false to refuse the server. Called on the socket's thread.
    // Returns false when it does not answer: the server is then refused.
    virtual bool knockDidReceiveTrust(WDXKnock&, const platform::ServerTrustPtr& trust, const std::string& hostname,
                                      WDXTCPSocketDelegate::TrustCompletion completion) {
        (void)trust, (void)hostname, (void)completion;
        return false;
    }
};

class WDXKnock : public WDXDoorClientDelegate,
                 public WDXReachabilityDetectorDelegate,
                 public WDXDoorSessionDelegate,
                 public WDXTCPSocketDelegate,
                 public std::enable_shared_from_this<WDXKnock> {
public:
    // Builds the stack; nothing connects yet. An empty host name is a
    // precondition failure and gives nullptr.
    static std::shared_ptr<WDXKnock> create(const std::string& doorHostname, std::uint16_t port, bool shouldUseTLS,
                                            bool shouldCompressFrames);
    // Prepared components; the queue is the main queue, there is no endpoint
    // and no compressed stream, and the socket's delegate is not set.
    static std::shared_ptr<WDXKnock> create(std::shared_ptr<WDXTCPSocket> tcpSocket,
                                            std::shared_ptr<WDXDoorStream> doorStream,
                                            std::shared_ptr<WDXDoorClient> doorClient,
                                            std::shared_ptr<WDXReachabilityDetector> reachabilityDetector);
    ~WDXKnock() override;

    // Connection control, on the operation queue only.
    void connect();
    void reconnect();
    void reconnectIfRequired();
    void disconnect();

    // Any thread; each adds one operation.
    void createDoorSession();
    void destroyDoorSession();
    void startDoorSessionWithPayload(const platform::Value& payload);
    void authenticateSessionWithAuthData(const std::optional<std::string>& authData,
                                         const std::optional<std::string>& authToken);
    // A subclass may answer requests itself (mocked answers) instead of
    // sending them.
    virtual void sendOMSRequest(const platform::Value& request, bool requiresAuthorization, bool logRequest);
    void sendOMSMessage(const platform::Value& message, bool requiresAuthorization);
    void fetchServerTime();

    bool logsDoorFrames() const { return logsDoorFrames_.load(); }
    void setLogsDoorFrames(bool logsDoorFrames);

    std::shared_ptr<WDXKnockDelegate> delegate() const;
    void setDelegate(std::weak_ptr<WDXKnockDelegate> delegate);
    std::shared_ptr<WDXKnockSecurityDelegate> securityDelegate() const;
    void setSecurityDelegate(std::weak_ptr<WDXKnockSecurityDelegate> delegate);

    // Where all connection work runs; a subclass may move that work.
    virtual std::shared_ptr<platform::Queue> operationQueue() const { return operationQueue_; }
    const std::shared_ptr<WDXTCPEndpoint>& tcpEndpoint() const { return tcpEndpoint_; }
    const std::shared_ptr<WDXTCPSocket>& tcpSocket() const { return tcpSocket_; }
    const std::shared_ptr<WDXNetworkStreamCompressionAdapter>& compressedStream() const { return compressedStream_; }
    const std::shared_ptr<WDXDoorStream>& doorStream() const { return doorStream_; }
    const std::shared_ptr<WDXDoorClient>& doorClient() const { return doorClient_; }
    const std::shared_ptr<WDXReachabilityDetector>& reachabilityDetector() const { return reachabilityDetector_; }
    // Operation queue only.
    const std::shared_ptr<WDXDoorSession>& doorSession() const { return doorSession_; }
    std::uint64_t connected() const { return connected_.load(); }

    // WDXDoorClientDelegate
    void doorClientDidReceiveError(WDXDoorClient&, const std::optional<std::string>& errorType) override;
    void doorClientDidProcessMessage(WDXDoorClient&, const platform::Value& packet) override;
    void doorClientDidEncounterServerError(WDXDoorClient&) override;
    void doorClientDidEncounterReadTimeout(WDXDoorClient&) override;
    // WDXReachabilityDetectorDelegate
    void reachabilityDetectorDidBecomeReachable(WDXReachabilityDetector& detector) override;
    // WDXDoorSessionDelegate
    void doorSessionDidAuthenticateWithAuthInfo(WDXDoorSession&, const platform::Value& authInfo) override;
    void doorSessionDidFailToAutheticateWithError(WDXDoorSession&, const std::optional<std::string>& error) override;
    void doorSessionDidReceiveOMSResponse(WDXDoorSession&, const platform::Value& response) override;
    void doorSessionDidReceiveOMSMessage(WDXDoorSession&, const platform::Value& message) override;
    void doorSessionDidReceiveServerTime(WDXDoorSession&, platform::Date serverTime) override;
    std::optional<std::string> UAInfoStringForDoorSession(WDXDoorSession&) override;
    platform::Value locationBundleForDoorSession(WDXDoorSession&) override;
    // WDXTCPSocketDelegate
    bool tcpSocketDidReceiveTrust(WDXTCPSocket&, const platform::ServerTrustPtr& trust, const std::string& hostname,
                                  TrustCompletion completion) override;
    void tcpSocketDidReceiveError(WDXTCPSocket&, const platform::ErrorPtr& error) override;

protected:
    WDXKnock() = default;
    // Builds the stack of create(host, port, tls, compress) into a
    // connection object that a subclass made (owned by a shared_ptr already);
    // false for an empty host name.
    bool setUpWithDoorHostname(const std::string& doorHostname, std::uint16_t port, bool shouldUseTLS,
                               bool shouldCompressFrames);

private:
    // Runs fn on the queue while the connection exists (strongly: until it has run).
    // Through one inbox on the queue, in call order; a burst of calls from
    // other threads costs the queue one operation.
    void enqueue(std::function<void(WDXKnock&)> fn, bool strong = false);
    std::shared_ptr<wdx::detail::SerialInbox> inbox();
    bool onQueue(const char* message);
    void socketDidConnect();
    void socketDidDisconnect();
    void handleErrorFromDoor(const std::string& error);
    void maybeReportCompressionStatistics();
    void resetCurrentDoorSessionState();
    void resetStreams();
    bool isCurrentSession(WDXDoorSession& session);

    std::shared_ptr<platform::Queue> operationQueue_;
    std::shared_ptr<WDXTCPEndpoint> tcpEndpoint_;
    std::shared_ptr<WDXTCPSocket> tcpSocket_;
    std::shared_ptr<WDXNetworkStreamCompressionAdapter> compressedStream_;
    std::shared_ptr<WDXDoorStream> doorStream_;
    std::shared_ptr<WDXDoorClient> doorClient_;
    std::shared_ptr<WDXReachabilityDetector> reachabilityDetector_;
    std::shared_ptr<WDXDoorSession> doorSession_;
    platform::ObservationToken isConnectedObservation_;
    std::atomic<std::uint64_t> connected_{WDXKnockDisconnected};
    std::atomic<bool> logsDoorFrames_{false};

    mutable platform::Mutex mutex_;  // the inbox
    std::shared_ptr<wdx::detail::SerialInbox> inbox_ CS_GUARDED_BY(mutex_);
    platform::Synchronized<std::weak_ptr<WDXKnockDelegate>> delegate_;
    platform::Synchronized<std::weak_ptr<WDXKnockSecurityDelegate>> securityDelegate_;
};

CARDSERVICES_API_END
