/*
 * Keeps one shared vault for the process, which reads and writes keychain items through an
 * accessor chosen when the vault is made. The availability flag starts as false, so
 * setCanCreateSecureEnclave(true) has to come before setup, or no vault is made. The delegate then
 * picks the simplified wrapper or the secure enclave store, and that choice also fixes the prompt
 * text and the version. Reads and writes go through the chosen accessor, while access and presence
 * checks go to the secure enclave store in either case.
 */
#include "security/ORVOSecureVault.h"

#include <atomic>
#include <chrono>

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "security/ORVOApplicationState.h"

using platform::Bytes;
using platform::Value;

const char* const ORVOSecureVaultErrorDomain = "ORVOSecureVaultErrorDomain";
const char* const KeyChainWrapperAuthenticationMessage = "Please place your finger on the Home button to proceed.";
const char* const SecureEnclaveAuthenticationMessage = "Please place your finger on the Home button to proceed";
const char* const ORVOSecureVaultMasterEncryptionKey = "MasterEncryptionKey";

namespace {
// A function-local static is built on first use, so the slot is ready even for callers that run
// during static initialization.
platform::Synchronized<std::shared_ptr<ORVOSecureVault>>& sharedSlot() {
    static platform::Synchronized<std::shared_ptr<ORVOSecureVault>> vault;
    return vault;
}
std::atomic<bool>& availability() {
    static std::atomic<bool> available{false};
    return available;
}
}  // namespace

void ORVOSecureVault::setupSharedSecureVaultWithIdentifier(const std::string& identifier,
                                                           std::weak_ptr<ORVOSecureVaultProtocol> delegate,
                                                           std::shared_ptr<platform::Keychain> keychain) {
    // Cleared first, so readers get null while the new vault is being made, and the previous vault
    // does not remain shared if creation returns null.
    sharedSlot().set(nullptr);
    WDXLogInfo("Initializing secure vault new instance");
    // Made outside the lock: the host's delegate is asked during creation and may read the shared vault.
    auto vault = create(identifier, std::move(delegate), std::move(keychain));
    sharedSlot().set(std::move(vault));
}

// Null before setup, during it, and after a setup that could not create a vault, so callers must
// test the result. The returned pointer keeps its vault alive even if another setup replaces it.
std::shared_ptr<ORVOSecureVault> ORVOSecureVault::sharedSecureVault() {
    std::shared_ptr<ORVOSecureVault> vault = sharedSlot().get();
    if (!vault) WDXLogError("Attempting to access Secure Vault without intializing it");
    return vault;
}

bool ORVOSecureVault::canCreateSecureEnclave() { return availability().load(); }

void ORVOSecureVault::setCanCreateSecureEnclave(bool available) { availability().store(available); }

std::shared_ptr<ORVOSecureVault> ORVOSecureVault::create(const std::string& identifier,
                                                         std::weak_ptr<ORVOSecureVaultProtocol> delegate,
                                                         std::shared_ptr<platform::Keychain> keychain) {
    if (!canCreateSecureEnclave()) {
        WDXLogInfo("canCreateSecureEnclave failed, secure vault is nil");
        return nullptr;
    }
    std::shared_ptr<ORVOSecureVault> vault(new ORVOSecureVault());
    vault->keychainWrapper_ = std::make_shared<ORVOKeychainWrapper>(identifier, keychain);
    vault->secureEnclaveStore_ = std::make_shared<ORVOSecureEnclaveStore>(identifier, keychain);
    vault->delegate_ = delegate;
    // The wrapper is the default when the delegate is gone or gives no answer; only an explicit
    // false selects the secure enclave store. The delegate is asked before activeAccessor_ is set,
    // so it must not read or write items through the vault it is handed.
    bool useWrapper = true;
    if (auto host = delegate.lock()) {
        if (auto answer = host->secureVaultShouldUseSimplifiedKeychainWrapper(*vault)) useWrapper = *answer;
    }
    if (useWrapper) {
        vault->activeAccessor_ = vault->keychainWrapper_;
        vault->authenticationMessage_ = KeyChainWrapperAuthenticationMessage;
        vault->version_ = "1.0";
    } else {
        vault->activeAccessor_ = vault->secureEnclaveStore_;
        vault->authenticationMessage_ = SecureEnclaveAuthenticationMessage;
        vault->version_ = "2.0";
    }
    return vault;
}

bool ORVOSecureVault::canAccessKeyChain() {
    bool answer = secureEnclaveStore_->canAccessKeychain();
    if (!answer) WDXLogError("Keychain must be accessible");
    return answer;
}

// The application state is read once, so both log lines show the same value. The presence check
// runs even when the keychain is not accessible, for the log, but the result is true only if both
// checks pass.
bool ORVOSecureVault::isValueStoredForKey(const std::string& key) {
    Value state = Value::integer(static_cast<int>(ORVOCurrentApplicationState()));
    bool accessible = canAccessKeyChain();
    WDXLogInfo("canAccessKeyChain %@ applicationState %@", Value::integer(accessible ? 1 : 0), state);
    bool present = secureEnclaveStore_->containsObjectForKey(key);
    WDXLogInfo("secure enclave store contains object %@ applicationState %@", Value::integer(present ? 1 : 0), state);
    if (!present) WDXLogError("Secure enclave store must contain an object for key: %@", key);
    return accessible && present;
}

void ORVOSecureVault::setData(const Bytes& data, const std::string& key) {
    // Called for its log line only; the write is tried whatever the answer.
    canAccessKeyChain();
    if (auto accessor = activeAccessor()) accessor->setObject(data, key);
}

// May block on the user prompt, and the elapsed time logged at the end includes that wait. The
// error is written only when no data came back; on success it is left as it was.
std::optional<Bytes> ORVOSecureVault::dataForKey(const std::string& key, platform::ErrorPtr* error) {
    auto start = std::chrono::steady_clock::now();
    bool cancelled = false;
    std::optional<Bytes> data;
    if (auto accessor = activeAccessor()) data = accessor->objectForKey(key, authenticationMessage_, &cancelled);
    if (!data && error) {
        // The first match wins: an inaccessible keychain hides a cancellation, and a cancellation
        // hides a missing item. With the secure enclave store, a failed authentication is
        // therefore reported as UserCancelled if the keychain is accessible.
        long code = !secureEnclaveStore_->canAccessKeychain() ? KeychainNotAccessible
                    : cancelled                               ? UserCancelled
                                                              : ItemNotFound;
        *error = errorWithCode(code);
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WDXLogInfo("Elapsed Time for %@ : %f", platform::format("Data access for key: %@", key), elapsed);
    return data;
}

platform::ErrorPtr ORVOSecureVault::errorWithCode(long code) {
    return platform::Error::make(ORVOSecureVaultErrorDomain, code);
}
