// VantorCardAuthStore: the card SDK's keychain store, the keychain key-value
// store "VantorCardsKeyChainIdentifier". It holds the store's format version
// ("VantorCardsKeyChainVersion", a keyed archive of an unsigned number,
// currently 0) and the archived SDK session record ("authSessionDataKey").
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cards/detail/AuthStore.h"
#include "foundation/ORVODefaultSecureKVStore.h"
#include "platform/storage/Keychain.h"

namespace cards::detail {

class VantorCardAuthStore : public AuthStore {
public:
    static constexpr const char* kKeychainIdentifier = "VantorCardsKeyChainIdentifier";
    static constexpr const char* kVersionKey = "VantorCardsKeyChainVersion";
    static constexpr unsigned long long kCurrentVersion = 0;

    // Opens the store (on the framework's default keychain unless one is
    // given), then checks and rewrites the version (migrateToLatestVersion).
    explicit VantorCardAuthStore(std::shared_ptr<platform::Keychain> keychain = nullptr);

    const std::shared_ptr<ORVODefaultSecureKVStore>& authStore() const { return authStore_; }

    void setData(const platform::Bytes& data, const std::string& key) override;
    std::optional<platform::Bytes> dataForKey(const std::string& key) override;
    void removeDataForKey(const std::string& key) override;
    // Removes every item, the version item included.
    void removeAllData() override;

    // The stored version number, or empty when there is none.
    platform::Value version();
    void setVersion(const platform::Value& version);
    void setCurrentVersion();
    // Logs an ERROR line for a stored version other than 0 and writes 0 in
    // every case; nothing else is converted or removed.
    void migrateToLatestVersion();

private:
    std::shared_ptr<ORVODefaultSecureKVStore> authStore_;
};

}  // namespace cards::detail
