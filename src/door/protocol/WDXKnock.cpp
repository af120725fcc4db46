/*
 * Keeps one connection to a Door endpoint going and carries one session over it. Session calls,
 * socket state reports and reachability changes become operations on one serial queue, where
 * connected_ moves between its three states and the streams are reset. Frames are pulled one at a
 * time: a connect asks for the first, and a processed message asks for the next. After a drop the
 * socket connects again if the network is reachable; otherwise the reachability report starts it.
 * Errors from the socket, the client and the session meet in handleErrorFromDoor, which tells the
 * delegate and may break the connection.
 */
#include "door/protocol/WDXKnock.h"

#include "door/protocol/WDXDoorJSONPacketsHandler.h"
#include "door/transport/detail/WDXSerialInbox.h"
#include "foundation/WDXAgentInfo.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/MainLoop.h"

using platform::Value;

namespace {

const char* const kSameSession = "Session state change should be from same session as current session.";

// The network type of every agent description follows the internet's reachability.
void wireAgentInfoReachability() {
    // The provider is set through a static function, so one installation serves all connections of
    // the process. The lambda asks for the status on each call, so a later change of network is
    // seen.
    static std::once_flag once;
    std::call_once(once, [] {
        WDXAgentInfo::setReachabilityStatusProvider([] {
            return static_cast<long>(
                DAXONetworkReachability::reachabilityForInternetConnection()->currentReachabilityStatus());
        });
    });
}

}  // namespace

// Takes two steps because the setup calls shared_from_this, which needs an owning shared_ptr.
// Plain new is used since make_shared cannot reach the protected constructor.
std::shared_ptr<WDXKnock> WDXKnock::create(const std::string& doorHostname, std::uint16_t port, bool shouldUseTLS,
                                           bool shouldCompressFrames) {
    auto knock = std::shared_ptr<WDXKnock>(new WDXKnock());
    if (!knock->setUpWithDoorHostname(doorHostname, port, shouldUseTLS, shouldCompressFrames)) return nullptr;
    return knock;
}

bool WDXKnock::setUpWithDoorHostname(const std::string& doorHostname, std::uint16_t port, bool shouldUseTLS,
                                     bool shouldCompressFrames) {
    if (!PLATFORM_ASSERT(!doorHostname.empty(), "Invalid parameter not satisfying: %s", "doorHostname")) return false;
    wireAgentInfoReachability();
    // The components get this object as their delegate through a pointer made from its owner.
    auto knock = shared_from_this();
    // The connection's queue runs on its socket's thread: a frame read or
    // written crosses no thread between the socket and the connection.
    const std::string label = "WDXKnock " + doorHostname;
    auto queue = platform::OperationQueue::makeSerial(label, nullptr, WDXTCPSocket::makeSocketThread(label));
    knock->operationQueue_ = queue;
    knock->tcpEndpoint_ = WDXTCPEndpoint::create(doorHostname, port);
    knock->tcpSocket_ = WDXTCPSocket::create(knock->tcpEndpoint_, queue);
    knock->tcpSocket_->setShouldUseTLS(shouldUseTLS);
    knock->tcpSocket_->setSocketDelegate(knock);
    // The frame stream sits on whatever this ends up pointing to: the socket itself, or the
    // compression adapter, which in turn sits on the socket. compressedStream_ stays null without
    // compression, and later code tests it for that.
    std::shared_ptr<WDXNetworkStream> below = knock->tcpSocket_;
    if (shouldCompressFrames) below = knock->compressedStream_ = WDXNetworkStreamCompressionAdapter::create(below);
    knock->doorStream_ = WDXDoorStream::create(below);
    knock->doorClient_ = WDXDoorClient::create(knock->doorStream_, queue);
    knock->doorClient_->setDelegate(knock);
    knock->reachabilityDetector_ = WDXReachabilityDetector::create();
    knock->reachabilityDetector_->setDelegate(knock);
    knock->reachabilityDetector_->setDelegateQueue(queue);
    return true;
}

