/*
 * Sends a model as a JSON request and turns the answer into exactly one success or failure
 * callback. A dispatch checks its arguments, converts the payload, builds the request under a
 * mutex and hands it to the HTTP session; an Exchange then carries the callbacks and everything
 * the answer needs until it arrives on the main queue. Subclasses supply the identifier, the auth
 * token and, if they wish, their own error domain and codes. Log lines carry sizes, counts and
 * codes in place of payloads and bodies.
 */
#include "cards/ORVOBaseHTTPSessionClient.h"

#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Format.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "platform/core/URLError.h"
#include "platform/dispatch/Queue.h"

using platform::ErrorPtr;
using platform::Value;
namespace json = platform::json;

const char* const ORVOBaseHTTPSessionClientErrorDomain = "ORVOBaseHTTPSessionClientErrorDomain";

namespace {

const char* const kAuthTokenHeader = "X-Orvo-AuthToken";

// The base URL with a "/" after a non-empty path that lacks one, so that
// relative end points resolve below it.
std::string normalizedBaseURL(const std::string& text) {
    // With a base path of "/api", the end point "cards" would replace the last segment and give
    // "/cards"; with "/api/" it gives "/api/cards". Text that does not parse is returned
    // unchanged, so the failure shows up later, when an end point is resolved.
    auto parts = platform::parseURL(text);
    if (!parts || parts->path.empty() || parts->path.back() == '/') return text;
    parts->path += '/';
    return parts->string();
}

std::string redactedRequest(const std::string& method, const Value& json) {
    // The count covers the top-level keys only; nested objects add nothing to it.
    return platform::format("<redacted> (%s, %lu keys)", method.c_str(), static_cast<unsigned long>(json.count()));
}

std::string responseSummary(const platform::HTTPResponse* response) {
    // A request that failed before or without an answer has no response to describe. Otherwise the
    // time is turned from seconds into whole milliseconds, so 0.25 is logged as 250 ms.
    if (!response) return "(no response)";
    return platform::format("%s %s: status %ld, %lu bytes, %.0f ms", response->method.c_str(), response->path().c_str(),
                            response->statusCode, static_cast<unsigned long>(response->body.size()),
                            response->elapsedSeconds * 1000);
}

// Failures before anything is sent: code 0 with a description.
ErrorPtr requestError(const std::string& description) {
    // redactedErrorDescription prints descriptions of this domain in full, so the text passed here
    // must not contain payload values.
    return platform::Error::withDescription(ORVOBaseHTTPSessionClientErrorDomain,
                                            ORVOBaseHTTPSessionClientErrorRequestFailed, description);
}

ErrorPtr baseMappedError(const ErrorPtr& error) {
    // The original domain and code are dropped, but the user info is kept, so a caller can still
    // read the service's body and status from the mapped error.
    return platform::Error::make(ORVOBaseHTTPSessionClientErrorDomain, ORVOBaseHTTPSessionClientErrorRequestFailed,
                                 error ? error->userInfo() : Value());
}

}  // namespace

// The pinning delegate as the HTTP client's challenge handler sees it; it
// outlives neither the client nor the delegate it refers to weakly.
struct ORVOBaseHTTPSessionClient::DelegateSlot {
    // Mutable so that the const getter can lock it.
    mutable platform::Mutex mutex;
    std::weak_ptr<VantorCertPinningDelegate> delegate CS_GUARDED_BY(mutex);

    std::shared_ptr<VantorCertPinningDelegate> get() const {
        platform::MutexLock lock(mutex);
        // The strong reference is taken under the lock and used after it is released. The delegate
        // therefore stays alive while it answers, and its code does not run with this mutex held.
        return delegate.lock();
    }
};

ORVOBaseHTTPSessionClient::ORVOBaseHTTPSessionClient(const platform::Url& baseURL, const std::string& userAgent)
    : baseURL_(normalizedBaseURL(baseURL.text)),
      session_(platform::HTTPClient::make()),
      responseSerializer_(std::make_shared<const ORVOJSONResponseSerializerWithData>()),
      delegateSlot_(std::make_shared<DelegateSlot>()) {
    // Set once here on the shared request serializer, from which buildRequest makes the requests.
    requestSerializer_.setValue(userAgent, "User-Agent");
}

