// WDXDoorJSONPacketsHandler: the session part of the Door wire protocol. It
// builds the client's session packets ("start", "auth", "request",
// "message", "timeSync") and sends them through its sender (the Door client,
// which it owns), and as a listener decodes the server's session packets
// ("authSuccess", "authFailure", "response", "message", "timeSyncResponse")
// for its delegate, the session. One handler per Door session.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "door/protocol/WDXDoorMessageListener.h"
#include "door/protocol/WDXDoorMessageSender.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class WDXDoorJSONPacketsHandler;

// Every operation is optional; each receives the packet's body value.
class WDXDoorJSONPacketsHandlerDelegate {
public:
    virtual ~WDXDoorJSONPacketsHandlerDelegate() = default;
    virtual void doorPacketsHandlerDidReceiveAuthSuccessWithAuthInfo(WDXDoorJSONPacketsHandler&,
                                                                     const platform::Value& authInfo) {
        (void)authInfo;
    }
    virtual void doorPacketsHandlerDidReceiveAuthFailureWithAuthInfo(WDXDoorJSONPacketsHandler&,
                                                                     const platform::Value& authInfo) {
        (void)authInfo;
    }
    virtual void doorPacketsHandlerDidReceiveOMSResponse(WDXDoorJSONPacketsHandler&, const platform::Value& response) {
        (void)response;
    }
    virtual void doorPacketsHandlerDidReceiveOMSMessage(WDXDoorJSONPacketsHandler&, const platform::Value& message) {
        (void)message;
    }
    // The raw "epochTime" value (a number, or numeric text).
    virtual void doorPacketsHandlerDidReceiveTimeSyncResponseWithEpoch(WDXDoorJSONPacketsHandler&,
                                                                       const platform::Value& epoch) {
        (void)epoch;
    }
};

class WDXDoorJSONPacketsHandler : public WDXDoorMessageListener {
public:
    // The sender is required (precondition failure and nullptr otherwise).
    static std::shared_ptr<WDXDoorJSONPacketsHandler> create(std::shared_ptr<WDXDoorMessageSender> sender);

    void startSessionWithStartInfo(const platform::Value& startInfo);
    // False, with nothing sent, when the packet cannot be written as JSON.
    bool authenticateWithAuthInfo(const platform::Value& authInfo);
    // logRequest false keeps the request out of the frame log.
    void sendOMSRequestWithRequestData(const platform::Value& requestData, bool logRequest);
    void sendOMSMessageWithMessageData(const platform::Value& messageData);
    void sendTimeSyncRequest();

    // WDXDoorMessageListener: the five server session packet types. A packet
    // without its body member (or with a body of the wrong kind) is dropped
    // with a WARN line naming its type.
    bool willListenToManager(WDXDoorMessageManager& manager, const platform::Value& packet) override;
    void processManager(WDXDoorMessageManager& manager, const platform::Value& packet) override;

    const std::shared_ptr<WDXDoorMessageSender>& sender() const { return sender_; }
    std::shared_ptr<WDXDoorJSONPacketsHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXDoorJSONPacketsHandlerDelegate> delegate) { delegate_ = std::move(delegate); }

    explicit WDXDoorJSONPacketsHandler(std::shared_ptr<WDXDoorMessageSender> sender) : sender_(std::move(sender)) {}

private:
    std::shared_ptr<WDXDoorMessageSender> sender_;
    std::weak_ptr<WDXDoorJSONPacketsHandlerDelegate> delegate_;
};

CARDSERVICES_API_END
