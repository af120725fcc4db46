/*
 * Drives an authentication as a chain of asynchronous steps. The tenant-token route makes a key
 * pair, registers its public half, derives authentication data from the resource answer and then
 * asks for a session; the auth-data route enters at that last step. Both routes share sendSession,
 * and their outcomes meet in reportSession or handleFailure, which clear the progress flag and
 * then call the delegate. The flag only informs callers: neither entry point tests it, so a second
 * start is not refused here.
 */
#include "cards/detail/SdkAuthManager.h"

#include <cmath>
#include <cstdio>

#include "cards/ErrorUtil.h"
#include "cards/detail/AuthUtil.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/BindWeak.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace cards::detail {

namespace {

// Formats only the address, so it works for a null delegate as well as a live one. A 64-bit
// pointer printed as 0x and 16 digits gives 29 characters, well inside the buffer, and snprintf
// would cut longer text instead of overrunning.
std::string delegateText(const void* delegate) {
    if (!delegate) return "(null)";
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "<delegate %p>", delegate);
    return buffer;
}

// For failures found on the device rather than reported by a request; the domain tells the two
// apart.
platform::ErrorPtr sdkError(long code, const std::string& description) {
    return platform::Error::withDescription(VantorSdkAuthErrorDomain, code, description);
}

// The device clock's Unix time in whole seconds: milliseconds since 1970,
// rounded down, divided by 1000 with the remainder dropped.
std::int64_t currentUnixSeconds() {
    // For example, 1700000000.9876 seconds becomes 1700000000987 ms and then 1700000000. The
    // 64-bit type is needed because the millisecond value does not fit in 32 bits.
    const double ms = std::floor(platform::Clock::shared()->date().secondsSince1970 * 1000.0);
    return static_cast<std::int64_t>(ms) / 1000;
}

// Never returns null: a missing agent info becomes a default-constructed one.
SdkAgentInfoPtr sdkAgentInfo(const std::shared_ptr<WDXAgentInfo>& agentInfo) {
    return agentInfo ? std::make_shared<SdkAgentInfo>(*agentInfo) : std::make_shared<SdkAgentInfo>();
}

}  // namespace

// The manager must be owned by a shared pointer, as it is here. The request callbacks reach it
// through weak_from_this, which is empty for an object created any other way, and the resource
// answer would then be dropped.
std::shared_ptr<SdkAuthManager> SdkAuthManager::make(const platform::Url& baseURL, const std::string& userAgent,
                                                     platform::Value tenantID, platform::Value storeAppID,
                                                     platform::Value sdkName, platform::Value apiKey) {
    return std::make_shared<SdkAuthManager>(baseURL, userAgent, std::move(tenantID), std::move(storeAppID),
                                            std::move(sdkName), std::move(apiKey));
}

SdkAuthManager::SdkAuthManager(const platform::Url& baseURL, const std::string& userAgent, platform::Value tenantID,
                               platform::Value storeAppID, platform::Value sdkName, platform::Value apiKey)
    : client_(SdkAuthClient::make(baseURL, userAgent)),
      tenantID_(std::move(tenantID)),
      storeAppID_(std::move(storeAppID)),
      sdkName_(std::move(sdkName)),
      apiKey_(std::move(apiKey)) {}

// The delegate is held weakly, so this is null once its owner has released it. The returned
// pointer keeps it alive while the caller uses it.
std::shared_ptr<SdkAuthManagerDelegate> SdkAuthManager::delegate() const { return delegate_.get().lock(); }

void SdkAuthManager::setDelegate(const std::shared_ptr<SdkAuthManagerDelegate>& delegate) { delegate_.set(delegate); }

