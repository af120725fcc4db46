// The pieces the keychain's storages share, private to the keychain: the
// plaintext form of one service's items and the Secret Service storage.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/SecretBytes.h"
#include "platform/storage/Keychain.h"

namespace platform::detail {

// One service's items as one plaintext (the sealed content of a file, the
// secret of a Secret Service item); empty when it cannot be written.
SecretBytes encodeKeychainItems(const std::string& service, const std::vector<KeychainItem>& items);
// The items of that form; nil when it is not the service's items.
std::optional<std::vector<KeychainItem>> decodeKeychainItems(const std::string& service, const SecretBytes& plain);

// Wipes the data of every item.
void wipeKeychainItems(std::vector<KeychainItem>& items);

// The storage on the desktop's Secret Service (org.freedesktop.secrets on
// the session bus): one secret per keychain service in the default
// collection. Null with *error when no session bus offers the service or it
// refuses to open a session.
std::shared_ptr<KeychainStorage> makeSecretServiceKeychainStorage(ErrorPtr* error);

}  // namespace platform::detail
