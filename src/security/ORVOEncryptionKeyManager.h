// ORVOEncryptionKeyManager: owns the device's 32-byte master encryption key.
// It generates the key, keeps it in the credential store (plain while it
// awaits migration, wrapped under a PIN-derived key, or in the secure vault)
// and hands it out during a key session, a fixed window that starts when the
// key is unlocked and ends on its timer, on request or when a server reports
// an invalid signature. It drives the PIN screens through the registered
// presenter, acts as their delegate and data source, and counts wrong PINs
// up to the limit. Works on the main queue; only the cached-key fast path
// and the two state questions run on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/SecretBytes.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/dispatch/Timer.h"
#include "security/ORVOEncryptionKeyRecords.h"
#include "security/ORVOVantorUserCredentials.h"
#include "security/PinScreens.h"

CARDSERVICES_API_BEGIN

class ORVOAnalyticsManager;
class ORVOEncryptionKeyManager;

extern const char* const ORVOEncryptionKeyManagerErrorDomain;     // "ORVOEncryptionKeyManagerErrorDomain"
extern const char* const ORVOEncryptionKeyDidUnlockNotification;  // "ORVOEncryptionKeyDidUnlockNotification"
extern const char* const ORVOEncryptionKeyResetNotification;      // "ORVOEncryptionKeyResetNotification"
extern const char* const ORVOLogoutNotification;                  // "ORVOLogoutNotification"
// Length of a key session in seconds; written by every manager's creation (200 in debug mode, else 1800).
extern std::atomic<double> SessionExpiryTimeInterval;

// The host's part; every operation is optional (the defaults do not answer).
class ORVOEncryptionKeyManagerProtocol {
public:
    virtual ~ORVOEncryptionKeyManagerProtocol() = default;
    virtual std::optional<PinViewControllerConfigPtr> encryptionKeyManagerDidRequestViewConfigForSetPin(
        ORVOEncryptionKeyManager&) {
        return std::nullopt;
    }
    virtual std::optional<PinViewControllerConfigPtr> encryptionKeyManagerDidRequestViewConfigForEnterPin(
        ORVOEncryptionKeyManager&) {
        return std::nullopt;
    }
    virtual bool encryptionKeyManagerDidForgetPin(ORVOEncryptionKeyManager&, std::function<void()> completion) {
        (void)completion;
        return false;
    }
};

class ORVOEncryptionKeyManager : public ORVOSetPinViewControllerDelegate,
                                 public ORVOSetPinViewControllerDataSource,
                                 public ORVOEnterPinViewControllerDelegate,
                                 public std::enable_shared_from_this<ORVOEncryptionKeyManager> {
public:
    enum ErrorCode : long {
        InvalidStoreType = 0,       // a key is generated but the store type is none of 1, 2 and 3
        KeyNotGenerated = 1,        // no master key has been generated
        DuplicateKey = 2,           // generation refused: a master key exists already
        PromptNotAllowed = 3,       // not in the session and the caller did not allow prompting
        NoScreenPresenter = 4,      // no place to present the PIN screen
        WrongPinLimitReached = 5,   // too many wrong PINs; the host is told to log out
        PinVerifierMissing = 6,     // store type 1 without a readable PIN verifier or wrapping
        KeyStorageFailed = 7,       // a record could not be written or read back
        PinCounterUnavailable = 8,  // the wrong-PIN counter cannot be read or written: no PIN is checked
    };

    static constexpr std::uint64_t kMaxWrongPinTries = 5;
    static constexpr std::size_t kMasterKeyLength = 32;
    static constexpr std::size_t kSaltLength = 32;

    // (error, key): exactly one is set.
    using KeyCompletion =
        std::function<void(const platform::ErrorPtr& error, const std::optional<platform::Bytes>& key)>;
    // Nil error when the key was migrated or needed no migration.
    using MigrationCompletion = std::function<void(const platform::ErrorPtr& error)>;
    // (verified, error).
    using PinCheckCompletion = std::function<void(bool verified, const platform::ErrorPtr& error)>;

    // Notifications are observed on and posted to `center` (the default one when null).
    static std::shared_ptr<ORVOEncryptionKeyManager> create(ORVOVantorUserCredentialsPtr vantorUserCredentials,
                                                            std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                                                            std::string appName, bool debugMode,
                                                            platform::NotificationCenter* center = nullptr);
    ~ORVOEncryptionKeyManager() override;

    std::shared_ptr<ORVOEncryptionKeyManagerProtocol> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOEncryptionKeyManagerProtocol> delegate) { delegate_ = std::move(delegate); }
    const ORVOVantorUserCredentialsPtr& vantorUserCredentials() const { return vantorUserCredentials_; }
    const std::string& appName() const { return appName_; }
    // The presenter of the PIN screens: the one set here, else the registered one.
    std::shared_ptr<ORVOPinScreenPresenter> pinScreenPresenter() const;
    void setPinScreenPresenter(std::shared_ptr<ORVOPinScreenPresenter> presenter) { presenter_ = std::move(presenter); }

    bool isEncryptionKeyCached() const;
    bool isEncryptionKeyGenerated() const;
    void generateEncryptionKeyWithCompletion(KeyCompletion completion);
    void migrateEncryptionKeyWithCompletion(MigrationCompletion completion);
    void getEncryptionKeyWithUserPrompt(bool userPrompt, KeyCompletion completion);
    // The key a write encrypts with: decided on the main queue, where
    // generation runs, so a write that finds a key generated meanwhile uses
    // it (prompting allowed) and only the first write generates one.
    void getOrGenerateEncryptionKeyWithCompletion(KeyCompletion completion);
    void invalidateSession();
    void resetAllData();

    // PIN side.
    void verifyPin(const std::string& pin, PinCheckCompletion completion);
    bool shouldAllowPinEntry() const;
    void handleMaxWrongPinTries();

    // Screen callbacks.
    std::string setPinTitleForSetPinViewController(ORVOSetPinViewController& screen) override;
    std::string confirmPinTitleForSetPinViewController(ORVOSetPinViewController& screen) override;
    std::optional<PinViewControllerConfigPtr> setPinViewControllerDidRequestViewConfig(
        ORVOSetPinViewController& screen) override;
    bool setPinViewControllerDidEnterWrongPin(ORVOSetPinViewController& screen,
                                              std::function<void()> completion) override;
    bool setPinViewControllerDidCollectPin(ORVOSetPinViewController& screen, const std::string& pin) override;
    std::optional<PinViewControllerConfigPtr> enterPinViewControllerDidRequestViewConfig(
        ORVOEnterPinViewController& screen) override;
    bool enterPinViewControllerDidForgetPin(ORVOEnterPinViewController& screen,
                                            std::function<void()> completion) override;
    bool enterPinViewControllerDidCollectPin(ORVOEnterPinViewController& screen, const std::string& pin) override;

    static platform::ErrorPtr errorWithCode(long code);

