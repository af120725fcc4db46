/*
 * Creates, stores, migrates and hands out the master encryption key. Requests hop to the main
 * queue through a weak pointer, so a completion is dropped if the manager is gone by then. A read
 * goes first to the cached key, then by store type to the vault, the PIN screen or the plain
 * record; the vault and plain paths end in unlockWith, which caches the key and starts the session
 * timer. The store type decides whether a key counts as generated, so it is written only after the
 * key itself is in place.
 */
#include "security/ORVOEncryptionKeyManager.h"

#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Queue.h"
#include "security/ORVOApplicationState.h"
#include "security/ORVOCryptoUtil.h"
#include "security/ORVOSecureVault.h"

using platform::Bytes;
using platform::ErrorPtr;
using platform::SecretBytes;
using platform::Value;

const char* const ORVOEncryptionKeyManagerErrorDomain = "ORVOEncryptionKeyManagerErrorDomain";
const char* const ORVOEncryptionKeyDidUnlockNotification = "ORVOEncryptionKeyDidUnlockNotification";
const char* const ORVOEncryptionKeyResetNotification = "ORVOEncryptionKeyResetNotification";
const char* const ORVOLogoutNotification = "ORVOLogoutNotification";
std::atomic<double> SessionExpiryTimeInterval{1800.0};

namespace {
// Posted by the server connection's service clients; observed here by name.
constexpr const char* kInvalidSignatureNotification = "ORVOInvalidSignatureExceptionReceivedNotification";

// Wraps the state as a Value so that it can fill a %@ in the log lines.
Value applicationStateValue() { return Value::integer(static_cast<int>(ORVOCurrentApplicationState())); }
}  // namespace

std::shared_ptr<ORVOEncryptionKeyManager> ORVOEncryptionKeyManager::create(
    ORVOVantorUserCredentialsPtr vantorUserCredentials, std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
    std::string appName, bool debugMode, platform::NotificationCenter* center) {
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<ORVOEncryptionKeyManager> manager(new ORVOEncryptionKeyManager(
        std::move(vantorUserCredentials), std::move(analyticsManager), std::move(appName), center));
    // This value is shared by the whole process: a manager created later also changes the session
    // length of earlier ones, from their next unlock on. A timer already scheduled keeps its
    // interval.
    SessionExpiryTimeInterval.store(debugMode ? 200.0 : 1800.0);
    // Must wait until the shared_ptr owns the manager: inside the constructor weak_from_this()
    // would be empty and the observers would never reach it.
    manager->observeNotifications();
    return manager;
}

// The center is kept as a bare pointer and is not owned, so one passed in must outlive the
// manager.
ORVOEncryptionKeyManager::ORVOEncryptionKeyManager(ORVOVantorUserCredentialsPtr credentials,
                                                   std::shared_ptr<ORVOAnalyticsManager> analytics, std::string appName,
                                                   platform::NotificationCenter* center)
    : vantorUserCredentials_(std::move(credentials)),
      analyticsManager_(std::move(analytics)),
      appName_(std::move(appName)),
      center_(center ? center : &platform::NotificationCenter::defaultCenter()) {}

ORVOEncryptionKeyManager::~ORVOEncryptionKeyManager() {
    observations_.clear();
    sessionTimer_.invalidate();
}

void ORVOEncryptionKeyManager::observeNotifications() {
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    // Turns a member function into an observer that hops to the main queue, because the timer and
    // the screens may be touched only there whatever thread posts. The capture is weak: a strong
    // one, held by the registered observer, would keep the manager alive and its destructor from
    // running.
    auto onMain = [weak](void (ORVOEncryptionKeyManager::*method)()) {
        return [weak, method](const platform::Notification&) {
            platform::Queue::main()->async([weak, method] {
                if (auto self = weak.lock()) ((*self).*method)();
            });
        };
    };
    observations_.push_back(center_
                                ->addObserver(ORVOApplicationDidBecomeActiveNotification, nullptr, nullptr,
                                              onMain(&ORVOEncryptionKeyManager::verifySecureVaultState))
                                .scoped());
    // An invalid signature reported by a server ends the session, so the next key request has to
    // unlock the stored key again.
    observations_.push_back(center_
                                ->addObserver(kInvalidSignatureNotification, nullptr, nullptr,
                                              onMain(&ORVOEncryptionKeyManager::invalidateSession))
                                .scoped());
}

