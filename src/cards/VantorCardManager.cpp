/*
 * Fetches card records over an authenticated SDK session and decrypts the sensitive value in each
 * answer. A request with a usable session goes straight to the card client; otherwise it waits in
 * a table under its card ID while authentication runs, and the session manager's delegate calls
 * later send or fail everything waiting. mutex_ guards the waiting table and the set of requests
 * on the wire, and is released before callbacks or network calls are made. A request on the wire
 * is answered by whoever claims it first, the client's completion or the manager's destructor.
 */
#include "cards/VantorCardManager.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "cards/ORVOJSONResponseSerializerWithData.h"
#include "cards/detail/AuthUtil.h"
#include "cards/detail/CardClient.h"
#include "cards/detail/CardJWTGenerator.h"
#include "cards/detail/CardUtil.h"
#include "cards/detail/ES256Nonce.h"
#include "cards/detail/GetCardRequestQueueObject.h"
#include "cards/detail/PersistedSdkAuthManager.h"
#include "cards/detail/RequestKeyPair.h"
#include "cards/detail/VantorCardAuthStore.h"
#include "cards/detail/VantorCardConfigurationManager.h"
#include "cards/detail/WriteBehindAuthStore.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "security/ORVOECKeyPair.h"

using namespace cards::detail;

const char* const VantorCardManagerErrorDomain = "VantorCardManagerErrorDomain";

namespace {

platform::ErrorPtr managerError(long code, const std::string& description) {
    return platform::Error::withDescription(VantorCardManagerErrorDomain, code, description);
}

// The card record with its sensitive value decrypted with the shared secret
// that `deriveSecret` makes from the answer's server key.
VantorCardPtr decryptedCard(
    const GetCardResponse& response,
    const std::function<std::optional<platform::Bytes>(const ORVOPublicKey& serverKey)>& deriveSecret) {
    // The placeholder serves the log line only; the returned card is built from the response
    // itself.
    const std::string cardID = response.cardID.value_or("(null)");
    auto value = response.sensitiveView ? response.sensitiveView->value : nullptr;
    platform::Value decrypted;
    // Stays null only when a dictionary was decrypted. A reason set here is logged but does not
    // stop the card from being returned, so the caller sees a failed decryption as empty
    // decryptedData, not as an error.
    const char* failure = nullptr;
    if (!value) {
        failure = "the answer has no sensitive value";
    } else {
        auto serverKey = AuthUtil::parsedBase64EncodedPublicKey(value->serverPublicKey);
        std::optional<platform::Bytes> secret;
        if (serverKey) secret = deriveSecret(*serverKey);
        auto data = value->encryptedData ? orvo_dataFromBase64String(*value->encryptedData) : std::nullopt;
        // An absent IV and an undecodable one both give nullopt here, and the test of value->iv
        // below tells them apart: the absent one goes on to the decryption as nullopt, the
        // undecodable one is a failure.
        auto iv = value->iv ? orvo_dataFromBase64String(*value->iv) : std::nullopt;
        // The inputs are judged in this order, so the log names just the first unusable one: with
        // no secret and bad base64, only the secret is reported.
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
            // The plaintext buffer is wiped before the type check, so it is cleared whether or not
            // the parsed value is kept. OPENSSL_cleanse is not optimized away, as a memset on a
            // buffer about to be freed can be.
            OPENSSL_cleanse(plaintext->data(), plaintext->size());
            if (!decrypted.isDictionary()) {
                // Reset so that a parsed array, string or number is not handed on: decryptedData
                // is a dictionary or empty.
                decrypted = platform::Value();
                failure = "the decrypted value is not a JSON object";
            }
        } else {
            failure = "the decryption failed";
        }
        // Placed after all the branches, so a derived secret is also wiped when the data or the IV
        // turned out to be unusable.
        if (secret) OPENSSL_cleanse(secret->data(), secret->size());
    }
    if (failure) WDXLogError("Failed to decrypt the sensitive value of cardID [ %@ ]: %s", cardID, failure);
    return std::make_shared<VantorCard>(response, decrypted);
}

