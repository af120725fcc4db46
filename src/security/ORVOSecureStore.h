// ORVOSecureStore: small secrets, above all the user's P-256 signing key,
// kept encrypted under the master encryption key as items of the credential
// store. Every read and write asks the key manager for the key (which may ask
// the user for the PIN) and runs on the store's own serial operation queue;
// completions run on that queue. New items are sealed with AES-128-GCM (a
// fresh IV per item, the item key bound in as associated data) behind a
// version marker; items written in the earlier unauthenticated counter-mode
// form are still read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/SecretBytes.h"
#include "platform/core/Value.h"
#include "platform/dispatch/OperationQueue.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOVantorUserCredentials.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOSecureStoreErrorDomain;  // "ORVOSecureStoreErrorDomain"
// The default item of the private key.
extern const char* const ORVOSecureStorePrivateKeyIdentifier;  // "EncryptedPrivateKey"

class ORVOSecureStore;

// The host's part; each operation is optional (the defaults do not answer).
class ORVOSecureStoreProtocol {
public:
    virtual ~ORVOSecureStoreProtocol() = default;
    // Whether the master key is to be moved out of plain storage.
    virtual std::optional<bool> secureStoreShouldEnableTouchID(ORVOSecureStore&) { return std::nullopt; }
    // The host is to reset the stored data; false when not answered.
    virtual bool secureStoreDidRequestResetAllData(ORVOSecureStore&) { return false; }
};

class ORVOSecureStore : public std::enable_shared_from_this<ORVOSecureStore> {
public:
    enum ErrorCode : long {
        ItemNotFound = 1,    // no item under the key
        ItemUnreadable = 2,  // the item is damaged or was not sealed under this master key
        WriteFailed = 3,     // the credential store refused the item
        KeyUnusable = 4,     // the plain bytes are not a usable private key
    };

    // Marker and sizes of the sealed item form: marker, 12-byte IV, cipher text, 16-byte tag.
    static constexpr const char kSealedMarker[8] = {'O', 'R', 'V', 'O', 'S', 'S', '2', '\0'};
    static constexpr std::size_t kIVLength = 12;
    static constexpr std::size_t kTagLength = 16;

    using DataCompletion =
        std::function<void(const platform::ErrorPtr& error, const std::optional<platform::Bytes>& data)>;
    using WriteCompletion = std::function<void(const platform::ErrorPtr& error)>;
    using PrivateKeyCompletion =
        std::function<void(const platform::ErrorPtr& error, const ORVOErasablePrivateKeyPtr& key)>;
    using MigrationCompletion = ORVOEncryptionKeyManager::MigrationCompletion;

    static std::shared_ptr<ORVOSecureStore> create(ORVOVantorUserCredentialsPtr vantorUserCredentials,
                                                   ORVOEncryptionKeyManagerPtr encryptionKeyManager);

    std::shared_ptr<ORVOSecureStoreProtocol> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOSecureStoreProtocol> delegate) { delegate_ = std::move(delegate); }
    const ORVOVantorUserCredentialsPtr& vantorUserCredentials() const { return vantorUserCredentials_; }
    const ORVOEncryptionKeyManagerPtr& keyManager() const { return keyManager_; }
    const std::shared_ptr<platform::OperationQueue>& serialQueue() const { return serialQueue_; }

    void dataForKey(const std::string& key, bool userPrompt, DataCompletion completion);
    void setData(const platform::Bytes& data, const std::string& key, WriteCompletion completion);
    void migrateMasterEncryptionKeyIfNecessaryWithCompletion(MigrationCompletion completion);
    void resetAllData();

    void privateKeyWithUserPrompt(bool userPrompt, PrivateKeyCompletion completion) {
        privateKeyWithIdentifier(ORVOSecureStorePrivateKeyIdentifier, userPrompt, std::move(completion));
    }
    void privateKeyWithIdentifier(const std::string& identifier, bool userPrompt, PrivateKeyCompletion completion);
    void setPrivateKey(const ORVOErasablePrivateKeyPtr& key, WriteCompletion completion) {
        setPrivateKey(key, ORVOSecureStorePrivateKeyIdentifier, std::move(completion));
    }
    void setPrivateKey(const ORVOErasablePrivateKeyPtr& key, const std::string& identifier, WriteCompletion completion);
    void removePrivateKeyData();

    // The item forms, exposed for the store's own reads and for checks.
    static std::optional<platform::Bytes> sealItem(const platform::Bytes& plain, const platform::Bytes& masterKey,
                                                   const std::string& itemKey, platform::ErrorPtr* error);
    static std::optional<platform::Bytes> openItem(const platform::Bytes& item, const platform::Bytes& masterKey,
                                                   const std::string& itemKey, platform::ErrorPtr* error);
    static platform::ErrorPtr errorWithCode(long code);

private:
    ORVOSecureStore(ORVOVantorUserCredentialsPtr credentials, ORVOEncryptionKeyManagerPtr keyManager);
    // The steps of a write and a read; the secret bytes and the master key
    // stay in wiping buffers through every copy the queue hops make.
    void writeSecret(platform::SecretBytes data, const std::string& key, WriteCompletion completion);
    void storeItem(const platform::SecretBytes& data, const std::string& key, const platform::ErrorPtr& error,
                   const std::optional<platform::SecretBytes>& masterKey, const WriteCompletion& completion);
    void readItem(const std::string& key, const platform::ErrorPtr& error,
                  const std::optional<platform::SecretBytes>& masterKey, const DataCompletion& completion);

    std::weak_ptr<ORVOSecureStoreProtocol> delegate_;
    ORVOVantorUserCredentialsPtr vantorUserCredentials_;
    ORVOEncryptionKeyManagerPtr keyManager_;
    std::shared_ptr<platform::OperationQueue> serialQueue_;
};

using ORVOSecureStorePtr = std::shared_ptr<ORVOSecureStore>;

CARDSERVICES_API_END
