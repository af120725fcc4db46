// The persistent device identifier: a UUID text kept under
// "ORVOUniqueDeviceID" both in the standard user defaults and in the keychain
// store "ORVODeviceIDKeychainIdentifier" (readable after the first unlock,
// this device only). Each read writes it back to both places, so either
// repairs the other; nothing ever deletes it. The identifier never appears
// in a log line.
#pragma once

#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOSecureKVStore.h"
#include "platform/storage/UserDefaults.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOUniqueDeviceIDKey;           // "ORVOUniqueDeviceID"
extern const char* const ORVODeviceIDKeychainIdentifier;  // "ORVODeviceIDKeychainIdentifier"

// The device identifier: the keychain's, else the user defaults', else a new
// random UUID (upper-case "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX"); then stored
// in both places (failed writes are ignored). Never empty. A stored value
// that is not 1 to 128 printable ASCII characters counts as none.
std::string orvo_deviceID();
// The same over given places.
std::string orvo_deviceID(platform::UserDefaults& userDefaults, ORVOSecureKVStore& keychainStore);

CARDSERVICES_API_END
