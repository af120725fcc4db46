/*
 * Keeps one authentication record in the store and decides whether a request can reuse its
 * session, needs a new session for the registered resource, or needs a new resource. The inner
 * SdkAuthManager does the network work and reports back through the delegate methods at the end,
 * which update the record, reset the running state and inform this object's own delegate. A
 * recursive mutex guards the shared state, because the locked methods call one another. Delegates
 * are called after this method's lock scope has closed.
 */
#include "cards/detail/PersistedSdkAuthManager.h"

#include "cards/detail/AuthUtil.h"
#include "cards/detail/SystemTimeProvider.h"
#include "foundation/DataAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/SecretBytes.h"
#include "platform/core/ThreadAnnotations.h"

namespace cards::detail {

std::shared_ptr<PersistedSdkAuthManager> PersistedSdkAuthManager::make(
    std::shared_ptr<AuthStore> authStore, std::shared_ptr<TimeProvider> timeProvider, const platform::Url& baseURL,
    const std::string& userAgent, platform::Value tenantID, platform::Value storeAppID, platform::Value sdkName,
    platform::Value apiKey) {
    auto authManager = SdkAuthManager::make(baseURL, userAgent, std::move(tenantID), std::move(storeAppID),
                                            std::move(sdkName), std::move(apiKey));
    auto manager =
        std::make_shared<PersistedSdkAuthManager>(std::move(authStore), std::move(timeProvider), authManager);
    // The delegate link needs a shared pointer to the finished manager, so it can only be set
    // after construction and not inside the constructor.
    authManager->setDelegate(manager);
    return manager;
}

std::shared_ptr<PersistedSdkAuthManager> PersistedSdkAuthManager::make(
    std::shared_ptr<AuthStore> authStore, const platform::Url& baseURL, const std::string& userAgent,
    platform::Value tenantID, platform::Value storeAppID, platform::Value sdkName, platform::Value apiKey) {
    return make(std::move(authStore), std::make_shared<SystemTimeProvider>(), baseURL, userAgent, std::move(tenantID),
                std::move(storeAppID), std::move(sdkName), std::move(apiKey));
}

PersistedSdkAuthManager::PersistedSdkAuthManager(std::shared_ptr<AuthStore> authStore,
                                                 std::shared_ptr<TimeProvider> timeProvider,
                                                 std::shared_ptr<SdkAuthManager> authManager)
    : authStore_(std::move(authStore)), timeProvider_(std::move(timeProvider)), authManager_(std::move(authManager)) {}

// The delegate is held weakly: this returns null once its owner has released it, so callers must
// test the result.
std::shared_ptr<PersistedSdkAuthManagerDelegate> PersistedSdkAuthManager::delegate() const {
    return delegate_.get().lock();
}

void PersistedSdkAuthManager::setDelegate(const std::shared_ptr<PersistedSdkAuthManagerDelegate>& delegate) {
    delegate_.set(delegate);
}

std::optional<std::string> PersistedSdkAuthManager::cachedTenantAuthToken() {
    platform::RecursiveMutexLock lock(mutex_);
    return cachedTenantAuthToken_;
}

// The own flag is set before the inner manager is called and cleared in its outcome callbacks, so
// either sign counts as running.
bool PersistedSdkAuthManager::isAuthenticationRunning() {
    platform::RecursiveMutexLock lock(mutex_);
    return authenticationRunning_ || authManager_->isAuthenticationInProgress();
}

// The store is read on every call, but the archive is decoded only when its SHA-256 differs from
// that of the last decoded one. A save therefore needs no cache update: the next read sees a new
// digest and decodes again. Returns null when nothing is stored or the record cannot be decoded.
SdkAuthSessionPtr PersistedSdkAuthManager::getCurrentAuthSessionData() {
    platform::RecursiveMutexLock lock(mutex_);
    // The archive holds the device key: wiped once the session is read from it.
    auto archive = authStore_->dataForKey(kAuthSessionDataKey);
    if (!archive) {
        dropDecodedSession();
        return nullptr;
    }
    platform::Bytes digest = orvo_SHA256(*archive);
    // An empty digest means there is nothing to compare by, so it never counts as a match.
    if (decodedSession_ && !digest.empty() && digest == decodedSessionDigest_) {
        platform::secureWipe(*archive);
        // Callers get a copy, since some of them clear session details on the result and must not
        // change the cached record by doing so.
        return std::make_shared<SdkAuthSession>(*decodedSession_);
    }
    auto session = SdkAuthSession::initializeFromData(archive);
    platform::secureWipe(*archive);
    // Without a digest the session is still returned, but it is not cached because a later read
    // could not recognise it.
    if (!session || digest.empty()) {
        dropDecodedSession();
        return session;
    }
    // The same device key as before keeps its parsed form.
    if (decodedSession_ && decodedSession_->clientPrivateKey() && session->clientPrivateKey() &&
        session->clientPrivateKey()->isEqual(*decodedSession_->clientPrivateKey())) {
        session->setClientPrivateKey(decodedSession_->clientPrivateKey());
    }
    // The cache keeps its own copy for the same reason: the session returned below belongs to the
    // caller.
    decodedSession_ = std::make_shared<SdkAuthSession>(*session);
    decodedSessionDigest_ = std::move(digest);
    return session;
}

void PersistedSdkAuthManager::dropDecodedSession() {
    platform::RecursiveMutexLock lock(mutex_);
    decodedSession_.reset();
    decodedSessionDigest_.clear();
}

// Returns a session only when both the resource and the session are still valid at the
// server-adjusted time. The resource is checked first because the session depends on it: an
// expired resource removes the whole record, while an expired session loses only its session
// details and leaves the resource ready for a new session.
SdkAuthSessionPtr PersistedSdkAuthManager::vantorSdkAuthSession() {
    platform::RecursiveMutexLock lock(mutex_);
    auto session = getCurrentAuthSessionData();
    if (!session) {
        WDXLogInfo("Existing auth data is nil");
        return nullptr;
    }
    if (!session->isExistingAuthResourceValidForCurrentTime(timeProvider_->serverAdjustedCurrentDate())) {
        WDXLogInfo("Existing resource has expired. Clearing entire resource");
        clearExistingAuthDataInfo();
        return nullptr;
    }
    if (!session->isExistingAuthSessionValidForCurrentTime(timeProvider_->serverAdjustedCurrentDate())) {
        // A record whose session details are cleared already stays as stored:
        // every request made while a new session is on its way reads it.
        if (hasSessionDetails(*session)) {
            WDXLogInfo("Existing auth token has expired. Clearing only session info");
            session->clearSessionDetails();
            // Only the local copy has been cleared so far; without this save the expired token
            // would be read from the store again.
            saveUpdatedAuthSessionData(*session);
        }
        return nullptr;
    }
    return session;
}

// One remaining detail is enough for true, so a partly filled record is still cleared and saved.
bool PersistedSdkAuthManager::hasSessionDetails(const SdkAuthSession& session) {
    return session.userSessionJid() || session.sessionId() || session.authToken() || session.authTokenValidity();
}

// Returns true only when the stored session carried the refused token and was cleared. The
// resource details stay, so the next authentication can ask for a session without registering
// again.
bool PersistedSdkAuthManager::clearSessionRefusedByService(const std::string& authToken) {
    platform::RecursiveMutexLock lock(mutex_);
    auto session = getCurrentAuthSessionData();
    // Only the session that was refused: a newer one stays.
    if (!session || !session->authToken() || *session->authToken() != authToken) return false;
    WDXLogInfo("The card service refused the session. Clearing only session info");
    session->clearSessionDetails();
    saveUpdatedAuthSessionData(*session);
    return true;
}

// The checks run from cheapest outcome to actual work: no token, a session that is already usable,
// a request already running. Only after all three pass is any state changed and a request started,
// and the return value tells the caller which case applied.
PersistedSdkAuthManager::AuthenticationRequest PersistedSdkAuthManager::authenticateUsingTenantToken(
    const std::optional<std::string>& tenantToken) {
    platform::RecursiveMutexLock lock(mutex_);
    if (!tenantToken || tenantToken->empty()) {
        WDXLogError("Authentication requeest dropped due to nil tenant token");
        return AuthenticationRequest::DroppedNoTenantToken;
    }
    auto session = vantorSdkAuthSession();
    if (session && session->authToken() && !session->authToken()->empty()) {
        WDXLogInfo("Dropping new authentication request since a valid token already exists");
        return AuthenticationRequest::DroppedValidTokenExists;
    }
    if (authManager_->isAuthenticationInProgress() || authenticationRunning_) {
        WDXLogInfo("Dropping new authentication request since one is currently in progress");
        return AuthenticationRequest::DroppedInProgress;
    }
    // Both fields are set before either initiate method runs, because resource creation reads the
    // cached token.
    cachedTenantAuthToken_ = tenantToken;
    authenticationRunning_ = true;
    // The earlier null session does not say why it was null. The record is read again to tell a
    // valid resource without a session, which needs only a new session, from a missing, unreadable
    // or expired resource, which needs registration.
    auto stored = getCurrentAuthSessionData();
    if (stored && stored->isExistingAuthResourceValidForCurrentTime(timeProvider_->serverAdjustedCurrentDate())) {
        initiateNewSessionCreation();
    } else {
        initiateNewResourceCreation();
    }
    return AuthenticationRequest::Started;
}

// Empties the whole store, not just the session key, and drops the decoded copy so that the key
// material in it does not outlive the stored record.
void PersistedSdkAuthManager::removeAllPersistedData() {
    platform::RecursiveMutexLock lock(mutex_);
    authStore_->removeAllData();
    dropDecodedSession();
}

// Takes no lock itself; it is entered from authenticateUsingTenantToken with the mutex held and
// the tenant token cached, which the fallback to a new resource relies on.
void PersistedSdkAuthManager::initiateNewSessionCreation() {
    WDXLogInfo("Initiating new session creation");
    auto stored = getCurrentAuthSessionData();
    // Each attempt uses the stored nonce plus one: a stored 4 gives 5, and a record without a
    // nonce starts at 1.
    const std::int64_t nonce = (stored && stored->nonce() ? *stored->nonce() : 0) + 1;
    std::optional<std::string> authData;
    if (stored && stored->resourceJid() && !stored->resourceJid()->empty() && stored->clientPrivateKey() &&
        stored->serverPublicKey()) {
        authData = AuthUtil::generateAuthDataUsingUserSessionJID(
            *stored->resourceJid(), nonce, *stored->clientPrivateKey(), *stored->serverPublicKey());
    }
    if (!authData) {
        // A stored resource that cannot prove itself is of no further use:
        // register a new one instead of sending data under an empty key.
        WDXLogError("Stored resource cannot form auth data. Clearing it and creating a new resource");
        clearExistingAuthDataInfo();
        initiateNewResourceCreation();
        return;
    }
    // The nonce goes along separately and must be the same number that was used inside the
    // authentication data.
    authManager_->generateAuthTokenUsingAuthData(*authData, nonce, WDXAgentInfo::defaultAgentInfo());
}

void PersistedSdkAuthManager::initiateNewResourceCreation() {
    WDXLogInfo("Initiating new resource creation");
    authManager_->generateAuthTokenUsingTenantToken(cachedTenantAuthToken_.value_or(""),
                                                    WDXAgentInfo::defaultAgentInfo());
}

// With a readable record in the store, only the session details are taken from the argument and
// merged into it, so a session-only answer does not erase the registered resource and its keys.
// With no readable record the argument is written whole and must carry everything itself.
void PersistedSdkAuthManager::saveUpdatedAuthSessionData(const SdkAuthSession& session) {
    platform::RecursiveMutexLock lock(mutex_);
    WDXLogInfo("Persisting new auth data");
    auto stored = getCurrentAuthSessionData();
    std::optional<platform::Bytes> data;
    if (stored) {
        WDXLogInfo("Persisting only session data");
        stored->updateSessionDetailsFromNewAuthSession(session);
        data = stored->data();
    } else {
        WDXLogInfo("Persisting entire auth data");
        data = session.data();
    }
    // When serialising gives no data, the store is left as it was.
    if (data) {
        authStore_->setData(*data, kAuthSessionDataKey);
        platform::secureWipe(*data);
    }
}

// The stored record and the decoded copy go together, so no later call can work from a resource
// that was given up.
void PersistedSdkAuthManager::clearExistingAuthDataInfo() {
    platform::RecursiveMutexLock lock(mutex_);
    authStore_->removeDataForKey(kAuthSessionDataKey);
    dropDecodedSession();
    WDXLogInfo("Removed existing auth data");
}

void PersistedSdkAuthManager::clearCachedTenantAuthToken() {
    platform::RecursiveMutexLock lock(mutex_);
    cachedTenantAuthToken_.reset();
}

void PersistedSdkAuthManager::notifyDelegateOfFailureWithError(const platform::ErrorPtr& error,
                                                               const SdkAuthErrorUserInfoPtr& additionalInfo) {
    if (auto d = delegate()) d->persistedSdkAuthManagerDidFailToGenerateSession(*this, error, additionalInfo);
}

// The session must not be null, as it is dereferenced at once. Saving comes before the read so
// that the delegate receives the merged record, and the token and flag are reset before the
// delegate hears of it, so it can start a new request from the callback.
bool PersistedSdkAuthManager::sdkAuthManagerDidGenerateSession(SdkAuthManager&, const SdkAuthSessionPtr& session) {
    SdkAuthSessionPtr complete;
    {
        platform::RecursiveMutexLock lock(mutex_);
        saveUpdatedAuthSessionData(*session);
        // The delegate gets the stored record, resource details included, so
        // that card requests can be signed with the registered device key.
        complete = getCurrentAuthSessionData();
        cachedTenantAuthToken_.reset();
        authenticationRunning_ = false;
    }
    // Falls back to the session as received when the store gives no readable record back.
    if (!complete) complete = session;
    // Called outside the lock scope, so a delegate that waits on another thread using this manager
    // does not hold that thread up.
    if (auto d = delegate()) d->persistedSdkAuthManagerDidGenerateSession(*this, complete);
    return true;
}

// The stored record is left untouched: a failed attempt says nothing here about the resource, and
// a later request may still use it.
bool PersistedSdkAuthManager::sdkAuthManagerDidFailToGenerateSession(SdkAuthManager&, const platform::ErrorPtr& error,
                                                                     const SdkAuthErrorUserInfoPtr& additionalInfo) {
    {
        platform::RecursiveMutexLock lock(mutex_);
        cachedTenantAuthToken_.reset();
        authenticationRunning_ = false;
    }
    notifyDelegateOfFailureWithError(error, additionalInfo);
    return true;
}

// A refused tenant token is handled like any other failure; the cached token is dropped, so the
// host has to supply one again.
bool PersistedSdkAuthManager::sdkAuthManagerDidReceiveTenantAuthFailure(SdkAuthManager& manager,
                                                                        const platform::ErrorPtr& error,
                                                                        const SdkAuthErrorUserInfoPtr& additionalInfo) {
    return sdkAuthManagerDidFailToGenerateSession(manager, error, additionalInfo);
}

// The service rejected the stored resource, so the record is removed and authentication is tried
// once more with the same tenant token. With the record gone, that attempt goes to resource
// creation.
bool PersistedSdkAuthManager::sdkAuthManagerDidReceiveResourceError(SdkAuthManager&, const platform::ErrorPtr& error,
                                                                    const SdkAuthErrorUserInfoPtr& additionalInfo) {
    AuthenticationRequest retry;
    {
        platform::RecursiveMutexLock lock(mutex_);
        WDXLogInfo("Clearing existing auth data due to resource error");
        clearExistingAuthDataInfo();
        WDXLogInfo("Attempting to create new resource using previously provided tenant token");
        // Must be cleared before the retry, which would otherwise be dropped as already in
        // progress.
        authenticationRunning_ = false;
        // A copy is passed because the callee assigns to the cached field while it still holds a
        // reference to its argument.
        const auto token = cachedTenantAuthToken_;
        retry = authenticateUsingTenantToken(token);
        // Clearing the token limits the chain to one retry. First error: token "T" is cached, the
        // retry starts, the token is cleared. Second error: no token is left, the result is
        // DroppedNoTenantToken, and the delegate is told. The started request has already been
        // handed the token, so it is not affected.
        cachedTenantAuthToken_.reset();
    }
    // The one retry could not start (a second resource error in the same
    // chain finds no token): the chain ends, and the waiting requests learn it.
    if (retry != AuthenticationRequest::Started) notifyDelegateOfFailureWithError(error, additionalInfo);
    return true;
}

}  // namespace cards::detail
