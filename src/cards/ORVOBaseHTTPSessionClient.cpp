#include "cards/ORVOBaseHTTPSessionClient.h"

#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Format.h"
#include "platform/core/JSON.h"
#include "platform/core/URL.h"
#include "platform/core/URLError.h"
#include "platform/dispatch/Queue.h"

using platform::ErrorPtr;
using platform::Value;

const char* const ORVOBaseHTTPSessionClientErrorDomain = "ORVOBaseHTTPSessionClientErrorDomain";

namespace {

const char* const kAuthTokenHeader = "X-Orvo-AuthToken";

// The base URL with a "/" after a non-empty path that lacks one, so that
// relative end points resolve below it.
std::string normalizedBaseURL(const std::string& text) {
    auto parts = platform::parseURL(text);
    if (!parts || parts->path.empty() || parts->path.back() == '/') return text;
    parts->path += '/';
    return parts->string();
}

std::string redactedRequest(const std::string& method, const Value& json) {
    return platform::format("<redacted> (%s, %lu keys)", method.c_str(), static_cast<unsigned long>(json.count()));
}

std::string responseSummary(const platform::HTTPResponse* response) {
    if (!response) return "(no response)";
    return platform::format("%s %s: status %ld, %lu bytes, %.0f ms", response->method.c_str(), response->path().c_str(),
                            response->statusCode, static_cast<unsigned long>(response->body.size()),
                            response->elapsedSeconds * 1000);
}

// Failures before anything is sent: code 0 with a description.
ErrorPtr requestError(const std::string& description) {
    return platform::Error::withDescription(ORVOBaseHTTPSessionClientErrorDomain,
                                            ORVOBaseHTTPSessionClientErrorRequestFailed, description);
}

ErrorPtr baseMappedError(const ErrorPtr& error) {
    return platform::Error::make(ORVOBaseHTTPSessionClientErrorDomain, ORVOBaseHTTPSessionClientErrorRequestFailed,
                                 error ? error->userInfo() : Value());
}

}  // namespace

// The pinning delegate as the HTTP client's challenge handler sees it; it
// outlives neither the client nor the delegate it refers to weakly.
struct ORVOBaseHTTPSessionClient::DelegateSlot {
    mutable std::mutex mutex;
    std::weak_ptr<VantorCertPinningDelegate> delegate;

    std::shared_ptr<VantorCertPinningDelegate> get() const {
        std::lock_guard lock(mutex);
        return delegate.lock();
    }
};

ORVOBaseHTTPSessionClient::ORVOBaseHTTPSessionClient(const platform::Url& baseURL, const std::string& userAgent)
    : baseURL_(normalizedBaseURL(baseURL.text)),
      session_(platform::HTTPClient::make()),
      responseSerializer_(std::make_shared<const ORVOJSONResponseSerializerWithData>()),
      delegateSlot_(std::make_shared<DelegateSlot>()) {
    requestSerializer_.setValue(userAgent, "User-Agent");
    // Start from default handling; a delegate's answer, given before it
    // returns, replaces it.
    std::weak_ptr<DelegateSlot> slot = delegateSlot_;
    session_->setChallengeHandler([slot](const platform::AuthenticationChallenge& challenge) {
        auto s = slot.lock();
        auto delegate = s ? s->get() : nullptr;
        if (!delegate) return platform::ChallengeResult{};
        // What the delegate answers while it runs; a completion it keeps and
        // calls later finds the record closed.
        struct Record {
            std::mutex mutex;
            bool open = true;
            platform::ChallengeResult result;
        };
        auto record = std::make_shared<Record>();
        delegate->handleAuthenticationChallenge(
            challenge, [record](platform::ChallengeDisposition d, platform::URLCredentialPtr c) {
                std::lock_guard lock(record->mutex);
                if (!record->open) return;
                record->result.disposition = d;
                record->result.credential = std::move(c);
            });
        std::lock_guard lock(record->mutex);
        record->open = false;
        return record->result;
    });
}

ORVOBaseHTTPSessionClient::~ORVOBaseHTTPSessionClient() = default;

std::shared_ptr<VantorCertPinningDelegate> ORVOBaseHTTPSessionClient::delegate() const { return delegateSlot_->get(); }

void ORVOBaseHTTPSessionClient::setDelegate(const std::shared_ptr<VantorCertPinningDelegate>& delegate) {
    std::lock_guard lock(delegateSlot_->mutex);
    delegateSlot_->delegate = delegate;
}