ORVOBaseHTTPSessionClient::~ORVOBaseHTTPSessionClient() = default;

// Null when no delegate was set or when its owner has let it go, since the slot does not keep it
// alive.
std::shared_ptr<VantorCertPinningDelegate> ORVOBaseHTTPSessionClient::delegate() const { return delegateSlot_->get(); }

void ORVOBaseHTTPSessionClient::setDelegate(const std::shared_ptr<VantorCertPinningDelegate>& delegate) {
    // Held to the end of the method, so that two threads setting delegates at once cannot leave
    // the slot with one thread's delegate and the session with the other's handler.
    platform::MutexLock lock(delegateSlot_->mutex);
    delegateSlot_->delegate = delegate;
    // Without a delegate the standard validation decides alone, and the
    // connection's trust need not be shown to anyone.
    session_->setChallengeHandler(delegate ? challengeHandler(delegateSlot_) : nullptr);
}

platform::HTTPClient::ChallengeHandler ORVOBaseHTTPSessionClient::challengeHandler(
    const std::shared_ptr<DelegateSlot>& delegateSlot) {
    // Start from default handling; a delegate's answer, given before it
    // returns, replaces it.
    std::weak_ptr<DelegateSlot> slot = delegateSlot;
    // The handler is stored in the session, so it holds the slot weakly and looks the delegate up
    // anew for each challenge.
    return [slot](const platform::AuthenticationChallenge& challenge) {
        auto s = slot.lock();
        auto delegate = s ? s->get() : nullptr;
        if (!delegate) return platform::ChallengeResult{};
        return VantorCertPinningDelegate::answerChallenge(*delegate, challenge);
    };
}

void ORVOBaseHTTPSessionClient::dispatchPOSTRequestWithPayload(const ORVOModel* payload, const std::string& endPoint,
                                                               const ORVOModelSchema* responseClass, bool requiresAuth,
                                                               const ORVOHTTPHeaders& headers, SuccessBlock success,
                                                               FailureBlock failure) {
    // A GET needs a payload as much as a POST does: requestJSON rejects a null one for both
    // methods.
    dispatchRequestWithPayload(payload, "POST", endPoint, responseClass, requiresAuth, headers, std::move(success),
                               std::move(failure));
}

void ORVOBaseHTTPSessionClient::dispatchGETRequestWithPayload(const ORVOModel* payload, const std::string& endPoint,
                                                              const ORVOModelSchema* responseClass, bool requiresAuth,
                                                              const ORVOHTTPHeaders& headers, SuccessBlock success,
                                                              FailureBlock failure) {
    dispatchRequestWithPayload(payload, "GET", endPoint, responseClass, requiresAuth, headers, std::move(success),
                               std::move(failure));
}

// One request from the moment it is built to its one callback: what the
// log lines name, where the answer maps to, and who hears of it.
struct ORVOBaseHTTPSessionClient::Exchange {
    // Weak, so a request under way does not keep the client alive. If the client is gone when a
    // failure arrives, the callback still runs, with the base error mapping.
    std::weak_ptr<ORVOBaseHTTPSessionClient> client;
    // Shared with the client, so an answer can be read after the client has been destroyed.
    std::shared_ptr<const ORVOJSONResponseSerializerWithData> serializer;
    // Copied at dispatch, because clientIdentifier() is virtual and the client may no longer exist
    // when the answer is logged.
    std::string identifier;
    std::string endPoint;
    // Not owned: the schema must outlive the request. Null asks for the raw JSON.
    const ORVOModelSchema* responseClass = nullptr;
    SuccessBlock success;
    FailureBlock failure;

    // A failed request: logged, mapped to the client's error, reported.
    void fail(const ErrorPtr& error, const platform::HTTPResponse* response) const {
        // The log shows the error as it came, before the mapping below replaces its domain and
        // code. Both the error and the response may be null here.
        WDXLogError("\n--Request Failed--\nService Name : %@\nEnd Point: %@\n--Error--\n%@ \n--Response--\n%@",
                    identifier, endPoint, redactedErrorDescription(error), responseSummary(response));
        // The strong reference lasts until the method returns, so the client stays alive during
        // the subclass's mapping and the failure callback.
        auto self = client.lock();
        ErrorPtr mapped = self ? self->errorFromHTTPError(error, response) : baseMappedError(error);
        if (failure) failure(mapped);
    }

