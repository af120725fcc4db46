/*
 * Sends the two POST requests of SDK authentication, one that registers a public key as a resource
 * and one that opens a session. Each method fills a request model, hands it to the base class with
 * the schema of the expected answer, and turns the generic decoded value back into its typed
 * response. A decoded value of another shape is treated as a failure, so a success callback gets a
 * non-null response. The client keeps no state of its own between calls.
 */
#include "cards/detail/SdkAuthClient.h"

#include "foundation/WDXLog.h"

namespace cards::detail {

// A namespace-scope const is private to its source file by default; the extern declaration in the
// included header is what makes this one linkable elsewhere.
const char* const VantorSdkAuthErrorDomain = "VantorSdkAuthErrorDomain";

std::shared_ptr<SdkAuthClient> SdkAuthClient::make(const platform::Url& baseURL, const std::string& userAgent) {
    return std::make_shared<SdkAuthClient>(baseURL, userAgent);
}

SdkAuthClient::SdkAuthClient(const platform::Url& baseURL, const std::string& userAgent)
    : ORVOBaseHTTPSessionClient(baseURL, userAgent) {}

// The null check comes first because a failure may have no HTTP response: a null task gives 0,
// status 401 gives 1, status 500 gives 0. The error argument plays no part.
long SdkAuthClient::errorCodeForClientError(const platform::ErrorPtr&, const platform::HTTPResponse* task) const {
    return task && task->statusCode == 401 ? 1 : 0;
}

// tenantAuthToken may be empty and is then passed on as an empty optional. Either callback may be
// an empty function, since both are tested before the call.
void SdkAuthClient::createResourceForTenantID(const platform::Value& tenantID, const platform::Value& storeAppID,
                                              const platform::Value& sdkName, const platform::Value& apiKey,
                                              const std::optional<std::string>& tenantAuthToken,
                                              const SdkAgentInfoPtr& userAgent,
                                              const std::string& base64EncodedPublicKey, const std::string& algorithm,
                                              ResourceSuccess success, FailureBlock failure) {
    CreateResourceRequest request;
    request.tenantId = tenantID;
    request.storeAppId = storeAppID;
    request.sdkName = sdkName;
    request.apiKey = apiKey;
    request.tenantToken = tenantAuthToken;
    request.userAgent = userAgent;
    // The key text and its algorithm name travel together in one container, so the two must
    // describe the same key.
    request.publicKeyContainer = std::make_shared<ClientPublicKeyContainer>(base64EncodedPublicKey, algorithm);
    dispatchPOSTRequestWithPayload(
        &request, kResourceEndPoint, &CreateResourceResponse::schema(), false, {},
        [success, failure](const platform::Value& object) {
            auto response = object.objectAs<CreateResourceResponse>();
            if (!response) {
                // A list of answers (a JSON array) is not one resource.
                WDXLogError("Failed to create resource with error: %@", "the answer is not one resource");
                if (failure) failure(parsingFailedError());
                return;
            }
            WDXLogInfo("Successfully created resource with response: %@", response);
            if (success) success(response);
        },
        [failure](const platform::ErrorPtr& error) {
            // The log gets the redacted text, while the caller gets the original error object to
            // classify.
            WDXLogError("Failed to create resource with error: %@", redactedErrorDescription(error));
            if (failure) failure(error);
        });
}

// Takes authData in place of the tenant token and public key: the caller must have prepared it
// beforehand for a resource that is already registered.
void SdkAuthClient::createSessionForTenantID(const platform::Value& tenantID, const platform::Value& storeAppID,
                                             const platform::Value& sdkName, const platform::Value& apiKey,
                                             const std::string& authData, const SdkAgentInfoPtr& userAgent,
                                             SessionSuccess success, FailureBlock failure) {
    CreateSessionRequest request;
    request.tenantId = tenantID;
    request.storeAppId = storeAppID;
    request.sdkName = sdkName;
    request.apiKey = apiKey;
    request.authData = authData;
    request.userAgent = userAgent;
    dispatchPOSTRequestWithPayload(
        &request, kSessionEndPoint, &CreateSessionResponse::schema(), false, {},
        [success, failure](const platform::Value& object) {
            auto response = object.objectAs<CreateSessionResponse>();
            // Same guard as for a resource: an answer that is not a single session object ends in
            // failure with the parsing error, and the return keeps success from running as well.
            if (!response) {
                WDXLogError("Failed to create session with error: %@", "the answer is not one session");
                if (failure) failure(parsingFailedError());
                return;
            }
            WDXLogInfo("Successfully created session with response: %@", response);
            if (success) success(response);
        },
        [failure](const platform::ErrorPtr& error) {
            WDXLogError("Failed to create session with error: %@", redactedErrorDescription(error));
            if (failure) failure(error);
        });
}

}  // namespace cards::detail
