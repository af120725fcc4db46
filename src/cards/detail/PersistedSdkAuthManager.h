// PersistedSdkAuthManager: keeps the one SDK session record in an AuthStore
// (under "authSessionDataKey"), answers whether a usable session exists
// (expiring the stored resource or token on the way), decides whether an
// authentication needs a new resource or only a new session (nonce + 1),
// keeps the host's tenant token while an authentication runs, drives the
// SdkAuthManager and turns its four reports into the two its own delegate
// receives. After a resource error it tries exactly one new resource.
//
// One recursive lock guards the session read, the start of an
// authentication (so concurrent callers start at most one) and the store
// writes of the reports; an authentication counts as running from its start
// until its report has been stored, so no caller starts a second one in
// between.
//
// Every read goes to the store, but a record whose stored bytes are those of
// the last record decoded is not decoded again: the caller gets a copy of the
// record kept from that decoding (by the SHA-256 digest of the bytes, never
// the bytes themselves), sharing its device key, so that the key is parsed
// for libcrypto once and not on every card request. A record decoded anew
// keeps the earlier key object while the key's bytes are the same. The kept
// record, and with it the parsed key, goes when the store no longer holds it
// (read empty or different, removed, logged out) and with the manager.
//
// A record is written only when it changes: a record whose token has expired
// loses its session details once, and later reads of it write nothing.

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cards/detail/AuthStore.h"
#include "cards/detail/PersistedSdkAuthManagerDelegate.h"
#include "cards/detail/SdkAuthManager.h"
#include "cards/detail/SdkAuthManagerDelegate.h"
#include "cards/detail/TimeProvider.h"
#include "platform/core/ThreadAnnotations.h"

namespace cards::detail {

class PersistedSdkAuthManager : public SdkAuthManagerDelegate,
                                public std::enable_shared_from_this<PersistedSdkAuthManager> {
public:
    static constexpr const char* kAuthSessionDataKey = "authSessionDataKey";

    // What authenticateUsingTenantToken did.
    enum class AuthenticationRequest {
        Started,
        DroppedNoTenantToken,     // missing or empty token
        DroppedValidTokenExists,  // a usable session exists already
        DroppedInProgress,        // an authentication is running
    };

    // A manager keeping its session in authStore, telling time by timeProvider,
    // and authenticating against the service at baseURL for the tenant, app
    // and SDK named.
    static std::shared_ptr<PersistedSdkAuthManager> make(std::shared_ptr<AuthStore> authStore,
                                                         std::shared_ptr<TimeProvider> timeProvider,
                                                         const platform::Url& baseURL, const std::string& userAgent,
                                                         platform::Value tenantID, platform::Value storeAppID,
                                                         platform::Value sdkName, platform::Value apiKey);
    // The same with a SystemTimeProvider.
    static std::shared_ptr<PersistedSdkAuthManager> make(std::shared_ptr<AuthStore> authStore,
                                                         const platform::Url& baseURL, const std::string& userAgent,
                                                         platform::Value tenantID, platform::Value storeAppID,
                                                         platform::Value sdkName, platform::Value apiKey);

    // The stored record when its resource and its token are valid now, else
    // null (an expired resource removes the record; an expired token clears
    // the session details).
    SdkAuthSessionPtr vantorSdkAuthSession();
    // Starts an authentication when one is needed and possible; the outcome
    // reaches the delegate later, on the main queue.
    AuthenticationRequest authenticateUsingTenantToken(const std::optional<std::string>& tenantToken);
    // The card service no longer honours the session with this token (it
    // refused the token): clears the stored record's session details when
    // they are still that session's, so that the next request opens a new
    // session. True when the record was cleared.
    bool clearSessionRefusedByService(const std::string& authToken);
    // Removes everything the store holds.
    void removeAllPersistedData();
    // True from the start of an authentication until its report was stored.
    bool isAuthenticationRunning();

    std::shared_ptr<PersistedSdkAuthManagerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<PersistedSdkAuthManagerDelegate>& delegate);
    const std::shared_ptr<SdkAuthManager>& authManager() const { return authManager_; }
    const std::shared_ptr<AuthStore>& authStore() const { return authStore_; }
    const std::shared_ptr<TimeProvider>& timeProvider() const { return timeProvider_; }
    std::optional<std::string> cachedTenantAuthToken();

    // The stored record as it is, without validity checks (null when absent or unreadable).
    SdkAuthSessionPtr getCurrentAuthSessionData();

    // Reports of the authenticator (main queue).
    bool sdkAuthManagerDidGenerateSession(SdkAuthManager& manager, const SdkAuthSessionPtr& session) override;
    bool sdkAuthManagerDidFailToGenerateSession(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                const SdkAuthErrorUserInfoPtr& additionalInfo) override;
    bool sdkAuthManagerDidReceiveResourceError(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                               const SdkAuthErrorUserInfoPtr& additionalInfo) override;
    bool sdkAuthManagerDidReceiveTenantAuthFailure(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                   const SdkAuthErrorUserInfoPtr& additionalInfo) override;

    PersistedSdkAuthManager(std::shared_ptr<AuthStore> authStore, std::shared_ptr<TimeProvider> timeProvider,
                            std::shared_ptr<SdkAuthManager> authManager);

private:
    static bool hasSessionDetails(const SdkAuthSession& session);
    void dropDecodedSession();
    void saveUpdatedAuthSessionData(const SdkAuthSession& session);
    void clearExistingAuthDataInfo();
    void clearCachedTenantAuthToken();
    void initiateNewSessionCreation() CS_REQUIRES(mutex_);
    void initiateNewResourceCreation() CS_REQUIRES(mutex_);
    void notifyDelegateOfFailureWithError(const platform::ErrorPtr& error,
                                          const SdkAuthErrorUserInfoPtr& additionalInfo);

    std::shared_ptr<AuthStore> authStore_;
    std::shared_ptr<TimeProvider> timeProvider_;
    std::shared_ptr<SdkAuthManager> authManager_;
    platform::RecursiveMutex mutex_;
    std::optional<std::string> cachedTenantAuthToken_ CS_GUARDED_BY(mutex_);
    bool authenticationRunning_ CS_GUARDED_BY(mutex_) = false;
    // The last record decoded from the store and the digest of its bytes.
    // Handed out as copies only.
    SdkAuthSessionPtr decodedSession_ CS_GUARDED_BY(mutex_);
    platform::Bytes decodedSessionDigest_ CS_GUARDED_BY(mutex_);
    platform::Synchronized<std::weak_ptr<PersistedSdkAuthManagerDelegate>> delegate_;
};

}  // namespace cards::detail
