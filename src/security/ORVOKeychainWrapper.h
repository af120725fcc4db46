// ORVOKeychainWrapper: the vault's own small wrapper over the keychain. Every
// item is a generic password of the identifier's service, readable only after
// the user proves presence and only while a device passcode is set. The
// wrapper's operations run under its own lock, so they never overlap.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOKeychainAcessor.h"

CARDSERVICES_API_BEGIN

class ORVOKeychainWrapper : public ORVOKeychainAcessor {
public:
    // The base query of the wrapper: the item class is implied by the
    // keychain (generic passwords only), the rest is kept here.
    struct BaseQuery {
        std::string service;
        platform::KeychainAccessibility accessibility = platform::KeychainAccessibility::WhenPasscodeSetThisDeviceOnly;
        bool requiresUserPresence = true;
    };

    // Over `keychain`, or the framework's default keychain when it is null.
    explicit ORVOKeychainWrapper(const std::string& identifier, std::shared_ptr<platform::Keychain> keychain = nullptr);

    // The service name shared with the secure-enclave store of the same identifier.
    static std::string serviceNameForIdentifier(const std::string& identifier);
    static BaseQuery baseQueryWithIdentifier(const std::string& identifier);

    const BaseQuery& genericPasswordQuery() const { return genericPasswordQuery_; }

    std::optional<platform::Bytes> objectForKey(const std::string& key, const std::string& userPrompt,
                                                bool* userCancelled) override;
    bool setObject(const platform::Bytes& data, const std::string& key) override;
    bool removeObjectForKey(const std::string& key) override;
    // The plain add; true only when the keychain took the item.
    bool writeDataToKeychain(const platform::Bytes& data, const std::string& key);

private:
    // The steps, with the lock held by the operation they are part of.
    std::optional<platform::Bytes> objectForKeyUnlocked(const std::string& key, const std::string& userPrompt,
                                                        bool* userCancelled) CS_REQUIRES(lock_);
    bool setObjectUnlocked(const platform::Bytes& data, const std::string& key) CS_REQUIRES(lock_);
    bool removeObjectForKeyUnlocked(const std::string& key) CS_REQUIRES(lock_);
    // The keychain is reached only with the lock held.
    std::shared_ptr<platform::Keychain> keychain() const CS_REQUIRES(lock_);

    BaseQuery genericPasswordQuery_;
    // Orders the wrapper's keychain operations, so that the remove and the
    // write of a set run whole; taken again by the steps inside one.
    platform::RecursiveMutex lock_;
    std::shared_ptr<platform::Keychain> keychain_ CS_GUARDED_BY(lock_);
};

CARDSERVICES_API_END