    void logSuccess(const platform::HTTPResponse& response) const {
        WDXLogInfo("\n--Success--\n Client Identifier : %@ End Point: %@ - \nResponse Payload %@", identifier, endPoint,
                   responseSummary(&response));
    }

    // The answer as the caller asked for it: the raw JSON without a response
    // class, otherwise the model (or list of models) read straight from the
    // body's text.
    void complete(const platform::HTTPResponse& response) const {
        ErrorPtr serializationError;
        // Here the error alone decides the outcome: an object that is nil without an error still
        // goes to success.
        if (!responseClass) {
            Value object = serializer->responseObjectForResponse(response, &serializationError);
            if (serializationError) return fail(serializationError, &response);
            logSuccess(response);
            if (success) success(object);
            return;
        }
        Value result;
        ErrorPtr mappingError;
        bool hasBody = false;
        // The lambda fills locals by reference, and the lines below depend on it having run before
        // readResponseObject returns. Its flag hasBody later tells an answer without a body from
        // one that did not map.
        bool read = serializer->readResponseObject(response, &serializationError, [&](const json::Element& root) {
            hasBody = true;
            logSuccess(response);
            result = mapped(root, &mappingError);
        });
        if (!read) return fail(serializationError, &response);
        // An empty answer that the serializer accepts is logged as a success of the transport, yet
        // it leaves result nil and so ends in the parsing failure below.
        if (!hasBody) logSuccess(response);
        if (!result.isNil()) {
            if (success) success(result);
            return;
        }
        // An answer without a body cannot be the model the caller expects.
        std::string reason = hasBody ? redactedErrorDescription(mappingError) : std::string("the answer has no body");
        // The mapper's domain and code reach the log, but its description is printed only if its
        // domain is one of those listed in redactedErrorDescription.
        WDXLogError("\nParsing failed for class type : %@ with error %@", responseClass->className(), reason);
        // Called directly and not through fail(), so a subclass's error mapping is not consulted
        // for an answer of the wrong shape.
        if (failure) failure(parsingFailedError());
    }

    // A model for a JSON object, a list of models for a JSON array; nil when
    // the answer does not map.
    Value mapped(const json::Element& root, ErrorPtr* error) const {
        // A single object gives one model. Any other root, an array or a bare value, goes to the
        // list reader, which decides whether it can be mapped.
        if (root.isObject()) {
            auto model = ORVOJSONAdapter::modelOfClassFromJSONElement(*responseClass, root, error);
            // The model is stored as its base class, so the success block has to cast it back to
            // the class it asked for.
            return model ? Value(std::static_pointer_cast<platform::Object>(std::move(model))) : Value();
        }
        auto models = ORVOJSONAdapter::modelsOfClassFromJSONElement(*responseClass, root, error);
        // A null list means the mapping failed and gives nil. An empty one becomes an empty array,
        // which complete() delivers as a success.
        if (!models) return Value();
        platform::Array list;
        list.reserve(models->size());
        for (auto& m : *models) list.emplace_back(std::static_pointer_cast<platform::Object>(std::move(m)));
        return Value(std::move(list));
    }
};

