/*
 * Finds the device identifier by asking the keychain store first, then the user defaults, and
 * makes a random one when neither has it. Both stored candidates pass through the same check, so
 * an unusable text is treated like a missing one and gets overwritten. Whatever was chosen is
 * written to both places before it is returned, which restores it where it was lost.
 */
#include "foundation/ORVODeviceID.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "foundation/ORVODefaultSecureKVStore.h"
#include "foundation/WDXLog.h"
#include "platform/core/Hex.h"

const char* const ORVOUniqueDeviceIDKey = "ORVOUniqueDeviceID";
const char* const ORVODeviceIDKeychainIdentifier = "ORVODeviceIDKeychainIdentifier";

namespace {

constexpr std::size_t kMaxDeviceIDBytes = 128;

bool isUsableDeviceID(const std::string& id) {
    if (id.empty() || id.size() > kMaxDeviceIDBytes) return false;
    // The range leaves out the space (0x20) and bytes of non-ASCII text, so "AB CD" is refused
    // while a 36-character UUID passes.
    for (unsigned char c : id)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

// A version-4 UUID in the platform's upper-case text form.
std::string newUUIDText() {
    std::array<unsigned char, 16> b{};
    // If OpenSSL gives no random bytes, each byte comes from std::random_device instead, so an
    // identifier is still made.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::random_device device;
        for (auto& byte : b) byte = static_cast<unsigned char>(device());
    }
    return platform::uuidV4String(b);
}

// What a place held, checked; the log line says only whether there was one.
std::optional<std::string> checked(std::optional<std::string> id, const char* place) {
    if (id && !isUsableDeviceID(*id)) {
        WDXLogError("Ignoring the deviceID in %s: not a usable identifier (%lu bytes)", place,
                    static_cast<unsigned long>(id->size()));
        return std::nullopt;
    }
    return id;
}

}  // namespace

std::string orvo_deviceID(platform::UserDefaults& userDefaults, ORVOSecureKVStore& keychainStore) {
    std::optional<std::string> id = checked(keychainStore.stringForKey(ORVOUniqueDeviceIDKey), "keychain");
    WDXLogInfo("DeviceID in keychain: %s", id ? "found" : "(null)");
    if (!id) {
        const platform::Value stored = userDefaults.objectForKey(ORVOUniqueDeviceIDKey);
        // A stored object that is not a string counts as none, without the ERROR line that checked
        // writes for an unusable text.
        id =
            checked(stored.isString() ? std::optional<std::string>(stored.stringRef()) : std::nullopt, "user defaults");
        WDXLogInfo("DeviceID in user defaults: %s", id ? "found" : "(null)");
    }
    if (!id) {
        id = newUUIDText();
        WDXLogInfo("Created a new deviceID");
    }
    WDXLogInfo("Saving deviceID in user defaults");
    userDefaults.setObject(platform::Value(*id), ORVOUniqueDeviceIDKey);
    WDXLogInfo("Saving deviceID in keychain");
    keychainStore.setString(*id, ORVOUniqueDeviceIDKey);
    return *id;
}

std::string orvo_deviceID() {
    ORVODefaultSecureKVStore keychainStore(ORVODeviceIDKeychainIdentifier,
                                           platform::KeychainAccessibility::AfterFirstUnlockThisDeviceOnly);
    return orvo_deviceID(*platform::UserDefaults::standardUserDefaults(), keychainStore);
}
