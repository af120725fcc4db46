// VantorCardManager: the host application's entry to the card SDK. Made by
// make() from the SDK property list named in the host's Info.plist, it
// fetches one card record by card ID, issuer number and tenant token: with a
// valid SDK session at once, otherwise after the persisted session manager
// has opened one (requests wait in a table per card ID meanwhile). Each
// request gets a fresh P-256 key pair for the card service to encrypt the
// card's sensitive value for, used by no other request; the next one is made
// ahead on the manager's own queue while a request is under way, so that a
// request only signs and decrypts. The card JWS is signed with the session's
// registered device key. logout() forgets what the SDK persisted.
//
// Requests may come from any thread. Every request ends with exactly one of
// its callbacks (when given), always on the main queue: the card (its
// decrypted data empty when decryption failed), or an error, also when the
// session cannot be created, the tenant token is empty, or the manager is
// gone before the answer arrives. Dropping the manager is how a host cancels:
// every request not yet answered then fails with
// VantorCardManagerErrorManagerGone (on the main queue, without waiting for
// the services) and the manager's connections to them are closed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "cards/VantorCard.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

class ORVOECKeyPair;
class SdkAuthErrorUserInfo;
CARDSERVICES_DETAIL_BEGIN
namespace cards::detail {
class CardClient;
class GetCardRequestQueueObject;
class PersistedSdkAuthManager;
class PreparedRequestKeyPair;
class RequestKeyPair;
class SdkAuthSession;
class VantorCardAuthStore;
struct VantorCardManagerInternals;
}  // namespace cards::detail
CARDSERVICES_DETAIL_END
namespace platform {
class SerialQueue;
}

// Failures the manager reports itself; failures of the card service and of
// the SDK authentication arrive with their own errors (ErrorUtil.h reads the
// service's error code from them).
extern const char* const VantorCardManagerErrorDomain;
inline constexpr long VantorCardManagerErrorManagerGone = 1;
inline constexpr long VantorCardManagerErrorNoTenantToken = 2;
inline constexpr long VantorCardManagerErrorSessionUnusable = 3;
inline constexpr long VantorCardManagerErrorAuthenticationFailed = 4;
// make() refused the configuration; the description names the first missing key.
inline constexpr long VantorCardManagerErrorInvalidConfiguration = 5;

class VantorCardManager : public std::enable_shared_from_this<VantorCardManager> {
    // Only make() can name this, so every manager is its session manager's delegate.
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using SuccessBlock = std::function<void(const VantorCardPtr& card)>;
    using FailureBlock = std::function<void(const platform::ErrorPtr& error)>;

    static constexpr const char* kUserAgent = "VantorCardsIos";

    // init: a manager, or null when the configuration fails its check; the
    // reason is then in an ERROR line and, when error is given, in *error
    // (VantorCardManagerErrorDomain, VantorCardManagerErrorInvalidConfiguration).
    static std::shared_ptr<VantorCardManager> make(platform::ErrorPtr* error = nullptr);

    // Fetches one card (any thread; either callback may be empty).
    void getCardWithCardID(const std::string& cardID, std::int64_t ifi, const std::optional<std::string>& authToken,
                           SuccessBlock success, FailureBlock failure);
    // Removes everything the SDK persisted; waiting and running requests go on.
    void logout();

    // The lifetime of the card JWS behind its "exp" claim, in seconds (default 300).
    double cardJWSLifetimeSeconds() const;
    void setCardJWSLifetimeSeconds(double seconds);

    // How many requests wait for a session.
    std::size_t queuedRequestCount() const;

    // Reachable through make() only.
    VantorCardManager(Passkey, std::shared_ptr<cards::detail::VantorCardAuthStore> authStore,
                      std::shared_ptr<cards::detail::PersistedSdkAuthManager> authManager,
                      std::shared_ptr<cards::detail::CardClient> cardClient);
    ~VantorCardManager();
    VantorCardManager(const VantorCardManager&) = delete;
    VantorCardManager& operator=(const VantorCardManager&) = delete;

private:
    friend struct cards::detail::VantorCardManagerInternals;
    // Answers the session manager's reports for this manager (which it holds).
    class AuthDelegate;
    // The failure callback of a request on the wire, answered once: by the
    // service's answer or by the manager going first.
    struct SentRequest;
    using Queue = std::map<std::string, std::vector<std::shared_ptr<cards::detail::GetCardRequestQueueObject>>>;

    // Sends one card request with the given session.
    void reallyGetCardWithCardID(const std::string& cardID, std::int64_t ifi,
                                 const std::shared_ptr<cards::detail::SdkAuthSession>& session, SuccessBlock success,
                                 FailureBlock failure);
    // The card record with its sensitive value decrypted with the request's key pair.
    static VantorCardPtr getDecryptedCardFromResponse(const GetCardResponse& response, const ORVOECKeyPair& keyPair);
    // The same with the request's own key pair, as requests decrypt.
    static VantorCardPtr getDecryptedCardFromResponse(const GetCardResponse& response,
                                                      const cards::detail::RequestKeyPair& keyPair);

    bool persistedSdkAuthManagerDidGenerateSession(cards::detail::PersistedSdkAuthManager& manager,
                                                   const std::shared_ptr<cards::detail::SdkAuthSession>& session);
    bool persistedSdkAuthManagerDidFailToGenerateSession(cards::detail::PersistedSdkAuthManager& manager,
                                                         const platform::ErrorPtr& error,
                                                         const std::shared_ptr<SdkAuthErrorUserInfo>& additionalInfo);

    Queue takeQueuedRequests();
    void sendQueuedRequests(const std::shared_ptr<cards::detail::SdkAuthSession>& session);
    static void failQueuedRequests(Queue requests, const platform::ErrorPtr& error);
    // True when the service's answer is the one to reach the request's
    // callbacks (the manager has not answered it already).
    bool finishSentRequest(const std::shared_ptr<SentRequest>& request);

    std::shared_ptr<cards::detail::VantorCardAuthStore> authStore_;
    std::shared_ptr<cards::detail::PersistedSdkAuthManager> authManager_;
    std::shared_ptr<cards::detail::CardClient> cardClient_;
    std::shared_ptr<AuthDelegate> authDelegate_;
    // The manager's own queue, where the next request's key pair is made.
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<cards::detail::PreparedRequestKeyPair> requestKeys_;
    mutable platform::Mutex mutex_;
    Queue queuedRequests_ CS_GUARDED_BY(mutex_);
    std::set<std::shared_ptr<SentRequest>> sentRequests_ CS_GUARDED_BY(mutex_);
    platform::Synchronized<double> cardJWSLifetimeSeconds_;
};

CARDSERVICES_API_END