// With these components compressedStream_ stays null, so the compression steps are skipped, and
// the connection control methods must be called on the main queue.
std::shared_ptr<WDXKnock> WDXKnock::create(std::shared_ptr<WDXTCPSocket> tcpSocket,
                                           std::shared_ptr<WDXDoorStream> doorStream,
                                           std::shared_ptr<WDXDoorClient> doorClient,
                                           std::shared_ptr<WDXReachabilityDetector> reachabilityDetector) {
    if (!PLATFORM_ASSERT_PARAM(tcpSocket && doorStream && doorClient && reachabilityDetector)) return nullptr;
    wireAgentInfoReachability();
    auto knock = std::shared_ptr<WDXKnock>(new WDXKnock());
    knock->operationQueue_ = platform::Queue::main();
    knock->tcpSocket_ = std::move(tcpSocket);
    knock->doorStream_ = std::move(doorStream);
    knock->doorClient_ = std::move(doorClient);
    knock->doorClient_->setDelegate(knock);
    knock->reachabilityDetector_ = std::move(reachabilityDetector);
    knock->reachabilityDetector_->setDelegate(knock);
    knock->reachabilityDetector_->setDelegateQueue(platform::Queue::main());
    return knock;
}

WDXKnock::~WDXKnock() {
    PLATFORM_ASSERT(!doorSession_, "All pseudo connections must be destroyed before deallocating WDXKnock");
    isConnectedObservation_.reset();
    // The socket is null when the setup refused the host name, and the half-built object still
    // comes through here.
    if (tcpSocket_ && tcpSocket_->socketState() != WDXTCPSocket::WDXTCPSocketStateDisconnected)
        tcpSocket_->disconnectImmediately();
}

// Gives a strong reference, or null once the delegate is gone. Callers hold it during the
// callback, so a delegate released on another thread meanwhile lives until the call returns.
std::shared_ptr<WDXKnockDelegate> WDXKnock::delegate() const { return delegate_.get().lock(); }

void WDXKnock::setDelegate(std::weak_ptr<WDXKnockDelegate> delegate) { delegate_.set(std::move(delegate)); }

std::shared_ptr<WDXKnockSecurityDelegate> WDXKnock::securityDelegate() const { return securityDelegate_.get().lock(); }

void WDXKnock::setSecurityDelegate(std::weak_ptr<WDXKnockSecurityDelegate> delegate) {
    securityDelegate_.set(std::move(delegate));
}

// The inbox is made on first use and replaced when operationQueue(), which a subclass may
// override, answers with another queue. That virtual call is made before the lock is taken, so no
// subclass code runs under mutex_.
std::shared_ptr<wdx::detail::SerialInbox> WDXKnock::inbox() {
    auto queue = operationQueue();
    platform::MutexLock lock(mutex_);
    if (!inbox_ || !inbox_->isFor(queue.get())) inbox_ = wdx::detail::SerialInbox::create(queue);
    return inbox_;
}