private:
    ORVOEncryptionKeyManager(ORVOVantorUserCredentialsPtr credentials, std::shared_ptr<ORVOAnalyticsManager> analytics,
                             std::string appName, platform::NotificationCenter* center);
    void observeNotifications();

    // Where the master key lives now (main queue).
    using StoreType = ORVOEncryptionKeyStoreType;
    StoreType currentStoreType() const;
    // The steps on the main queue behind the public requests.
    void generateKey(const KeyCompletion& completion);
    void answerKeyRequest(bool userPrompt, const KeyCompletion& completion);
    void answerFromVault(const KeyCompletion& completion);
    void answerFromPin(const KeyCompletion& completion);
    void answerFromPlainRecord(const KeyCompletion& completion);
    // Caches the key, starts a key session and hands the key over.
    void unlockWith(platform::SecretBytes key, const KeyCompletion& completion);
    // Whether a PIN may be checked: below the limit, and the counter is readable.
    enum class PinEntry { Allowed, LimitReached, CounterUnavailable };
    PinEntry pinEntryState(platform::ErrorPtr* error = nullptr) const;
    void refuseUnreadableCounter(const platform::ErrorPtr& error);

    void resetSession();
    void invalidateTimer();
    void verifySecureVaultState();
    std::optional<platform::SecretBytes> cachedKey() const;
    void setCachedKey(std::optional<platform::SecretBytes> key);

    void migrateToVault(const MigrationCompletion& completion);
    void presentSetPinScreen(MigrationCompletion completion);
    void finishMigration(const platform::ErrorPtr& error);
    void storePinWrapping(const std::string& pin);
    void unwrapMasterKey(const std::string& pin);
    void answerWaitingRequests(const platform::ErrorPtr& error, const platform::SecretBytes* key);
    void dismissEnterPinScreen(std::function<void()> then);
    void logEvent(const std::string& name);

    std::weak_ptr<ORVOEncryptionKeyManagerProtocol> delegate_;
    ORVOVantorUserCredentialsPtr vantorUserCredentials_;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    std::string appName_;
    platform::NotificationCenter* center_;
    std::shared_ptr<ORVOPinScreenPresenter> presenter_;

    // Main queue only.
    std::vector<KeyCompletion> getterBlocks_;
    std::vector<MigrationCompletion> migrationCompletionBlocks_;
    std::shared_ptr<ORVOSetPinViewController> setPinScreen_;
    std::shared_ptr<ORVOEnterPinViewController> enterPinScreen_;
    platform::Timer sessionTimer_;
    std::vector<platform::ObservationToken> observations_;

    mutable platform::Mutex cacheMutex_;
    std::optional<platform::SecretBytes> cachedEncryptionKey_ CS_GUARDED_BY(cacheMutex_);
};

using ORVOEncryptionKeyManagerPtr = std::shared_ptr<ORVOEncryptionKeyManager>;

CARDSERVICES_API_END
