// ORVOSignupCoordinator: one sign-up through the login page. It builds the
// login screen, reads the server's answer from the callback, saves the new
// private key, derives the shared secret (ECDH with the server's transient
// key) and tells its delegate. A failure never reaches the delegate as
// success: it is told through signupCoordinatorDidFailWithError with an
// error of ORVOSSOErrorDomain, once per callback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOPublicKeyCertificate.h"
#include "security/ORVOSecureStore.h"
#include "security/VantorAuthDataProtocol.h"
#include "webapps/sso/ORVOLoginWebViewController.h"
#include "webapps/sso/ORVOSSOModels.h"

CARDSERVICES_API_BEGIN

class ORVOSignupCoordinator;

// Answers are "asked": false means the method is not implemented.
class ORVOSignupCoordinatorDelegate {
public:
    virtual ~ORVOSignupCoordinatorDelegate() = default;
    virtual bool signupCoordinatorDidFinishSignupWithPublicKey(ORVOSignupCoordinator&, const ORVOPublicKeyPtr&,
                                                               const platform::Bytes& /*sharedSecret*/,
                                                               const std::string& /*userSessionJID*/,
                                                               const std::shared_ptr<ORVOPublicKeyCertificate>&) {
        return false;
    }
    virtual bool signupCoordinatorDidFinishSignup(ORVOSignupCoordinator&) { return false; }
    // The error is null only for the server's own error answer.
    virtual bool signupCoordinatorDidFailWithError(ORVOSignupCoordinator&, const platform::ErrorPtr&) { return false; }
};

class ORVOSignupCoordinatorDataSource {
public:
    virtual ~ORVOSignupCoordinatorDataSource() = default;
    virtual std::optional<std::string> deeplinkNameForSignupCoordinator(ORVOSignupCoordinator&) { return std::nullopt; }
};

class ORVOSignupCoordinator : public ORVOLoginWebViewControllerDelegate,
                              public std::enable_shared_from_this<ORVOSignupCoordinator> {
public:
    // How the new private key is saved: the secure store's setPrivateKey
    // (its completion may run on any queue).
    using PrivateKeySaver =
        std::function<void(const ORVOErasablePrivateKeyPtr&, std::function<void(const platform::ErrorPtr&)>)>;
    static PrivateKeySaver saverForSecureStore(const ORVOSecureStorePtr& secureStore);

    ORVOSignupCoordinator(std::shared_ptr<VantorAuthDataProtocol> authDataStore, PrivateKeySaver saveKey,
                          ORVOECKeyPairPtr keyPair, std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                          std::optional<std::string> appVersion, platform::Url loginURL,
                          std::optional<std::string> appCode);

    void setDelegate(std::weak_ptr<ORVOSignupCoordinatorDelegate> d) { delegate_ = std::move(d); }
    void setDataSource(std::weak_ptr<ORVOSignupCoordinatorDataSource> d) { dataSource_ = std::move(d); }
    // Engines of the login screens this coordinator makes (tests).
    void setEngineFactory(ORVOLoginWebViewController::EngineFactory factory) { engineFactory_ = std::move(factory); }

    const ORVOECKeyPairPtr& keyPair() const { return keyPair_; }
    // The key pair's public key, else the credential store's.
    ORVOPublicKeyPtr publicKey() const;
    // The host's deep-link name; nullopt with an ERROR line when not answered.
    std::optional<std::string> deeplinkName();
    // "<deep-link name>://loginCallback".
    std::optional<platform::Url> redirectURL();
    // The login URL with the login parameters in front of its query.
    std::optional<platform::Url> loginURLWithParams();
    // A new login screen for that URL, the coordinator as its delegate;
    // null without a deep-link name (no callback could be recognised).
    std::shared_ptr<ORVOLoginWebViewController> viewControllerToPresent();

    void completeAuthentication(const ORVOSSOCallbackParams& params);
    void logSignupEventWithName(const std::string& name, const std::shared_ptr<ORVOOMSErrorResponseData>& error);

    // ---- ORVOLoginWebViewControllerDelegate ----
    void loginWebViewControllerDidInvokeSSO(ORVOLoginWebViewController& screen) override;
    void loginWebViewControllerDidFinishWithCallback(ORVOLoginWebViewController& screen,
                                                     const platform::Url& url) override;

private:
    void fail(const platform::ErrorPtr& error);

    std::shared_ptr<VantorAuthDataProtocol> authDataStore_;
    PrivateKeySaver saveKey_;
    ORVOECKeyPairPtr keyPair_;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    std::optional<std::string> appVersion_;
    platform::Url loginURL_;
    std::optional<std::string> appCode_;
    ORVOLoginWebViewController::EngineFactory engineFactory_;
    std::weak_ptr<ORVOSignupCoordinatorDelegate> delegate_;
    std::weak_ptr<ORVOSignupCoordinatorDataSource> dataSource_;
};

CARDSERVICES_API_END
