// Keychain: generic-password items, each addressed by a service and an
// account, holding secret bytes with an accessibility attribute and,
// optionally, a user-presence requirement for reading.
//
// Where items live is a KeychainStorage:
// - the file storage keeps every service's items in one file of a folder that
//   must be owned by the user with mode 0700; each file is encrypted with
//   AES-256-GCM (fresh 96-bit nonce per write, the service bound in as
//   associated data) under a 32-byte device key, which sits in a file of mode
//   0600 (made on first use) or is supplied by the host; files are replaced
//   atomically (temporary file, fsync, rename) under an advisory lock, so
//   several keychain objects and processes may share a folder. File names are
//   digests of the service, so neither names nor contents show in the clear.
//   A folder or key file with other permissions or another owner is refused
//   with an error that says so.
// - the Secret Service storage keeps each service's items as one secret of
//   the desktop's keyring (org.freedesktop.secrets on the session bus,
//   through libsecret), so no key file lies beside them; the keyring guards
//   them with the user's login.
// - the memory storage keeps items in the process only (tests, previews).
//
// Reading an item that requires user presence asks the host's authenticator;
// without one the read fails with InteractionNotAllowed. The operations'
// statuses follow the platform's keychain codes, so callers compare them as
// they would there. Errors and statuses never carry item data.
//
// A store of items grouped by an identifier sits on this: its service name is
// a function of the identifier (and accessibility), its keys are the
// accounts, removeAll(service) clears it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

enum class KeychainAccessibility {
    WhenUnlocked,
    AfterFirstUnlock,
    WhenUnlockedThisDeviceOnly,
    AfterFirstUnlockThisDeviceOnly,
    WhenPasscodeSetThisDeviceOnly,
};
// "AccessibleWhenUnlocked", "AccessibleAfterFirstUnlockThisDeviceOnly", ...
const char* keychainAccessibilityName(KeychainAccessibility accessibility);
std::optional<KeychainAccessibility> keychainAccessibilityFromName(std::string_view name);

// The platform's keychain result codes.
enum class KeychainStatus : int {
    Success = 0,
    Param = -50,             // an empty or oversized service, account or value
    UserCanceled = -128,     // the user cancelled the presence check
    NotAvailable = -25291,   // the storage cannot be used (see the error)
    AuthFailed = -25293,     // the presence check failed
    DuplicateItem = -25299,  // add of an existing item
    ItemNotFound = -25300,
    InteractionNotAllowed = -25308,  // a presence check is needed and no authenticator is set
    Decode = -26275,                 // a stored file could not be decrypted or read
};
const char* keychainStatusDescription(KeychainStatus status);

struct KeychainItem {
    std::string service;
    std::string account;
    Bytes data;
    KeychainAccessibility accessibility = KeychainAccessibility::WhenUnlocked;
    bool requiresUserPresence = false;
};

// Where the items of each service are kept.
class KeychainStorage {
public:
    virtual ~KeychainStorage() = default;
    // The items of the service (empty when it has none); nullopt with *error on failure.
    virtual std::optional<std::vector<KeychainItem>> load(const std::string& service, ErrorPtr* error) = 0;
    // Atomically: loads the service's items, lets `change` edit them, and
    // stores the result when `change` returns true (no items: nothing kept).
    virtual bool update(const std::string& service, const std::function<bool(std::vector<KeychainItem>&)>& change,
                        ErrorPtr* error) = 0;
    // Whether the storage can be used now.
    virtual bool isAvailable(ErrorPtr* error) = 0;
};

class Keychain {
public:
    static constexpr const char* kErrorDomain = "platform.Keychain";
    static constexpr std::size_t kMaxNameBytes = 1024;      // service and account
    static constexpr std::size_t kMaxDataBytes = 1u << 20;  // one item's data
    static constexpr std::size_t kMaxItemsPerService = 4096;
    static constexpr std::size_t kKeyBytes = 32;

    enum class AuthenticationResult { Success, Canceled, Failed };
    // Asks the user to prove presence, showing the prompt; runs on the reading thread.
    using Authenticator = std::function<AuthenticationResult(const std::string& prompt)>;

    explicit Keychain(std::shared_ptr<KeychainStorage> storage);

    // A keychain over process memory.
    static std::shared_ptr<Keychain> inMemory();
    // A keychain over an encrypted folder (created with mode 0700 when
    // missing). Without a key, the device key file "device.key" in the folder
    // is used (made with mode 0600 on first use); a given key must be 32
    // bytes. nullptr with *error when the folder or key file is unsafe or
    // unusable.
    static std::shared_ptr<Keychain> openFolder(const std::filesystem::path& folder, ErrorPtr* error = nullptr,
                                                std::optional<Bytes> key = std::nullopt);
    // A keychain on the desktop's Secret Service, in its default collection.
    // nullptr with *error when no session bus offers the service or its
    // default collection is missing or locked.
    static std::shared_ptr<Keychain> openSecretService(ErrorPtr* error = nullptr);
    // The keychain the framework uses: the one the host set; else the Secret
    // Service when the session bus offers one; else the folder "Keychains" of
    // the application's Library (see AppFolders). When that folder cannot be
    // used, a keychain whose every operation fails with NotAvailable and the
    // reason (tried again on the next call).
    static std::shared_ptr<Keychain> defaultKeychain();
    static void setDefaultKeychain(std::shared_ptr<Keychain> keychain);

    void setAuthenticator(Authenticator authenticator);

    // Adds a new item; DuplicateItem when the service already has the account.
    KeychainStatus add(const KeychainItem& item, ErrorPtr* error = nullptr);
    // Adds the item or replaces the existing one (data and attributes).
    KeychainStatus set(const KeychainItem& item, ErrorPtr* error = nullptr);
    // Replaces the data of an existing item, keeping its attributes.
    KeychainStatus update(const std::string& service, const std::string& account, const Bytes& data,
                          ErrorPtr* error = nullptr);
    // The item's data; an item that requires user presence is read only after
    // the authenticator accepts (prompt shown to the user).
    KeychainStatus copyData(const std::string& service, const std::string& account, Bytes* data,
                            const std::string& prompt = {}, ErrorPtr* error = nullptr);
    // The whole item, under the same rule.
    KeychainStatus copyItem(const std::string& service, const std::string& account, KeychainItem* item,
                            const std::string& prompt = {}, ErrorPtr* error = nullptr);
    // Whether the item exists, without any presence check.
    bool contains(const std::string& service, const std::string& account, ErrorPtr* error = nullptr);
    // Removes the item; ItemNotFound when there was none.
    KeychainStatus remove(const std::string& service, const std::string& account, ErrorPtr* error = nullptr);
    // Removes every item of the service (Success also when it had none).
    KeychainStatus removeAll(const std::string& service, ErrorPtr* error = nullptr);
    // The accounts of the service, in the order they were added.
    std::vector<std::string> accounts(const std::string& service, ErrorPtr* error = nullptr);

    // Runs the user-presence check on its own: Success, UserCanceled,
    // AuthFailed, or InteractionNotAllowed without an authenticator.
    KeychainStatus checkUserPresence(const std::string& prompt, ErrorPtr* error = nullptr);
    // Whether the storage can be used now (the folder and key are sound).
    bool isAvailable(ErrorPtr* error = nullptr);

private:
    KeychainStatus read(const std::string& service, const std::string& account, KeychainItem* item,
                        const std::string& prompt, ErrorPtr* error);

    std::shared_ptr<KeychainStorage> storage_;
    platform::Mutex mutex_;  // orders this object's operations; storages lock for themselves too
    Authenticator authenticator_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
