// VantorCardManager: the host application's entry to the card SDK. Made with
// make() from the SDK property list named in the host's Info.plist, it
// fetches one card record by card ID, issuer number and tenant token: with a
// valid SDK session at once, otherwise after the persisted session manager
// has opened one (requests wait in a table per card ID meanwhile). Each
// request gets a fresh P-256 key pair for the card service to encrypt the
// card's sensitive value for; the card JWS is signed with the session's
// registered device key. logout() forgets what the SDK persisted.
//
// Requests may come from any thread. Every request ends with exactly one of
// its callbacks (when given), always on the main queue: the card (its
// decrypted data empty when decryption failed), or an error, also when the
// session cannot be created, the tenant token is empty, or the manager is
// gone before the answer arrives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cards/CardClient.h"
#include "cards/GetCardRequestQueueObject.h"
#include "cards/PersistedSdkAuthManager.h"
#include "cards/VantorCard.h"
#include "cards/VantorCardAuthStore.h"
#include "security/ORVOECKeyPair.h"

// Failures the manager reports itself; failures of the card service and of
// the SDK authentication arrive with their own errors.
extern const char* const VantorCardManagerErrorDomain;
inline constexpr long VantorCardManagerErrorManagerGone = 1;
inline constexpr long VantorCardManagerErrorNoTenantToken = 2;
inline constexpr long VantorCardManagerErrorSessionUnusable = 3;
inline constexpr long VantorCardManagerErrorAuthenticationFailed = 4;

class VantorCardManager : public PersistedSdkAuthManagerDelegate,
                          public std::enable_shared_from_this<VantorCardManager> {
public:
    using SuccessBlock = GetCardRequestQueueObject::SuccessBlock;
    using FailureBlock = GetCardRequestQueueObject::FailureBlock;

    static constexpr const char* kUserAgent = "VantorCardsIos";

    // A manager, or null (after an ERROR line naming the violation)
    // when the configuration fails its check.
    static std::shared_ptr<VantorCardManager> make();

    // Fetches one card (any thread; either callback may be empty).
    void getCardWithCardID(const std::string& cardID, std::int64_t ifi, const std::optional<std::string>& authToken,
                           SuccessBlock success, FailureBlock failure);
    // Removes everything the SDK persisted; waiting and running requests go on.
    void logout();

    // The lifetime of the card JWS behind its "exp" claim, in seconds (default 300).
    double cardJWSLifetimeSeconds() const;
    void setCardJWSLifetimeSeconds(double seconds);

    const std::shared_ptr<PersistedSdkAuthManager>& authManager() const { return authManager_; }
    const std::shared_ptr<CardClient>& cardClient() const { return cardClient_; }
    const std::shared_ptr<VantorCardAuthStore>& authStore() const { return authStore_; }
    // How many requests wait for a session.
    std::size_t queuedRequestCount() const;

    // Sends one card request with the given session.
    void reallyGetCardWithCardID(const std::string& cardID, std::int64_t ifi, const SdkAuthSessionPtr& session,
                                 SuccessBlock success, FailureBlock failure);
    // The card record with its sensitive value decrypted with the request's key pair.
    static VantorCardPtr getDecryptedCardFromResponse(const GetCardResponse& response, const ORVOECKeyPair& keyPair);

    bool persistedSdkAuthManagerDidGenerateSession(PersistedSdkAuthManager& manager,
                                                   const SdkAuthSessionPtr& session) override;
    bool persistedSdkAuthManagerDidFailToGenerateSession(PersistedSdkAuthManager& manager,
                                                         const platform::ErrorPtr& error,
                                                         const SdkAuthErrorUserInfoPtr& additionalInfo) override;

    VantorCardManager(std::shared_ptr<VantorCardAuthStore> authStore,
                      std::shared_ptr<PersistedSdkAuthManager> authManager, std::shared_ptr<CardClient> cardClient);
    ~VantorCardManager() override;

private:
    using Queue = std::map<std::string, std::vector<std::shared_ptr<GetCardRequestQueueObject>>>;

    Queue takeQueuedRequests();
    void sendQueuedRequests(const SdkAuthSessionPtr& session);
    static void failQueuedRequests(Queue requests, const platform::ErrorPtr& error);

    std::shared_ptr<VantorCardAuthStore> authStore_;
    std::shared_ptr<PersistedSdkAuthManager> authManager_;
    std::shared_ptr<CardClient> cardClient_;
    mutable std::mutex mutex_;
    Queue queuedRequests_;           // guarded by mutex_
    double cardJWSLifetimeSeconds_;  // guarded by mutex_
};
