// SdkAuthManager: runs one SDK authentication against the
// SDK-authentication service and reports the result to its delegate as a
// new SdkAuthSession: either a fresh device key registered as a resource
// followed by the first session for it, or a further session for a stored
// resource with authentication data its owner prepared. It persists nothing
// and keeps nothing between authentications but its settings; the key pair,
// nonce and answers live in the pending request closures, which refer to
// the manager weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cards/detail/SdkAuthClient.h"
#include "cards/detail/SdkAuthManagerDelegate.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/ThreadAnnotations.h"
#include "security/ORVOECKeyPair.h"

namespace cards::detail {

class SdkAuthManager : public std::enable_shared_from_this<SdkAuthManager> {
public:
    // An authenticator against the service at baseURL for the tenant, app and SDK named.
    static std::shared_ptr<SdkAuthManager> make(const platform::Url& baseURL, const std::string& userAgent,
                                                platform::Value tenantID, platform::Value storeAppID,
                                                platform::Value sdkName, platform::Value apiKey);
    SdkAuthManager(const platform::Url& baseURL, const std::string& userAgent, platform::Value tenantID,
                   platform::Value storeAppID, platform::Value sdkName, platform::Value apiKey);

    // A new resource, then its first session. Returns at once; the outcome
    // reaches the delegate on the main queue.
    void generateAuthTokenUsingTenantToken(const std::string& tenantToken,
                                           const std::shared_ptr<WDXAgentInfo>& agentInfo);
    // A session for the stored resource. Returns at once.
    void generateAuthTokenUsingAuthData(const std::string& authData, std::int64_t nonceUsed,
                                        const std::shared_ptr<WDXAgentInfo>& agentInfo);

    // True from the start of an authentication until just before its report.
    bool isAuthenticationInProgress() const { return inProgress_.load(); }
    void setIsAuthenticationInProgress(bool inProgress) { inProgress_.store(inProgress); }

    std::shared_ptr<SdkAuthManagerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<SdkAuthManagerDelegate>& delegate);

    // A resource answer the first session can be built on: a non-empty
    // "resourceJid" and a "dhPublicKey" that is base64 of a P-256 key.
    static bool isUsableResourceAnswer(const CreateResourceResponse& resource);

    const std::shared_ptr<SdkAuthClient>& client() const { return client_; }
    const platform::Value& tenantID() const { return tenantID_; }
    const platform::Value& storeAppID() const { return storeAppID_; }
    const platform::Value& sdkName() const { return sdkName_; }
    const platform::Value& apiKey() const { return apiKey_; }

private:
    void sendSession(const std::string& authData, std::int64_t nonce, const SdkAgentInfoPtr& agentInfo,
                     const CreateResourceResponsePtr& resource, const ORVOECKeyPairPtr& keyPair);
    void reportSession(const CreateSessionResponsePtr& answer, std::int64_t nonce,
                       const CreateResourceResponsePtr& resource, const ORVOECKeyPairPtr& keyPair);
    void handleFailure(const platform::ErrorPtr& error);

    std::shared_ptr<SdkAuthClient> client_;
    platform::Value tenantID_;
    platform::Value storeAppID_;
    platform::Value sdkName_;
    platform::Value apiKey_;
    std::atomic<bool> inProgress_{false};
    platform::Synchronized<std::weak_ptr<SdkAuthManagerDelegate>> delegate_;
};

}  // namespace cards::detail
