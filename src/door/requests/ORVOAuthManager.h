// ORVOAuthManager: authenticates the signed-in user's Door session and keeps
// the difference between the server's clock and the device's.
//
// It follows the request manager's connection notifications: on every
// connect it asks for the server time and, when the credential store holds a
// user session (shared secret, session JID, counter), advances the stored
// counter and hands the request manager the auth data (a truncated
// HMAC-SHA256 over "<JID>:<counter>" keyed with the shared secret), the
// stored session token, the agent description from its delegate and the
// location record of the last known location. An accepted authentication
// stores the session the server returned and posts
// "<prefix>AuthTokenUpdatedNotification"; a refused one is handed to the
// delegate. Every server-time answer replaces the stored time difference.
// For the host it also answers the session token while valid, a time-based
// (TOTP) token and an encrypted (JWE) token.
//
// Owns: its serial queue, on which time requests, storing the time
// difference, the credential check and every authentication run (so two
// attempts never interleave and the counter advances by one per attempt).
// The token getters run on the caller's thread. No auth data, secret, token
// or TOTP value reaches a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "door/requests/VantorServerTimeSyncProtocol.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/dispatch/OperationQueue.h"

CARDSERVICES_API_BEGIN

class ORVOAuthManager;
class ORVODoorStreamManager;
class VantorAuthDataProtocol;
class WDXAgentInfo;

// "%@AuthTokenUpdatedNotification": the token-updated notification, the
// manager's prefix in place of "%@".
extern const char* const ORVOAuthTokenUpdatedNotificationFormat;

// The host's delegate; every operation is optional.
class ORVOAuthManagerDelegate {
public:
    virtual ~ORVOAuthManagerDelegate() = default;
    // After the session of an accepted authentication is stored.
    virtual void authManagerDidAuthenticate(ORVOAuthManager& manager) { (void)manager; }
    // The server refused the authentication (ORVOStreamManagerErrorDomain, codes 3 to 8).
    virtual void authManagerDidFailToAuthenticateWithError(ORVOAuthManager& manager, const platform::ErrorPtr& error) {
        (void)manager;
        (void)error;
    }
    // The agent description for the "auth" packet, asked on the manager's
    // queue; nullopt means the delegate does not answer.
    virtual std::optional<std::shared_ptr<WDXAgentInfo>> authManagerDidRequestAgentInfo(ORVOAuthManager& manager) {
        (void)manager;
        return std::nullopt;
    }
};

class ORVOAuthManager : public std::enable_shared_from_this<ORVOAuthManager> {
public:
    // The largest counter the manager sends: the largest integer every peer
    // reads exactly from the decimal text of the auth data (2^53 - 1). A
    // stored counter at that value is not advanced and no attempt is made.
    static constexpr std::int64_t kMaxAuthCounter = 9007199254740991;

    // Keeps the arguments (the delegate weakly), creates the serial queue,
    // registers the observers, then syncs time and authenticates if possible.
    // Missing stores or request manager are a precondition failure (null).
    static std::shared_ptr<ORVOAuthManager> create(std::shared_ptr<ORVODoorStreamManager> doorStream,
                                                   std::shared_ptr<VantorServerTimeSyncProtocol> serverTimeStore,
                                                   std::shared_ptr<VantorAuthDataProtocol> authDataStore,
                                                   std::string JWEPublicKey,
                                                   std::weak_ptr<ORVOAuthManagerDelegate> delegate,
                                                   std::string notificationPrefix);
    ~ORVOAuthManager();
    ORVOAuthManager(const ORVOAuthManager&) = delete;
    ORVOAuthManager& operator=(const ORVOAuthManager&) = delete;

    // Asks the request manager for the server time (on the manager's queue).
    void syncTimeWithServer();
    // Stores server time minus device time (seconds) in the server-time store.
    void persistServerTime(platform::Date serverDate);
    // Authenticates when the credential store holds a secret, a JID and a counter.
    void authenticateIfPossible();
    // One attempt, on the manager's queue (directly when called there).
    void authenticate();
    // The auth data text; the manager's queue only (precondition).
    std::optional<std::string> nextBase64EncodedAuthTokenWithUserSessionJID(const std::string& userSessionJID,
                                                                            std::int64_t nextCounter,
                                                                            const platform::Bytes& sharedSecret);
    // Stores the session of the server's auth info and posts the token-updated notification.
    void updateSessionDetailsWithAuthInfo(const platform::Value& authInfo);

    // The stored session's token while the server-adjusted now is before its
    // end of validity; nothing otherwise.
    std::optional<std::string> authToken();
    // Server-adjusted now in whole milliseconds since 1970.
    std::int64_t epoch();
    // "1:<JID>:<epoch>:<base64 HMAC-SHA256(secret, "<JID>:<epoch>")>".
    std::optional<std::string> base64EncodedTOTPToken();
    // The same after checking that a secret and a JID are stored (precondition).
    std::optional<std::string> TOTPBasedAuthToken();
    // A compact HS256 JWT {"jid": JID} signed with the secret, encrypted as a JWE for JWEPublicKey.
    std::optional<std::string> base64JWEToken();

    // The auth data of a JID, counter and secret (any thread).
    static std::optional<std::string> authDataFor(const std::string& userSessionJID, std::int64_t counter,
                                                  const platform::Bytes& sharedSecret);
    // The TOTP token of a JID, epoch and secret (any thread).
    static std::string TOTPTokenFor(const std::string& userSessionJID, std::int64_t epoch,
                                    const platform::Bytes& sharedSecret);

    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<ORVODoorStreamManager>& doorStream() const { return doorStream_; }
    const std::shared_ptr<VantorServerTimeSyncProtocol>& serverTimeStore() const { return serverTimeStore_; }
    const std::shared_ptr<VantorAuthDataProtocol>& authDataStore() const { return authDataStore_; }
    const std::string& JWEPublicKey() const { return JWEPublicKey_; }
    std::shared_ptr<ORVOAuthManagerDelegate> delegate() const { return delegate_.lock(); }
    const std::string& notificationPrefix() const { return notificationPrefix_; }
    // "<prefix>AuthTokenUpdatedNotification".
    std::string authTokenUpdatedNotificationName() const;

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    ORVOAuthManager(Passkey, std::shared_ptr<ORVODoorStreamManager> doorStream,
                    std::shared_ptr<VantorServerTimeSyncProtocol> serverTimeStore,
                    std::shared_ptr<VantorAuthDataProtocol> authDataStore, std::string JWEPublicKey,
                    std::weak_ptr<ORVOAuthManagerDelegate> delegate, std::string notificationPrefix);

private:
    void registerObservers();
    void addOperation(std::function<void(ORVOAuthManager&)> fn);
    void authenticateOnQueue();

    const std::shared_ptr<ORVODoorStreamManager> doorStream_;
    const std::shared_ptr<VantorServerTimeSyncProtocol> serverTimeStore_;
    const std::shared_ptr<VantorAuthDataProtocol> authDataStore_;
    const std::string JWEPublicKey_;
    const std::weak_ptr<ORVOAuthManagerDelegate> delegate_;
    const std::string notificationPrefix_;
    std::shared_ptr<platform::OperationQueue> operationQueue_;
    std::vector<platform::ObservationToken> observers_;
};

CARDSERVICES_API_END
