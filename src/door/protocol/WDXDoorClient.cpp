/*
 * Routes packets between the frame stream and the registered listeners, and turns stream and
 * keep-alive events into delegate calls. An incoming packet takes either the error path or the
 * message manager, and afterwards the delegate is told it was processed. Sending and the incoming
 * callbacks assert that they run on the operation queue.
 */
#include "door/protocol/WDXDoorClient.h"

#include "door/protocol/WDXDoorJSONPacketsHandler.h"
#include "platform/core/AssertionHandler.h"

using platform::Value;

std::shared_ptr<WDXDoorClient> WDXDoorClient::create(std::shared_ptr<WDXDoorStream> doorStream,
                                                     std::shared_ptr<platform::OperationQueue> operationQueue) {
    if (!PLATFORM_ASSERT_PARAM(doorStream)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(operationQueue)) return nullptr;
    // The wiring below needs a shared pointer to the client, which does not exist yet inside the
    // constructor, so it happens here.
    auto client = std::make_shared<WDXDoorClient>(Passkey{}, std::move(doorStream), std::move(operationQueue));
    // The queue is read from the member because the parameter has already been moved from.
    client->pingHandler_ = WDXDoorPingProtocolHandler::create(client, client->operationQueue_);
    client->doorStream_->setDelegate(client);
    client->pingHandler_->setDelegate(client);
    client->messageManager_.registerListener(client->pingHandler_);
    return client;
}

WDXDoorClient::WDXDoorClient(Passkey, std::shared_ptr<WDXDoorStream> doorStream,
                             std::shared_ptr<platform::OperationQueue> operationQueue)
    : doorStream_(std::move(doorStream)), operationQueue_(std::move(operationQueue)) {}

WDXDoorClient::~WDXDoorClient() {
    if (pingHandler_) messageManager_.deregisterListener(pingHandler_);
}

std::shared_ptr<WDXDoorJSONPacketsHandler> WDXDoorClient::createJSONPacketsHandler() {
    auto handler = WDXDoorJSONPacketsHandler::create(shared_from_this());
    messageManager_.registerListener(handler);
    return handler;
}

void WDXDoorClient::deregisterJSONPacketHandler(const std::shared_ptr<WDXDoorJSONPacketsHandler>& handler) {
    messageManager_.deregisterListener(handler);
}

void WDXDoorClient::sendMessage(const Value& packet) { sendMessage(packet, true); }

void WDXDoorClient::sendMessage(const Value& packet, bool logRequest) {
    PLATFORM_ASSERT_ON_QUEUE(operationQueue_);
    doorStream_->writeDictionary(packet, logRequest);
}

void WDXDoorClient::startPinging() { pingHandler_->startPinging(); }

void WDXDoorClient::stopPinging() { pingHandler_->stopPinging(); }

void WDXDoorClient::doorStreamDidReadDictionary(WDXDoorStream&, const Value& packet) {
    PLATFORM_ASSERT_ON_QUEUE(operationQueue_);
    // Holds the client until the method returns, since a listener or the delegate may release the
    // last outside reference during its callback.
    auto self = shared_from_this();
    // A packet whose "type" is missing or not text is not an error packet and goes to the message
    // manager.
    const std::string* type = packet["type"].asString();
    if (type && *type == "error") {
        processErrorMessage(packet);
    } else {
        handleMessage(packet);
    }
    // Error packets reach this call too, after doorClientDidReceiveError. The delegate is looked
    // up afresh, so one replaced or released during the handling above is not called.
    if (auto delegate = delegate_.lock()) delegate->doorClientDidProcessMessage(*this, packet);
}

void WDXDoorClient::processErrorMessage(const Value& packet) {
    std::optional<std::string> errorType;
    // {"type": "error", "error": {"type": "x"}} reports "x". Without that text the delegate is
    // still called, so an error packet is not lost for lack of detail.
    if (const std::string* text = packet["error"]["type"].asString()) errorType = *text;
    if (auto delegate = delegate_.lock()) delegate->doorClientDidReceiveError(*this, errorType);
}

void WDXDoorClient::handleMessage(const Value& packet) { messageManager_.processMessage(packet); }

void WDXDoorClient::doorStreamRemoteDidViolateProtocol(WDXDoorStream&) {
    PLATFORM_ASSERT_ON_QUEUE(operationQueue_);
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->doorClientDidEncounterServerError(*this);
}

void WDXDoorClient::pingProtocolHandlerDidNotReceivePong(WDXDoorPingProtocolHandler&) {
    PLATFORM_ASSERT_ON_QUEUE(operationQueue_);
    if (auto delegate = delegate_.lock()) delegate->doorClientDidEncounterReadTimeout(*this);
}