// The card service's refusal of the session token: the base client's
// request failure with the status 401.
bool isSessionRefusal(const platform::ErrorPtr& error) {
    // A code has meaning only within its domain, so both must match. A null error is no refusal.
    if (!error || error->domain() != ORVOBaseHTTPSessionClientErrorDomain ||
        error->code() != ORVOBaseHTTPSessionClientErrorRequestFailed)
        return false;
    // Only a numeric 401 counts. A 403, or a failure that carries no numeric status, leaves the
    // session in place.
    platform::Value status = error->userInfo()[ORVOJSONResponseSerializerWithData::kStatusCodeKey];
    return status.isNumber() && status.int64Value() == 401;
}

// Host callbacks run on the main queue, never inside one of our locks.
void deliverFailure(const VantorCardManager::FailureBlock& failure, const platform::ErrorPtr& error) {
    if (!failure) return;
    // Both values are captured by copy because the block runs later, possibly when the manager is
    // already gone: its destructor reports failures through here too.
    platform::Queue::main()->async([failure, error] { failure(error); });
}

}  // namespace

// Answers the persisted session manager's reports for the card manager. The
// card manager holds it; the session manager holds it weakly, so it lives
// exactly as long as the card manager.
class VantorCardManager::AuthDelegate final : public PersistedSdkAuthManagerDelegate {
public:
    explicit AuthDelegate(std::weak_ptr<VantorCardManager> manager) : manager_(std::move(manager)) {}

    bool persistedSdkAuthManagerDidGenerateSession(PersistedSdkAuthManager& authManager,
                                                   const SdkAuthSessionPtr& session) override {
        // The strong reference keeps the manager alive for the whole report. If the host lets go
        // meanwhile, this is the last reference and the destructor runs here, on the reporting
        // thread. Once the manager is gone, lock() gives null and the report returns false.
        auto manager = manager_.lock();
        return manager && manager->persistedSdkAuthManagerDidGenerateSession(authManager, session);
    }
    bool persistedSdkAuthManagerDidFailToGenerateSession(PersistedSdkAuthManager& authManager,
                                                         const platform::ErrorPtr& error,
                                                         const SdkAuthErrorUserInfoPtr& additionalInfo) override {
        auto manager = manager_.lock();
        return manager && manager->persistedSdkAuthManagerDidFailToGenerateSession(authManager, error, additionalInfo);
    }

private:
    std::weak_ptr<VantorCardManager> manager_;
};

std::shared_ptr<VantorCardManager> VantorCardManager::make(platform::ErrorPtr* error) {
    auto configuration = VantorCardConfigurationManager::sharedManager();
    // Checked before anything is built, because the configured URLs are dereferenced below without
    // a test of their own.
    if (auto violation = configuration->configViolation()) {
        WDXLogError("Failed to initialize VantorCardManager due to invalid config file. Violation => [ %@ ]",
                    *violation);
        if (error) *error = managerError(VantorCardManagerErrorInvalidConfiguration, *violation);
        return nullptr;
    }
    auto authStore = std::make_shared<VantorCardAuthStore>();
    // The session record reaches the keychain off the requesting threads.
    auto authManager = PersistedSdkAuthManager::make(
        std::make_shared<WriteBehindAuthStore>(authStore, "cards.authstore"), *configuration->sdkAuthUrl(), kUserAgent,
        configuration->tenantID(), configuration->storeAppID(), configuration->sdkName(), configuration->apiKey());
    auto cardClient = CardClient::make(*configuration->cardsUrl(), kUserAgent);
    auto manager = std::make_shared<VantorCardManager>(Passkey{}, authStore, authManager, cardClient);
    // The delegate needs a weak reference to a manager that a shared_ptr already owns, so it is
    // attached after construction; inside the constructor weak_from_this() would still be empty.
    manager->authDelegate_ = std::make_shared<AuthDelegate>(manager);
    authManager->setDelegate(manager->authDelegate_);
    return manager;
}

