// The keychain wrapper and the secure vault over the keychain stand-in, with
// the stand-in's user-presence hook playing the user, and the key manager's
// migration to the vault.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "security/ORVOKeychainWrapper.h"
#include "security/ORVOSecureEnclaveStore.h"
#include "security/ORVOSecureVault.h"
#include "support/KeyManagerHarness.h"

namespace vault_test {

using platform::Bytes;
using platform::ErrorPtr;
using platform::Keychain;

namespace {

// A storage that can be switched off, as a keychain without a device passcode.
class SwitchableStorage : public platform::KeychainStorage {
public:
    std::optional<std::vector<platform::KeychainItem>> load(const std::string& service,
                                                            platform::ErrorPtr* error) override {
        // The comma runs fail first and then gives the empty result, so the error is filled in
        // before the return.
        if (!available) return fail(error), std::nullopt;
        return inner->load(service, error);
    }
    bool update(const std::string& service, const std::function<bool(std::vector<platform::KeychainItem>&)>& change,
                platform::ErrorPtr* error) override {
        // Returns before change is called, so a caller's change never runs while the storage is
        // off.
        if (!available) return fail(error), false;
        return inner->update(service, change, error);
    }
    bool isAvailable(platform::ErrorPtr* error) override {
        if (!available) return fail(error), false;
        return true;
    }
    static void fail(platform::ErrorPtr* error) {
        // The error pointer is optional, so it is checked before the write.
        if (error) *error = platform::Error::make("test", -25291);
    }
    // Built by a function defined further down, since MemoryStorage is not yet a complete type
    // here. The items live in inner, so they survive switching available off and on again.
    std::shared_ptr<platform::KeychainStorage> inner = memoryStorage();
    bool available = true;

private:
    static std::shared_ptr<platform::KeychainStorage> memoryStorage();
};

// Items in memory, enough for the vault.
class MemoryStorage : public platform::KeychainStorage {
public:
    std::optional<std::vector<platform::KeychainItem>> load(const std::string& service, platform::ErrorPtr*) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Indexing the map adds an empty list for a service not seen before, so an unknown service
        // reads as having no items and not as a failure.
        return items_[service];
    }
    bool update(const std::string& service, const std::function<bool(std::vector<platform::KeychainItem>&)>& change,
                platform::ErrorPtr*) override {
        // The lock is held while change runs, so change must not call back into this storage; the
        // mutex is not recursive.
        std::lock_guard<std::mutex> guard(mutex_);
        // The change works on a copy, which is stored only if it answers true; otherwise its edits
        // are dropped.
        auto copy = items_[service];
        if (change(copy)) items_[service] = copy;
        // Means that the storage worked, even when change declined to write.
        return true;
    }
    bool isAvailable(platform::ErrorPtr*) override { return true; }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<platform::KeychainItem>> items_;
};

std::shared_ptr<platform::KeychainStorage> SwitchableStorage::memoryStorage() {
    return std::make_shared<MemoryStorage>();
}

// Answers the vault's question with a fixed choice; nullopt stands for a host that states no
// preference.
struct ChoosingHost : ORVOSecureVaultProtocol {
    explicit ChoosingHost(std::optional<bool> choice) : choice(choice) {}
    std::optional<bool> secureVaultShouldUseSimplifiedKeychainWrapper(ORVOSecureVault&) override { return choice; }
    std::optional<bool> choice;
};

// Adds to the key manager fixture a second keychain, meant for the vault, whose storage can be
// switched off and whose user is played by userAnswer_. The base fixture's keychain_ still backs
// the credentials, so the plain key and the vault item lie in different places.
class VaultTest : public keytest::KeyManagerFixture {
protected:
    void SetUp() override {
        // The base comes first, so that its clock and presenters are in place before the vault
        // parts; TearDown goes the other way and ends with the base.
        KeyManagerFixture::SetUp();
        storage_ = std::make_shared<SwitchableStorage>();
        vaultKeychain_ = std::make_shared<Keychain>(storage_);
        // The answer is read each time the keychain asks, so a test can change userAnswer_ between
        // two calls. Each prompt is kept for comparison.
        vaultKeychain_->setAuthenticator([this](const std::string& prompt) {
            prompts_.push_back(prompt);
            return userAnswer_;
        });
        // This is static and outlives the fixture, so TearDown has to switch it off again.
        ORVOSecureVault::setCanCreateSecureEnclave(true);
    }
    void TearDown() override {
        ORVOSecureVault::setCanCreateSecureEnclave(false);
        // Must follow the switch-off above: setting up while creation is off is what clears the
        // shared vault left by a test.
        ORVOSecureVault::setupSharedSecureVaultWithIdentifier("off", {}, vaultKeychain_);  // leaves no vault
        KeyManagerFixture::TearDown();
    }
    std::shared_ptr<ORVOSecureVault> makeVault(std::optional<bool> choice) {
        // The fixture keeps the host alive, but only until the next makeVault replaces it, so a
        // test should be done with one vault before it makes another.
        host_ = std::make_shared<ChoosingHost>(choice);
        return ORVOSecureVault::create("user-1", host_, vaultKeychain_);
    }

