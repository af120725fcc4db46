// The records of one OMS exchange over the Door connection: the request a
// caller makes (ORVOOMSRequestData), the response packet the server sends
// back (ORVOOMSResponseData) and the service's own error record
// (ORVOOMSErrorResponseData), with the error domains of the request side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// A request payload that cannot be written; code 0 only.
extern const char* const ORVOOMSRequestDataErrorDomain;
inline constexpr long ORVOOMSRequestDataErrorInvalidPayload = 0;

// The payload of an OMS request: nothing (nullptr, or `{}`), or a model of
// the JSON mapper, which adopts its JSON-serialising protocol and is written
// as the request's "payload" object. Nothing else converts to it: a plain
// dictionary, a platform::Value, a text or a shared pointer to anything but
// a model does not compile, since such a request could never be written.
class ORVOOMSRequestPayload {
public:
    ORVOOMSRequestPayload() = default;
    ORVOOMSRequestPayload(std::nullptr_t) {}
    template <class M, std::enable_if_t<std::is_base_of_v<ORVOModel, M>, int> = 0>
    ORVOOMSRequestPayload(std::shared_ptr<M> model) : model_(std::move(model)) {}
    // A request payload must be a model: declare an ORVOModel with the
    // fields the service expects (ORVO_MODEL) and pass a shared pointer to it.
    template <class T>
    ORVOOMSRequestPayload(T) = delete;

    const std::shared_ptr<ORVOModel>& model() const { return model_; }
    // The model held in a Value, or nil.
    platform::Value value() const { return model_ ? platform::Value(model_) : platform::Value(); }

private:
    std::shared_ptr<ORVOModel> model_;
};

// The service error record of an "error" response: the service's error type
// name (for example "InvalidSignatureException") and its message.
class ORVOOMSErrorResponseData : public ORVOModel {
public:
    ORVO_MODEL(ORVOOMSErrorResponseData)
    std::optional<std::string> type;
    std::optional<std::string> message;
};

// The kinds of response; a response without "type" is a result.
enum ORVOOMSResponseType : std::uint64_t {
    ORVOOMSResponseTypeResult = 0,
    ORVOOMSResponseTypeError = 1,
    ORVOOMSResponseTypeUnknown = 100,
};

// One "response" packet's "responseData" object as read from the connection.
class ORVOOMSResponseData : public ORVOModel {
public:
    ORVO_MODEL(ORVOOMSResponseData)
    std::optional<std::string> from;
    std::uint64_t type = ORVOOMSResponseTypeResult;
    std::optional<platform::Dictionary> payload;
    std::optional<platform::Dictionary> error;
    std::optional<std::string> requestID;  // a number in the JSON reads as its text
    bool fragment = false;                 // more of the answer follows
};

// One request from its creation until it is answered, failed or timed out.
// Only its JSON form (to, requestID, version, method, payload) is written.
class ORVOOMSRequestData : public ORVOModel {
public:
    // A service error record or nothing, and the response: a model of the
    // request's response class, the raw payload dictionary without one, or
    // nil when the payload could not be read.
    using SuccessBlock =
        std::function<void(const std::shared_ptr<ORVOOMSErrorResponseData>& error, const platform::Value& response)>;
    // An error of "ORVOStreamManagerErrorDomain" (code 0, 1 or 2).
    using FailureBlock = std::function<void(const platform::ErrorPtr& error)>;
    // One fragment: a model of the fragment class, the raw dictionary, or nil.
    using FragmentBlock = std::function<void(const platform::Value& fragment)>;

    ORVO_MODEL(ORVOOMSRequestData)
    ORVOOMSRequestData() = default;
    // `serviceDomain` is the host-name suffix of every "to" address (a host
    // setting). The classes may be null (raw dictionaries are handed on).
    ORVOOMSRequestData(std::string requestID, std::optional<std::string> requestUniquingID, std::uint64_t QOS,
                       bool requiresAuth, std::optional<std::string> nodeID, std::string serviceName,
                       std::string version, std::string method, ORVOOMSRequestPayload payload,
                       const ORVOModelSchema* fragmentClass, const ORVOModelSchema* responseClass,
                       FragmentBlock fragmentBlock, bool logsRequest, SuccessBlock successBlock,
                       FailureBlock failureBlock, std::string serviceDomain);

    // The "to" address: "<nodeID>@<serviceName>.<serviceDomain>" with a node
    // ID (an empty one too), "<serviceName>.<serviceDomain>" without.
    std::string toJID() const;
    // True exactly for QOS 3: such a request is not failed when the
    // connection drops, only at its time-out.
    bool failRequestOnlyAfterTimeout() const { return QOS == 3; }
    // The "payload" value of the JSON form: {} for nil, the model's JSON
    // dictionary for a JSON-serialising model; otherwise nil with an error
    // (the model's own, or ORVOOMSRequestDataErrorDomain code 0).
    platform::Value payloadJSON(platform::ErrorPtr* error) const;

    const std::string& requestID() const { return requestID_; }
    void setRequestID(std::string requestID) { requestID_ = std::move(requestID); }
    const std::optional<std::string>& requestUniquingID() const { return requestUniquingID_; }
    void setRequestUniquingID(std::optional<std::string> id) { requestUniquingID_ = std::move(id); }

    // Fixed at creation.
    std::uint64_t QOS = 0;
    bool requiresAuth = false;
    std::optional<std::string> nodeID;
    std::string serviceName;
    std::string version;
    std::string method;
    // Nil or the payload model; any other value set here has no JSON form.
    platform::Value payload;
    const ORVOModelSchema* fragmentClass = nullptr;
    const ORVOModelSchema* responseClass = nullptr;
    FragmentBlock fragmentBlock;
    bool logsRequest = false;
    SuccessBlock successBlock;
    FailureBlock failureBlock;
    std::string serviceDomain;

private:
    std::string requestID_;
    std::optional<std::string> requestUniquingID_;
};

CARDSERVICES_API_END
