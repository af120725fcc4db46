/*
 * Keeps byte items in the keychain under one service name derived from the identifier, with the
 * caller's key as the account. Each operation is a single keychain call whose status is reduced to
 * a bool or an optional.
 */
#include "security/ORVOSecureEnclaveStore.h"

#include "security/ORVOKeychainWrapper.h"

using platform::Bytes;
using platform::KeychainStatus;

ORVOSecureEnclaveStore::ORVOSecureEnclaveStore(const std::string& identifier,
                                               std::shared_ptr<platform::Keychain> keychain)
    : service_(ORVOKeychainWrapper::serviceNameForIdentifier(identifier)), keychain_(std::move(keychain)) {}

// Looked up on each call, so a store made without a keychain follows whatever the default is at
// that moment.
std::shared_ptr<platform::Keychain> ORVOSecureEnclaveStore::keychain() const {
    return keychain_ ? keychain_ : platform::Keychain::defaultKeychain();
}

bool ORVOSecureEnclaveStore::canAccessKeychain() { return keychain()->isAvailable(); }

bool ORVOSecureEnclaveStore::containsObjectForKey(const std::string& key) {
    return keychain()->contains(service_, key);
}

std::optional<Bytes> ORVOSecureEnclaveStore::objectForKey(const std::string& key, const std::string& userPrompt,
                                                          bool* userCancelled) {
    Bytes data;
    KeychainStatus status = keychain()->copyData(service_, key, &data, userPrompt);
    // Written on every outcome, so a success also clears the flag. A failed authentication counts
    // as a cancellation; a missing item does not.
    if (userCancelled) {
        *userCancelled = status == KeychainStatus::UserCanceled || status == KeychainStatus::AuthFailed;
    }
    if (status != KeychainStatus::Success) return std::nullopt;
    return data;
}

bool ORVOSecureEnclaveStore::setObject(const Bytes& data, const std::string& key) {
    platform::KeychainItem item;
    item.service = service_;
    item.account = key;
    item.data = data;
    // The item can exist only while the device has a passcode, and it does not move to another
    // device.
    item.accessibility = platform::KeychainAccessibility::WhenPasscodeSetThisDeviceOnly;
    item.requiresUserPresence = true;
    return keychain()->set(item) == KeychainStatus::Success;
}

bool ORVOSecureEnclaveStore::removeObjectForKey(const std::string& key) {
    KeychainStatus status = keychain()->remove(service_, key);
    // Removing an absent item succeeds, so removal can be repeated.
    return status == KeychainStatus::Success || status == KeychainStatus::ItemNotFound;
}
