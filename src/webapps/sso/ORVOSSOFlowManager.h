// ORVOSSOFlowManager: single sign-on for the host. `start` makes a P-256 key
// pair when the credential store has no shared secret yet, and hands the
// login screen to the host's delegate; the sign-up ends with
// "ORVOSSOSuccessNotification" (the host got public key, shared secret,
// session JID and certificate) or "ORVOSSOFailedNotification" (posted once
// per failed callback: the server's error, a key that was not saved, an
// answer that does not read, a secret that cannot be derived or is missing).
// Main thread only; the flow writes nothing into the credential store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/requests/ORVOAuthManager.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXAgentInfo.h"
#include "security/ORVOECSigningAuthority.h"
#include "security/ORVOSecureStore.h"
#include "security/VantorAuthDataProtocol.h"
#include "ui/navigation/ORVOBaseFlowManager.h"
#include "webapps/sso/ORVOSignupCoordinator.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOSSOSuccessNotification;  // "ORVOSSOSuccessNotification"
extern const char* const ORVOSSOFailedNotification;   // "ORVOSSOFailedNotification"

class ORVOSSOFlowManager;

// Answers are "asked": false means the method is not implemented.
class ORVOSSOFlowManagerProtocol {
public:
    virtual ~ORVOSSOFlowManagerProtocol() = default;
    virtual bool ssoFlowManagerDidRequestSetRootVC(ORVOSSOFlowManager&,
                                                   const std::shared_ptr<ORVOLoginWebViewController>&) {
        return false;
    }
    // The host keeps what it needs; the flow wipes its copy of the secret afterwards.
    virtual bool ssoFlowManagerDidFinishSignup(ORVOSSOFlowManager&, const ORVOPublicKeyPtr& /*publicKey*/,
                                               const platform::Bytes& /*sharedSecret*/,
                                               const std::string& /*userSessionJID*/,
                                               const std::shared_ptr<ORVOPublicKeyCertificate>&) {
        return false;
    }
};

class ORVOSSOFlowManagerDataSource {
public:
    virtual ~ORVOSSOFlowManagerDataSource() = default;
    virtual std::optional<std::string> deeplinkNameForSSOFlowManager(ORVOSSOFlowManager&) { return std::nullopt; }
};

class ORVOSSOFlowManager : public ORVOBaseFlowManager,
                           public ORVOSignupCoordinatorDelegate,
                           public ORVOSignupCoordinatorDataSource {
public:
    ORVOSSOFlowManager(std::shared_ptr<VantorAuthDataProtocol> authDataStore, ORVOSecureStorePtr secureStore,
                       std::shared_ptr<ORVOECSigningAuthority> signatory, std::shared_ptr<ORVOAuthManager> authManager,
                       std::shared_ptr<ORVOAnalyticsManager> analyticsManager, std::shared_ptr<WDXAgentInfo> agentInfo,
                       platform::Url loginURL, std::optional<std::string> appCode);
    ~ORVOSSOFlowManager() override;

    void start() override;

    void setDelegate(std::weak_ptr<ORVOSSOFlowManagerProtocol> d) { delegate_ = std::move(d); }
    void setDataSource(std::weak_ptr<ORVOSSOFlowManagerDataSource> d) { dataSource_ = std::move(d); }
    void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }
    // How the new private key is saved (the secure store's by default).
    void setPrivateKeySaver(ORVOSignupCoordinator::PrivateKeySaver saver) { saveKey_ = std::move(saver); }
    // Engines of the login screens (WebKitGTK by default).
    void setEngineFactory(ORVOLoginWebViewController::EngineFactory f) { engineFactory_ = std::move(f); }

    const std::shared_ptr<ORVOSignupCoordinator>& signupCoordinator() const { return signupCoordinator_; }

    // ---- coordinator ----
    bool signupCoordinatorDidFinishSignupWithPublicKey(ORVOSignupCoordinator&, const ORVOPublicKeyPtr& publicKey,
                                                       const platform::Bytes& sharedSecret,
                                                       const std::string& userSessionJID,
                                                       const std::shared_ptr<ORVOPublicKeyCertificate>& cert) override;
    bool signupCoordinatorDidFinishSignup(ORVOSignupCoordinator&) override;
    bool signupCoordinatorDidFailWithError(ORVOSignupCoordinator&, const platform::ErrorPtr& error) override;
    std::optional<std::string> deeplinkNameForSignupCoordinator(ORVOSignupCoordinator&) override;

private:
    void finish();
    void postFailure();

    std::shared_ptr<VantorAuthDataProtocol> authDataStore_;
    ORVOSecureStorePtr secureStore_;
    std::shared_ptr<ORVOECSigningAuthority> signatory_;
    std::shared_ptr<ORVOAuthManager> authManager_;
    std::shared_ptr<ORVOSignupCoordinator> signupCoordinator_;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    std::shared_ptr<WDXAgentInfo> agentInfo_;
    platform::Url loginURL_;
    std::optional<std::string> appCode_;
    std::weak_ptr<ORVOSSOFlowManagerProtocol> delegate_;
    std::weak_ptr<ORVOSSOFlowManagerDataSource> dataSource_;
    std::function<void()> completionBlock_;
    ORVOSignupCoordinator::PrivateKeySaver saveKey_;
    ORVOLoginWebViewController::EngineFactory engineFactory_;
};

CARDSERVICES_API_END