void ORVOBaseHTTPSessionClient::dispatchPOSTRequestWithPayload(const ORVOModel* payload, const std::string& endPoint,
                                                               const ORVOModelSchema* responseClass, bool requiresAuth,
                                                               const ORVOHTTPHeaders& headers, SuccessBlock success,
                                                               FailureBlock failure) {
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
    if (responseClass && !responseClass->makeInstance()->supportsJSONSerializing()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %@", "responseClass is a JSON model class");
        WDXLogError("Response class %@ is not a JSON model class", responseClass->className());
        if (failure) failure(requestError("The response class is not a JSON model class"));
        return;
    }

    ErrorPtr conversionError;
    Value json = payload ? ORVOJSONAdapter::JSONDictionaryFromModel(*payload, &conversionError) : Value();
    const std::string identifier = clientIdentifier();
    if (!json.isDictionary()) {
        WDXLogError("\n--Request Failed--\nClient Identifier : %@ End Point : %@ - \nError in parsing request: %@",
                    identifier, endPoint,
                    payload ? redactedErrorDescription(conversionError) : std::string("no payload"));
        if (failure) failure(requestError("The request payload could not be converted to JSON"));
        return;
    }
    WDXLogInfo("\n--Writing to HTTP stream--\nClient Identifier : %@ End Point : %@ - \nRequest Payload: %@",
               identifier, endPoint, redactedRequest(HTTPMethod, json));

    std::weak_ptr<ORVOBaseHTTPSessionClient> weakSelf = weak_from_this();
    auto serializer = responseSerializer_;
    auto finishFailure = [weakSelf, identifier, endPoint](const ErrorPtr& error, const platform::HTTPResponse* response,
                                                          const FailureBlock& failure) {
        WDXLogError("\n--Request Failed--\nService Name : %@\nEnd Point: %@\n--Error--\n%@ \n--Response--\n%@",
                    identifier, endPoint, redactedErrorDescription(error), responseSummary(response));
        auto self = weakSelf.lock();
        ErrorPtr mapped = self ? self->errorFromHTTPError(error, response) : baseMappedError(error);
        if (failure) failure(mapped);
    };

    std::optional<platform::HTTPRequest> request;
    ErrorPtr buildError;
    {
        std::lock_guard lock(dispatchMutex_);
        if (requiresAuth) requestSerializer_.setValue(sessionAuthToken(), kAuthTokenHeader);
        for (const auto& [name, value] : headers) requestSerializer_.setValue(value, name);
        auto url = platform::resolveURL(baseURL_, endPoint);
        if (!url) {
            buildError = platform::Error::withDescription(platform::kURLErrorDomain, platform::URLErrorBadURL,
                                                          "The end point does not resolve against the base URL");
        } else {
            request = requestSerializer_.requestWithMethod(HTTPMethod, *url, json, &buildError);
        }
    }
    if (!request) {
        platform::Queue::main()->async(
            [finishFailure, buildError, failure = std::move(failure)] { finishFailure(buildError, nullptr, failure); });
        return;
    }

    std::string className = responseClass ? responseClass->className() : std::string();
    session_->send(
        std::move(*request), platform::Queue::main(),
        [serializer, finishFailure, identifier, endPoint, responseClass, className, success = std::move(success),
         failure = std::move(failure)](std::shared_ptr<const platform::HTTPResponse> response, ErrorPtr error) {
            if (error || !response) return finishFailure(error, response.get(), failure);
            ErrorPtr serializationError;
            Value object = serializer->responseObjectForResponse(*response, &serializationError);
            if (serializationError) return finishFailure(serializationError, response.get(), failure);

            WDXLogInfo("\n--Success--\n Client Identifier : %@ End Point: %@ - \nResponse Payload %@", identifier,
                       endPoint, responseSummary(response.get()));
            if (!responseClass) {
                if (success) success(object);
                return;
            }
            Value result;
            ErrorPtr mappingError;
            if (object.isDictionary()) {
                if (auto model = ORVOJSONAdapter::modelOfClass(*responseClass, object, &mappingError)) {
                    result = Value(std::static_pointer_cast<platform::Object>(model));
                }
            } else if (object.isArray()) {
                if (auto models = ORVOJSONAdapter::modelsOfClass(*responseClass, object, &mappingError)) {
                    platform::Array list;
                    list.reserve(models->size());
                    for (auto& m : *models) list.emplace_back(std::static_pointer_cast<platform::Object>(m));
                    result = Value(std::move(list));
                }
            }
            if (!result.isNil()) {
                if (success) success(result);
                return;
            }
            // An answer without a body cannot be the model the caller expects.
            std::string reason =
                object.isNil() ? std::string("the answer has no body") : redactedErrorDescription(mappingError);
            WDXLogError("\nParsing failed for class type : %@ with error %@", className, reason);
            if (failure) failure(parsingFailedError());
        });
}

ErrorPtr ORVOBaseHTTPSessionClient::errorFromHTTPError(const ErrorPtr& error,
                                                       const platform::HTTPResponse* task) const {
    if (isClientSpecificError(error, task)) {
        return platform::Error::make(clientErrorDomain(), errorCodeForClientError(error, task),
                                     error ? error->userInfo() : Value());
    }
    return baseMappedError(error);
}

ErrorPtr ORVOBaseHTTPSessionClient::parsingFailedError() {
    return platform::Error::make(ORVOBaseHTTPSessionClientErrorDomain, ORVOBaseHTTPSessionClientErrorParsingFailed);
}

std::string ORVOBaseHTTPSessionClient::clientIdentifier() const {
    PLATFORM_ASSERT_FAILURE("Must be implemented by subclass");
    return {};
}

std::optional<std::string> ORVOBaseHTTPSessionClient::sessionAuthToken() const {
    PLATFORM_ASSERT_FAILURE("Must be implemeted by subclass");
    return std::nullopt;
}

bool ORVOBaseHTTPSessionClient::isClientSpecificError(const ErrorPtr&, const platform::HTTPResponse*) const {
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

std::string ORVOBaseHTTPSessionClient::redactedErrorDescription(const ErrorPtr& error) {
    if (!error) return "(no error)";
    std::string out = "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code());
    Value status = error->userInfo()[ORVOJSONResponseSerializerWithData::kStatusCodeKey];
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

Value orvo_APIResponseBody(const platform::Error& error) {
    Value body = error.userInfo()[ORVOJSONResponseSerializerWithData::kBodyKey];
    if (const auto* text = body.asString()) {
        Value parsed = platform::json::parse(*text);
        if (parsed.isDictionary()) return parsed;
    }
    return Value(platform::Dictionary());
}
