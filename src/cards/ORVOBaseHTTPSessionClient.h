// ORVOBaseHTTPSessionClient: the base of every JSON-over-HTTPS client. It
// owns one HTTP client (its own keep-alive connections) for one base URL,
// sends a model as JSON (the body of a POST, the query of a GET), maps the
// JSON answer to a model class or a list of models, turns every failure
// into one error domain, and hands TLS challenges to its pinning delegate.
// Subclasses give their identity and session token through the hooks.
//
// Requests may start on any thread; every answer is handled and every
// callback runs on the main queue (except the immediate failure of a
// request that could not be built, which runs on the caller's thread).
// Exactly one callback runs per request. Log lines show the method, end
// point, status and duration of a request, never its headers, bodies,
// tokens or keys.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "cards/ORVOJSONResponseSerializerWithData.h"
#include "cards/VantorCertPinningDelegate.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPClient.h"
#include "platform/net/JSONRequestSerializer.h"

CARDSERVICES_API_BEGIN

// "ORVOBaseHTTPSessionClientErrorDomain": code 0, the request failed
// (transport, HTTP status, or an answer the serializer rejected; the user
// info is the underlying error's, with "body" and "statusCode" whenever an
// answer was rejected); code 1, the answer did not map to the response class
// (no user info).
extern const char* const ORVOBaseHTTPSessionClientErrorDomain;
inline constexpr long ORVOBaseHTTPSessionClientErrorRequestFailed = 0;
inline constexpr long ORVOBaseHTTPSessionClientErrorParsingFailed = 1;

// Header name and text pairs of one request.
using ORVOHTTPHeaders = std::vector<std::pair<std::string, std::string>>;

class ORVOBaseHTTPSessionClient : public std::enable_shared_from_this<ORVOBaseHTTPSessionClient> {
public:
    // The result: a model, a list of models (an array of model objects), the
    // raw JSON object when no response class was given, or empty.
    using SuccessBlock = std::function<void(const platform::Value& responseObject)>;
    using FailureBlock = std::function<void(const platform::ErrorPtr& error)>;

    // The HTTP client is made with the process's default HTTP configuration.
    ORVOBaseHTTPSessionClient(const platform::Url& baseURL, const std::string& userAgent);
    virtual ~ORVOBaseHTTPSessionClient();
    ORVOBaseHTTPSessionClient(const ORVOBaseHTTPSessionClient&) = delete;
    ORVOBaseHTTPSessionClient& operator=(const ORVOBaseHTTPSessionClient&) = delete;

    // The base URL as end points are resolved against it (a path that does
    // not end in "/" gets one).
    const std::string& baseURL() const { return baseURL_; }
    const std::shared_ptr<platform::HTTPClient>& HTTPSessionManager() const { return session_; }
    // The headers that go out with every later request (shared by all requests of the client).
    platform::HTTPHeaders HTTPRequestHeaders() const { return requestSerializer_.HTTPRequestHeaders(); }

    std::shared_ptr<VantorCertPinningDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<VantorCertPinningDelegate>& delegate);

    void dispatchPOSTRequestWithPayload(const ORVOModel* payload, const std::string& endPoint,
                                        const ORVOModelSchema* responseClass, bool requiresAuth,
                                        const ORVOHTTPHeaders& headers, SuccessBlock success, FailureBlock failure);
    void dispatchGETRequestWithPayload(const ORVOModel* payload, const std::string& endPoint,
                                       const ORVOModelSchema* responseClass, bool requiresAuth,
                                       const ORVOHTTPHeaders& headers, SuccessBlock success, FailureBlock failure);
    // "POST" or "GET"; any other method is a caller error.
    void dispatchRequestWithPayload(const ORVOModel* payload, const std::string& HTTPMethod,
                                    const std::string& endPoint, const ORVOModelSchema* responseClass,
                                    bool requiresAuth, const ORVOHTTPHeaders& headers, SuccessBlock success,
                                    FailureBlock failure) CS_EXCLUDES(dispatchMutex_);

    // Ends every request of the client still under way: each fails with
    // code 0 over the transport's cancellation, on the main queue, and its
    // connection is closed.
    void cancelAllRequests();

    // The error callers receive for a failed request: the base domain and
    // code 0, or the subclass's domain and code when isClientSpecificError
    // says so; the user info of `error` either way.
    platform::ErrorPtr errorFromHTTPError(const platform::ErrorPtr& error, const platform::HTTPResponse* task) const;
    static platform::ErrorPtr parsingFailedError();

    // Hooks. The base versions of clientIdentifier, sessionAuthToken,
    // clientErrorDomain and errorCodeForClientError report a caller error.
    virtual std::string clientIdentifier() const;
    virtual std::optional<std::string> sessionAuthToken() const;
    virtual bool isClientSpecificError(const platform::ErrorPtr& error, const platform::HTTPResponse* task) const;
    virtual std::string clientErrorDomain() const;
    virtual long errorCodeForClientError(const platform::ErrorPtr& error, const platform::HTTPResponse* task) const;

    // An error as log lines may show it: domain, code, status and the
    // description, never the answer's body.
    static std::string redactedErrorDescription(const platform::ErrorPtr& error);

private:
    struct DelegateSlot;
    struct Exchange;

    // What the HTTP client asks about a connection's trust while a delegate is set.
    static platform::HTTPClient::ChallengeHandler challengeHandler(const std::shared_ptr<DelegateSlot>& delegateSlot);

    // The payload's JSON dictionary (logged as sent), or nil after logging why it has none.
    platform::Value requestJSON(const ORVOModel* payload, const std::string& HTTPMethod, const std::string& endPoint,
                                const std::string& identifier) const;
    // The request with the client's headers, this request's headers and the
    // JSON (body or query); nil with the error when it cannot be made.
    std::optional<platform::HTTPRequest> buildRequest(const std::string& HTTPMethod, const std::string& endPoint,
                                                      const platform::Value& json, bool requiresAuth,
                                                      const ORVOHTTPHeaders& headers, platform::ErrorPtr* error)
        CS_REQUIRES(dispatchMutex_);

    std::string baseURL_;
    std::shared_ptr<platform::HTTPClient> session_;
    platform::JSONRequestSerializer requestSerializer_;
    std::shared_ptr<const ORVOJSONResponseSerializerWithData> responseSerializer_;
    std::shared_ptr<DelegateSlot> delegateSlot_;
    // One request's header changes and its building happen together, one
    // request at a time: buildRequest requires it.
    platform::Mutex dispatchMutex_;
};

// The "body" of an error's user info parsed as a JSON object; an empty
// dictionary when there is none or it is not a JSON object.
platform::Value orvo_APIResponseBody(const platform::Error& error);

CARDSERVICES_API_END