// Members are built in the order of their declaration, and queue_ is declared before requestKeys_.
// Swapping the two declarations would make requestKeys_ read queue_ before it exists.
VantorCardManager::VantorCardManager(Passkey, std::shared_ptr<VantorCardAuthStore> authStore,
                                     std::shared_ptr<PersistedSdkAuthManager> authManager,
                                     std::shared_ptr<CardClient> cardClient)
    : authStore_(std::move(authStore)),
      authManager_(std::move(authManager)),
      cardClient_(std::move(cardClient)),
      queue_(platform::SerialQueue::create("cards.manager")),
      requestKeys_(PreparedRequestKeyPair::make(queue_)),
      cardJWSLifetimeSeconds_(CardJWTGenerator::kDefaultLifetimeSeconds) {}

// Shared by sentRequests_ and both completion lambdas. Membership in the set only lets the
// destructor find the request; the answered flag decides who may call back.
struct VantorCardManager::SentRequest {
    explicit SentRequest(FailureBlock f) : failure(std::move(f)) {}

    // True for the first caller only: the one that answers the request.
    bool claim() { return !answered.exchange(true); }

    const FailureBlock failure;
    // exchange returns the previous value: the first caller gets false back, so claim() is true,
    // and a later one gets true back, so claim() is false, even when two threads race.
    std::atomic<bool> answered{false};
};

// Runs when no strong reference is left, so weakSelf.lock() in the completion lambdas already
// gives null and only this destructor can still answer what is in sentRequests_. A completion that
// got its reference earlier delays the destructor until it lets go.
VantorCardManager::~VantorCardManager() {
    // The next request's key pair is never used now.
    requestKeys_->discard();
    auto gone = managerError(VantorCardManagerErrorManagerGone, "The card manager no longer exists");
    // Nobody will bring these requests a session any more.
    failQueuedRequests(takeQueuedRequests(), gone);
    // Requests on the wire are answered now, before their transfers are
    // ended, so the cancellation's own failure finds them answered.
    std::set<std::shared_ptr<SentRequest>> sent;
    {
        platform::MutexLock lock(mutex_);
        sent.swap(sentRequests_);
    }
    for (const auto& request : sent) {
        if (request->claim()) deliverFailure(request->failure, gone);
    }
    // Nothing would take their answers: the card requests and a running
    // authentication end here and their connections close.
    cardClient_->cancelAllRequests();
    authManager_->authManager()->client()->cancelAllRequests();
}

double VantorCardManager::cardJWSLifetimeSeconds() const { return cardJWSLifetimeSeconds_.get(); }

// The value is read when a JWS is signed, so a change also applies to requests that are still
// waiting for a session.
void VantorCardManager::setCardJWSLifetimeSeconds(double seconds) { cardJWSLifetimeSeconds_.set(seconds); }

std::size_t VantorCardManager::queuedRequestCount() const {
    platform::MutexLock lock(mutex_);
    // List lengths are added up because several requests can wait under one card ID: two for one
    // card and one for another give 3, not 2.
    std::size_t n = 0;
    for (const auto& [cardID, requests] : queuedRequests_) n += requests.size();
    return n;
}

void VantorCardManager::logout() { authManager_->removeAllPersistedData(); }