std::shared_ptr<ORVOPinScreenPresenter> ORVOEncryptionKeyManager::pinScreenPresenter() const {
    return presenter_ ? presenter_ : ORVOPinScreenPresenter::shared();
}

platform::ErrorPtr ORVOEncryptionKeyManager::errorWithCode(long code) {
    return platform::Error::make(ORVOEncryptionKeyManagerErrorDomain, code);
}

// Returns a copy made under the lock, so the caller can go on using it after another thread has
// ended the session.
std::optional<SecretBytes> ORVOEncryptionKeyManager::cachedKey() const {
    platform::MutexLock guard(cacheMutex_);
    return cachedEncryptionKey_;
}

void ORVOEncryptionKeyManager::setCachedKey(std::optional<SecretBytes> key) {
    platform::MutexLock guard(cacheMutex_);
    cachedEncryptionKey_ = std::move(key);
}

bool ORVOEncryptionKeyManager::isEncryptionKeyCached() const {
    platform::MutexLock guard(cacheMutex_);
    return cachedEncryptionKey_.has_value();
}

// Goes by the store type alone, not by whether a key record exists. Any value other than None
// counts as generated, even one that names no known store.
bool ORVOEncryptionKeyManager::isEncryptionKeyGenerated() const { return currentStoreType() != StoreType::None; }

ORVOEncryptionKeyManager::StoreType ORVOEncryptionKeyManager::currentStoreType() const {
    return static_cast<StoreType>(storeType(*vantorUserCredentials_));
}

void ORVOEncryptionKeyManager::logEvent(const std::string& name) {
    if (analyticsManager_) analyticsManager_->logEventWithName(name);
}

void ORVOEncryptionKeyManager::generateEncryptionKeyWithCompletion(KeyCompletion completion) {
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    platform::Queue::main()->async([weak, completion = std::move(completion)] {
        if (auto self = weak.lock()) self->generateKey(completion);
    });
}

void ORVOEncryptionKeyManager::getOrGenerateEncryptionKeyWithCompletion(KeyCompletion completion) {
    // Required here because answerKeyRequest calls the completion without testing it, whereas
    // generateKey accepts an empty one.
    if (!PLATFORM_ASSERT_PARAM(completion)) return;
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    platform::Queue::main()->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // The test and the generation run in the same main queue block, so two writes arriving
        // together cannot both generate: the second finds the store type set and gets the first
        // one's key.
        if (self->isEncryptionKeyGenerated()) {
            self->answerKeyRequest(true, completion);
        } else {
            self->generateKey(completion);
        }
    });
}

void ORVOEncryptionKeyManager::generateKey(const KeyCompletion& completion) {
    auto& credentials = *vantorUserCredentials_;
    // Going on would set the store type back to Plain with a new key and leave the existing vault
    // or PIN copy unused.
    if (isEncryptionKeyGenerated()) {
        PLATFORM_ASSERT_FAILURE("Generating duplicate Encryption key");
        WDXLogError("Generating duplicate Encryption key");
        if (completion) completion(errorWithCode(DuplicateKey), std::nullopt);
        return;
    }
    ErrorPtr error;
    auto generated = ORVOCryptoUtil::generateRandomDataOfLength(kMasterKeyLength, &error);
    if (!generated) {
        WDXLogError("Encryption key generation failed with error, %@", error);
        if (completion) completion(error, std::nullopt);
        return;
    }
    SecretBytes key(std::move(*generated));
    // The key goes first and the store type second. In the reverse order a failure in between
    // would leave a store type that promises a key that is not there.
    if (!setMasterKey(credentials, key.bytes()) ||
        !setStoreType(credentials, static_cast<std::uint64_t>(StoreType::Plain))) {
        WDXLogError("Could not store the generated encryption key");
        // Reached when either write failed; removing the record keeps a key without a store type
        // from staying behind.
        removeMasterKey(credentials);
        if (completion) completion(errorWithCode(KeyStorageFailed), std::nullopt);
        return;
    }
    unlockWith(std::move(key), completion);
}

