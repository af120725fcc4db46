/*
 * Keeps a user's credentials as separate items of one secure key-value store, each named accessor
 * bound to its own key. An item is either raw bytes or text, or a keyed archive decoded against a
 * list of permitted classes, and it must be read in the form it was written in. Empty raw values
 * and nil objects remove their item. The private key has a path of its own, so that its archive
 * buffer can be zeroed. Construction already uses the store, as it runs the version step.
 */
#include "security/ORVOVantorUserCredentials.h"

#include "foundation/ORVODefaultSecureKVStore.h"
#include "platform/core/AssertionHandler.h"
#include "security/SecurityValueTransformers.h"
#include "security/detail/CryptoHelpers.h"

// These texts locate items that are already stored, so changing one makes the existing item
// unreachable. They do not all follow the names of their constants; compare the private key and
// PIN entries.
const char* const ORVOUserCredentialsVersionKey = "ORVOUserCredentialsVersion";
const char* const ORVOHasCurrentSessionExpiredKey = "ORVOHasCurrentSessionExpiredKey";
const char* const ORVOUserCredentialsSessionDataKey = "SessionData";
const char* const ORVOUserCredentialsSharedSecretKey = "ORVOUserCredentialsSharedSecret";
const char* const ORVOUserCredentialsAuthCounterKey = "ORVOUserCredentialsAuthCounter";
const char* const ORVOUserCredentialsUserSessionJIDKey = "ORVOUserCredentialsUserSessionJID";
const char* const ORVOUserCredentialsUserSessionKey = "UserSession";
const char* const ORVOUserCredentialsPublicKeyKey = "ORVOUserCredentialsPublic";
const char* const ORVOUserCredentialsPublicKeyCertificateKey = "ORVOUserCredentialsPublicKeyCertificate";
const char* const ORVOUserCredentialsPrivateKeyKey = "VantorUserCredentialsPrivate";
const char* const ORVOUserCredentialsPinKey = "VantorUserCredentialsPin";

using platform::Bytes;
using platform::KeyedClass;
using platform::Value;
namespace keyed = platform::keyed;

// With this accessibility the keychain serves the items while the device is unlocked, so reads and
// writes, those of the constructor included, can fail on a locked one.
ORVOVantorUserCredentials::ORVOVantorUserCredentials(const std::string& identifier,
                                                     std::shared_ptr<platform::Keychain> keychain)
    : secureKVStore_(std::make_shared<ORVODefaultSecureKVStore>(
          identifier, platform::KeychainAccessibility::WhenUnlocked, std::move(keychain))) {
    orvo_registerSecurityValueTransformers();
    migrateToLatestVersion();
}

// ---- Version ----

void ORVOVantorUserCredentials::migrateToLatestVersion() {
    // Version 0 is the only one: nothing to convert.
    (void)version();
    setCurrentVersion();
}

std::optional<std::uint64_t> ORVOVantorUserCredentials::version() {
    Value number = archivedValue(ORVOUserCredentialsVersionKey, keyed::kNumber);
    // A missing item, a failed read and an archive of another type all end here as no version, not
    // as version 0.
    if (!number.isNumber()) {
        return std::nullopt;
    }
    return number.uint64Value();
}

bool ORVOVantorUserCredentials::setVersion(std::uint64_t version) {
    return setArchivedObject(Value::unsignedInteger(version), ORVOUserCredentialsVersionKey);
}

// ---- Generic items ----

bool ORVOVantorUserCredentials::setData(const Bytes& data, const std::string& key) {
    // The keychain store keeps no empty values: an empty value removes the item.
    if (data.empty()) return secureKVStore_->removeDataForKey(key);
    return secureKVStore_->setData(data, key);
}

std::optional<Bytes> ORVOVantorUserCredentials::dataForKey(const std::string& key, platform::ErrorPtr* error) {
    return secureKVStore_->dataForKey(key, error);
}

bool ORVOVantorUserCredentials::setString(const std::string& value, const std::string& key) {
    // Same rule as in setData: empty text clears the item, so an empty string cannot be told from
    // one never set.
    if (value.empty()) return secureKVStore_->removeDataForKey(key);
    return secureKVStore_->setString(value, key);
}

std::optional<std::string> ORVOVantorUserCredentials::stringForKey(const std::string& key, platform::ErrorPtr* error) {
    return secureKVStore_->stringForKey(key, error);
}

