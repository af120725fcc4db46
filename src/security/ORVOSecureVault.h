// ORVOSecureVault: keeps the master encryption key in a keychain item that
// opens only after the user proves presence. It owns the two accessors of the
// identifier's items (its own wrapper and the secure-enclave store) and sends
// every read and write through the one chosen at creation. One shared vault
// per process, set up by the host; the availability switch is off in this
// system, so set-up leaves no shared vault unless a host turns it on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOKeychainWrapper.h"
#include "security/ORVOSecureEnclaveStore.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOSecureVaultErrorDomain;            // "ORVOSecureVaultErrorDomain"
extern const char* const KeyChainWrapperAuthenticationMessage;  // with a full stop
extern const char* const SecureEnclaveAuthenticationMessage;    // without one
// The vault's item of the master key.
extern const char* const ORVOSecureVaultMasterEncryptionKey;  // "MasterEncryptionKey"

class ORVOSecureVault;

// The host's say in the choice of accessor.
class ORVOSecureVaultProtocol {
public:
    virtual ~ORVOSecureVaultProtocol() = default;
    // Optional: true selects the vault's own wrapper, false the secure-enclave
    // store; nullopt means the delegate does not answer (counts as true).
    virtual std::optional<bool> secureVaultShouldUseSimplifiedKeychainWrapper(ORVOSecureVault&) { return std::nullopt; }
};

class ORVOSecureVault {
public:
    enum ErrorCode : long { UserCancelled = 1, ItemNotFound = 2, KeychainNotAccessible = 3 };

    static void setupSharedSecureVaultWithIdentifier(const std::string& identifier,
                                                     std::weak_ptr<ORVOSecureVaultProtocol> delegate,
                                                     std::shared_ptr<platform::Keychain> keychain = nullptr);
    static std::shared_ptr<ORVOSecureVault> sharedSecureVault();
    // The availability switch: false unless a host turned it on.
    static bool canCreateSecureEnclave();
    static void setCanCreateSecureEnclave(bool available);

    // Nullptr when the availability switch is off.
    static std::shared_ptr<ORVOSecureVault> create(const std::string& identifier,
                                                   std::weak_ptr<ORVOSecureVaultProtocol> delegate,
                                                   std::shared_ptr<platform::Keychain> keychain = nullptr);

    bool isValueStoredForKey(const std::string& key);
    void setData(const platform::Bytes& data, const std::string& key);
    bool canAccessKeyChain();
    // Prompts for presence; nullopt with *error (when given) on failure.
    std::optional<platform::Bytes> dataForKey(const std::string& key, platform::ErrorPtr* error);
    static platform::ErrorPtr errorWithCode(long code);

    // The master-key item.
    void setEncryptedMasterKey(const platform::Bytes& key) { setData(key, ORVOSecureVaultMasterEncryptionKey); }
    std::optional<platform::Bytes> masterEncryptionKeyError(platform::ErrorPtr* error) {
        return dataForKey(ORVOSecureVaultMasterEncryptionKey, error);
    }
    bool isMasterEncryptionKeyStored() { return isValueStoredForKey(ORVOSecureVaultMasterEncryptionKey); }

    const std::string& authenticationMessage() const { return authenticationMessage_; }
    const std::string& version() const { return version_; }
    std::shared_ptr<ORVOKeychainAcessor> activeAccessor() const { return activeAccessor_.lock(); }
    const std::shared_ptr<ORVOKeychainWrapper>& keychainWrapper() const { return keychainWrapper_; }
    const std::shared_ptr<ORVOSecureEnclaveStore>& secureEnclaveStore() const { return secureEnclaveStore_; }

private:
    ORVOSecureVault() = default;

    std::shared_ptr<ORVOSecureEnclaveStore> secureEnclaveStore_;
    std::shared_ptr<ORVOKeychainWrapper> keychainWrapper_;
    std::weak_ptr<ORVOKeychainAcessor> activeAccessor_;
    std::string authenticationMessage_;
    std::string version_;
    std::weak_ptr<ORVOSecureVaultProtocol> delegate_;
};

CARDSERVICES_API_END