// Common end of a successful generation, vault read or plain read. The key is cached before
// resetSession posts the unlock notification, so an observer that asks for the key at that moment
// finds it.
void ORVOEncryptionKeyManager::unlockWith(SecretBytes key, const KeyCompletion& completion) {
    setCachedKey(key);
    resetSession();
    if (!completion) return;
    std::optional<Bytes> handed(key.bytes());
    completion(nullptr, handed);
    // The buffer is wiped as soon as the completion returns, so a receiver that needs the key
    // later must copy it during the call.
    platform::secureWipe(*handed);
}

void ORVOEncryptionKeyManager::migrateEncryptionKeyWithCompletion(MigrationCompletion completion) {
    // A quick answer on the caller's thread when there is nothing to migrate. The same test is
    // repeated on the main queue, since another migration may finish before the block runs.
    StoreType type = currentStoreType();
    if (type == StoreType::Pin || type == StoreType::Vault) {
        WDXLogInfo("Ignoring encryption key migration request.");
        if (completion) completion(nullptr);
        return;
    }
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    platform::Queue::main()->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto& credentials = *self->vantorUserCredentials_;
        StoreType current = self->currentStoreType();
        if (current == StoreType::Pin || current == StoreType::Vault) {
            WDXLogInfo("Ignoring encryption key migration request.");
            if (completion) completion(nullptr);
            return;
        }
        auto stored = masterKey(credentials);
        // The record is read here only to check its length and is wiped at once; migrateToVault
        // reads it again. A record of 16 bytes instead of 32 counts as no key and ends in
        // KeyNotGenerated.
        const bool usable = stored && stored->size() == kMasterKeyLength;
        if (stored) platform::secureWipe(*stored);
        if (current != StoreType::Plain || !usable) {
            WDXLogError("Refusing encryption key migration: no master key has been generated");
            if (completion) completion(errorWithCode(KeyNotGenerated));
            return;
        }
        if (ORVOSecureVault::canCreateSecureEnclave()) {
            self->migrateToVault(completion);
        } else {
            self->presentSetPinScreen(completion);
        }
    });
}

// Moves the key by writing it to the vault, reading it back, comparing, switching the store type
// and only then removing the plain record. A failure before the switch leaves the type at Plain
// and the record in place, so the key can still be read and the migration tried again.
void ORVOEncryptionKeyManager::migrateToVault(const MigrationCompletion& completion) {
    WDXLogInfo("Migrating encryption key to secure vault");
    auto& credentials = *vantorUserCredentials_;
    auto stored = masterKey(credentials);
    std::optional<SecretBytes> plain;
    if (stored) plain.emplace(std::move(*stored));
    auto vault = ORVOSecureVault::sharedSecureVault();
    ErrorPtr error;
    std::optional<SecretBytes> readBack;
    if (vault && plain) {
        vault->setEncryptedMasterKey(plain->bytes());
        if (auto read = vault->masterEncryptionKeyError(&error)) readBack.emplace(std::move(*read));
    }
    bool same = plain && readBack && *readBack == *plain;
    if (!same || !setStoreType(credentials, static_cast<std::uint64_t>(StoreType::Vault))) {
        WDXLogError("Secure vault write could not be verified, keeping the key in place: %@", error);
        // The error is null when the vault is missing, the key read back differs or the store type
        // could not be written, so KeyStorageFailed stands in for it.
        if (completion) completion(error ? error : errorWithCode(KeyStorageFailed));
        return;
    }
    removeMasterKey(credentials);
    if (completion) completion(nullptr);
}

void ORVOEncryptionKeyManager::getEncryptionKeyWithUserPrompt(bool userPrompt, KeyCompletion completion) {
    if (!PLATFORM_ASSERT_PARAM(completion)) return;
    // A cached key is handed over on the caller's thread, even when prompting is not allowed. This
    // does not prolong the session: with 1800 seconds, a key unlocked at 0 and read at 1700 still
    // expires at 1800.
    if (auto key = cachedKey()) {
        std::optional<Bytes> handed(key->bytes());
        completion(nullptr, handed);
        platform::secureWipe(*handed);
        return;
    }
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    platform::Queue::main()->async([weak, userPrompt, completion = std::move(completion)] {
        if (auto self = weak.lock()) self->answerKeyRequest(userPrompt, completion);
    });
}

