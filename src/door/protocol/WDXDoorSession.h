// WDXDoorSession: the state machine of one Door session. It starts the
// session, authenticates it, gates requests by state and asks for the
// server's time, all through its packets handler (which it owns), and hands
// the server's session packets to its delegate, the connection object.
// States: 0 new, 1 authenticating, 2 authenticated, 3 failed. Request IDs are
// made from the shared clock. Runs on the connection's serial queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/protocol/WDXDoorJSONPacketsHandler.h"
#include "platform/core/Value.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

class WDXDoorSession;

enum WDXDoorSessionState : unsigned {
    WDXDoorSessionStateNew = 0,
    WDXDoorSessionStateAuthenticating = 1,
    WDXDoorSessionStateAuthenticated = 2,
    WDXDoorSessionStateFailed = 3,
};

// Every operation is optional.
class WDXDoorSessionDelegate {
public:
    virtual ~WDXDoorSessionDelegate() = default;
    // The whole "authInfo" object of the accepted "authSuccess".
    virtual void doorSessionDidAuthenticateWithAuthInfo(WDXDoorSession&, const platform::Value& authInfo) {
        (void)authInfo;
    }
    // The failure type text (nullopt when the packet carries none).
    virtual void doorSessionDidFailToAutheticateWithError(WDXDoorSession&, const std::optional<std::string>& error) {
        (void)error;
    }
    virtual void doorSessionDidReceiveOMSResponse(WDXDoorSession&, const platform::Value& response) { (void)response; }
    virtual void doorSessionDidReceiveOMSMessage(WDXDoorSession&, const platform::Value& message) { (void)message; }
    virtual void doorSessionDidReceiveServerTime(WDXDoorSession&, platform::Date serverTime) { (void)serverTime; }
    // The user-agent JSON text for the "auth" packet, or nullopt.
    virtual std::optional<std::string> UAInfoStringForDoorSession(WDXDoorSession&) { return std::nullopt; }
    // The location JSON object for the "auth" packet, or empty.
    virtual platform::Value locationBundleForDoorSession(WDXDoorSession&) { return {}; }
};

class WDXDoorSession : public WDXDoorJSONPacketsHandlerDelegate, public std::enable_shared_from_this<WDXDoorSession> {
public:
    // Becomes the handler's delegate. A missing handler is a precondition
    // failure and gives nullptr.
    static std::shared_ptr<WDXDoorSession> create(std::shared_ptr<WDXDoorJSONPacketsHandler> handler);

    // Sends "start" (state 0 only; the state stays 0).
    void startWithPayload(const platform::Value& payload);
    // Sends "auth" (state 0 only) and moves to state 1.
    void authenticateWithAuthData(const std::optional<std::string>& authData,
                                  const std::optional<std::string>& authToken);
    // Sends when the gate allows: always without authorization, in states 1
    // and 2 with it; a refused packet is only logged.
    void sendOMSRequest(const platform::Value& request, bool requiresAuthorization, bool logRequest);
    void sendOMSMessage(const platform::Value& message, bool requiresAuthorization);
    // Sends "timeSync" in any state.
    void fetchServerTime();
    // Back to state 0 with no request IDs.
    void resetState();

    // "ios-start-" / "ios-auth-" and the current whole seconds times 1000.
    static std::string startRequestID();
    static std::string authRequestID();
    std::optional<std::string> UAInfoString();
    platform::Value locationBundle();

    unsigned state() const { return state_; }
    void setState(unsigned state) { state_ = state; }
    std::shared_ptr<WDXDoorSessionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXDoorSessionDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<WDXDoorJSONPacketsHandler>& JSONPacketsHandler() const { return handler_; }
    const std::optional<std::string>& currentStartRequestID() const { return currentStartRequestID_; }
    void setCurrentStartRequestID(std::optional<std::string> id) { currentStartRequestID_ = std::move(id); }
    const std::optional<std::string>& currentAuthRequestID() const { return currentAuthRequestID_; }
    void setCurrentAuthRequestID(std::optional<std::string> id) { currentAuthRequestID_ = std::move(id); }

    // WDXDoorJSONPacketsHandlerDelegate
    void doorPacketsHandlerDidReceiveAuthSuccessWithAuthInfo(WDXDoorJSONPacketsHandler&,
                                                             const platform::Value& authInfo) override;
    void doorPacketsHandlerDidReceiveAuthFailureWithAuthInfo(WDXDoorJSONPacketsHandler&,
                                                             const platform::Value& authInfo) override;
    void doorPacketsHandlerDidReceiveOMSResponse(WDXDoorJSONPacketsHandler&, const platform::Value& response) override;
    void doorPacketsHandlerDidReceiveOMSMessage(WDXDoorJSONPacketsHandler&, const platform::Value& message) override;
    void doorPacketsHandlerDidReceiveTimeSyncResponseWithEpoch(WDXDoorJSONPacketsHandler&,
                                                               const platform::Value& epoch) override;

    explicit WDXDoorSession(std::shared_ptr<WDXDoorJSONPacketsHandler> handler) : handler_(std::move(handler)) {}

private:
    // An "authSuccess"/"authFailure" answers the "auth" in flight.
    bool answersCurrentAuth(const platform::Value& authInfo, const char* type) const;

    std::shared_ptr<WDXDoorJSONPacketsHandler> handler_;
    std::weak_ptr<WDXDoorSessionDelegate> delegate_;
    unsigned state_ = WDXDoorSessionStateNew;
    std::optional<std::string> currentStartRequestID_;
    std::optional<std::string> currentAuthRequestID_;
    platform::QueueAffinity queue_;  // the connection's serial queue
};

CARDSERVICES_API_END
