/*
 * Keeps bytes, text and archived objects as keychain items, with one service per store and the key
 * as the account. The setters turn their input into bytes and meet in write(); the getters all
 * start from dataForKey() and decode what it returns. The service name is worked out once at
 * construction and used by every keychain call, so two stores with the same identifier and
 * accessibility share their items in a given keychain. With an empty identifier, each operation
 * refuses before it reaches the keychain.
 */
#include "foundation/ORVODefaultSecureKVStore.h"

#include "foundation/WDXLog.h"
#include "foundation/detail/ErrorSummary.h"
#include "platform/core/UTF8.h"

using orvo::detail::errorSummary;
using platform::Bytes;
using platform::ErrorPtr;
using platform::Keychain;
using platform::KeychainStatus;
using platform::setError;
using platform::Value;

namespace {

// The status becomes the error's code, so a caller can compare that code with a KeychainStatus
// value.
ErrorPtr statusError(KeychainStatus status, const std::string& text) {
    return platform::Error::withDescription(Keychain::kErrorDomain, static_cast<long>(status), text);
}

}  // namespace

// The service is computed from the member identifier_, since the parameter has been moved from by
// then. Members are initialised in declaration order, so identifier_ must stay declared before
// service_.
ORVODefaultSecureKVStore::ORVODefaultSecureKVStore(std::string identifier,
                                                   platform::KeychainAccessibility accessibility,
                                                   std::shared_ptr<Keychain> keychain)
    : identifier_(std::move(identifier)),
      accessibility_(accessibility),
      service_(serviceForIdentifier(identifier_, accessibility)),
      keychain_(std::move(keychain)) {
    if (identifier_.empty()) WDXLogError("Refusing a keychain store without an identifier");
}

// The accessibility is part of the service, so the same identifier with another accessibility is a
// separate store that doesn't see these items. Identifier "a.b" with an accessibility named "X"
// gives "a.b.X".
std::string ORVODefaultSecureKVStore::serviceForIdentifier(const std::string& identifier,
                                                           platform::KeychainAccessibility accessibility) {
    // Accessibility names hold no ".", so the last "." always separates the
    // two parts and different identifiers never meet in one service.
    return identifier + "." + platform::keychainAccessibilityName(accessibility);
}

std::shared_ptr<Keychain> ORVODefaultSecureKVStore::keychain() const {
    // The default keychain is looked up at each call and not stored, so a store made without a
    // keychain uses whichever default is returned at that time.
    return keychain_ ? keychain_ : Keychain::defaultKeychain();
}

bool ORVODefaultSecureKVStore::write(const Bytes& data, const std::string& key) {
    // An empty value is refused as well, so setString() with "" returns false and leaves an
    // earlier item under that key as it was.
    if (identifier_.empty() || key.empty() || data.empty()) {
        // The tests run in the same order as the condition above, so the message names the first
        // part found empty.
        WDXLogError("Refusing to store an empty %s in keychain store %@",
                    identifier_.empty() ? "identifier"
                    : key.empty()       ? "key"
                                        : "value",
                    identifier_);
        return false;
    }
    platform::KeychainItem item;
    item.service = service_;
    item.account = key;
    item.data = data;
    item.accessibility = accessibility_;
    ErrorPtr error;
    const KeychainStatus status = keychain()->set(item, &error);
    if (status != KeychainStatus::Success) {
        WDXLogError("Could not store the item %@ of keychain store %@: status %d (%@)", key, identifier_,
                    static_cast<int>(status), errorSummary(error));
        return false;
    }
    return true;
}

bool ORVODefaultSecureKVStore::setData(const Bytes& data, const std::string& key) { return write(data, key); }

bool ORVODefaultSecureKVStore::setString(const std::string& value, const std::string& key) {
    // The bytes are stored as they are, without a terminator, so dataForKey() returns the same
    // bytes for this key.
    return write(Bytes(value.begin(), value.end()), key);
}