void ORVOEncryptionKeyManager::answerKeyRequest(bool userPrompt, const KeyCompletion& completion) {
    // Looks again because an earlier request may have unlocked the key while this one was queued.
    // Of two requests queued together, the second is then served from the cache without another
    // unlock.
    if (auto key = cachedKey()) {
        std::optional<Bytes> handed(key->bytes());
        completion(nullptr, handed);
        platform::secureWipe(*handed);
        return;
    }
    if (!isEncryptionKeyGenerated()) {
        completion(errorWithCode(KeyNotGenerated), std::nullopt);
        return;
    }
    // Applies to every store type: outside a session even a plain key, which needs no screen, is
    // refused without permission to prompt.
    if (!userPrompt) {
        completion(errorWithCode(PromptNotAllowed), std::nullopt);
        return;
    }
    WDXLogVerbose("Received getEncryptionKey request");
    switch (currentStoreType()) {
        case StoreType::Vault:
            answerFromVault(completion);
            return;
        case StoreType::Pin:
            answerFromPin(completion);
            return;
        case StoreType::Plain:
            answerFromPlainRecord(completion);
            return;
        // None was already turned away above; this case and unknown values both fall through to
        // InvalidStoreType.
        case StoreType::None:
            break;
    }
    completion(errorWithCode(InvalidStoreType), std::nullopt);
}

void ORVOEncryptionKeyManager::answerFromVault(const KeyCompletion& completion) {
    ErrorPtr error;
    std::optional<SecretBytes> key;
    if (auto vault = ORVOSecureVault::sharedSecureVault()) {
        if (auto read = vault->masterEncryptionKeyError(&error)) key.emplace(std::move(*read));
    } else {
        error = ORVOSecureVault::errorWithCode(ORVOSecureVault::KeychainNotAccessible);
    }
    if (key && key->size() == kMasterKeyLength) {
        unlockWith(std::move(*key), completion);
        return;
    }
    // Covers a read that gave no error but no usable key either. A 16-byte key, for example,
    // becomes ItemNotFound and so also leads to the reset notification below.
    if (!error) error = ORVOSecureVault::errorWithCode(ORVOSecureVault::ItemNotFound);
    WDXLogError("Could not find encryption key in secure store with error: %@", error);
    completion(error, std::nullopt);
    // Only these two codes of the vault's own domain mean that the key is out of reach for good
    // and call for a reset; other errors go to the completion alone. The caller gets its error
    // before the notification is posted.
    if (error->domain() == ORVOSecureVaultErrorDomain &&
        (error->code() == ORVOSecureVault::ItemNotFound || error->code() == ORVOSecureVault::KeychainNotAccessible)) {
        WDXLogInfo(
            "Posting notification for reset encryption key while fetching encryption key because "
            "either secure vault item is deleted or passcode is disabled ApplicationState %@",
            applicationStateValue());
        logEvent("AppReset_WhileFetch");
        center_->post(ORVOEncryptionKeyResetNotification, this);
    }
}

// Collects requests in getterBlocks_ so that one PIN screen serves them all. The completion is
// queued before the checks because failures here are answered through answerWaitingRequests, which
// empties the whole list.
void ORVOEncryptionKeyManager::answerFromPin(const KeyCompletion& completion) {
    bool wasEmpty = getterBlocks_.empty();
    getterBlocks_.push_back(completion);
    ErrorPtr counterError;
    switch (pinEntryState(&counterError)) {
        case PinEntry::LimitReached:
            handleMaxWrongPinTries();
            return;
        case PinEntry::CounterUnavailable:
            refuseUnreadableCounter(counterError);
            return;
        case PinEntry::Allowed:
            break;
    }
    // The request that found the list empty has already brought up the screen; later ones just
    // wait for its result.
    if (!wasEmpty) return;
    auto hash = pinHash(*vantorUserCredentials_);
    if (!hash || hash->empty()) {
        WDXLogError("PIN verifier is missing, cannot ask for the PIN");
        answerWaitingRequests(errorWithCode(PinVerifierMissing), nullptr);
        return;
    }
    auto presenter = pinScreenPresenter();
    auto screen = presenter ? presenter->makeEnterPinViewController(appName_, analyticsManager_) : nullptr;
    if (!screen) {
        WDXLogError("No PIN screen presenter is registered");
        answerWaitingRequests(errorWithCode(NoScreenPresenter), nullptr);
        return;
    }
    // The delegate is weak because the manager holds the screen in enterPinScreen_; a strong link
    // back would keep both alive.
    screen->setDelegate(std::weak_ptr<ORVOEnterPinViewControllerDelegate>(shared_from_this()));
    enterPinScreen_ = screen;
    if (!presenter->presentFromTopViewController(screen, true)) {
        WDXLogError("No view controller to present the enter PIN screen from");
        enterPinScreen_.reset();
        answerWaitingRequests(errorWithCode(NoScreenPresenter), nullptr);
    }
}

