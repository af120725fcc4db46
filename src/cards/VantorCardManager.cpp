#include "cards/VantorCardManager.h"

#include <openssl/crypto.h>

#include "cards/AuthUtil.h"
#include "cards/CardJWTGenerator.h"
#include "cards/CardUtil.h"
#include "cards/VantorCardConfigurationManager.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

const char* const VantorCardManagerErrorDomain = "VantorCardManagerErrorDomain";

namespace {

platform::ErrorPtr managerError(long code, const std::string& description) {
    return platform::Error::withDescription(VantorCardManagerErrorDomain, code, description);
}

// Host callbacks run on the main queue, never inside one of our locks.
void deliverFailure(const VantorCardManager::FailureBlock& failure, const platform::ErrorPtr& error) {
    if (!failure) return;
    platform::Queue::main()->async([failure, error] { failure(error); });
}

}  // namespace

std::shared_ptr<VantorCardManager> VantorCardManager::make() {
    auto configuration = VantorCardConfigurationManager::sharedManager();
    if (auto violation = configuration->configViolation()) {
        WDXLogError("Failed to initialize VantorCardManager due to invalid config file. Violation => [ %@ ]",
                    *violation);
        return nullptr;
    }
    auto authStore = std::make_shared<VantorCardAuthStore>();
    auto authManager =
        PersistedSdkAuthManager::make(authStore, *configuration->sdkAuthUrl(), kUserAgent, configuration->tenantID(),
                                      configuration->storeAppID(), configuration->sdkName(), configuration->apiKey());
    auto cardClient = CardClient::make(*configuration->cardsUrl(), kUserAgent);
    auto manager = std::make_shared<VantorCardManager>(authStore, authManager, cardClient);
    authManager->setDelegate(manager);
    return manager;
}

VantorCardManager::VantorCardManager(std::shared_ptr<VantorCardAuthStore> authStore,
                                     std::shared_ptr<PersistedSdkAuthManager> authManager,
                                     std::shared_ptr<CardClient> cardClient)
    : authStore_(std::move(authStore)),
      authManager_(std::move(authManager)),
      cardClient_(std::move(cardClient)),
      cardJWSLifetimeSeconds_(CardJWTGenerator::kDefaultLifetimeSeconds) {}

VantorCardManager::~VantorCardManager() {
    // Nobody will bring these requests a session any more.
    failQueuedRequests(takeQueuedRequests(),
                       managerError(VantorCardManagerErrorManagerGone, "The card manager no longer exists"));
}

double VantorCardManager::cardJWSLifetimeSeconds() const {
    std::lock_guard lock(mutex_);
    return cardJWSLifetimeSeconds_;
}

void VantorCardManager::setCardJWSLifetimeSeconds(double seconds) {
    std::lock_guard lock(mutex_);
    cardJWSLifetimeSeconds_ = seconds;
}

std::size_t VantorCardManager::queuedRequestCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [cardID, requests] : queuedRequests_) n += requests.size();
    return n;
}

void VantorCardManager::logout() { authManager_->removeAllPersistedData(); }

void VantorCardManager::getCardWithCardID(const std::string& cardID, std::int64_t ifi,
                                          const std::optional<std::string>& authToken, SuccessBlock success,
                                          FailureBlock failure) {
    auto session = authManager_->vantorSdkAuthSession();
    if (session && wdx_isNonEmpty(session->authToken())) {
        reallyGetCardWithCardID(cardID, ifi, session, std::move(success), std::move(failure));
        return;
    }
    // Kept as its own entry (never replacing another request for the card),
    // so that every request gets its one callback.
    auto entry = std::make_shared<GetCardRequestQueueObject>(cardID, ifi, success, failure);
    {
        std::lock_guard lock(mutex_);
        queuedRequests_[cardID].push_back(entry);
    }
    WDXLogInfo("Queueing get card request for cardID [ %@ ] and initiating sdk authentication", cardID);
    switch (authManager_->authenticateUsingTenantToken(authToken)) {
        case PersistedSdkAuthManager::AuthenticationRequest::Started:
        case PersistedSdkAuthManager::AuthenticationRequest::DroppedInProgress:
            break;  // the session (or the failure) reaches the waiting requests through the delegate calls
        case PersistedSdkAuthManager::AuthenticationRequest::DroppedValidTokenExists:
            // A session arrived between the first read and now; its delegate
            // call may already have emptied the table.
            if (auto current = authManager_->vantorSdkAuthSession()) sendQueuedRequests(current);
            break;
        case PersistedSdkAuthManager::AuthenticationRequest::DroppedNoTenantToken:
            // Only a running authentication could still serve the request.
            if (!authManager_->isAuthenticationRunning()) {
                Queue mine;
                {
                    std::lock_guard lock(mutex_);
                    auto it = queuedRequests_.find(cardID);
                    if (it != queuedRequests_.end()) {
                        auto& list = it->second;
                        for (auto e = list.begin(); e != list.end(); ++e) {
                            if (*e != entry) continue;
                            mine[cardID].push_back(entry);
                            list.erase(e);
                            break;
                        }
                        if (list.empty()) queuedRequests_.erase(it);
                    }
                }
                failQueuedRequests(std::move(mine),
                                   managerError(VantorCardManagerErrorNoTenantToken,
                                                "No SDK session exists and no tenant token was given to create one"));
            }
            break;
    }
}

