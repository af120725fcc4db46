/*
 * Passes the AuthStore calls straight on to a keychain key-value store, under the caller's own
 * keys. The version item lives among those same keys, so a record must not be stored under
 * kVersionKey. Constructing the object already reads and writes the keychain, because the version
 * is checked and written back at once.
 */
#include "cards/detail/VantorCardAuthStore.h"

#include "foundation/WDXLog.h"

namespace cards::detail {

VantorCardAuthStore::VantorCardAuthStore(std::shared_ptr<platform::Keychain> keychain)
    : authStore_(std::make_shared<ORVODefaultSecureKVStore>(
          kKeychainIdentifier, platform::KeychainAccessibility::WhenUnlocked, std::move(keychain))) {
    migrateToLatestVersion();
}

void VantorCardAuthStore::setData(const platform::Bytes& data, const std::string& key) {
    authStore_->setData(data, key);
}

std::optional<platform::Bytes> VantorCardAuthStore::dataForKey(const std::string& key) {
    return authStore_->dataForKey(key);
}

void VantorCardAuthStore::removeDataForKey(const std::string& key) { authStore_->removeDataForKey(key); }

// The version is not written again here. The next construction does that, and until then version()
// is empty.
void VantorCardAuthStore::removeAllData() { authStore_->deleteAllItems(); }

platform::Value VantorCardAuthStore::version() {
    platform::Value v =
        authStore_->codingCompliantDataForKey(kVersionKey, {platform::KeyedClass::named(platform::keyed::kNumber)});
    // An item that decodes to something other than a number counts as no version.
    return v.isNumber() ? v : platform::Value();
}

void VantorCardAuthStore::setVersion(const platform::Value& version) {
    authStore_->setCodingCompliantData(version, kVersionKey);
}

void VantorCardAuthStore::setCurrentVersion() { setVersion(platform::Value::unsignedInteger(kCurrentVersion)); }

void VantorCardAuthStore::migrateToLatestVersion() {
    // A missing version reads as 0, the same as the current one, so a new store logs nothing.
    const std::uint64_t current = version().uint64Value(0);
    if (current != 0) WDXLogError("Unknown current version: %@", platform::Value::unsignedInteger(current));
    setCurrentVersion();
}

}  // namespace cards::detail