void SdkAuthManager::generateAuthTokenUsingTenantToken(const std::string& tenantToken,
                                                       const std::shared_ptr<WDXAgentInfo>& agentInfo) {
    platform::ErrorPtr keyError;
    auto keyPair = ORVOECKeyPair::generateKeyPair(&keyError);
    auto userAgent = sdkAgentInfo(agentInfo);
    // Set before the key check below, because that failure path also runs through handleFailure,
    // which clears the flag.
    setIsAuthenticationInProgress(true);
    std::optional<std::string> publicKey = keyPair ? keyPair->publicKey()->base64EncodedString() : std::nullopt;
    if (!publicKey) {
        // Prefers the error from key generation; the fallback covers a pair that exists but whose
        // public key gives no base64 text.
        handleFailure(keyError ? keyError : sdkError(VantorSdkAuthErrorInvalidResourceAnswer, "No device key"));
        return;
    }

    // A pending request does not keep the manager alive. If the manager is gone when the answer
    // arrives, the authentication ends without a report.
    std::weak_ptr<SdkAuthManager> weakSelf = weak_from_this();
    client_->createResourceForTenantID(
        tenantID_, storeAppID_, sdkName_, apiKey_, tenantToken, userAgent, *publicKey, "EC",
        [weakSelf, keyPair, userAgent](const CreateResourceResponsePtr& resource) {
            PLATFORM_ASSERT_ON_MAIN_QUEUE();
            auto self = weakSelf.lock();
            if (!self) return;
            WDXLogInfo("Successfully created resource: %@", resource);
            // Taken once and used twice: it goes into the authentication data and is later stored
            // in the session. Reading the clock again for the second use could give a different
            // second.
            const std::int64_t nonce = currentUnixSeconds();
            // Without the resource's identity or a usable service key no
            // authentication data can be formed: an orderly failure, never
            // a MAC under an empty key.
            if (!isUsableResourceAnswer(*resource)) {
                self->handleFailure(sdkError(VantorSdkAuthErrorInvalidResourceAnswer,
                                             "The resource answer lacks a usable resourceJid or dhPublicKey"));
                return;
            }
            // The check above has already parsed this same text and found resourceJid non-empty,
            // which is what allows both to be dereferenced below without another test.
            auto serviceKey = AuthUtil::parsedBase64EncodedPublicKey(resource->dhPublicKey);
            auto authData = AuthUtil::generateAuthDataUsingUserSessionJID(*resource->resourceJid, nonce,
                                                                          *keyPair->privateKey(), *serviceKey);
            if (!authData) {
                self->handleFailure(sdkError(VantorSdkAuthErrorInvalidResourceAnswer,
                                             "No shared secret with the resource's dhPublicKey"));
                return;
            }
            // The key pair and resource move on with the session request, because the final
            // session record needs them and the manager holds no copy.
            self->sendSession(*authData, nonce, userAgent, resource, keyPair);
        },
        platform::bindWeak(weakSelf,
                           [](SdkAuthManager& self, const platform::ErrorPtr& error) { self.handleFailure(error); }));
}

// The tests run from cheap to costly, and the key must both parse and be a usable P-256 point. The
// parsed key is discarded; callers parse it again.
bool SdkAuthManager::isUsableResourceAnswer(const CreateResourceResponse& resource) {
    if (!resource.resourceJid || resource.resourceJid->empty()) return false;
    auto serviceKey = AuthUtil::parsedBase64EncodedPublicKey(resource.dhPublicKey);
    return serviceKey && AuthUtil::isUsableP256PublicKey(*serviceKey);
}

// nonceUsed must be the value authData was made with, since it is recorded in the new session as
// given. The two null arguments mark that no resource was created in this run.
void SdkAuthManager::generateAuthTokenUsingAuthData(const std::string& authData, std::int64_t nonceUsed,
                                                    const std::shared_ptr<WDXAgentInfo>& agentInfo) {
    auto userAgent = sdkAgentInfo(agentInfo);
    setIsAuthenticationInProgress(true);
    sendSession(authData, nonceUsed, userAgent, nullptr, nullptr);
}

// resource and keyPair are either both set, after a registration, or both null, for a stored
// resource. They are not sent, only carried in the closure to reportSession.
void SdkAuthManager::sendSession(const std::string& authData, std::int64_t nonce, const SdkAgentInfoPtr& userAgent,
                                 const CreateResourceResponsePtr& resource, const ORVOECKeyPairPtr& keyPair) {
    std::weak_ptr<SdkAuthManager> weakSelf = weak_from_this();
    client_->createSessionForTenantID(
        tenantID_, storeAppID_, sdkName_, apiKey_, authData, userAgent,
        platform::bindWeak(weakSelf,
                           [nonce, resource, keyPair](SdkAuthManager& self, const CreateSessionResponsePtr& answer) {
                               PLATFORM_ASSERT_ON_MAIN_QUEUE();
                               self.reportSession(answer, nonce, resource, keyPair);
                           }),
        platform::bindWeak(weakSelf,
                           [](SdkAuthManager& self, const platform::ErrorPtr& error) { self.handleFailure(error); }));
}