void ORVOEncryptionKeyManager::answerFromPlainRecord(const KeyCompletion& completion) {
    auto stored = masterKey(*vantorUserCredentials_);
    // A record of the wrong length is wiped and refused, so no key of another size is cached or
    // handed out.
    if (!stored || stored->size() != kMasterKeyLength) {
        if (stored) platform::secureWipe(*stored);
        WDXLogError("Plain encryption key is missing");
        completion(errorWithCode(KeyStorageFailed), std::nullopt);
        return;
    }
    unlockWith(SecretBytes(std::move(*stored)), completion);
}

void ORVOEncryptionKeyManager::answerWaitingRequests(const ErrorPtr& error, const SecretBytes* key) {
    std::vector<KeyCompletion> waiting;
    // The list is emptied before any completion runs. One that asks for the key again then joins a
    // fresh list and can open a new screen, rather than growing the vector being looped over.
    waiting.swap(getterBlocks_);
    std::optional<Bytes> handed;
    if (key) handed = key->bytes();
    for (auto& completion : waiting) completion(error, handed);
    // All waiting completions share this one buffer, so it is wiped only after the last has run.
    if (handed) platform::secureWipe(*handed);
}

void ORVOEncryptionKeyManager::resetSession() {
    WDXLogInfo("Resetting encryption key session");
    // Stops the earlier timer so that it cannot cut the new session short. This must be
    // invalidateTimer and not invalidateSession, which would drop the key that unlockWith has just
    // cached.
    invalidateTimer();
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    sessionTimer_ =
        platform::Timer::scheduled(platform::Queue::main(), SessionExpiryTimeInterval.load(), false, [weak] {
            if (auto self = weak.lock()) self->invalidateSession();
        });
    center_->post(ORVOEncryptionKeyDidUnlockNotification, this);
}

// Forgets only the key in memory; the stored records and the store type stay, so a later request
// can unlock it again. Call it on the main queue, since it also touches the timer.
void ORVOEncryptionKeyManager::invalidateSession() {
    WDXLogInfo("Invalidating encryption key session");
    setCachedKey(std::nullopt);
    invalidateTimer();
}

void ORVOEncryptionKeyManager::invalidateTimer() {
    WDXLogInfo("Invalidating sessionTimer");
    sessionTimer_.invalidate();
    sessionTimer_ = platform::Timer();
}

void ORVOEncryptionKeyManager::resetAllData() { removeAllEncryptionKeyData(*vantorUserCredentials_); }

// Runs each time the app becomes active and matters only for a key in the vault. It removes
// nothing itself: a missing or inaccessible vault is logged and announced, and acting on the
// notification is left to its observers.
void ORVOEncryptionKeyManager::verifySecureVaultState() {
    Value state = applicationStateValue();
    if (!isEncryptionKeyGenerated()) {
        WDXLogInfo("Encryption key is not generated");
        return;
    }
    if (currentStoreType() != StoreType::Vault) {
        WDXLogInfo("Store type is not Touch ID");
        return;
    }
    auto vault = ORVOSecureVault::sharedSecureVault();
    if (vault && vault->canAccessKeyChain()) {
        WDXLogInfo("Verified secure vault state successfully");
        return;
    }
    if (!vault) WDXLogInfo("Secure Vault is nil");
    WDXLogInfo(
        "Posting notification for reset encryption key because verification failed for vault state "
        "Application State %@",
        state);
    logEvent("AppReset_KeychainInaccessible");
    center_->post(ORVOEncryptionKeyResetNotification, this);
}