// A weak operation is dropped if the connection is gone when its turn comes. A strong one keeps
// the connection alive until it has run, which destroyDoorSession needs: its teardown must happen
// even if the host lets go right after the call.
void WDXKnock::enqueue(std::function<void(WDXKnock&)> fn, bool strong) {
    if (strong) {
        inbox()->post([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
        return;
    }
    std::weak_ptr<WDXKnock> weak = weak_from_this();
    inbox()->post([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn(*self);
    });
}

bool WDXKnock::onQueue(const char* message) { return PLATFORM_ASSERT(operationQueue()->isCurrent(), "%s", message); }

// --- connection control -------------------------------------------------------

void WDXKnock::connect() {
    if (!onQueue("")) return;
    // Only a disconnected object starts anything; a call while connecting or connected changes
    // nothing, so there is one observation at a time.
    if (connected_ != WDXKnockDisconnected) return;
    std::weak_ptr<WDXKnock> weak = weak_from_this();
    // Each report becomes an operation; one that runs after the observation
    // ended (disconnect) does nothing.
    auto observation = std::make_shared<std::atomic<bool>>(true);
    auto token = tcpSocket_->observeIsConnected([weak, observation](bool isConnected) {
        auto self = weak.lock();
        if (!self) return;
        // Called on this queue as the socket enters the state, before any
        // other operation can write: a new connection starts both zlib
        // streams afresh, whatever was done to them while it was down.
        if (isConnected && self->compressedStream_ && observation->load())
            self->compressedStream_->resetCompressionDictionaries();
        self->enqueue([observation, isConnected](WDXKnock& knock) {
            if (!observation->load()) return;
            if (isConnected)
                knock.socketDidConnect();
            else
                knock.socketDidDisconnect();
        });
    });
    // Ending the observation clears the flag before the socket's token, which also disarms reports
    // already queued. Without the flag, a drop report still waiting when disconnect() runs would
    // reach socketDidDisconnect and connect the socket again.
    isConnectedObservation_ = platform::ObservationToken(
        [token = std::make_shared<platform::ObservationToken>(std::move(token)), observation]() mutable {
            observation->store(false);
            token->reset();
        });
    // Set before the socket is asked to connect, so that no report of this attempt is overwritten.
    connected_ = WDXKnockConnecting;
    WDXLogInfo("Sending connect to TCP Socket");
    tcpSocket_->connect();
}

// Only breaks the socket. The observation stays active, so the drop arrives in
// socketDidDisconnect, and that starts the new connection. While connecting there is nothing to
// break and the call does nothing.
void WDXKnock::reconnect() {
    if (!onQueue("[NSOperationQueue currentQueue] == self.operationQueue")) return;
    if (!PLATFORM_ASSERT(connected_ != WDXKnockDisconnected, "self.connected != WDXKnockDisconnected")) return;
    if (connected_ == WDXKnockConnected) {
        WDXLogInfo("Sending disconnect to TCP Socket");
        tcpSocket_->disconnectImmediately();
    }
}

// Unlike reconnect(), this may be called when disconnected, where reconnect() would fail its
// assertion.
void WDXKnock::reconnectIfRequired() {
    if (connected_ == WDXKnockConnected) reconnect();
}

void WDXKnock::disconnect() {
    if (!onQueue("")) return;
    if (connected_ == WDXKnockDisconnected) return;
    // The observation ends before the socket closes; otherwise the closing would be handled as a
    // drop and followed by a new connect. This is what sets disconnect() apart from reconnect().
    isConnectedObservation_.reset();
    tcpSocket_->disconnectImmediately();
    connected_ = WDXKnockDisconnected;
}

void WDXKnock::socketDidConnect() {
    WDXLogInfo("Socket Connected");
    connected_ = WDXKnockConnected;
    if (auto d = delegate()) d->knockDidConnectTCPSocketWithDoor(*this);
    doorClient_->startPinging();
    // Asks for the first frame; doorClientDidProcessMessage asks for the later ones. The reader
    // must be idle here, or the request is ignored and nothing is read. resetStreams sees to that
    // after a drop.
    doorStream_->readDictionary();
}

void WDXKnock::socketDidDisconnect() {
    WDXLogInfo("Socket Disconnected");
    if (auto d = delegate()) d->knockDidDisconnectDoorSocketOnError(*this, 0);
    maybeReportCompressionStatistics();
    // Has to come before the connect below, so that no read, dictionary or partial frame of the
    // old connection carries over into the new one.
    resetStreams();
    bool reachable = reachabilityDetector_->isReachable();
    WDXLogInfo("Reachability: %@", Value(reachable ? 1 : 0));
    if (reachable) tcpSocket_->connect();
    // Also set when the network is unreachable and no attempt was started, so this state covers
    // waiting for reachability too.
    connected_ = WDXKnockConnecting;
    doorClient_->stopPinging();
    // The session object survives the drop and only its state is reset, so the host can start it
    // again on the next connection.
    if (doorSession_) resetCurrentDoorSessionState();
}

void WDXKnock::resetStreams() {
    // Reads are cancelled before the frame reader is reset. In the other order, a late delivery
    // could be taken for the length field of the next connection.
    if (compressedStream_) compressedStream_->cancelRead();
    tcpSocket_->cancelRead();
    if (compressedStream_) compressedStream_->resetCompressionDictionaries();
    // The next connection starts at a frame boundary, and no answer to a
    // ping of the old one can come any more.
    doorStream_->resetReadState();
    doorClient_->pingHandler()->cancelPongTimeout();
}

void WDXKnock::reachabilityDetectorDidBecomeReachable(WDXReachabilityDetector&) {
    enqueue(
        [](WDXKnock& self) {
            // Nothing to do if the owner disconnected on purpose or the socket has come up by the
            // time this operation runs.
            if (self.connected_ == WDXKnockDisconnected || self.tcpSocket_->isConnected()) return;
            WDXLogInfo("Sending connect to TCP Socket");
            // Drops an attempt that is still under way or waiting, and resets the timeout it had
            // reached, so the new attempt does not inherit the old one's delay.
            self.tcpSocket_->disconnectImmediately();
            self.tcpSocket_->resetSocketConnectTimeout();
            self.tcpSocket_->connect();
        },
        true);
}

// Requests the next frame only after the last packet was processed, so at most one is in hand. The
// request is queued because the stream may deliver within the call, which would otherwise nest one
// packet's handling inside another's.
void WDXKnock::doorClientDidProcessMessage(WDXDoorClient&, const Value&) {
    enqueue([](WDXKnock& self) { self.doorStream_->readDictionary(); });
}

void WDXKnock::maybeReportCompressionStatistics() {
    if (!compressedStream_) return;
    auto d = delegate();
    if (!d || !d->knockWantsCompressionStatistics(*this)) return;
    d->knockLastDoorTCPSocketCompressionStatistics(*this, compressedStream_->resetAndReturnStatistics());
}

// Needs a session; callers check doorSession_ first.
void WDXKnock::resetCurrentDoorSessionState() {
    WDXLogInfo("Going to reset current Door session state.");
    doorSession_->resetState();
}

// --- the session ----------------------------------------------------------------

void WDXKnock::createDoorSession() {
    WDXLogInfo("Establishing a door session.");
    enqueue([](WDXKnock& self) {
        // A second call does not replace the session; the existing one stays as it is.
        if (self.doorSession_) {
            WDXLogWarn("Trying to create door session when there is an existing one there.");
            return;
        }
        auto handler = self.doorClient_->createJSONPacketsHandler();
        self.doorSession_ = WDXDoorSession::create(handler);
        self.doorSession_->setDelegate(self.weak_from_this());
        // The session is in place before the socket starts. If the connection is already up or
        // being made, the new session uses it.
        if (self.connected_ == WDXKnockDisconnected) self.connect();
    });
}

void WDXKnock::destroyDoorSession() {
    enqueue(
        [](WDXKnock& self) {
            if (!PLATFORM_ASSERT(self.doorSession_, "Door Session must exist")) return;
            self.resetCurrentDoorSessionState();
            // From here on the session has no delegate, so nothing it still does is reported to
            // this object.
            self.doorSession_->setDelegate({});
            // The handler is fetched from the session, so it is deregistered before the session is
            // released.
            self.doorClient_->deregisterJSONPacketHandler(self.doorSession_->JSONPacketsHandler());
            self.doorSession_.reset();
            self.resetStreams();
            // This ends the observation, so socketDidDisconnect will not run for this closing.
            // That is why the delegate, the statistics and the pings are dealt with by hand below.
            self.disconnect();
            if (auto d = self.delegate()) d->knockDidDisconnectDoorSocketOnError(self, 1);
            self.maybeReportCompressionStatistics();
            self.doorClient_->stopPinging();
        },
        true);
}

void WDXKnock::startDoorSessionWithPayload(const Value& payload) {
    // The payload is captured by value, since the operation may run after the caller's object is
    // gone.
    enqueue([payload](WDXKnock& self) {
        if (!self.doorSession_) {
            WDXLogWarn("Trying to authenticate a door session that doesnt' exist");
            return;
        }
        self.doorSession_->startWithPayload(payload);
    });
}

void WDXKnock::authenticateSessionWithAuthData(const std::optional<std::string>& authData,
                                               const std::optional<std::string>& authToken) {
    // Checked on the caller's thread, before anything is queued; one of the two is enough.
    if (!PLATFORM_ASSERT(authData || authToken, "Invalid parameter not satisfying: %s", "authData || authToken"))
        return;
    enqueue([authData, authToken](WDXKnock& self) {
        if (!self.doorSession_) {
            WDXLogWarn("Trying to authenticate a door session that doesnt' exist");
            return;
        }
        self.doorSession_->authenticateWithAuthData(authData, authToken);
    });
}

void WDXKnock::sendOMSRequest(const Value& request, bool requiresAuthorization, bool logRequest) {
    enqueue([request, requiresAuthorization, logRequest](WDXKnock& self) {
        // Without a session the request is dropped with a log line only: the delegate hears
        // nothing, so a caller waiting for a response gets none.
        if (!self.doorSession_) {
            WDXLogInfo("Attempted to send OMS request %@ on door session which did not exist!",
                       Value(request["requestID"]));
            return;
        }
        self.doorSession_->sendOMSRequest(request, requiresAuthorization, logRequest);
    });
}

void WDXKnock::sendOMSMessage(const Value& message, bool requiresAuthorization) {
    enqueue([message, requiresAuthorization](WDXKnock& self) {
        if (!self.doorSession_) {
            // Logs just the number of entries, never the contents: a message with three keys gives
            // 3, one that is not an object gives 0.
            WDXLogInfo("Attempted to send OMS message %@ on door session which did not exist!",
                       Value(message.isDictionary() ? static_cast<std::uint64_t>(message.count()) : 0u));
            return;
        }
        self.doorSession_->sendOMSMessage(message, requiresAuthorization);
    });
}

void WDXKnock::fetchServerTime() {
    enqueue([](WDXKnock& self) {
        // Does nothing, not even log, without a session. The answer comes back through
        // doorSessionDidReceiveServerTime.
        if (self.doorSession_) self.doorSession_->fetchServerTime();
    });
}

void WDXKnock::setLogsDoorFrames(bool logsDoorFrames) {
    // exchange returns the old value, so only a change queues work: false to true does, true to
    // true does not. The getter shows the new value at once, the stream follows when the operation
    // runs, as its own flag is a plain bool that belongs to the queue.
    if (logsDoorFrames_.exchange(logsDoorFrames) == logsDoorFrames) return;
    enqueue([logsDoorFrames](WDXKnock& self) { self.doorStream_->setLogsFrames(logsDoorFrames); });
}

// --- errors ------------------------------------------------------------------------

void WDXKnock::handleErrorFromDoor(const std::string& error) {
    WDXLogError("Received error %@ from door.", error);
    if (auto d = delegate()) d->knockDidReceiveErrorFromDoor(*this, error);
    // Other errors are only reported here; callers that need a new connection for them ask for it
    // themselves.
    if (error != "malformed-json") return;
    // The server could not read our bytes: a new connection starts both
    // directions afresh. Without a session there is nothing to re-establish.
    if (!PLATFORM_ASSERT(doorSession_, "self.doorSession")) return;
    WDXLogError(
        "Received malformed-json error from door.                Breaking the current TCP socket and establishing "
        "again.");
    // The delegate was called above and may have disconnected, in which case reconnect() would
    // fail its assertion.
    if (connected_ != WDXKnockDisconnected) reconnect();
}

// The text begins with "domain=", so it can never equal "malformed-json" and never causes a
// reconnect here. A lost socket is handled through its state report instead.
void WDXKnock::tcpSocketDidReceiveError(WDXTCPSocket&, const platform::ErrorPtr& error) {
    std::string text = error ? platform::format("domain=%@ code=%ld", error->domain(), error->code())
                             : std::string("domain=(null) code=0");
    handleErrorFromDoor(text);
}

void WDXKnock::doorClientDidReceiveError(WDXDoorClient&, const std::optional<std::string>& errorType) {
    handleErrorFromDoor(errorType.value_or("(null)"));
}

void WDXKnock::doorClientDidEncounterServerError(WDXDoorClient&) {
    handleErrorFromDoor("doorStreamRemoteDidViolateProtocol");
    // The text passed above does not trigger the reconnect in handleErrorFromDoor, so it is done
    // here. After broken framing the start of the next frame is unknown, and only a new connection
    // gives a sure one.
    if (connected_ != WDXKnockDisconnected) reconnect();
}

void WDXKnock::doorClientDidEncounterReadTimeout(WDXDoorClient&) {
    handleErrorFromDoor("readTimeout");
    // Queued, so the state may have changed before it runs; hence the variant that tolerates a
    // disconnected object.
    enqueue([](WDXKnock& self) { self.reconnectIfRequired(); }, true);
}

bool WDXKnock::tcpSocketDidReceiveTrust(WDXTCPSocket&, const platform::ServerTrustPtr& trust,
                                        const std::string& hostname, TrustCompletion completion) {
    if (auto security = securityDelegate()) {
        // The completion is passed on and also kept for the refusal below. A delegate that returns
        // false must therefore not have called it, or it would be called twice.
        if (security->knockDidReceiveTrust(*this, trust, hostname, completion)) return true;
    }
    // The chain and the host name passed OpenSSL's checks, but the host
    // decides whether to talk to the server; without its answer, nobody does.
    WDXLogError("Restricting socket traffic as no delegate is set");
    completion(false);
    return true;
}

// --- session events ----------------------------------------------------------------

bool WDXKnock::isCurrentSession(WDXDoorSession& session) {
    return PLATFORM_ASSERT(doorSession_.get() == &session, "%s", kSameSession);
}

void WDXKnock::doorSessionDidAuthenticateWithAuthInfo(WDXDoorSession& session, const Value& authInfo) {
    if (!isCurrentSession(session)) return;
    if (auto d = delegate()) d->knockDidAuthenticateWithAuthInfo(*this, authInfo);
}

void WDXKnock::doorSessionDidFailToAutheticateWithError(WDXDoorSession& session,
                                                        const std::optional<std::string>& error) {
    if (!isCurrentSession(session)) return;
    handleErrorFromDoor(error.value_or("(null)"));
    // The state is reset before the delegate hears of the failure, so a new start requested from
    // that callback meets a fresh session. The delegate hears twice: first the general error, then
    // the failed authentication.
    resetCurrentDoorSessionState();
    if (auto d = delegate()) d->knockDidFailToAuthenticateDoorSessionWithError(*this, error);
}

void WDXKnock::doorSessionDidReceiveOMSResponse(WDXDoorSession& session, const Value& response) {
    if (!isCurrentSession(session)) return;
    if (auto d = delegate()) d->knockDidReadOMSResponse(*this, response);
}

void WDXKnock::doorSessionDidReceiveOMSMessage(WDXDoorSession& session, const Value& message) {
    if (!isCurrentSession(session)) return;
    if (auto d = delegate()) d->knockDidReadOMSMessage(*this, message);
}

void WDXKnock::doorSessionDidReceiveServerTime(WDXDoorSession&, platform::Date serverTime) {
    if (auto d = delegate()) d->knockDidReceiveServerTime(*this, serverTime);
}

// This and the next method answer a question instead of reporting an event, so the delegate has to
// supply its value within the call. Without a delegate the answer is empty.
std::optional<std::string> WDXKnock::UAInfoStringForDoorSession(WDXDoorSession& session) {
    if (!isCurrentSession(session)) return std::nullopt;
    auto d = delegate();
    return d ? d->knockUAInfoString(*this) : std::nullopt;
}

Value WDXKnock::locationBundleForDoorSession(WDXDoorSession& session) {
    if (!isCurrentSession(session)) return {};
    auto d = delegate();
    return d ? d->knockLocationBundle(*this) : Value();
}
