/*
 * Runs a sign-up from login URL to delegate call. The screen made here reports the callback URL
 * back, and its query decides the route: a response with a key pair is parsed, the private key
 * saved, the shared secret derived and the delegate told, in that order; a response without a key
 * pair only reports completion; an error response is shown in an alert and then reported as a
 * failure. Asynchronous steps hold the coordinator weakly, so it must be owned by a shared_ptr
 * that lives until they end, or they stop silently.
 */
#include "webapps/sso/ORVOSignupCoordinator.h"

#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/SecretBytes.h"
#include "platform/dispatch/MainLoop.h"
#include "security/AlertPresenting.h"
#include "security/ORVOSignatureUtil.h"

namespace {

// The underlying error is stored only when there is one, so a failed key save still carries the
// store's own cause.
platform::ErrorPtr ssoError(long code, const std::string& description, const platform::ErrorPtr& underlying = {}) {
    platform::Dictionary info;
    info.set(platform::kLocalizedDescriptionKey, platform::Value(description));
    if (underlying) info.set(platform::kUnderlyingErrorKey, platform::Value(underlying));
    return platform::Error::make(ORVOSSOErrorDomain, code, platform::Value(std::move(info)));
}

}  // namespace

ORVOSignupCoordinator::PrivateKeySaver ORVOSignupCoordinator::saverForSecureStore(const ORVOSecureStorePtr& store) {
    // A null store gives an empty function, which completeAuthentication detects and reports as a
    // failed key save. Otherwise the saver shares ownership of the store.
    if (!store) return {};
    return [store](const ORVOErasablePrivateKeyPtr& key, std::function<void(const platform::ErrorPtr&)> done) {
        store->setPrivateKey(key, std::move(done));
    };
}

ORVOSignupCoordinator::ORVOSignupCoordinator(std::shared_ptr<VantorAuthDataProtocol> authDataStore,
                                             PrivateKeySaver saveKey, ORVOECKeyPairPtr keyPair,
                                             std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                                             std::optional<std::string> appVersion, platform::Url loginURL,
                                             std::optional<std::string> appCode)
    : authDataStore_(std::move(authDataStore)),
      saveKey_(std::move(saveKey)),
      keyPair_(std::move(keyPair)),
      analyticsManager_(std::move(analyticsManager)),
      appVersion_(std::move(appVersion)),
      loginURL_(std::move(loginURL)),
      appCode_(std::move(appCode)) {}

// While a new key pair exists its key wins, so the login page gets the key whose private half will
// be saved, not one already in the credential store.
ORVOPublicKeyPtr ORVOSignupCoordinator::publicKey() const {
    if (keyPair_) return keyPair_->publicKey();
    return authDataStore_ ? authDataStore_->publicKey() : nullptr;
}

std::optional<std::string> ORVOSignupCoordinator::deeplinkName() {
    std::optional<std::string> name;
    if (auto source = dataSource_.lock()) name = source->deeplinkNameForSignupCoordinator(*this);
    if (!name) WDXLogError("Could not fetch deeplink name from data source %@", "ORVOSignupCoordinator");
    return name;
}

std::optional<platform::Url> ORVOSignupCoordinator::redirectURL() {
    auto name = deeplinkName();
    if (!name || name->empty()) return std::nullopt;
    return platform::Url{*name + "://loginCallback"};
}

std::optional<platform::Url> ORVOSignupCoordinator::loginURLWithParams() {
    ORVOSSOLoginParams params;
    params.publicKey = publicKey();
    if (authDataStore_) {
        if (auto jid = authDataStore_->userJID()) params.resourceJID = jid->string();
    }
    params.redirectUrl = redirectURL();
    params.appCode = appCode_;
    params.version = appVersion_;
    return orvo_URLByAddingQueryParams(loginURL_, platform::Value(params.JSONDictionary()));
}

std::shared_ptr<ORVOLoginWebViewController> ORVOSignupCoordinator::viewControllerToPresent() {
    // This must be the same URL that loginURLWithParams sends as redirectUrl, because the screen
    // is to recognise the page's answer by it. Both come from redirectURL, which asks the data
    // source anew each time, so its answer has to stay stable.
    auto callback = redirectURL();
    auto url = loginURLWithParams();
    if (!callback || !url) {
        // Without a callback scheme the page's answer could never be recognised.
        WDXLogError("No login screen: the sign-on callback URL or the login URL could not be made");
        return nullptr;
    }
    auto screen = ORVOLoginWebViewController::make(*url, callback, engineFactory_);
    screen->setDelegate(weak_from_this());
    return screen;
}

// The session JID is read from the credential store at the time of logging. The success events are
// logged after the delegate returns, so a JID that the host stores during that call can still
// appear as "rjid".
void ORVOSignupCoordinator::logSignupEventWithName(const std::string& name,
                                                   const std::shared_ptr<ORVOOMSErrorResponseData>& error) {
    if (!analyticsManager_) return;
    platform::Dictionary params;
    if (auto link = deeplinkName()) params.set("url", platform::Value(*link + "://loginCallback"));
    if (authDataStore_) {
        if (auto jid = authDataStore_->userSessionJID(); jid && !jid->empty())
            params.set("rjid", platform::Value(*jid));
    }
    if (error) {
        if (error->type && !error->type->empty()) params.set("errorType", platform::Value(*error->type));
        if (error->message && !error->message->empty()) params.set("errorMessage", platform::Value(*error->message));
    }
    analyticsManager_->logEventWithName(name, params);
}