// Failures come back in two ways. A bad method, an unsuitable response class or a payload that
// does not convert calls the failure block at once, on the caller's thread, before this method
// returns. From the building of the request on, the outcome is delivered on the main queue. A
// caller must not hold a lock across the call that its failure block also takes.
void ORVOBaseHTTPSessionClient::dispatchRequestWithPayload(const ORVOModel* payload, const std::string& HTTPMethod,
                                                           const std::string& endPoint,
                                                           const ORVOModelSchema* responseClass, bool requiresAuth,
                                                           const ORVOHTTPHeaders& headers, SuccessBlock success,
                                                           FailureBlock failure) {
    if (HTTPMethod != "POST" && HTTPMethod != "GET") {
        PLATFORM_ASSERT_FAILURE("Unsupported HTTP method : %@", HTTPMethod);
        WDXLogError("Unsupported HTTP method : %@", HTTPMethod);
        if (failure) failure(requestError("Unsupported HTTP method " + HTTPMethod));
        return;
    }
    // The question is an instance method, so a throwaway instance is made to ask it. Checking now
    // avoids sending a request whose answer could not be mapped.
    if (responseClass && !responseClass->makeInstance()->supportsJSONSerializing()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %@", "responseClass is a JSON model class");
        WDXLogError("Response class %@ is not a JSON model class", responseClass->className());
        if (failure) failure(requestError("The response class is not a JSON model class"));
        return;
    }
    const std::string identifier = clientIdentifier();
    Value json = requestJSON(payload, HTTPMethod, endPoint, identifier);
    // requestJSON has already logged the reason, so only the callback is left to do.
    if (json.isNil()) {
        if (failure) failure(requestError("The request payload could not be converted to JSON"));
        return;
    }

    // From here on the blocks have been moved into the exchange, so every later outcome must go
    // through it. The client has to be owned by a shared_ptr: otherwise weak_from_this() is empty
    // and failures lose the subclass's mapping.
    auto exchange =
        std::make_shared<const Exchange>(Exchange{weak_from_this(), responseSerializer_, identifier, endPoint,
                                                  responseClass, std::move(success), std::move(failure)});
    ErrorPtr buildError;
    std::optional<platform::HTTPRequest> request;
    {
        // Guards the request serializer, whose headers are set and then read in separate steps;
        // without it, two dispatches could mix their headers. The lock ends before sending. A
        // subclass's sessionAuthToken() runs while it is held, so it should be quick and must not
        // wait for another dispatch.
        platform::MutexLock lock(dispatchMutex_);
        request = buildRequest(HTTPMethod, endPoint, json, requiresAuth, headers, &buildError);
    }
    if (!request) {
        // Posted instead of called directly, so that a build failure arrives on the same queue as
        // a failure of the transport.
        platform::Queue::main()->async([exchange, buildError] { exchange->fail(buildError, nullptr); });
        return;
    }
    session_->send(std::move(*request), platform::Queue::main(),
                   [exchange](std::shared_ptr<const platform::HTTPResponse> response, ErrorPtr error) {
                       // A missing response counts as a failure even without an error; fail()
                       // copes with either being null.
                       if (error || !response) return exchange->fail(error, response.get());
                       exchange->complete(*response);
                   });
}

void ORVOBaseHTTPSessionClient::cancelAllRequests() { session_->cancelAllRequests(); }

Value ORVOBaseHTTPSessionClient::requestJSON(const ORVOModel* payload, const std::string& HTTPMethod,
                                             const std::string& endPoint, const std::string& identifier) const {
    ErrorPtr conversionError;
    // A null payload takes the same exit as a failed conversion, since neither gives a dictionary;
    // only the logged reason differs.
    Value json = payload ? ORVOJSONAdapter::JSONDictionaryFromModel(*payload, &conversionError) : Value();
    if (!json.isDictionary()) {
        WDXLogError("\n--Request Failed--\nClient Identifier : %@ End Point : %@ - \nError in parsing request: %@",
                    identifier, endPoint,
                    payload ? redactedErrorDescription(conversionError) : std::string("no payload"));
        return Value();
    }
    // Logged before the URL and headers are put together, so this line may be followed by a build
    // failure with nothing sent.
    WDXLogInfo("\n--Writing to HTTP stream--\nClient Identifier : %@ End Point : %@ - \nRequest Payload: %@",
               identifier, endPoint, redactedRequest(HTTPMethod, json));
    return json;
}

std::optional<platform::HTTPRequest> ORVOBaseHTTPSessionClient::buildRequest(const std::string& HTTPMethod,
                                                                             const std::string& endPoint,
                                                                             const Value& json, bool requiresAuth,
                                                                             const ORVOHTTPHeaders& headers,
                                                                             ErrorPtr* error) {
    if (requiresAuth) requestSerializer_.setValue(sessionAuthToken(), kAuthTokenHeader);
    // Applied after the token, so if a caller passes a header of the same name, the caller's value
    // is the one set last.
    for (const auto& [name, value] : headers) requestSerializer_.setValue(value, name);
    // By the usual rules of URL resolution, an end point that starts with "/" replaces the base
    // path, so end points meant to lie below it are written without one.
    auto url = platform::resolveURL(baseURL_, endPoint);
    if (!url) {
        *error = platform::Error::withDescription(platform::kURLErrorDomain, platform::URLErrorBadURL,
                                                  "The end point does not resolve against the base URL");
        return std::nullopt;
    }
    // A failure of the serializer leaves its reason in error, which the dispatch passes on to the
    // exchange.
    return requestSerializer_.requestWithMethod(HTTPMethod, *url, json, error);
}