// Builds the session record from the answer and whatever the closure carried. Without a resource
// and key pair, the resource fields and all keys in the record stay empty, so the receiver must
// take them from its stored record.
void SdkAuthManager::reportSession(const CreateSessionResponsePtr& answer, std::int64_t nonce,
                                   const CreateResourceResponsePtr& resource, const ORVOECKeyPairPtr& keyPair) {
    // A session without a token cannot serve any card request.
    if (!answer->authToken || answer->authToken->empty()) {
        handleFailure(sdkError(VantorSdkAuthErrorInvalidSessionAnswer, "The session answer has no authToken"));
        return;
    }
    ORVOPublicKeyPtr serverPublicKey =
        resource ? AuthUtil::parsedBase64EncodedPublicKey(resource->dhPublicKey) : nullptr;
    std::optional<std::string> sessionId;
    // The identifier may arrive as text or as another type: text is taken as it is, another
    // present value, such as a number, by its description, and an absent one leaves sessionId
    // empty.
    if (const auto* text = answer->sessionID.asString()) {
        sessionId = *text;
    } else if (answer->sessionID.hasValue()) {
        sessionId = answer->sessionID.description();
    }
    auto session = std::make_shared<SdkAuthSession>(
        answer->userSessionJid, sessionId, answer->authToken, answer->validTill, nonce,
        resource ? resource->resourceJid : std::nullopt, resource ? resource->validTill : std::nullopt, serverPublicKey,
        keyPair ? keyPair->privateKey() : nullptr, keyPair ? keyPair->publicKey() : nullptr,
        resource ? resource->resourcePublicKeyCertEncoded : std::nullopt);
    // Cleared before the delegate is called, so a delegate that starts a new authentication from
    // inside its callback does not have its flag reset afterwards.
    setIsAuthenticationInProgress(false);
    auto d = delegate();
    // A missing delegate and one that returns false are handled alike: the session is logged as
    // unreported and not kept here.
    if (!d || !d->sdkAuthManagerDidGenerateSession(*this, session)) {
        WDXLogError("Failed to notify session creation to delegate: %@", delegateText(d.get()));
    }
}

// Common end of every failure. As in reportSession, the flag is cleared first, then exactly one
// delegate method is chosen by the kind of error.
void SdkAuthManager::handleFailure(const platform::ErrorPtr& error) {
    setIsAuthenticationInProgress(false);
    WDXLogError("Failed to generate vantor auth token with error: %@",
                ORVOBaseHTTPSessionClient::redactedErrorDescription(error));
    auto info = ErrorUtil::parsedErrorUserInfoFromError(error);
    auto d = delegate();
    // The order decides the report: an error that matches both the resource and the tenant tests
    // is reported as a resource error. Errors made by sdkError pass through the same tests.
    if (ErrorUtil::isInvalidResourceError(error) || ErrorUtil::isResourceNotFoundError(error)) {
        WDXLogError(
            "Received resource error [ %@ ] .Try to authenticate again with tenant token to create new resource",
            info && info->errorMessage ? *info->errorMessage : std::string("(null)"));
        if (!d || !d->sdkAuthManagerDidReceiveResourceError(*this, error, info)) {
            WDXLogError("Failed to notify invalid resource failure to delegate: %@", delegateText(d.get()));
        }
    } else if (ErrorUtil::isTenantAuthFailureError(error)) {
        WDXLogError(
            "Received tenant auth failure error. Verify that the tenant auth token is correct and authConfig is "
            "properly configured in vantor framework");
        if (!d || !d->sdkAuthManagerDidReceiveTenantAuthFailure(*this, error, info)) {
            WDXLogError("Failed to notify tenant auth failure to delegate: %@", delegateText(d.get()));
        }
    } else {
        if (!d || !d->sdkAuthManagerDidFailToGenerateSession(*this, error, info)) {
            WDXLogError("Failed to notify session creation failure to delegate: %@", delegateText(d.get()));
        }
    }
}

}  // namespace cards::detail