bool ORVOVantorUserCredentials::setCodingCompliantData(const Value& object, const std::string& key) {
    // Hands the object on as it is. Removal on nil belongs to setArchivedObject, which the named
    // setters use.
    return secureKVStore_->setCodingCompliantData(object, key);
}

Value ORVOVantorUserCredentials::codingCompliantDataForKey(const std::string& key,
                                                           const platform::KeyedClassList& classes,
                                                           platform::ErrorPtr* error) {
    return secureKVStore_->codingCompliantDataForKey(key, classes, error);
}

bool ORVOVantorUserCredentials::removeDataForKey(const std::string& key) {
    return secureKVStore_->removeDataForKey(key);
}

bool ORVOVantorUserCredentials::deleteAllItems() {
    // Wiping the store takes the version item with it, so the version is set again. Both calls run
    // before their results are combined; joined in a single && expression, a failed removal would
    // skip the version.
    bool removed = secureKVStore_->deleteAllItems();
    bool versioned = setCurrentVersion();
    return removed && versioned;
}

// ---- Named items ----

bool ORVOVantorUserCredentials::setArchivedObject(const Value& object, const std::string& key) {
    // Nil means removal, so a setter such as setPublicKeyCertificate clears its item by passing an
    // empty value.
    if (object.isNil()) {
        return secureKVStore_->removeDataForKey(key);
    }
    return secureKVStore_->setCodingCompliantData(object, key);
}

Value ORVOVantorUserCredentials::archivedValue(const std::string& key, const char* valueClass) {
    // Naming a single class limits what decoding may create. version, authCounter and
    // publicKeyCertificate still check the type of the result, since the item may be absent.
    return secureKVStore_->codingCompliantDataForKey(key, {KeyedClass::named(valueClass)});
}

bool ORVOVantorUserCredentials::hasCurrentSessionExpired() {
    // Read under the number class, which is also the class of a boolean object in a keyed archive.
    return archivedValue(ORVOHasCurrentSessionExpiredKey, keyed::kNumber).boolValue();
}

bool ORVOVantorUserCredentials::setHasCurrentSessionExpired(bool expired) {
    return setArchivedObject(Value(expired), ORVOHasCurrentSessionExpiredKey);
}

VantorSessionPtr ORVOVantorUserCredentials::sessionData() {
    return secureKVStore_->codingCompliantDataForKey(ORVOUserCredentialsSessionDataKey, VantorSession::archiveClasses())
        .objectAs<VantorSession>();
}

bool ORVOVantorUserCredentials::setSessionData(const VantorSessionPtr& sessionData) {
    return setArchivedObject(Value(sessionData), ORVOUserCredentialsSessionDataKey);
}

ORVOUserSessionPtr ORVOVantorUserCredentials::userSession() {
    // The permitted classes include the subclass VantorSession, so an item archived from one is
    // also returned, through the base pointer.
    return secureKVStore_
        ->codingCompliantDataForKey(ORVOUserCredentialsUserSessionKey, ORVOUserSession::archiveClasses())
        .objectAs<ORVOUserSession>();
}

bool ORVOVantorUserCredentials::setUserSession(const ORVOUserSessionPtr& userSession) {
    return setArchivedObject(Value(userSession), ORVOUserCredentialsUserSessionKey);
}

bool ORVOVantorUserCredentials::removeUserSession() {
    // Removes the session object alone; the JID kept by setUserSessionJID is another item and
    // stays.
    return secureKVStore_->removeDataForKey(ORVOUserCredentialsUserSessionKey);
}

std::optional<std::string> ORVOVantorUserCredentials::userSessionJID() {
    // Independent of the sessionJID inside the stored session: neither setter updates the other,
    // so a caller that changes the user has to write both.
    return secureKVStore_->stringForKey(ORVOUserCredentialsUserSessionJIDKey);
}

bool ORVOVantorUserCredentials::setUserSessionJID(const std::string& userSessionJID) {
    return setString(userSessionJID, ORVOUserCredentialsUserSessionJIDKey);
}

std::optional<Bytes> ORVOVantorUserCredentials::sharedSecret() {
    return secureKVStore_->dataForKey(ORVOUserCredentialsSharedSecretKey);
}

bool ORVOVantorUserCredentials::setSharedSecret(const Bytes& sharedSecret) {
    // Goes through setData, so an empty secret deletes the stored one.
    return setData(sharedSecret, ORVOUserCredentialsSharedSecretKey);
}

