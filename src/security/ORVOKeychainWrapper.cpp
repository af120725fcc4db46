/*
 * Stores, reads and removes byte values in the keychain under one service name derived from the
 * identifier. The public operations take lock_ and pass the work to the Unlocked helpers, which
 * expect it to be held. The lock is recursive because setObject reaches writeDataToKeychain, which
 * takes it again on the same thread. Success is judged from the keychain's status, which is also
 * logged with the key's name but without the data.
 */
#include "security/ORVOKeychainWrapper.h"

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "security/ORVOSecureEnclaveStore.h"

using platform::Bytes;
using platform::KeychainStatus;

ORVOKeychainWrapper::ORVOKeychainWrapper(const std::string& identifier, std::shared_ptr<platform::Keychain> keychain)
    : genericPasswordQuery_(baseQueryWithIdentifier(identifier)), keychain_(std::move(keychain)) {}

// For the identifier "vault" the name is the prefix followed by
// "_vault_AccessibleWhenPasscodeSetThisDeviceOnly". Items are looked up by this name, so a change
// to its form would make those already stored unreachable.
std::string ORVOKeychainWrapper::serviceNameForIdentifier(const std::string& identifier) {
    return std::string(ORVOSecureEnclaveStore::kServicePrefix) + "_" + identifier +
           "_AccessibleWhenPasscodeSetThisDeviceOnly";
}

ORVOKeychainWrapper::BaseQuery ORVOKeychainWrapper::baseQueryWithIdentifier(const std::string& identifier) {
    BaseQuery query;
    query.service = serviceNameForIdentifier(identifier);
    query.accessibility = platform::KeychainAccessibility::WhenPasscodeSetThisDeviceOnly;
    query.requiresUserPresence = true;
    return query;
}

// A wrapper made without a keychain asks for the default one on each call instead of keeping it.
std::shared_ptr<platform::Keychain> ORVOKeychainWrapper::keychain() const {
    return keychain_ ? keychain_ : platform::Keychain::defaultKeychain();
}

std::optional<Bytes> ORVOKeychainWrapper::objectForKey(const std::string& key, const std::string& userPrompt,
                                                       bool* userCancelled) {
    platform::RecursiveMutexLock guard(lock_);
    return objectForKeyUnlocked(key, userPrompt, userCancelled);
}

bool ORVOKeychainWrapper::setObject(const Bytes& data, const std::string& key) {
    platform::RecursiveMutexLock guard(lock_);
    return setObjectUnlocked(data, key);
}

bool ORVOKeychainWrapper::removeObjectForKey(const std::string& key) {
    platform::RecursiveMutexLock guard(lock_);
    return removeObjectForKeyUnlocked(key);
}

std::optional<Bytes> ORVOKeychainWrapper::objectForKeyUnlocked(const std::string& key, const std::string& userPrompt,
                                                               bool* userCancelled) {
    Bytes data;
    KeychainStatus status = keychain()->copyData(genericPasswordQuery_.service, key, &data, userPrompt);
    // Written on each call, success included, so the caller never reads a stale flag. An item that
    // is not found gives nullopt with the flag false.
    if (userCancelled) {
        *userCancelled = status == KeychainStatus::UserCanceled || status == KeychainStatus::AuthFailed;
    }
    WDXLogInfo("[GetObject] Get object for key: %@, status: %@", key,
               platform::Value::integer(static_cast<int>(status)));
    if (status != KeychainStatus::Success) return std::nullopt;
    return data;
}

bool ORVOKeychainWrapper::setObjectUnlocked(const Bytes& data, const std::string& key) {
    WDXLogInfo("[SetData] Set data in keychain for key: %@", key);
    // Clears the way for the add, so its result is ignored: having nothing to remove is normal for
    // a new key. When the add then returns false, the earlier value may already be gone.
    removeObjectForKeyUnlocked(key);
    return writeDataToKeychain(Bytes(data), key);
}

bool ORVOKeychainWrapper::writeDataToKeychain(const Bytes& data, const std::string& key) {
    platform::RecursiveMutexLock guard(lock_);
    platform::KeychainItem item;
    item.service = genericPasswordQuery_.service;
    item.account = key;
    item.data = data;
    item.accessibility = genericPasswordQuery_.accessibility;
    item.requiresUserPresence = genericPasswordQuery_.requiresUserPresence;
    KeychainStatus status = keychain()->add(item);
    WDXLogInfo("[WriteToKeychain] Add item with key: %@, status: %@", key,
               platform::Value::integer(static_cast<int>(status)));
    return status == KeychainStatus::Success;
}

bool ORVOKeychainWrapper::removeObjectForKeyUnlocked(const std::string& key) {
    KeychainStatus status = keychain()->remove(genericPasswordQuery_.service, key);
    WDXLogInfo("[RemoveItem] Remove item with key: %@, status: %@", key,
               platform::Value::integer(static_cast<int>(status)));
    // A missing item counts as removed, so calling this twice for one key succeeds both times.
    return status == KeychainStatus::Success || status == KeychainStatus::ItemNotFound;
}