void ORVOSignupCoordinator::loginWebViewControllerDidInvokeSSO(ORVOLoginWebViewController&) {
    logSignupEventWithName("SSO_Invoked", nullptr);
}

// The delegate's answer is ignored here, and if the delegate is gone the log line is the only
// trace. No analytics event is sent from here; the callback handler logs the server's refusal
// itself.
void ORVOSignupCoordinator::fail(const platform::ErrorPtr& error) {
    WDXLogError("Sign-up failed: %@", error ? error->localizedDescription() : std::string("the server refused it"));
    if (auto d = delegate_.lock()) d->signupCoordinatorDidFailWithError(*this, error);
}

void ORVOSignupCoordinator::loginWebViewControllerDidFinishWithCallback(ORVOLoginWebViewController&,
                                                                        const platform::Url& url) {
    const platform::Dictionary query = orvo_simpleQueryParams(url);
    const platform::Value* response = query.find("response");
    const platform::Value* errorResponse = query.find("errorResponse");
    std::weak_ptr<ORVOSignupCoordinator> weakSelf = weak_from_this();
    // The response is tested first, so when a URL carries both parameters errorResponse is not
    // looked at, even if the response turns out unreadable.
    if (response && response->asString()) {
        // Without a new key pair there is nothing to save or derive, so the response is not
        // parsed. The delegate is told from a main loop task, not from within the screen's call.
        if (!keyPair_) {
            platform::MainLoop::main()->async([weakSelf] {
                auto self = weakSelf.lock();
                if (!self) return;
                auto d = self->delegate_.lock();
                if (d && d->signupCoordinatorDidFinishSignup(*self))
                    self->logSignupEventWithName("SSO_Callback_Success", nullptr);
            });
            return;
        }
        platform::ErrorPtr error;
        auto params = ORVOSSOCallbackParams::fromBase64Response(*response->asString(), &error);
        if (!params) {
            fail(error);
            return;
        }
        completeAuthentication(*params);
        return;
    }
    if (errorResponse && errorResponse->asString()) {
        auto record = orvo_SSOErrorResponseFromBase64(*errorResponse->asString());
        if (!record) {
            fail(ssoError(ORVOSSOErrorResponseUnreadable, "The sign-on error response is not base64 of a JSON object"));
            return;
        }
        logSignupEventWithName("SSO_Callback_Failure", record);
        const std::string message = record->message.value_or("");
        // The delegate hears of the refusal only when the alert's handler runs. A missing or empty
        // message leaves the alert text empty, while the error gets the fixed fallback text.
        orvo_showAlertViewWithTitle("", message, [weakSelf, message] {
            if (auto self = weakSelf.lock())
                self->fail(
                    ssoError(ORVOSSOErrorServerRefused, message.empty() ? "The server refused the sign-up" : message));
        });
    }
}

void ORVOSignupCoordinator::completeAuthentication(const ORVOSSOCallbackParams& params) {
    // These checks cover what the steps below dereference, except params.transientPublicKey: a
    // caller other than the callback handler must make sure that it is not null.
    if (!keyPair_ || !keyPair_->privateKey() || !saveKey_) {
        fail(ssoError(ORVOSSOErrorKeySaveFailed, "No key pair or key store for the sign-up"));
        return;
    }
    std::weak_ptr<ORVOSignupCoordinator> weakSelf = weak_from_this();
    // `params` is captured by copy because the caller's object may be gone when the save
    // completes. The completion may come on any queue, hence the hop to the main loop before the
    // coordinator or its delegate is touched.
    saveKey_(keyPair_->privateKey(), [weakSelf, params](const platform::ErrorPtr& saveError) {
        platform::MainLoop::main()->async([weakSelf, params, saveError] {
            auto self = weakSelf.lock();
            if (!self) return;
            // The secret is derived only after a successful save, so the host is never given a
            // secret whose private key was not stored.
            if (saveError) {
                self->fail(ssoError(ORVOSSOErrorKeySaveFailed, "The private key was not saved", saveError));
                return;
            }
            auto secret = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*self->keyPair_->privateKey(),
                                                                            *params.transientPublicKey);
            if (!secret) {
                self->fail(
                    ssoError(ORVOSSOErrorSharedSecretFailed, "No shared secret from the server's transient key"));
                return;
            }
            auto d = self->delegate_.lock();
            // The delegate gets a reference to the secret and must copy it during the call. The
            // certificate may be null, as the answer need not contain one.
            if (d &&
                d->signupCoordinatorDidFinishSignupWithPublicKey(*self, self->keyPair_->publicKey(), *secret,
                                                                 params.resourceJID.value_or(""), params.certificate)) {
                self->logSignupEventWithName("SSO_Callback_Success", nullptr);
            } else {
                WDXLogError("Failed to inform delegate of signup completion");
            }
            // Reached whether or not the delegate took the result, so the local secret is wiped on
            // both branches.
            platform::secureWipe(*secret);
        });
    });
}