std::optional<std::int64_t> ORVOVantorUserCredentials::authCounter() {
    Value number = archivedValue(ORVOUserCredentialsAuthCounterKey, keyed::kNumber);
    // Keeps "no counter stored" apart from a stored counter of 0.
    if (!number.isNumber()) {
        return std::nullopt;
    }
    return number.int64Value();
}

bool ORVOVantorUserCredentials::setAuthCounter(std::optional<std::int64_t> authCounter) {
    // Unlike the setters that treat nil as removal, this one reports it as a caller error and
    // leaves the stored counter unchanged.
    if (!authCounter) {
        platform::AssertionHandler::handleFailure("Invalid parameter not satisfying: authCounter", __func__, __FILE__,
                                                  __LINE__);
        return false;
    }
    return setArchivedObject(Value::integer(*authCounter), ORVOUserCredentialsAuthCounterKey);
}

// Built on each call from the separate JID item, not from the stored session.
ORVOJIDPtr ORVOVantorUserCredentials::userJID() { return ORVOJID::make(userSessionJID()); }

ORVOPublicKeyPtr ORVOVantorUserCredentials::publicKey() {
    return secureKVStore_->codingCompliantObjectForKey<ORVOPublicKey>(ORVOUserCredentialsPublicKeyKey);
}

bool ORVOVantorUserCredentials::setPublicKey(const ORVOPublicKeyPtr& publicKey) {
    return setArchivedObject(Value(publicKey), ORVOUserCredentialsPublicKeyKey);
}

std::optional<std::string> ORVOVantorUserCredentials::publicKeyCertificate() {
    // The certificate is an archived string, whereas the session JID is raw text; stringForKey
    // would meet the archive's bytes here instead of the certificate.
    Value text = archivedValue(ORVOUserCredentialsPublicKeyCertificateKey, keyed::kString);
    if (!text.isString()) {
        return std::nullopt;
    }
    return text.stringRef();
}

bool ORVOVantorUserCredentials::setPublicKeyCertificate(const std::optional<std::string>& publicKeyCertificate) {
    return setArchivedObject(publicKeyCertificate ? Value(*publicKeyCertificate) : Value(),
                             ORVOUserCredentialsPublicKeyCertificateKey);
}

// ---- Earlier layout ----

ORVOErasablePrivateKeyPtr ORVOVantorUserCredentials::privateKey() {
    // Read and decode here so that the archive's copy of the key is zeroed afterwards.
    auto archive = secureKVStore_->dataForKey(ORVOUserCredentialsPrivateKeyKey);
    if (!archive) {
        return nullptr;
    }
    // Decoding has to come before the zeroing, which destroys its input. A failed decode still
    // reaches the cleanse and then returns null.
    auto key = platform::KeyedUnarchiver::unarchivedObjectOfClass<ORVOErasablePrivateKey>(*archive);
    security::detail::cleanse(*archive);
    return key;
}

bool ORVOVantorUserCredentials::setPrivateKey(const ORVOErasablePrivateKeyPtr& privateKey) {
    if (!privateKey) {
        return secureKVStore_->removeDataForKey(ORVOUserCredentialsPrivateKeyKey);
    }
    // Archived here rather than through setArchivedObject, so that this method holds the buffer
    // with the key bytes and can zero it.
    auto archive = platform::KeyedArchiver::archivedData(Value(privateKey));
    if (!archive) {
        return false;
    }
    // The result is held back until after the cleanse, so the buffer is zeroed whether or not the
    // store took the item.
    bool stored = secureKVStore_->setData(*archive, ORVOUserCredentialsPrivateKeyKey);
    security::detail::cleanse(*archive);
    return stored;
}

Value ORVOVantorUserCredentials::pin() {
    // A PIN may have been stored as text, number or data, so the caller must check the type of
    // what comes back.
    return secureKVStore_->codingCompliantDataForKey(
        ORVOUserCredentialsPinKey,
        {KeyedClass::named(keyed::kString), KeyedClass::named(keyed::kNumber), KeyedClass::named(keyed::kData)});
}

// A nil PIN removes the item, with the same effect as deletePIN.
bool ORVOVantorUserCredentials::setPin(const Value& pin) { return setArchivedObject(pin, ORVOUserCredentialsPinKey); }

bool ORVOVantorUserCredentials::deletePrivateKey() {
    return secureKVStore_->removeDataForKey(ORVOUserCredentialsPrivateKeyKey);
}

bool ORVOVantorUserCredentials::deletePIN() { return secureKVStore_->removeDataForKey(ORVOUserCredentialsPinKey); }
