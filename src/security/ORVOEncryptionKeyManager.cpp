#include "security/ORVOEncryptionKeyManager.h"

#include <openssl/crypto.h>

#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/Queue.h"
#include "security/ORVOApplicationState.h"
#include "security/ORVOCryptoUtil.h"
#include "security/ORVOSecureVault.h"

using platform::Bytes;
using platform::ErrorPtr;
using platform::Value;

const char* const ORVOEncryptionKeyManagerErrorDomain = "ORVOEncryptionKeyManagerErrorDomain";
const char* const ORVOEncryptionKeyDidUnlockNotification = "ORVOEncryptionKeyDidUnlockNotification";
const char* const ORVOEncryptionKeyResetNotification = "ORVOEncryptionKeyResetNotification";
const char* const ORVOLogoutNotification = "ORVOLogoutNotification";
std::atomic<double> SessionExpiryTimeInterval{1800.0};

namespace {
// Posted by the server connection's service clients; observed here by name.
constexpr const char* kInvalidSignatureNotification = "ORVOInvalidSignatureExceptionReceivedNotification";

Value applicationStateValue() { return Value::integer(static_cast<int>(ORVOCurrentApplicationState())); }
}  // namespace

std::shared_ptr<ORVOEncryptionKeyManager> ORVOEncryptionKeyManager::create(
    ORVOVantorUserCredentialsPtr vantorUserCredentials, std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
    std::string appName, bool debugMode, platform::NotificationCenter* center) {
    std::shared_ptr<ORVOEncryptionKeyManager> manager(new ORVOEncryptionKeyManager(
        std::move(vantorUserCredentials), std::move(analyticsManager), std::move(appName), center));
    SessionExpiryTimeInterval.store(debugMode ? 200.0 : 1800.0);
    manager->observeNotifications();
    return manager;
}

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
    std::lock_guard<std::mutex> guard(cacheMutex_);
    if (cachedEncryptionKey_) OPENSSL_cleanse(cachedEncryptionKey_->data(), cachedEncryptionKey_->size());
}

void ORVOEncryptionKeyManager::observeNotifications() {
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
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

std::optional<Bytes> ORVOEncryptionKeyManager::cachedKey() const {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    return cachedEncryptionKey_;
}

void ORVOEncryptionKeyManager::setCachedKey(std::optional<Bytes> key) {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    if (cachedEncryptionKey_) OPENSSL_cleanse(cachedEncryptionKey_->data(), cachedEncryptionKey_->size());
    cachedEncryptionKey_ = std::move(key);
}

bool ORVOEncryptionKeyManager::isEncryptionKeyCached() const {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    return cachedEncryptionKey_.has_value();
}

bool ORVOEncryptionKeyManager::isEncryptionKeyGenerated() const { return storeType(*vantorUserCredentials_) != 0; }

void ORVOEncryptionKeyManager::logEvent(const std::string& name) {
    if (analyticsManager_) analyticsManager_->logEventWithName(name);
}

void ORVOEncryptionKeyManager::generateEncryptionKeyWithCompletion(KeyCompletion completion) {
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    platform::Queue::main()->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto& credentials = *self->vantorUserCredentials_;
        if (self->isEncryptionKeyGenerated()) {
            PLATFORM_ASSERT_FAILURE("Generating duplicate Encryption key");
            WDXLogError("Generating duplicate Encryption key");
            if (completion) completion(errorWithCode(DuplicateKey), std::nullopt);
            return;
        }
        ErrorPtr error;
        auto key = ORVOCryptoUtil::generateRandomDataOfLength(kMasterKeyLength, &error);
        if (!key) {
            WDXLogError("Encryption key generation failed with error, %@", error);
            if (completion) completion(error, std::nullopt);
            return;
        }
        if (!setMasterKey(credentials, *key) || !setStoreType(credentials, 3)) {
            WDXLogError("Could not store the generated encryption key");
            removeMasterKey(credentials);
            if (completion) completion(errorWithCode(KeyStorageFailed), std::nullopt);
            return;
        }
        self->setCachedKey(key);
        self->resetSession();
        if (completion) completion(nullptr, key);
    });
}

