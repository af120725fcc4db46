// SdkAuthClient: the HTTPS client of the SDK-authentication service. It
// registers a device public key as a resource and opens sessions for it;
// tenant token, API key, app ID and SDK name travel in the JSON body only.
// No certificate pinning; the standard TLS validation always runs. Answers
// arrive on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cards/ORVOBaseHTTPSessionClient.h"
#include "cards/SdkAuthModels.h"

namespace cards::detail {

// Declared for client-specific errors (1 for HTTP status 401, else 0); the
// client marks none, so failures arrive in the base's domain. The SDK's own
// failures (an answer it cannot use) come in this domain with the codes below.
extern const char* const VantorSdkAuthErrorDomain;
inline constexpr long VantorSdkAuthErrorInvalidResourceAnswer = 2;
inline constexpr long VantorSdkAuthErrorInvalidSessionAnswer = 3;
inline constexpr long VantorSdkAuthErrorInvalidStoredResource = 4;

class SdkAuthClient : public ORVOBaseHTTPSessionClient {
public:
    using ResourceSuccess = std::function<void(const CreateResourceResponsePtr& response)>;
    using SessionSuccess = std::function<void(const CreateSessionResponsePtr& response)>;
    using FailureBlock = std::function<void(const platform::ErrorPtr& error)>;

    static constexpr const char* kResourceEndPoint = "/vantor-sdk-auth/1.0/resource";
    static constexpr const char* kSessionEndPoint = "/vantor-sdk-auth/1.0/session";

    // A client of the authentication service at baseURL whose requests carry userAgent.
    static std::shared_ptr<SdkAuthClient> make(const platform::Url& baseURL, const std::string& userAgent);
    SdkAuthClient(const platform::Url& baseURL, const std::string& userAgent);

    void createResourceForTenantID(const platform::Value& tenantID, const platform::Value& storeAppID,
                                   const platform::Value& sdkName, const platform::Value& apiKey,
                                   const std::optional<std::string>& tenantAuthToken, const SdkAgentInfoPtr& userAgent,
                                   const std::string& base64EncodedPublicKey, const std::string& algorithm,
                                   ResourceSuccess success, FailureBlock failure);
    void createSessionForTenantID(const platform::Value& tenantID, const platform::Value& storeAppID,
                                  const platform::Value& sdkName, const platform::Value& apiKey,
                                  const std::string& authData, const SdkAgentInfoPtr& userAgent, SessionSuccess success,
                                  FailureBlock failure);

    std::string clientIdentifier() const override { return "VantorSdkAuthClient"; }
    std::optional<std::string> sessionAuthToken() const override { return std::nullopt; }
    std::string clientErrorDomain() const override { return VantorSdkAuthErrorDomain; }
    long errorCodeForClientError(const platform::ErrorPtr& error, const platform::HTTPResponse* task) const override;
};

}  // namespace cards::detail
