// WDXDoorClient: where Door packets enter and leave the connection above the
// frames. It owns the frame stream, the listener list and the keep-alive.
// Outgoing, every packet goes through it; incoming, it consumes server
// "error" packets itself and offers every other packet to its listeners in
// registration order (the keep-alive first, then the current session's
// packets handler). Protocol violations and missed pongs reach its delegate
// as two plain events. Runs on the connection's serial operation queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/protocol/WDXDoorMessageManager.h"
#include "door/protocol/WDXDoorMessageSender.h"
#include "door/protocol/WDXDoorPingProtocolHandler.h"
#include "door/protocol/WDXDoorStream.h"
#include "platform/dispatch/OperationQueue.h"

CARDSERVICES_API_BEGIN

class WDXDoorClient;
class WDXDoorJSONPacketsHandler;

// Every operation is optional.
class WDXDoorClientDelegate {
public:
    virtual ~WDXDoorClientDelegate() = default;
    // A server "error" packet with the text under "type" of its "error"
    // object (nullopt when it has none).
    virtual void doorClientDidReceiveError(WDXDoorClient&, const std::optional<std::string>& errorType) {
        (void)errorType;
    }
    // The packet has gone through every listener.
    virtual void doorClientDidProcessMessage(WDXDoorClient&, const platform::Value& packet) { (void)packet; }
    // The frame stream reported a protocol violation.
    virtual void doorClientDidEncounterServerError(WDXDoorClient&) {}
    // A ping went unanswered.
    virtual void doorClientDidEncounterReadTimeout(WDXDoorClient&) {}
};

class WDXDoorClient : public WDXDoorMessageSender,
                      public WDXDoorStreamDelegate,
                      public WDXDoorPingProtocolHandlerDelegate,
                      public std::enable_shared_from_this<WDXDoorClient> {
    // Only create() can name this, so every client has its keep-alive and is
    // its stream's delegate.
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Becomes the frame stream's and the keep-alive's delegate and registers
    // the keep-alive as the first listener. Both arguments are required
    // (precondition failure and nullptr otherwise).
    static std::shared_ptr<WDXDoorClient> create(std::shared_ptr<WDXDoorStream> doorStream,
                                                 std::shared_ptr<platform::OperationQueue> operationQueue);
    ~WDXDoorClient() override;

    // A packets handler for a new Door session, sending through this client
    // and registered as the next listener.
    std::shared_ptr<WDXDoorJSONPacketsHandler> createJSONPacketsHandler();
    void deregisterJSONPacketHandler(const std::shared_ptr<WDXDoorJSONPacketsHandler>& handler);

    // WDXDoorMessageSender
    void sendMessage(const platform::Value& packet) override;
    void sendMessage(const platform::Value& packet, bool logRequest) override;

    void startPinging();
    void stopPinging();

    std::shared_ptr<WDXDoorClientDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXDoorClientDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<WDXDoorStream>& doorStream() const { return doorStream_; }
    WDXDoorMessageManager& messageManager() { return messageManager_; }
    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<WDXDoorPingProtocolHandler>& pingHandler() const { return pingHandler_; }

    // WDXDoorStreamDelegate
    void doorStreamDidReadDictionary(WDXDoorStream& stream, const platform::Value& packet) override;
    void doorStreamRemoteDidViolateProtocol(WDXDoorStream& stream) override;
    // WDXDoorPingProtocolHandlerDelegate
    void pingProtocolHandlerDidNotReceivePong(WDXDoorPingProtocolHandler& handler) override;

    // Reachable through create() only.
    WDXDoorClient(Passkey, std::shared_ptr<WDXDoorStream> doorStream,
                  std::shared_ptr<platform::OperationQueue> operationQueue);

private:
    void processErrorMessage(const platform::Value& packet);
    void handleMessage(const platform::Value& packet);

    std::weak_ptr<WDXDoorClientDelegate> delegate_;
    std::shared_ptr<WDXDoorStream> doorStream_;
    WDXDoorMessageManager messageManager_;
    std::shared_ptr<platform::OperationQueue> operationQueue_;
    std::shared_ptr<WDXDoorPingProtocolHandler> pingHandler_;
};

CARDSERVICES_API_END
