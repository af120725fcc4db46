// ORVOBaseDoorServiceClient: the base of every per-service Door client.
//
// It keeps the shared request manager and the analytics relay. A concrete
// client names its service and version (and, when it claims some service
// errors as its own, its error domain and codes); the base does the rest for
// all clients alike: it builds a request's uniquing ID from the method and a
// tag, decides whether the request frame may be logged, logs every answer
// (service, method, error type, sizes and codes; never a payload or the
// text of a service's message), turns service error records into errors, posts
// "ORVOInvalidSignatureExceptionReceivedNotification" whenever the server reports an invalid signature, and reports
// failed requests to analytics as "DoorAPI_Failure".
//
// Clients hold no request state and take no lock; requests may be sent from
// any thread. Every callback, log line, analytics report and notification
// of an answer happens on the request manager's callback queue, never on the
// main thread. A client must be owned by a std::shared_ptr: a request in
// flight keeps its client alive until its answer has been handled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "door/requests/ORVOOMSRecords.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// The domain of service errors that no client claims: code 100 for any of
// them, 101 for a service error of type "InvalidSignatureException".
extern const char* const ORVOBaseDoorServiceErrorDomain;  // "ORVOBaseDoorServiceErrorDomain"
inline constexpr long ORVOBaseDoorServiceErrorServiceError = 100;
inline constexpr long ORVOBaseDoorServiceErrorInvalidSignature = 101;

// Posted on the default notification centre, with the client as object and
// no user info, whenever a client sees a service error answer of type
// "InvalidSignatureException" (letter case ignored) that it does not claim.
extern const char* const ORVOInvalidSignatureExceptionReceivedNotification;

// The analytics event of a failed request and its parameters.
extern const char* const ORVODoorAPIFailureEventName;  // "DoorAPI_Failure"

class ORVOBaseDoorServiceClient : public std::enable_shared_from_this<ORVOBaseDoorServiceClient> {
public:
    using ResponseBlock = std::function<void(const platform::Value& response)>;
    using VoidBlock = std::function<void()>;
    using FailureBlock = std::function<void(const platform::ErrorPtr& error)>;
    using FragmentBlock = ORVOOMSRequestData::FragmentBlock;

    ORVOBaseDoorServiceClient(std::shared_ptr<ORVODoorStreamManager> doorStream,
                              std::shared_ptr<ORVOAnalyticsManager> analyticsManager);
    virtual ~ORVOBaseDoorServiceClient() = default;
    ORVOBaseDoorServiceClient(const ORVOBaseDoorServiceClient&) = delete;
    ORVOBaseDoorServiceClient& operator=(const ORVOBaseDoorServiceClient&) = delete;

    const std::shared_ptr<ORVODoorStreamManager>& doorStream() const { return doorStream_; }
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager() const;
    void setAnalyticsManager(std::shared_ptr<ORVOAnalyticsManager> analyticsManager);

    // --- what a concrete client supplies (read again for every request) ---

    virtual std::string serviceName() const = 0;
    virtual std::string versionNumber() const = 0;
    // Required when isServiceSpecificError can answer true; the base reports
    // "Must be implemeted by subclass" and the error keeps the base domain.
    virtual std::string serviceErrorDomain() const;
    virtual bool isServiceSpecificError(const ORVOOMSErrorResponseData& error) const;
    virtual std::vector<std::string> methodNamesWhichShouldNotBeLogged() const { return {}; }
    // Required like serviceErrorDomain; the base reports and answers 100.
    virtual long errorCodeForServiceOMSError(const ORVOOMSErrorResponseData& error) const;

    // --- helpers ---

    // False when the method is one of methodNamesWhichShouldNotBeLogged (exact text).
    bool logRequestForMethod(const std::string& method) const;
    // The error of a service error record: the client's domain and code when
    // it claims the record, else "ORVOBaseDoorServiceErrorDomain" 100, or 101
    // (posting the invalid-signature notification) for an invalid signature.
    // The record's message, when it has one, is the localized description.
    platform::ErrorPtr errorFromOMSError(const ORVOOMSErrorResponseData& error);

    // --- requests ---

    // The general form. The uniquing ID is "<method>.<tag>" when a tag is
    // given (an empty one too); the payload is nullptr or a model (a plain
    // dictionary does not compile, see ORVOOMSRequestPayload); the classes
    // may be null (raw dictionaries).
    // `success` gets the response; service errors and transport failures
    // reach `failure`. Any callback may be empty.
    void dispatchSimpleOMSRequestWithQOS(std::uint64_t QOS, std::optional<std::string> requestUniquingTag,
                                         std::optional<std::string> nodeID, const std::string& method,
                                         bool requiresAuth, const ORVOModelSchema* fragmentClass,
                                         const ORVOModelSchema* responseClass, ORVOOMSRequestPayload payload,
                                         FragmentBlock fragment, ResponseBlock success, FailureBlock failure);
    // No uniquing tag.
    void dispatchSimpleOMSRequestWithQOS(std::uint64_t QOS, std::optional<std::string> nodeID,
                                         const std::string& method, bool requiresAuth,
                                         const ORVOModelSchema* fragmentClass, const ORVOModelSchema* responseClass,
                                         ORVOOMSRequestPayload payload, FragmentBlock fragment, ResponseBlock success,
                                         FailureBlock failure);
    // No fragments.
    void dispatchSimpleOMSRequestWithQOS(std::uint64_t QOS, std::optional<std::string> requestUniquingTag,
                                         std::optional<std::string> nodeID, const std::string& method,
                                         bool requiresAuth, const ORVOModelSchema* responseClass,
                                         ORVOOMSRequestPayload payload, ResponseBlock success, FailureBlock failure);
    // No uniquing tag, no fragments.
    void dispatchSimpleOMSRequestWithQOS(std::uint64_t QOS, std::optional<std::string> nodeID,
                                         const std::string& method, bool requiresAuth,
                                         const ORVOModelSchema* responseClass, ORVOOMSRequestPayload payload,
                                         ResponseBlock success, FailureBlock failure);
    // QOS 1, no node ID, no response class; success carries no value.
    void dispatchServiceOMSRequestWithMethod(const std::string& method, std::optional<std::string> requestUniquingTag,
                                             bool requiresAuth, ORVOOMSRequestPayload payload, VoidBlock success,
                                             FailureBlock failure);
    void dispatchServiceOMSRequestWithMethod(const std::string& method, bool requiresAuth,
                                             ORVOOMSRequestPayload payload, VoidBlock success, FailureBlock failure);

private:
    void handleAnswer(const std::string& method, const std::shared_ptr<ORVOOMSErrorResponseData>& record,
                      const platform::Value& response, const ResponseBlock& success, const FailureBlock& failure);
    void handleTransportFailure(const std::string& method, const platform::ErrorPtr& error,
                                const FailureBlock& failure);
    // The "DoorAPI_Failure" report of a service error record or a transport error.
    void reportFailure(const std::string& method, const ORVOOMSErrorResponseData* record, const platform::Error* error);

    const std::shared_ptr<ORVODoorStreamManager> doorStream_;
    platform::Synchronized<std::shared_ptr<ORVOAnalyticsManager>> analyticsManager_;
};

using ORVOBaseDoorServiceClientPtr = std::shared_ptr<ORVOBaseDoorServiceClient>;

CARDSERVICES_API_END