void VantorCardManager::reallyGetCardWithCardID(const std::string& cardID, std::int64_t ifi,
                                                const SdkAuthSessionPtr& session, SuccessBlock success,
                                                FailureBlock failure) {
    WDXLogInfo("Initiating get card request for cardID [ %@ ]", cardID);
    platform::ErrorPtr keyError;
    auto keyPair = ORVOECKeyPair::generateKeyPair(&keyError);
    auto publicKey = keyPair ? keyPair->publicKey()->base64EncodedString() : std::nullopt;
    if (!publicKey) {
        WDXLogError("Failed to get card with cardID [ %@ ] with error [ %@ ]", cardID, keyError);
        deliverFailure(
            failure, keyError ? keyError : managerError(VantorCardManagerErrorSessionUnusable, "No request key pair"));
        return;
    }
    std::optional<std::string> jws;
    if (session && session->clientPrivateKey()) {
        jws = CardJWTGenerator::generateJWTUsingCardID(cardID, *publicKey, *session->clientPrivateKey(),
                                                       cardJWSLifetimeSeconds(), platform::Clock::shared()->date());
    }
    if (!jws || !session->authToken()) {
        auto error =
            managerError(VantorCardManagerErrorSessionUnusable, "The SDK session cannot sign the card request");
        WDXLogError("Failed to get card with cardID [ %@ ] with error [ %@ ]", cardID, error);
        deliverFailure(failure, error);
        return;
    }
    ORVOHTTPHeaders headers = {{"Authorization", "Bearer " + *session->authToken()}, {"X-Orvo-JWS", *jws}};

    std::weak_ptr<VantorCardManager> weakSelf = weak_from_this();
    cardClient_->getCardWithCardID(
        cardID, ifi, headers,
        [weakSelf, keyPair, success, failure](const GetCardResponsePtr& response) {
            PLATFORM_ASSERT_ON_MAIN_QUEUE();
            if (!success) return;
            if (!weakSelf.lock()) {
                if (failure)
                    failure(managerError(VantorCardManagerErrorManagerGone, "The card manager no longer exists"));
                return;
            }
            success(getDecryptedCardFromResponse(*response, *keyPair));
        },
        [cardID, failure](const platform::ErrorPtr& error) {
            WDXLogError("Failed to get card with cardID [ %@ ] with error [ %@ ]", cardID,
                        ORVOBaseHTTPSessionClient::redactedErrorDescription(error));
            if (failure) failure(error);
        });
}

VantorCardPtr VantorCardManager::getDecryptedCardFromResponse(const GetCardResponse& response,
                                                              const ORVOECKeyPair& keyPair) {
    const std::string cardID = response.cardID.value_or("(null)");
    auto value = response.sensitiveView ? response.sensitiveView->value : nullptr;
    platform::Value decrypted;
    const char* failure = nullptr;
    if (!value) {
        failure = "the answer has no sensitive value";
    } else {
        auto serverKey = AuthUtil::parsedBase64EncodedPublicKey(value->serverPublicKey);
        std::optional<platform::Bytes> secret;
        if (serverKey && keyPair.privateKey())
            secret = AuthUtil::generateSharedSecretUsingUserPrivateKey(*keyPair.privateKey(), *serverKey);
        auto data = value->encryptedData ? orvo_dataFromBase64String(*value->encryptedData) : std::nullopt;
        auto iv = value->iv ? orvo_dataFromBase64String(*value->iv) : std::nullopt;
        if (!secret) {
            failure = "no shared secret with the answer's server key";
        } else if (!data) {
            failure = "the encrypted data is not base64";
        } else if (value->iv && !iv) {
            failure = "the IV is not base64";
        } else if (auto plaintext = CardUtil::decryptedDataUsingSecret(secret, *data, iv)) {
            platform::json::ParseOptions options;
            options.maxDepth = 32;
            decrypted = platform::json::parse(*plaintext, options);
            OPENSSL_cleanse(plaintext->data(), plaintext->size());
            if (!decrypted.isDictionary()) {
                decrypted = platform::Value();
                failure = "the decrypted value is not a JSON object";
            }
        } else {
            failure = "the decryption failed";
        }
        if (secret) OPENSSL_cleanse(secret->data(), secret->size());
    }
    if (failure) WDXLogError("Failed to decrypt the sensitive value of cardID [ %@ ]: %s", cardID, failure);
    return std::make_shared<VantorCard>(response, decrypted);
}

VantorCardManager::Queue VantorCardManager::takeQueuedRequests() {
    std::lock_guard lock(mutex_);
    Queue taken;
    taken.swap(queuedRequests_);
    return taken;
}

void VantorCardManager::sendQueuedRequests(const SdkAuthSessionPtr& session) {
    for (auto& [cardID, requests] : takeQueuedRequests()) {
        for (auto& request : requests) {
            WDXLogInfo("Processing queued getCard request for cardID [ %@ ]", cardID);
            reallyGetCardWithCardID(request->cardID(), request->ifi(), session, request->successBlock(),
                                    request->failureBlock());
            WDXLogInfo("Removed queued getCard request for cardID [ %@ ]", cardID);
        }
    }
}

void VantorCardManager::failQueuedRequests(Queue requests, const platform::ErrorPtr& error) {
    for (auto& [cardID, list] : requests) {
        for (auto& request : list) deliverFailure(request->failureBlock(), error);
    }
}

bool VantorCardManager::persistedSdkAuthManagerDidGenerateSession(PersistedSdkAuthManager&,
                                                                  const SdkAuthSessionPtr& session) {
    sendQueuedRequests(session);
    return true;
}

bool VantorCardManager::persistedSdkAuthManagerDidFailToGenerateSession(PersistedSdkAuthManager&,
                                                                        const platform::ErrorPtr& error,
                                                                        const SdkAuthErrorUserInfoPtr&) {
    WDXLogError("Failed to authenticate sdk. Removing all queued requests if any");
    failQueuedRequests(takeQueuedRequests(), error ? error
                                                   : managerError(VantorCardManagerErrorAuthenticationFailed,
                                                                  "The SDK session could not be created"));
    return true;
}