ErrorPtr ORVOBaseHTTPSessionClient::errorFromHTTPError(const ErrorPtr& error,
                                                       const platform::HTTPResponse* task) const {
    // The subclass sees the unmapped error and the response, and may claim the failure. Only then
    // are its domain and code asked for; the user info is carried over either way.
    if (isClientSpecificError(error, task)) {
        return platform::Error::make(clientErrorDomain(), errorCodeForClientError(error, task),
                                     error ? error->userInfo() : Value());
    }
    return baseMappedError(error);
}

ErrorPtr ORVOBaseHTTPSessionClient::parsingFailedError() {
    // Carries no user info: the caller learns that the answer did not fit, and the details are
    // only in the log.
    return platform::Error::make(ORVOBaseHTTPSessionClientErrorDomain, ORVOBaseHTTPSessionClientErrorParsingFailed);
}

std::string ORVOBaseHTTPSessionClient::clientIdentifier() const {
    // Every dispatch that passes the first checks calls this, so a subclass cannot do without its
    // own version.
    PLATFORM_ASSERT_FAILURE("Must be implemented by subclass");
    return {};
}

std::optional<std::string> ORVOBaseHTTPSessionClient::sessionAuthToken() const {
    // Reached only for requests with requiresAuth set; a client that never asks for authentication
    // need not override it.
    PLATFORM_ASSERT_FAILURE("Must be implemeted by subclass");
    return std::nullopt;
}

bool ORVOBaseHTTPSessionClient::isClientSpecificError(const ErrorPtr&, const platform::HTTPResponse*) const {
    // With this default the two methods below are not called. A subclass that returns true for
    // some errors must override both of them.
    return false;
}

std::string ORVOBaseHTTPSessionClient::clientErrorDomain() const {
    PLATFORM_ASSERT_FAILURE("Must be implemented by subclass");
    return ORVOBaseHTTPSessionClientErrorDomain;
}

long ORVOBaseHTTPSessionClient::errorCodeForClientError(const ErrorPtr&, const platform::HTTPResponse*) const {
    PLATFORM_ASSERT_FAILURE("Must be implemeted by subclass");
    return ORVOBaseHTTPSessionClientErrorRequestFailed;
}

// Builds the text of an error for the log, adding parts only where the user info has them. A 404
// with a 52-byte body gives the domain and code, then statusCode=404 and the body as redacted, 52
// bytes.
std::string ORVOBaseHTTPSessionClient::redactedErrorDescription(const ErrorPtr& error) {
    if (!error) return "(no error)";
    std::string out = "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code());
    Value status = error->userInfo()[ORVOJSONResponseSerializerWithData::kStatusCodeKey];
    // Transport failures without an answer have no status, so the part is left out and not shown
    // as 0.
    if (status.isNumber()) out += " statusCode=" + std::to_string(status.int64Value());
    Value body = error->userInfo()[ORVOJSONResponseSerializerWithData::kBodyKey];
    if (body.isString()) out += " body=<redacted, " + std::to_string(body.count()) + " bytes>";
    // Only texts this system writes itself (transport and serializer
    // descriptions); a mapper error's description may quote values.
    if (error->domain() == platform::kURLErrorDomain ||
        error->domain() == platform::kHTTPResponseSerializationErrorDomain ||
        error->domain() == platform::json::kErrorDomain || error->domain() == ORVOBaseHTTPSessionClientErrorDomain) {
        Value description = error->userInfo()[platform::kLocalizedDescriptionKey];
        if (description.isString()) out += " \"" + description.stringRef() + "\"";
    }
    return out;
}

// Gives the service's JSON body from a failed request's error. A missing body, text that does not
// parse and JSON that is not an object all give an empty dictionary, so callers can look up keys
// without checking first, but cannot tell these cases apart.
Value orvo_APIResponseBody(const platform::Error& error) {
    Value body = error.userInfo()[ORVOJSONResponseSerializerWithData::kBodyKey];
    if (const auto* text = body.asString()) {
        Value parsed = platform::json::parse(*text);
        if (parsed.isDictionary()) return parsed;
    }
    return Value(platform::Dictionary());
}