void ORVOEncryptionKeyManager::migrateEncryptionKeyWithCompletion(MigrationCompletion completion) {
    std::uint64_t type = storeType(*vantorUserCredentials_);
    if (type == 1 || type == 2) {
        WDXLogInfo("Ignoring encryption key migration request.");
        if (completion) completion(nullptr);
        return;
    }
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    platform::Queue::main()->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto& credentials = *self->vantorUserCredentials_;
        std::uint64_t current = storeType(credentials);
        if (current == 1 || current == 2) {
            WDXLogInfo("Ignoring encryption key migration request.");
            if (completion) completion(nullptr);
            return;
        }
        auto plain = masterKey(credentials);
        if (current != 3 || !plain || plain->size() != kMasterKeyLength) {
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

void ORVOEncryptionKeyManager::migrateToVault(const MigrationCompletion& completion) {
    WDXLogInfo("Migrating encryption key to secure vault");
    auto& credentials = *vantorUserCredentials_;
    auto plain = masterKey(credentials);
    auto vault = ORVOSecureVault::sharedSecureVault();
    ErrorPtr error;
    std::optional<Bytes> readBack;
    if (vault && plain) {
        vault->setEncryptedMasterKey(*plain);
        readBack = vault->masterEncryptionKeyError(&error);
    }
    bool same = plain && readBack && readBack->size() == plain->size() &&
                CRYPTO_memcmp(readBack->data(), plain->data(), plain->size()) == 0;
    if (!same || !setStoreType(credentials, 2)) {
        WDXLogError("Secure vault write could not be verified, keeping the key in place: %@", error);
        if (completion) completion(error ? error : errorWithCode(KeyStorageFailed));
        return;
    }
    removeMasterKey(credentials);
    if (completion) completion(nullptr);
}

void ORVOEncryptionKeyManager::getEncryptionKeyWithUserPrompt(bool userPrompt, KeyCompletion completion) {
    if (!PLATFORM_ASSERT_PARAM(completion)) return;
    if (auto key = cachedKey()) {
        completion(nullptr, key);
        return;
    }
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    platform::Queue::main()->async([weak, userPrompt, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto& credentials = *self->vantorUserCredentials_;
        if (auto key = self->cachedKey()) {
            completion(nullptr, key);
            return;
        }
        if (!self->isEncryptionKeyGenerated()) {
            completion(errorWithCode(KeyNotGenerated), std::nullopt);
            return;
        }
        if (!userPrompt) {
            completion(errorWithCode(PromptNotAllowed), std::nullopt);
            return;
        }
        WDXLogVerbose("Received getEncryptionKey request");
        switch (storeType(credentials)) {
            case 2: {
                ErrorPtr error;
                std::optional<Bytes> key;
                if (auto vault = ORVOSecureVault::sharedSecureVault()) {
                    key = vault->masterEncryptionKeyError(&error);
                } else {
                    error = ORVOSecureVault::errorWithCode(ORVOSecureVault::KeychainNotAccessible);
                }
                if (!key || key->size() != kMasterKeyLength) {
                    if (!error) error = ORVOSecureVault::errorWithCode(ORVOSecureVault::ItemNotFound);
                    WDXLogError("Could not find encryption key in secure store with error: %@", error);
                    completion(error, std::nullopt);
                    if (error->domain() == ORVOSecureVaultErrorDomain &&
                        (error->code() == ORVOSecureVault::ItemNotFound ||
                         error->code() == ORVOSecureVault::KeychainNotAccessible)) {
                        WDXLogInfo(
                            "Posting notification for reset encryption key while fetching encryption key because "
                            "either secure vault item is deleted or passcode is disabled ApplicationState %@",
                            applicationStateValue());
                        self->logEvent("AppReset_WhileFetch");
                        self->center_->post(ORVOEncryptionKeyResetNotification, self.get());
                    }
                    return;
                }
                self->setCachedKey(key);
                self->resetSession();
                completion(nullptr, key);
                return;
            }
            case 1: {
                bool wasEmpty = self->getterBlocks_.empty();
                self->getterBlocks_.push_back(completion);
                if (!self->shouldAllowPinEntry()) {
                    self->handleMaxWrongPinTries();
                    return;
                }
                if (!wasEmpty) return;
                auto hash = pinHash(credentials);
                if (!hash || hash->empty()) {
                    WDXLogError("PIN verifier is missing, cannot ask for the PIN");
                    self->answerWaitingRequests(errorWithCode(PinVerifierMissing), std::nullopt);
                    return;
                }
                auto presenter = self->pinScreenPresenter();
                auto screen = presenter ? presenter->makeEnterPinViewController(self->appName_, self->analyticsManager_)
                                        : nullptr;
                if (!screen) {
                    WDXLogError("No PIN screen presenter is registered");
                    self->answerWaitingRequests(errorWithCode(NoScreenPresenter), std::nullopt);
                    return;
                }
                screen->setDelegate(std::weak_ptr<ORVOEnterPinViewControllerDelegate>(self));
                self->enterPinScreen_ = screen;
                if (!presenter->presentFromTopViewController(screen, true)) {
                    WDXLogError("No view controller to present the enter PIN screen from");
                    self->enterPinScreen_.reset();
                    self->answerWaitingRequests(errorWithCode(NoScreenPresenter), std::nullopt);
                }
                return;
            }
            case 3: {
                auto key = masterKey(credentials);
                if (!key || key->size() != kMasterKeyLength) {
                    WDXLogError("Plain encryption key is missing");
                    completion(errorWithCode(KeyStorageFailed), std::nullopt);
                    return;
                }
                self->setCachedKey(key);
                self->resetSession();
                completion(nullptr, key);
                return;
            }
            default:
                completion(errorWithCode(InvalidStoreType), std::nullopt);
        }
    });
}

void ORVOEncryptionKeyManager::answerWaitingRequests(const ErrorPtr& error, const std::optional<Bytes>& key) {
    std::vector<KeyCompletion> waiting;
    waiting.swap(getterBlocks_);
    for (auto& completion : waiting) completion(error, key);
}

void ORVOEncryptionKeyManager::resetSession() {
    WDXLogInfo("Resetting encryption key session");
    invalidateTimer();
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    sessionTimer_ =
        platform::Timer::scheduled(platform::Queue::main(), SessionExpiryTimeInterval.load(), false, [weak] {
            if (auto self = weak.lock()) self->invalidateSession();
        });
    center_->post(ORVOEncryptionKeyDidUnlockNotification, this);
}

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

void ORVOEncryptionKeyManager::verifySecureVaultState() {
    Value state = applicationStateValue();
    if (!isEncryptionKeyGenerated()) {
        WDXLogInfo("Encryption key is not generated");
        return;
    }
    if (storeType(*vantorUserCredentials_) != 2) {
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
