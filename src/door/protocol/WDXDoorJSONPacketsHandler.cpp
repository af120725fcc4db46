/*
 * Wraps session bodies in typed packets for the sender and unwraps the server's packets for the
 * delegate. Incoming packets take two steps: the filter accepts them by type alone, then
 * processing picks the body member for that type, checks its kind and calls the matching delegate
 * method. Processing relies on the filter having accepted the packet.
 */
#include "door/protocol/WDXDoorJSONPacketsHandler.h"

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"

using platform::Dictionary;
using platform::Value;

std::shared_ptr<WDXDoorJSONPacketsHandler> WDXDoorJSONPacketsHandler::create(
    std::shared_ptr<WDXDoorMessageSender> sender) {
    if (!PLATFORM_ASSERT_PARAM(sender)) return nullptr;
    return std::make_shared<WDXDoorJSONPacketsHandler>(std::move(sender));
}

namespace {
// packet("auth", "authInfo", body) gives {"type": "auth", "authInfo": body}.
Value packet(const char* type, const char* member, const Value& body) {
    return Value(Dictionary{{"type", Value(type)}, {member, body}});
}
}  // namespace

void WDXDoorJSONPacketsHandler::startSessionWithStartInfo(const Value& startInfo) {
    sender_->sendMessage(packet("start", "requestData", startInfo));
}

bool WDXDoorJSONPacketsHandler::authenticateWithAuthInfo(const Value& authInfo) {
    Value auth = packet("auth", "authInfo", authInfo);
    // The sender does not say whether the frame went out, and a session must
    // not count as authenticating on a packet that was never written.
    platform::ErrorPtr error;
    // A trial write whose output is discarded; the sender is given the Value itself.
    if (!platform::json::write(auth, {}, &error)) {
        WDXLogError("The \"auth\" packet cannot be written as JSON [error = %@]", error);
        return false;
    }
    sender_->sendMessage(auth);
    // True means the packet was handed to the sender, not that it reached the server.
    return true;
}

void WDXDoorJSONPacketsHandler::sendOMSRequestWithRequestData(const Value& requestData, bool logRequest) {
    sender_->sendMessage(packet("request", "requestData", requestData), logRequest);
}

void WDXDoorJSONPacketsHandler::sendOMSMessageWithMessageData(const Value& messageData) {
    sender_->sendMessage(packet("message", "message", messageData));
}

void WDXDoorJSONPacketsHandler::sendTimeSyncRequest() {
    sender_->sendMessage(Value(Dictionary{{"type", Value("timeSync")}}));
}

bool WDXDoorJSONPacketsHandler::willListenToManager(WDXDoorMessageManager&, const Value& p) {
    const std::string* type = p["type"].asString();
    // The body is not looked at here, so a packet with a known type and a bad body is still
    // claimed, then dropped in processManager.
    return type && (*type == "authSuccess" || *type == "authFailure" || *type == "response" || *type == "message" ||
                    *type == "timeSyncResponse");
}

void WDXDoorJSONPacketsHandler::processManager(WDXDoorMessageManager&, const Value& p) {
    const std::string& type = p["type"].stringRef();
    // The last branch stands for "timeSyncResponse" without naming it. A type added to the filter
    // needs its own branch here and in the calls below, or it is handled as a time sync.
    const char* member = type == "authSuccess" || type == "authFailure" ? "authInfo"
                         : type == "response"                           ? "responseData"
                         : type == "message"                            ? "message"
                                                                        : "epochTime";
    Value body = p[member];
    // The initial 'e' singles out "epochTime", the one body that is not a dictionary. A number or
    // text passes, so 12 and "12" are both accepted, while true is refused. Text is not parsed
    // here, so the delegate must cope with text that is not numeric.
    bool usable = member[0] == 'e' ? (body.isNumber() && !body.isBool()) || body.isString() : body.isDictionary();
    if (!usable) {
        WDXLogWarn("Dropping door packet \"%@\" without a usable \"%@\"", type, member);
        return;
    }
    // Looked up after the body check, so a bad packet is logged even with no delegate, while a
    // good one is then dropped silently.
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (type == "authSuccess") {
        delegate->doorPacketsHandlerDidReceiveAuthSuccessWithAuthInfo(*this, body);
    } else if (type == "authFailure") {
        delegate->doorPacketsHandlerDidReceiveAuthFailureWithAuthInfo(*this, body);
    } else if (type == "response") {
        delegate->doorPacketsHandlerDidReceiveOMSResponse(*this, body);
    } else if (type == "message") {
        delegate->doorPacketsHandlerDidReceiveOMSMessage(*this, body);
    } else {
        delegate->doorPacketsHandlerDidReceiveTimeSyncResponseWithEpoch(*this, body);
    }
}
