/*
 * Runs one sign-on from start to outcome. start() builds a sign-up coordinator, wires this object
 * in as its delegate and data source, and has the flow's own delegate present the coordinator's
 * screen. The coordinator then reports back through the signupCoordinator methods. Success ends in
 * finish(), which runs the completion block and posts the success notification, and failure ends
 * in postFailure().
 */
#include "webapps/sso/ORVOSSOFlowManager.h"

#include "foundation/WDXLog.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"

// Both notifications are posted with the flow manager as sender, so an observer can tell which
// flow ended.
const char* const ORVOSSOSuccessNotification = "ORVOSSOSuccessNotification";
const char* const ORVOSSOFailedNotification = "ORVOSSOFailedNotification";

// saveKey_ is built from the member secureStore_, because the parameter of that role has already
// been moved from. Members are initialised in declaration order, so secureStore_ must stay
// declared before saveKey_.
ORVOSSOFlowManager::ORVOSSOFlowManager(std::shared_ptr<VantorAuthDataProtocol> authDataStore,
                                       ORVOSecureStorePtr secureStore,
                                       std::shared_ptr<ORVOECSigningAuthority> signatory,
                                       std::shared_ptr<ORVOAuthManager> authManager,
                                       std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                                       std::shared_ptr<WDXAgentInfo> agentInfo, platform::Url loginURL,
                                       std::optional<std::string> appCode)
    : authDataStore_(std::move(authDataStore)),
      secureStore_(std::move(secureStore)),
      signatory_(std::move(signatory)),
      authManager_(std::move(authManager)),
      analyticsManager_(std::move(analyticsManager)),
      agentInfo_(std::move(agentInfo)),
      loginURL_(std::move(loginURL)),
      appCode_(std::move(appCode)),
      saveKey_(ORVOSignupCoordinator::saverForSecureStore(secureStore_)) {}

ORVOSSOFlowManager::~ORVOSSOFlowManager() { WDXLogInfo("Deallocated"); }

// A key pair is made only when no shared secret is stored; with a secret present the coordinator
// gets a null key pair. If generation fails, the failure is posted and no coordinator is created.
void ORVOSSOFlowManager::start() {
    ORVOECKeyPairPtr keyPair;
    if (!authDataStore_ || !authDataStore_->sharedSecret()) {
        platform::ErrorPtr error;
        keyPair = ORVOECKeyPair::generateKeyPair(&error);
        if (!keyPair) {
            WDXLogError("Could not make the sign-on key pair: %@", error ? error->localizedDescription() : "");
            postFailure();
            return;
        }
    }
    // shared_from_this needs an owning shared_ptr, so start() cannot be called from a constructor
    // or on an object that is not shared.
    auto self = std::static_pointer_cast<ORVOSSOFlowManager>(shared_from_this());
    signupCoordinator_ = std::make_shared<ORVOSignupCoordinator>(authDataStore_, saveKey_, keyPair, analyticsManager_,
                                                                 agentInfo_ ? agentInfo_->appVersion() : std::nullopt,
                                                                 loginURL_, appCode_);
    // Delegate, data source and engine factory are set before viewControllerToPresent is called,
    // so they are in place when the coordinator supplies its screen.
    signupCoordinator_->setDelegate(std::static_pointer_cast<ORVOSignupCoordinatorDelegate>(self));
    signupCoordinator_->setDataSource(std::static_pointer_cast<ORVOSignupCoordinatorDataSource>(self));
    signupCoordinator_->setEngineFactory(engineFactory_);
    auto delegate = delegate_.lock();
    auto screen = signupCoordinator_->viewControllerToPresent();
    if (!delegate || !screen || !delegate->ssoFlowManagerDidRequestSetRootVC(*this, screen)) {
        WDXLogError("Could not set root VC via delegate %@", "ORVOSSOFlowManagerProtocol");
    }
}

// Passes the question on to the flow's own data source. A missing source and a source without a
// name give the same result: a logged error and nullopt.
std::optional<std::string> ORVOSSOFlowManager::deeplinkNameForSignupCoordinator(ORVOSignupCoordinator&) {
    std::optional<std::string> name;
    if (auto source = dataSource_.lock()) name = source->deeplinkNameForSSOFlowManager(*this);
    if (!name) WDXLogError("Could not fetch deeplink name from data source %@", "ORVOSSOFlowManagerDataSource");
    return name;
}

// The new credentials go to the delegate first, and finish() runs only once it has accepted them,
// so success is not announced before they are handed over.
bool ORVOSSOFlowManager::signupCoordinatorDidFinishSignupWithPublicKey(
    ORVOSignupCoordinator&, const ORVOPublicKeyPtr& publicKey, const platform::Bytes& sharedSecret,
    const std::string& userSessionJID, const std::shared_ptr<ORVOPublicKeyCertificate>& cert) {
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->ssoFlowManagerDidFinishSignup(*this, publicKey, sharedSecret, userSessionJID, cert)) {
        WDXLogError("Failed to inform delegate of signup completion");
        return true;
    }
    finish();
    return true;
}

// This variant brings no credentials, so they must already be in the store. A missing store counts
// as lacking both, and when both are absent the error names the shared secret.
bool ORVOSSOFlowManager::signupCoordinatorDidFinishSignup(ORVOSignupCoordinator& coordinator) {
    WDXLogInfo("Signup did finish, authenticating now.");
    const bool hasSecret = authDataStore_ && authDataStore_->sharedSecret().has_value();
    const bool hasJID = authDataStore_ && authDataStore_->userSessionJID().has_value();
    if (!hasSecret || !hasJID) {
        // The sign-up cannot complete: it is reported as failed, never as success.
        signupCoordinatorDidFailWithError(
            coordinator,
            platform::Error::withDescription(ORVOSSOErrorDomain, ORVOSSOErrorCredentialsIncomplete,
                                             !hasSecret ? "Shared secret must be generatd after signup"
                                                        : "User session JID must be present after signup"));
        return true;
    }
    finish();
    return true;
}

// The error is used only for the log; a null one still posts the failure.
bool ORVOSSOFlowManager::signupCoordinatorDidFailWithError(ORVOSignupCoordinator&, const platform::ErrorPtr& error) {
    if (error) WDXLogError("Sign-on failed: %@", error->localizedDescription());
    postFailure();
    return true;
}

// The exchange empties completionBlock_ before the block runs, so it runs at most once even if it
// leads back here.
void ORVOSSOFlowManager::finish() {
    if (auto block = std::exchange(completionBlock_, nullptr)) block();
    // The coordinator may be the caller: it goes once this turn is over.
    auto coordinator = std::move(signupCoordinator_);
    // By now signupCoordinator_ is null, so an observer sees the flow without an active
    // coordinator.
    platform::NotificationCenter::defaultCenter().post(ORVOSSOSuccessNotification, this);
    // The empty task exists only for its capture, which keeps a reference after this function's
    // own is gone. Without it the coordinator could be destroyed while one of its methods is still
    // on the call stack.
    if (coordinator) platform::MainLoop::main()->async([coordinator] {});
}

// Leaves completionBlock_ in place and unrun: the block belongs to success alone, and failure is
// told through the notification.
void ORVOSSOFlowManager::postFailure() {
    platform::NotificationCenter::defaultCenter().post(ORVOSSOFailedNotification, this);
}
