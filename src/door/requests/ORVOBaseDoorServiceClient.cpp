/*
 * Sends a service client's requests through the shared stream manager and turns what comes back
 * into one call to the caller's success or failure block. The dispatch overloads funnel into the
 * general form, which attaches two callbacks: handleAnswer for an answer from the service, and
 * handleTransportFailure for a request that got none. Both log and use reportFailure for
 * analytics, but only a service error record goes through errorFromOMSError; a transport error
 * reaches the caller as it came. The analytics relay is the one member that can change after
 * construction, so it is read afresh for each report.
 */
#include "door/requests/ORVOBaseDoorServiceClient.h"

#include <algorithm>
#include <utility>

#include "door/requests/DoorStreamAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"

using platform::ErrorPtr;
using platform::Value;

const char* const ORVOBaseDoorServiceErrorDomain = "ORVOBaseDoorServiceErrorDomain";
const char* const ORVOInvalidSignatureExceptionReceivedNotification =
    "ORVOInvalidSignatureExceptionReceivedNotification";
const char* const ORVODoorAPIFailureEventName = "DoorAPI_Failure";

namespace {

const char* const kInvalidSignatureExceptionType = "InvalidSignatureException";

// Service and method names in capitals for the answer lines.
std::string upper(std::string text) {
    // Only the ASCII letters a to z change, whatever the locale: 'c' is 99 - 97 + 65 = 67, which
    // is 'C'. Other bytes, such as those of a UTF-8 sequence, stay as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The size test has to come first: this form of std::equal reads as many characters from b as
    // a has, so a shorter b would be read past its end.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // The result is an int used just for the comparison: 'I' is 73 - 65 + 97 = 105, the
               // code of 'i'. Only ASCII letters are folded.
               auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

// A null doorStream is accepted here and first noticed when a request is dispatched, where the
// assertion stops the request. A null analyticsManager is allowed and means that no failure events
// are sent.
ORVOBaseDoorServiceClient::ORVOBaseDoorServiceClient(std::shared_ptr<ORVODoorStreamManager> doorStream,
                                                     std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
    : doorStream_(std::move(doorStream)), analyticsManager_(std::move(analyticsManager)) {}

// Returns an owning pointer by value, so a caller that is still using the relay keeps it alive
// even when setAnalyticsManager replaces it meanwhile.
std::shared_ptr<ORVOAnalyticsManager> ORVOBaseDoorServiceClient::analyticsManager() const {
    return analyticsManager_.get();
}

void ORVOBaseDoorServiceClient::setAnalyticsManager(std::shared_ptr<ORVOAnalyticsManager> analyticsManager) {
    analyticsManager_.set(std::move(analyticsManager));
}

std::string ORVOBaseDoorServiceClient::serviceErrorDomain() const {
    PLATFORM_ASSERT_FAILURE("Must be implemeted by subclass");
    return ORVOBaseDoorServiceErrorDomain;
}

// With this default, errorFromOMSError never reaches the two asserting defaults beside it. A
// subclass that answers true here must override serviceErrorDomain and errorCodeForServiceOMSError
// as well; otherwise both assertions fire and the error ends up with the base domain and code 100.
bool ORVOBaseDoorServiceClient::isServiceSpecificError(const ORVOOMSErrorResponseData&) const { return false; }

long ORVOBaseDoorServiceClient::errorCodeForServiceOMSError(const ORVOOMSErrorResponseData&) const {
    PLATFORM_ASSERT_FAILURE("Must be implemeted by subclass");
    return ORVOBaseDoorServiceErrorServiceError;
}

// The answer goes along with the request as a flag for the stream manager. It does not silence the
// lines that handleAnswer and handleTransportFailure write, which name the method in either case.
bool ORVOBaseDoorServiceClient::logRequestForMethod(const std::string& method) const {
    // Kept in a local because the virtual returns a new vector on each call; the begin and end
    // iterators below must come from the same one.
    const auto excluded = methodNamesWhichShouldNotBeLogged();
    return std::find(excluded.begin(), excluded.end(), method) == excluded.end();
}

// An unclaimed record of type "invalidsignatureexception" gives code 101 and a notification; an
// unclaimed type "Throttled", or no type at all, gives 100 and posts nothing.
ErrorPtr ORVOBaseDoorServiceClient::errorFromOMSError(const ORVOOMSErrorResponseData& error) {
    std::string domain = ORVOBaseDoorServiceErrorDomain;
    long code = ORVOBaseDoorServiceErrorServiceError;
    // The client's claim is asked first and wins: a claimed record of the invalid signature type
    // gets the client's own domain and code, and no notification is posted for it.
    if (isServiceSpecificError(error)) {
        domain = serviceErrorDomain();
        code = errorCodeForServiceOMSError(error);
    } else if (error.type && equalsIgnoringCase(*error.type, kInvalidSignatureExceptionType)) {
        code = ORVOBaseDoorServiceErrorInvalidSignature;
        platform::NotificationCenter::defaultCenter().post(ORVOInvalidSignatureExceptionReceivedNotification, this);
    }
    platform::Dictionary userInfo;
    // Without a message the error still carries a user info dictionary, just an empty one.
    if (error.message) userInfo.set(platform::kLocalizedDescriptionKey, Value(*error.message));
    return platform::Error::make(std::move(domain), code, Value(std::move(userInfo)));
}

// MARK: - Requests

void ORVOBaseDoorServiceClient::dispatchSimpleOMSRequestWithQOS(
    std::uint64_t QOS, std::optional<std::string> requestUniquingTag, std::optional<std::string> nodeID,
    const std::string& method, bool requiresAuth, const ORVOModelSchema* fragmentClass,
    const ORVOModelSchema* responseClass, ORVOOMSRequestPayload payload, FragmentBlock fragment, ResponseBlock success,
    FailureBlock failure) {
    // Both callbacks capture this strong pointer. It is null when no std::shared_ptr owns the
    // client, which includes calls made from a constructor; the method then returns without
    // sending anything or calling either block.
    auto self = weak_from_this().lock();
    if (!PLATFORM_ASSERT(self, "A Door service client must be owned by a std::shared_ptr")) return;
    if (!PLATFORM_ASSERT_PARAM(doorStream_)) return;
    // Method "fetch" with tag "42" gives "fetch.42", and with an empty tag "fetch."; without a tag
    // no ID is passed at all. The method is part of the ID so that equal tags of different methods
    // stay apart.
    std::optional<std::string> uniquingID;
    if (requestUniquingTag) uniquingID = method + "." + *requestUniquingTag;
    // The answer callbacks hold the client until the request manager lets go of them.
    doorStream_->dispatchOMSRequestWithRequestUniquingID(
        std::move(uniquingID), QOS, std::move(nodeID), serviceName(), versionNumber(), method, std::move(payload),
        requiresAuth, fragmentClass, responseClass, std::move(fragment), logRequestForMethod(method),
        [self, method, success, failure](const std::shared_ptr<ORVOOMSErrorResponseData>& record,
                                         const Value& response) {
            // The method and the blocks are captured by copy, since the caller's method reference
            // need not outlive the dispatch call. The failure block is copied into both callbacks
            // because either path may need it.
            self->handleAnswer(method, record, response, success, failure);
        },
        [self, method, failure](const ErrorPtr& error) { self->handleTransportFailure(method, error, failure); });
}

// The overloads are told apart by their number of arguments: 11 for the general form, 10 without
// the tag, 9 without the fragment pair and 8 without either. Adding or removing a parameter can
// therefore make a call pick another overload.
void ORVOBaseDoorServiceClient::dispatchSimpleOMSRequestWithQOS(std::uint64_t QOS, std::optional<std::string> nodeID,
                                                                const std::string& method, bool requiresAuth,
                                                                const ORVOModelSchema* fragmentClass,
                                                                const ORVOModelSchema* responseClass,
                                                                ORVOOMSRequestPayload payload, FragmentBlock fragment,
                                                                ResponseBlock success, FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(QOS, std::optional<std::string>(), std::move(nodeID), method, requiresAuth,
                                    fragmentClass, responseClass, std::move(payload), std::move(fragment),
                                    std::move(success), std::move(failure));
}

void ORVOBaseDoorServiceClient::dispatchSimpleOMSRequestWithQOS(
    std::uint64_t QOS, std::optional<std::string> requestUniquingTag, std::optional<std::string> nodeID,
    const std::string& method, bool requiresAuth, const ORVOModelSchema* responseClass, ORVOOMSRequestPayload payload,
    ResponseBlock success, FailureBlock failure) {
    // The two nullptr arguments are the fragment class and the fragment block, which are left out
    // together.
    dispatchSimpleOMSRequestWithQOS(QOS, std::move(requestUniquingTag), std::move(nodeID), method, requiresAuth,
                                    nullptr, responseClass, std::move(payload), nullptr, std::move(success),
                                    std::move(failure));
}

void ORVOBaseDoorServiceClient::dispatchSimpleOMSRequestWithQOS(std::uint64_t QOS, std::optional<std::string> nodeID,
                                                                const std::string& method, bool requiresAuth,
                                                                const ORVOModelSchema* responseClass,
                                                                ORVOOMSRequestPayload payload, ResponseBlock success,
                                                                FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(QOS, std::optional<std::string>(), std::move(nodeID), method, requiresAuth, nullptr,
                                    responseClass, std::move(payload), nullptr, std::move(success), std::move(failure));
}

void ORVOBaseDoorServiceClient::dispatchServiceOMSRequestWithMethod(const std::string& method,
                                                                    std::optional<std::string> requestUniquingTag,
                                                                    bool requiresAuth, ORVOOMSRequestPayload payload,
                                                                    VoidBlock success, FailureBlock failure) {
    // Stays empty when the caller gave no success block. Wrapping an empty one would pass the test
    // in handleAnswer and then throw std::bad_function_call when the wrapper called it.
    ResponseBlock noValue;
    if (success) noValue = [success = std::move(success)](const Value&) { success(); };
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), std::optional<std::string>(), method,
                                    requiresAuth, nullptr, nullptr, std::move(payload), nullptr, std::move(noValue),
                                    std::move(failure));
}

void ORVOBaseDoorServiceClient::dispatchServiceOMSRequestWithMethod(const std::string& method, bool requiresAuth,
                                                                    ORVOOMSRequestPayload payload, VoidBlock success,
                                                                    FailureBlock failure) {
    dispatchServiceOMSRequestWithMethod(method, std::optional<std::string>(), requiresAuth, std::move(payload),
                                        std::move(success), std::move(failure));
}

// MARK: - Answers

void ORVOBaseDoorServiceClient::handleAnswer(const std::string& method,
                                             const std::shared_ptr<ORVOOMSErrorResponseData>& record,
                                             const Value& response, const ResponseBlock& success,
                                             const FailureBlock& failure) {
    // The record alone decides the outcome: without one the answer is a success, even when the
    // response is a null value.
    const std::string service = serviceName();
    if (!record) {
        WDXLogInfo("\nSUCCESS: %@: %@", upper(service), upper(method));
        if (success) success(response);
        return;
    }
    // Analytics and the log line come before the mapping, and the mapping before the failure
    // block, so an invalid signature notification is posted before the caller hears of the error.
    reportFailure(method, record.get(), nullptr);
    // The error type and the size of the service's message: the message itself may quote request data.
    WDXLogError("\nSERVICE LEVEL FAILURE: %@: %@, \nERROR : [type: %@] [message: %lu bytes]", upper(service),
                upper(method), record->type ? Value(*record->type) : Value(),
                static_cast<unsigned long>(record->message ? record->message->size() : 0));
    // Mapped whether or not the caller listens, so an invalid signature is always announced.
    ErrorPtr error = errorFromOMSError(*record);
    if (failure) failure(error);
}

void ORVOBaseDoorServiceClient::handleTransportFailure(const std::string& method, const ErrorPtr& error,
                                                       const FailureBlock& failure) {
    WDXLogError("\nDOOR REQUEST FAILURE: %@: %@, \nERROR : %@", upper(serviceName()), upper(method), error);
    reportFailure(method, nullptr, error.get());
    if (failure) failure(error);
}

// Takes either a record or a transport error, and the record is used if both are given. With
// neither, the event carries just the service and method names.
void ORVOBaseDoorServiceClient::reportFailure(const std::string& method, const ORVOOMSErrorResponseData* record,
                                              const platform::Error* error) {
    std::optional<std::string> type;
    std::optional<std::string> message;
    if (record) {
        type = record->type;
        message = record->message;
    } else if (error) {
        // Not connected and not authenticated are no failures of the service.
        if (error->code() == 0 || error->code() == 1) return;
        // Reached for codes other than 0 and 1. For those two the return above drops the analytics
        // event, while handleTransportFailure still logs the error and passes it to the caller.
        type = orvo_unifiedErrorType(*error);
        message = orvo_unifiedErrorMessage(*error);
    }
    platform::Dictionary params;
    // Leaves a key out when its value is missing or empty, so a record without a type yields an
    // event without "errorType" rather than one with a blank value.
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value && !value->empty()) params.set(key, Value(*value));
    };
    add("serviceName", serviceName());
    add("methodName", method);
    add("errorType", type);
    add("errorMessage", message);
    // The local pointer holds the relay for the length of the call, even if another thread sets a
    // new one in between.
    if (auto analytics = analyticsManager()) analytics->logEventWithName(ORVODoorAPIFailureEventName, params);
}