    std::shared_ptr<SwitchableStorage> storage_;
    std::shared_ptr<Keychain> vaultKeychain_;
    std::shared_ptr<ChoosingHost> host_;
    std::vector<std::string> prompts_;
    Keychain::AuthenticationResult userAnswer_ = Keychain::AuthenticationResult::Success;
};

// No preference acts like true and selects the wrapper with version 1.0; false selects the
// secure-enclave store with version 2.0. The two prompts differ only in the final full stop, so
// the exact text shows which one is in use.
TEST_F(VaultTest, HostChoosesTheAccessorPromptAndVersion) {
    struct Case {
        std::optional<bool> choice;
        bool wrapper;
        const char* prompt;
        const char* version;
    } cases[] = {
        {std::nullopt, true, "Please place your finger on the Home button to proceed.", "1.0"},
        {true, true, "Please place your finger on the Home button to proceed.", "1.0"},
        {false, false, "Please place your finger on the Home button to proceed", "2.0"},
    };
    for (const auto& c : cases) {
        auto vault = makeVault(c.choice);
        ASSERT_TRUE(vault);
        EXPECT_EQ(vault->authenticationMessage(), c.prompt);
        EXPECT_EQ(vault->version(), c.version);
        // Both sides are cast to the common base, as the conditional needs one type and
        // activeAccessor is compared through it.
        std::shared_ptr<ORVOKeychainAcessor> expected =
            c.wrapper ? std::static_pointer_cast<ORVOKeychainAcessor>(vault->keychainWrapper())
                      : std::static_pointer_cast<ORVOKeychainAcessor>(vault->secureEnclaveStore());
        EXPECT_EQ(vault->activeAccessor(), expected);
        // Whichever writes, the prompt is the vault's and the item is shared.
        vault->setEncryptedMasterKey(Bytes(32, 0x5a));
        EXPECT_TRUE(vault->isMasterEncryptionKeyStored());
        ErrorPtr error;
        EXPECT_EQ(vault->masterEncryptionKeyError(&error), Bytes(32, 0x5a));
        // Prompts pile up over the three cases, so only the last one belongs to the read just
        // above.
        EXPECT_EQ(prompts_.back(), c.prompt);
    }
}

// The two INFO messages come from the setup, the ERROR from asking for the shared vault
// afterwards, so the order of these lines matters.
TEST_F(VaultTest, SwitchOffLeavesNoSharedVault) {
    ORVOSecureVault::setCanCreateSecureEnclave(false);
    ORVOSecureVault::setupSharedSecureVaultWithIdentifier("user-1", {}, vaultKeychain_);
    EXPECT_TRUE(log_.hasMessage("INFO", "Initializing secure vault new instance"));
    EXPECT_TRUE(log_.hasMessage("INFO", "canCreateSecureEnclave failed, secure vault is nil"));
    EXPECT_FALSE(ORVOSecureVault::sharedSecureVault());
    EXPECT_TRUE(log_.hasMessage("ERROR", "Attempting to access Secure Vault without intializing it"));
}

TEST_F(VaultTest, WrapperWritesReplaceAndRemovesOfMissingItemsSucceed) {
    ORVOKeychainWrapper wrapper("user-1", vaultKeychain_);
    EXPECT_EQ(wrapper.genericPasswordQuery().service,
              "orvo_SecureEnclaveStore_initWithIdentifier_user-1_AccessibleWhenPasscodeSetThisDeviceOnly");
    EXPECT_TRUE(wrapper.setObject(Bytes{1}, "k"));
    EXPECT_TRUE(wrapper.setObject(Bytes{2}, "k"));
    // Two writes under one key leave a single account, so the second replaced the first; the read
    // below gives its value 2.
    EXPECT_EQ(vaultKeychain_->accounts(wrapper.genericPasswordQuery().service), std::vector<std::string>{"k"});
    // Starts as true, so the check below proves that a successful read sets it to false.
    bool cancelled = true;
    EXPECT_EQ(wrapper.objectForKey("k", "prompt", &cancelled), Bytes{2});
    EXPECT_FALSE(cancelled);
    platform::KeychainItem item;
    // Reads the item straight from the keychain, past the wrapper, to see the protection that the
    // wrapper stored with it.
    vaultKeychain_->copyItem(wrapper.genericPasswordQuery().service, "k", &item, "p");
    EXPECT_TRUE(item.requiresUserPresence);
    EXPECT_EQ(item.accessibility, platform::KeychainAccessibility::WhenPasscodeSetThisDeviceOnly);
    EXPECT_TRUE(wrapper.removeObjectForKey("k"));
    // The item is already gone after the first removal, and removing it again still counts as
    // success.
    EXPECT_TRUE(wrapper.removeObjectForKey("k"));
    // The secure-enclave store sees what the wrapper wrote.
    wrapper.setObject(Bytes{3}, "shared");
    // The same identifier and keychain lead both classes to the same items, so what one writes the
    // other finds.
    ORVOSecureEnclaveStore store("user-1", vaultKeychain_);
    EXPECT_TRUE(store.containsObjectForKey("shared"));
}

// Code 1 is for a user who cancels or fails to authenticate, 2 for an item that is not there and 3
// for a storage that is off.
TEST_F(VaultTest, ReadFailuresMapToTheirCodes) {
    auto vault = makeVault(std::nullopt);
    vault->setEncryptedMasterKey(Bytes(32, 7));
    struct Case {
        Keychain::AuthenticationResult answer;
        bool available;
        bool stored;
        long code;
    } cases[] = {
        {Keychain::AuthenticationResult::Canceled, true, true, 1},
        {Keychain::AuthenticationResult::Failed, true, true, 1},
        {Keychain::AuthenticationResult::Success, true, false, 2},
        {Keychain::AuthenticationResult::Success, false, true, 3},
    };
    for (const auto& c : cases) {
        // Each case is prepared with the storage on, since the write or removal needs it, and only
        // then gets its answer and availability. In the last case the key is written first and the
        // storage switched off after, so code 3 is not caused by a missing item.
        storage_->available = true;
        if (c.stored) {
            vault->setEncryptedMasterKey(Bytes(32, 7));
        } else {
            vault->keychainWrapper()->removeObjectForKey("MasterEncryptionKey");
        }
        userAnswer_ = c.answer;
        storage_->available = c.available;
        ErrorPtr error;
        EXPECT_FALSE(vault->masterEncryptionKeyError(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "ORVOSecureVaultErrorDomain");
        EXPECT_EQ(error->code(), c.code);
    }
    // The last case leaves the storage off; TearDown still uses this keychain.
    storage_->available = true;
}

// Follows one key through the vault: migration without a PIN screen, a read with the user present,
// a lost item and a cancelled prompt. Only the lost item posts the reset notification.
TEST_F(VaultTest, KeyManagerMigratesToTheVaultAndReadsBackWithPresence) {
    ORVOSecureVault::setupSharedSecureVaultWithIdentifier("user-1", {}, vaultKeychain_);
    ASSERT_TRUE(ORVOSecureVault::sharedSecureVault());
    auto manager = makeManager();
    Bytes key = generate(*manager);
    // Starts as an error, so a null value afterwards proves that the callback ran and reported
    // success.
    ErrorPtr migrationError = platform::Error::make("unset", 0);
    manager->migrateEncryptionKeyWithCompletion([&](const ErrorPtr& e) { migrationError = e; });
    pump();
    EXPECT_FALSE(migrationError);
    // After the move the store type is 2 and the credentials no longer hold the plain key.
    EXPECT_EQ(storeType(*credentials_), 2u);
    EXPECT_FALSE(masterKey(*credentials_));
    EXPECT_TRUE(presenter_->setPinScreens.empty());
    // Ends the session, so that the read below has to go to the vault and not to a key still held
    // from generating it.
    manager->invalidateSession();
    std::optional<Bytes> answer;
    manager->getEncryptionKeyWithUserPrompt(true, [&](const ErrorPtr& e, const std::optional<Bytes>& k) {
        EXPECT_FALSE(e);
        answer = k;
    });
    pump();
    EXPECT_EQ(answer, key);

    // A deleted vault item: the error, the reset notification.
    keytest::NotificationCounter resets(center_, ORVOEncryptionKeyResetNotification);
    manager->invalidateSession();
    // Removed behind the manager's back, so its credentials still name the vault as the store
    // while the item is missing.
    ORVOSecureVault::sharedSecureVault()->keychainWrapper()->removeObjectForKey("MasterEncryptionKey");
    ErrorPtr error;
    manager->getEncryptionKeyWithUserPrompt(true, [&](const ErrorPtr& e, const std::optional<Bytes>&) { error = e; });
    pump();
    ASSERT_TRUE(error);
    // The same code that the vault gives for a missing item.
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(resets.count, 1);
    // A cancelled prompt: the error only.
    ORVOSecureVault::sharedSecureVault()->setEncryptedMasterKey(key);
    // The item is back, so the user's answer is the only thing that differs from a successful
    // read.
    userAnswer_ = Keychain::AuthenticationResult::Canceled;
    manager->getEncryptionKeyWithUserPrompt(true, [&](const ErrorPtr& e, const std::optional<Bytes>&) { error = e; });
    pump();
    // The variable still held code 2 from the read before, so code 1 shows that this callback ran
    // and replaced it.
    EXPECT_EQ(error->code(), 1);
    // Still 1 from the lost item: a cancelled prompt leaves the stored key usable, so no reset is
    // announced.
    EXPECT_EQ(resets.count, 1);
}

// The migration reads the key back from the vault before it gives up the plain copy. If that read
// fails, the migration reports an error and the credentials keep the key, so it is not lost.
TEST_F(VaultTest, UnverifiedVaultWriteKeepsThePlainKey) {
    ORVOSecureVault::setupSharedSecureVaultWithIdentifier("user-1", {}, vaultKeychain_);
    auto manager = makeManager();
    Bytes key = generate(*manager);
    // Set after the key is generated and before the migration, so that the user's refusal meets
    // the migration only.
    userAnswer_ = Keychain::AuthenticationResult::Canceled;  // the read-back cannot be done
    ErrorPtr migrationError;
    manager->migrateEncryptionKeyWithCompletion([&](const ErrorPtr& e) { migrationError = e; });
    pump();
    EXPECT_TRUE(migrationError);
    // The type is 3 and not the 2 of a finished move to the vault, and the plain key is unchanged.
    EXPECT_EQ(storeType(*credentials_), 3u);
    EXPECT_EQ(masterKey(*credentials_), key);
}

}  // namespace

}  // namespace vault_test
