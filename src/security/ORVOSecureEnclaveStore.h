// ORVOSecureEnclaveStore: the keychain store with user-presence access
// control that the secure vault may use instead of its own wrapper. It keeps
// its items under the same service name and access control as
// ORVOKeychainWrapper, so an item written through one is read through the
// other.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOKeychainAcessor.h"

CARDSERVICES_API_BEGIN

class ORVOSecureEnclaveStore : public ORVOKeychainAcessor {
public:
    // The fixed prefix of the store's service names: its item prefix, its
    // type name and its initializer name joined by "_".
    static constexpr const char* kServicePrefix = "orvo_SecureEnclaveStore_initWithIdentifier";

    // A store for the identifier with user-presence access control, over
    // `keychain` or the framework's default keychain when it is null.
    explicit ORVOSecureEnclaveStore(const std::string& identifier,
                                    std::shared_ptr<platform::Keychain> keychain = nullptr);

    const std::string& service() const { return service_; }
    // Whether the keychain can be used now.
    bool canAccessKeychain();
    // Whether an item exists for the key, without prompting.
    bool containsObjectForKey(const std::string& key);

    std::optional<platform::Bytes> objectForKey(const std::string& key, const std::string& userPrompt,
                                                bool* userCancelled) override;
    bool setObject(const platform::Bytes& data, const std::string& key) override;
    bool removeObjectForKey(const std::string& key) override;

private:
    std::shared_ptr<platform::Keychain> keychain() const;

    std::string service_;
    std::shared_ptr<platform::Keychain> keychain_;
};

CARDSERVICES_API_END
