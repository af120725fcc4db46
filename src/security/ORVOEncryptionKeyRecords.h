// The master-key records: the items of the credential store in which the key
// manager keeps the master encryption key, its store type, the PIN wrapping
// (salt, wrapped key, PIN verifier) and the wrong-PIN counter. Free
// operations on the credential store; they keep nothing themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "security/ORVOVantorUserCredentials.h"

CARDSERVICES_API_BEGIN

// Item keys.
extern const char* const ORVOEncryptionBackingStoreTypeKey;  // "EncryptionBackingStoreType"
extern const char* const ORVOSaltForPKDFKey;                 // "SaltForPKDFKey"
extern const char* const ORVOEncryptedMasterKeyKey;          // "MasterEncryptionKey"
extern const char* const ORVOUnencryptedMasterKeyKey;        // "UnencryptedMasterKey"
extern const char* const ORVOPinHashKey;                     // "49bc35a6-f164-4b41-a9a5-e2a0aa4c9e06"
extern const char* const ORVOWrongPinTriesKey;               // "WrongPinTries"

// Where the master key lives.
enum class ORVOEncryptionKeyStoreType : std::uint64_t {
    None = 0,   // no master key generated
    Pin = 1,    // wrapped under the PIN key
    Vault = 2,  // in the secure vault
    Plain = 3,  // plain, awaiting migration
};

// A missing item or one that is not a number reads as 0.
std::uint64_t storeType(ORVOVantorUserCredentials& credentials);
bool setStoreType(ORVOVantorUserCredentials& credentials, std::uint64_t type);
std::optional<platform::Bytes> saltForPKDF(ORVOVantorUserCredentials& credentials);
bool setSaltForPKDF(ORVOVantorUserCredentials& credentials, const platform::Bytes& salt);
std::optional<platform::Bytes> encryptedMasterKey(ORVOVantorUserCredentials& credentials);
bool setEncryptedMasterKey(ORVOVantorUserCredentials& credentials, const platform::Bytes& key);
std::optional<platform::Bytes> masterKey(ORVOVantorUserCredentials& credentials);
bool setMasterKey(ORVOVantorUserCredentials& credentials, const platform::Bytes& key);
bool removeMasterKey(ORVOVantorUserCredentials& credentials);
// The PIN verifier text (the salted form, or an earlier unsalted hash).
std::optional<std::string> pinHash(ORVOVantorUserCredentials& credentials);
bool setPinHash(ORVOVantorUserCredentials& credentials, const std::string& hash);
bool removePinHash(ORVOVantorUserCredentials& credentials);
// Wrong PINs since the last right one; missing reads as 0. Nil (with *error)
// when the item cannot be read or holds no number: the count is then unknown.
std::optional<std::uint64_t> wrongPinTries(ORVOVantorUserCredentials& credentials, platform::ErrorPtr* error = nullptr);
// Stores the count plus one; false (with *error) when the count cannot be read or written.
bool incrementWrongPinTriesCount(ORVOVantorUserCredentials& credentials, platform::ErrorPtr* error = nullptr);
bool resetWrongPinTriesCount(ORVOVantorUserCredentials& credentials);
// Removes the plain key, the salt, the wrapped key and the store type; the
// PIN verifier and the wrong-PIN counter stay.
void removeAllEncryptionKeyData(ORVOVantorUserCredentials& credentials);

CARDSERVICES_API_END