bool ORVODefaultSecureKVStore::setCodingCompliantData(const Value& object, const std::string& key) {
    ErrorPtr error;
    auto archive = platform::KeyedArchiver::archivedData(object, &error);
    if (!archive) {
        WDXLogError("Could not archive the object for the item %@ of keychain store %@: %@", key, identifier_,
                    errorSummary(error));
        return false;
    }
    return write(*archive, key);
}

// An absent item gives nullopt with no log line and leaves *error untouched, while a failed read
// also sets *error. A caller who needs to tell the two apart must clear the error before calling.
std::optional<Bytes> ORVODefaultSecureKVStore::dataForKey(const std::string& key, ErrorPtr* error) {
    if (identifier_.empty() || key.empty()) {
        setError(error, statusError(KeychainStatus::Param, "An empty identifier or key"));
        return std::nullopt;
    }
    Bytes data;
    ErrorPtr e;
    const KeychainStatus status = keychain()->copyData(service_, key, &data, {}, &e);
    if (status == KeychainStatus::Success) return data;
    if (status != KeychainStatus::ItemNotFound) {
        WDXLogError("Could not read the item %@ of keychain store %@: status %d (%@)", key, identifier_,
                    static_cast<int>(status), errorSummary(e));
        // The keychain's own error is preferred; when it gives none, one is built from the status,
        // so a failed read still reports a reason.
        setError(error, e ? e : statusError(status, platform::keychainStatusDescription(status)));
    }
    return std::nullopt;
}

std::optional<std::string> ORVODefaultSecureKVStore::stringForKey(const std::string& key, ErrorPtr* error) {
    auto data = dataForKey(key, error);
    // Absence and read failure pass through unchanged, with *error as dataForKey() left it.
    if (!data) return std::nullopt;
    // Items written through setData() can hold any bytes, so the text is checked before it is
    // returned. The log line gives the size and not the content.
    if (!platform::isValidUTF8(*data)) {
        WDXLogError("The item %@ of keychain store %@ is not UTF-8 text (%lu bytes)", key, identifier_,
                    static_cast<unsigned long>(data->size()));
        setError(error, statusError(KeychainStatus::Decode, "The item is not UTF-8 text"));
        return std::nullopt;
    }
    return std::string(data->begin(), data->end());
}

Value ORVODefaultSecureKVStore::codingCompliantDataForKey(const std::string& key,
                                                          const platform::KeyedClassList& classes, ErrorPtr* error) {
    auto data = dataForKey(key, error);
    if (!data) return Value();
    ErrorPtr e;
    Value object = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *data, &e);
    // The item was read by now, so nil here means that decoding failed, not that the key is
    // absent; only this case passes on the decoder's error.
    if (object.isNil()) {
        WDXLogError("Could not unarchive the item %@ of keychain store %@: %@", key, identifier_, errorSummary(e));
        setError(error, e);
    }
    return object;
}

bool ORVODefaultSecureKVStore::removeDataForKey(const std::string& key) {
    if (identifier_.empty() || key.empty()) return false;
    ErrorPtr error;
    const KeychainStatus status = keychain()->remove(service_, key, &error);
    // An item that is already gone counts as removed, so repeating the call still returns true.
    if (status != KeychainStatus::Success && status != KeychainStatus::ItemNotFound) {
        WDXLogError("Could not remove the item %@ of keychain store %@: status %d (%@)", key, identifier_,
                    static_cast<int>(status), errorSummary(error));
        return false;
    }
    return true;
}

bool ORVODefaultSecureKVStore::deleteAllItems() {
    if (identifier_.empty()) return false;
    ErrorPtr error;
    // Removal goes by service, so items stored under the same identifier with another
    // accessibility remain.
    const KeychainStatus status = keychain()->removeAll(service_, &error);
    if (status != KeychainStatus::Success) {
        WDXLogError("Could not remove the items of keychain store %@: status %d (%@)", identifier_,
                    static_cast<int>(status), errorSummary(error));
        return false;
    }
    return true;
}
