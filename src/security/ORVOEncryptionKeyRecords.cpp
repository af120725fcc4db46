/*
 * Reads and writes single items of the credential store that the caller passes in, with no state
 * of its own. Numbers are stored as archived values, keys and salt as raw data and the PIN
 * verifier as a string. The two numbers fail differently: an unreadable store type falls back to
 * 0, while an unreadable wrong-PIN count is reported, since taking it for 0 would lift the limit.
 * Each write stands alone, so callers must order related writes and check their results.
 */
#include "security/ORVOEncryptionKeyRecords.h"

#include "platform/storage/KeyedArchiver.h"
#include "security/ORVOEncryptionKeyManager.h"

using platform::Bytes;
using platform::KeyedClass;
using platform::Value;

// These strings locate items already stored; changing one leaves the old item behind and makes it
// read as missing.
const char* const ORVOEncryptionBackingStoreTypeKey = "EncryptionBackingStoreType";
const char* const ORVOSaltForPKDFKey = "SaltForPKDFKey";
// This item holds the wrapped key, although its string does not say so; the plain key is under the
// next one.
const char* const ORVOEncryptedMasterKeyKey = "MasterEncryptionKey";
const char* const ORVOUnencryptedMasterKeyKey = "UnencryptedMasterKey";
const char* const ORVOPinHashKey = "49bc35a6-f164-4b41-a9a5-e2a0aa4c9e06";
const char* const ORVOWrongPinTriesKey = "WrongPinTries";

namespace {
std::uint64_t archivedNumber(ORVOVantorUserCredentials& credentials, const char* key) {
    Value value = credentials.codingCompliantDataForKey(key, {KeyedClass::named(platform::keyed::kNumber)});
    if (!value.isNumber()) return 0;
    // A number that has no unsigned 64-bit form also ends up as 0.
    return value.asUInt64().value_or(0);
}
}  // namespace

std::uint64_t storeType(ORVOVantorUserCredentials& credentials) {
    return archivedNumber(credentials, ORVOEncryptionBackingStoreTypeKey);
}

bool setStoreType(ORVOVantorUserCredentials& credentials, std::uint64_t type) {
    return credentials.setCodingCompliantData(Value::unsignedInteger(type), ORVOEncryptionBackingStoreTypeKey);
}

std::optional<Bytes> saltForPKDF(ORVOVantorUserCredentials& credentials) {
    return credentials.dataForKey(ORVOSaltForPKDFKey);
}

// The salt and the wrapped key belong together: replacing the salt alone makes unwrapping derive a
// different key.
bool setSaltForPKDF(ORVOVantorUserCredentials& credentials, const Bytes& salt) {
    return credentials.setData(salt, ORVOSaltForPKDFKey);
}

std::optional<Bytes> encryptedMasterKey(ORVOVantorUserCredentials& credentials) {
    return credentials.dataForKey(ORVOEncryptedMasterKeyKey);
}

bool setEncryptedMasterKey(ORVOVantorUserCredentials& credentials, const Bytes& key) {
    return credentials.setData(key, ORVOEncryptedMasterKeyKey);
}

std::optional<Bytes> masterKey(ORVOVantorUserCredentials& credentials) {
    return credentials.dataForKey(ORVOUnencryptedMasterKeyKey);
}

bool setMasterKey(ORVOVantorUserCredentials& credentials, const Bytes& key) {
    return credentials.setData(key, ORVOUnencryptedMasterKeyKey);
}

bool removeMasterKey(ORVOVantorUserCredentials& credentials) {
    return credentials.removeDataForKey(ORVOUnencryptedMasterKeyKey);
}

std::optional<std::string> pinHash(ORVOVantorUserCredentials& credentials) {
    return credentials.stringForKey(ORVOPinHashKey);
}

bool setPinHash(ORVOVantorUserCredentials& credentials, const std::string& hash) {
    return credentials.setString(hash, ORVOPinHashKey);
}

bool removePinHash(ORVOVantorUserCredentials& credentials) { return credentials.removeDataForKey(ORVOPinHashKey); }

std::optional<std::uint64_t> wrongPinTries(ORVOVantorUserCredentials& credentials, platform::ErrorPtr* error) {
    platform::ErrorPtr readError;
    Value value = credentials.codingCompliantDataForKey(ORVOWrongPinTriesKey,
                                                        {KeyedClass::named(platform::keyed::kNumber)}, &readError);
    // A nil value without a read error is the normal state before any wrong PIN and passes; a read
    // error or a value with no unsigned form does not.
    if (readError || (!value.isNil() && !value.asUInt64())) {
        if (error) {
            *error = readError
                         ? readError
                         : ORVOEncryptionKeyManager::errorWithCode(ORVOEncryptionKeyManager::PinCounterUnavailable);
        }
        return std::nullopt;
    }
    // The dereference relies on the test above having turned away every non-nil value without an
    // unsigned form.
    return value.isNil() ? 0 : *value.asUInt64();
}

bool incrementWrongPinTriesCount(ORVOVantorUserCredentials& credentials, platform::ErrorPtr* error) {
    auto tries = wrongPinTries(credentials, error);
    // Stopping here keeps an unreadable counter from being overwritten with a fresh 1; a missing
    // one reads as 0 and is stored as 1.
    if (!tries) return false;
    if (!credentials.setCodingCompliantData(Value::unsignedInteger(*tries + 1), ORVOWrongPinTriesKey)) {
        if (error) {
            *error = ORVOEncryptionKeyManager::errorWithCode(ORVOEncryptionKeyManager::PinCounterUnavailable);
        }
        return false;
    }
    return true;
}

bool resetWrongPinTriesCount(ORVOVantorUserCredentials& credentials) {
    // Removing the item equals storing 0, because wrongPinTries reads a missing item as 0.
    return credentials.removeDataForKey(ORVOWrongPinTriesKey);
}

void removeAllEncryptionKeyData(ORVOVantorUserCredentials& credentials) {
    credentials.removeDataForKey(ORVOUnencryptedMasterKeyKey);
    credentials.removeDataForKey(ORVOSaltForPKDFKey);
    credentials.removeDataForKey(ORVOEncryptedMasterKeyKey);
    // With this item gone storeType reads 0, the value for no master key.
    credentials.removeDataForKey(ORVOEncryptionBackingStoreTypeKey);
}
