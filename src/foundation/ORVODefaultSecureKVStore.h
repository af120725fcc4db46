// ORVODefaultSecureKVStore: the keychain key-value store. Each key is one
// generic-password item whose account is the key and whose service is
// derived from the store identifier and the accessibility
// ("<identifier>.<accessibility name>", e.g.
// "VantorCardsKeyChainIdentifier.AccessibleWhenUnlocked"), so all items of
// an identifier share it and identifiers never share one. Any number of
// store objects may serve one identifier. Failures are logged as ERROR lines
// with the key and the keychain status, never with item data.
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOSecureKVStore.h"
#include "platform/storage/Keychain.h"

CARDSERVICES_API_BEGIN

class ORVODefaultSecureKVStore : public ORVOSecureKVStore {
public:
    // A store over `keychain`, or over the framework's default keychain (asked
    // again on every operation) when it is null. An empty identifier is
    // refused with an ERROR line; such a store refuses every operation.
    explicit ORVODefaultSecureKVStore(
        std::string identifier,
        platform::KeychainAccessibility accessibility = platform::KeychainAccessibility::WhenUnlocked,
        std::shared_ptr<platform::Keychain> keychain = nullptr);

    bool setData(const platform::Bytes& data, const std::string& key) override;
    bool setString(const std::string& value, const std::string& key) override;
    bool setCodingCompliantData(const platform::Value& object, const std::string& key) override;
    std::optional<platform::Bytes> dataForKey(const std::string& key, platform::ErrorPtr* error = nullptr) override;
    std::optional<std::string> stringForKey(const std::string& key, platform::ErrorPtr* error = nullptr) override;
    platform::Value codingCompliantDataForKey(const std::string& key, const platform::KeyedClassList& classes,
                                              platform::ErrorPtr* error = nullptr) override;
    bool removeDataForKey(const std::string& key) override;
    bool deleteAllItems() override;

    const std::string& identifier() const { return identifier_; }
    platform::KeychainAccessibility accessibility() const { return accessibility_; }
    // The service name of the store's items.
    const std::string& service() const { return service_; }
    // The keychain in use (the default keychain when none was given).
    std::shared_ptr<platform::Keychain> keychain() const;
    void setKeychain(std::shared_ptr<platform::Keychain> keychain) { keychain_ = std::move(keychain); }

    // The service name of an identifier's items.
    static std::string serviceForIdentifier(const std::string& identifier,
                                            platform::KeychainAccessibility accessibility);

private:
    bool write(const platform::Bytes& data, const std::string& key);

    std::string identifier_;
    platform::KeychainAccessibility accessibility_;
    std::string service_;
    std::shared_ptr<platform::Keychain> keychain_;
};

CARDSERVICES_API_END