void VantorCardManager::getCardWithCardID(const std::string& cardID, std::int64_t ifi,
                                          const std::optional<std::string>& authToken, SuccessBlock success,
                                          FailureBlock failure) {
    auto session = authManager_->vantorSdkAuthSession();
    // A session with an empty token is treated like no session, so the request takes the
    // authentication path.
    if (session && wdx_isNonEmpty(session->authToken())) {
        reallyGetCardWithCardID(cardID, ifi, session, std::move(success), std::move(failure));
        return;
    }
    // Kept as its own entry (never replacing another request for the card),
    // so that every request gets its one callback.
    auto entry = std::make_shared<GetCardRequestQueueObject>(cardID, ifi, success, failure);
    {
        // The entry must be in the table before authentication is asked for. A session or failure
        // reported in between would otherwise miss it, and the request would be left waiting.
        platform::MutexLock lock(mutex_);
        queuedRequests_[cardID].push_back(entry);
    }
    WDXLogInfo("Queueing get card request for cardID [ %@ ] and initiating sdk authentication", cardID);
    switch (authManager_->authenticateUsingTenantToken(authToken)) {
        case PersistedSdkAuthManager::AuthenticationRequest::Started:
        case PersistedSdkAuthManager::AuthenticationRequest::DroppedInProgress:
            break;  // the session (or the failure) reaches the waiting requests through the delegate calls
        // The whole table is sent with the session found, not just this entry. Taking the table
        // empties it, so a request the delegate call already took is not sent twice.
        case PersistedSdkAuthManager::AuthenticationRequest::DroppedValidTokenExists:
            // A session arrived between the first read and now; its delegate
            // call may already have emptied the table.
            if (auto current = authManager_->vantorSdkAuthSession()) sendQueuedRequests(current);
            break;
        case PersistedSdkAuthManager::AuthenticationRequest::DroppedNoTenantToken:
            // Only a running authentication could still serve the request.
            if (!authManager_->isAuthenticationRunning()) {
                // Collects only this call's entry; other waiting requests stay queued. It is
                // filled under the lock and failed after the lock is released.
                Queue mine;
                {
                    platform::MutexLock lock(mutex_);
                    // The entry may already have been taken by a delegate call. Then mine stays
                    // empty and no failure goes out, because whoever took the entry answers it.
                    auto it = queuedRequests_.find(cardID);
                    if (it != queuedRequests_.end()) {
                        auto& list = it->second;
                        for (auto e = list.begin(); e != list.end(); ++e) {
                            // Compares pointers, so with two requests waiting for the same card
                            // only the one made by this call is removed.
                            if (*e != entry) continue;
                            mine[cardID].push_back(entry);
                            list.erase(e);
                            // erase has invalidated the iterator, so the loop must end here.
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
    // The pair belongs to this request: its public key goes into the JWS, and the success lambda
    // keeps the pair alive to decrypt the value that comes back.
    auto requestKey = requestKeys_->take();
    if (!requestKey) {
        auto error = managerError(VantorCardManagerErrorSessionUnusable, "No request key pair");
        WDXLogError("Failed to get card with cardID [ %@ ] with error [ %@ ]", cardID, error);
        deliverFailure(failure, error);
        return;
    }
    std::optional<std::string> jws;
    // Without a session or its private key jws stays empty, and the check below fails the request
    // before anything is sent.
    if (session && session->clientPrivateKey()) {
        jws = CardJWTGenerator::generateJWTUsingCardID(
            cardID, requestKey->base64PublicKey(), *session->clientPrivateKey(), cardJWSLifetimeSeconds(),
            platform::Clock::shared()->date(), requestKey->takeSigningNonce());
    }
    // jws must be tested first: a null session leaves it empty, so the session is not dereferenced
    // in that case.
    if (!jws || !session->authToken()) {
        auto error =
            managerError(VantorCardManagerErrorSessionUnusable, "The SDK session cannot sign the card request");
        WDXLogError("Failed to get card with cardID [ %@ ] with error [ %@ ]", cardID, error);
        deliverFailure(failure, error);
        return;
    }
    ORVOHTTPHeaders headers = {{"Authorization", "Bearer " + *session->authToken()}, {"X-Orvo-JWS", *jws}};

    auto sent = std::make_shared<SentRequest>(failure);
    {
        // Registered before the client is called. An answer arriving before the insert would find
        // nothing to erase, and the finished request would then stay in the set.
        platform::MutexLock lock(mutex_);
        sentRequests_.insert(sent);
    }
    // A manager that is gone, or going, has answered the request already.
    std::weak_ptr<VantorCardManager> weakSelf = weak_from_this();
    cardClient_->getCardWithCardID(
        cardID, ifi, headers,
        [weakSelf, sent, requestKey, success](const GetCardResponsePtr& response) {
            PLATFORM_ASSERT_ON_MAIN_QUEUE();
            // Held until the lambda ends, so the manager is not destroyed in the middle of the
            // host callback even if the host drops its own reference there.
            auto self = weakSelf.lock();
            if (!self || !self->finishSentRequest(sent)) return;
            // Decryption runs here on the main queue, and is skipped when there is no success
            // callback. A failed decryption still arrives as a success, with empty decryptedData.
            if (success) success(getDecryptedCardFromResponse(*response, *requestKey));
        },
        [weakSelf, sent, cardID, failure, authToken = *session->authToken()](const platform::ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self || !self->finishSentRequest(sent)) return;
            WDXLogError("Failed to get card with cardID [ %@ ] with error [ %@ ]", cardID,
                        ORVOBaseHTTPSessionClient::redactedErrorDescription(error));
            // A session the service no longer honours (restarted, revoked)
            // is not offered again: the next request opens a new one.
            if (isSessionRefusal(error)) self->authManager_->clearSessionRefusedByService(authToken);
            // Called directly, without the hop deliverFailure makes, so it relies on the client
            // reporting on the main queue. It comes after the refused session is dealt with, which
            // matters to a host that retries from inside its callback.
            if (failure) failure(error);
        });
    // The next request's pair is made while this one is on the wire.
    requestKeys_->prepareNext();
}

VantorCardPtr VantorCardManager::getDecryptedCardFromResponse(const GetCardResponse& response,
                                                              const ORVOECKeyPair& keyPair) {
    // Capturing the pair by reference works because decryptedCard calls the lambda before it
    // returns and does not keep it.
    return decryptedCard(response, [&keyPair](const ORVOPublicKey& serverKey) -> std::optional<platform::Bytes> {
        // No private key means no secret, so the card comes back with empty decryptedData.
        if (!keyPair.privateKey()) return std::nullopt;
        return AuthUtil::generateSharedSecretUsingUserPrivateKey(*keyPair.privateKey(), serverKey);
    });
}

VantorCardPtr VantorCardManager::getDecryptedCardFromResponse(const GetCardResponse& response,
                                                              const RequestKeyPair& keyPair) {
    return decryptedCard(response,
                         [&keyPair](const ORVOPublicKey& serverKey) { return keyPair.sharedSecretWith(serverKey); });
}

bool VantorCardManager::finishSentRequest(const std::shared_ptr<SentRequest>& request) {
    {
        platform::MutexLock lock(mutex_);
        sentRequests_.erase(request);
    }
    // The flag is atomic, so the claim needs no lock. At most one call per request gets true.
    return request->claim();
}

VantorCardManager::Queue VantorCardManager::takeQueuedRequests() {
    platform::MutexLock lock(mutex_);
    Queue taken;
    // The swap empties the table in one step under the lock, so two callers cannot both receive a
    // request. Requests queued afterwards land in the emptied table.
    taken.swap(queuedRequests_);
    return taken;
}

void VantorCardManager::sendQueuedRequests(const SdkAuthSessionPtr& session) {
    // The lock is already released when the loop starts; reallyGetCardWithCardID locks mutex_
    // itself. Sending goes by card ID, then by arrival: requests queued for B, A, B go out as A,
    // B, B.
    for (auto& [cardID, requests] : takeQueuedRequests()) {
        for (auto& request : requests) {
            WDXLogInfo("Processing queued getCard request for cardID [ %@ ]", cardID);
            reallyGetCardWithCardID(request->cardID(), request->ifi(), session, request->successBlock(),
                                    request->failureBlock());
            WDXLogInfo("Removed queued getCard request for cardID [ %@ ]", cardID);
        }
    }
}

// Works on a table already taken out and touches no member. The callbacks are only posted to the
// main queue, so none has to finish before this returns.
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
    // All waiting requests fail together, since they depended on the same authentication. A null
    // error is replaced so that the host's callback still receives a reason.
    failQueuedRequests(takeQueuedRequests(), error ? error
                                                   : managerError(VantorCardManagerErrorAuthenticationFailed,
                                                                  "The SDK session could not be created"));
    return true;
}
