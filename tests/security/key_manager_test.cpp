// The master-key manager end to end, headless: generation, migration through
// a scripted set-PIN screen, key sessions on the manual clock, unlock, the
// wrong-PIN limit and reset, and what stays on disk.
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <mutex>

#include "foundation/StringAdditions.h"
#include "platform/core/AssertionHandler.h"
#include "security/ORVOApplicationState.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "security/ORVOSecureVault.h"
#include "support/KeyManagerHarness.h"

namespace key_manager_test {

using keytest::NotificationCounter;
using platform::Bytes;
using platform::ErrorPtr;

namespace {

class KeyManagerTest : public keytest::KeyManagerFixture {
protected:
    struct Answer {
        bool called = false;
        ErrorPtr error;
        std::optional<Bytes> key;
    };
    // Asks for the key; the answer lands in the returned slot.
    std::shared_ptr<Answer> request(ORVOEncryptionKeyManager& manager, bool prompt = true) {
        auto answer = std::make_shared<Answer>();
        manager.getEncryptionKeyWithUserPrompt(prompt, [answer](const ErrorPtr& e, const std::optional<Bytes>& k) {
            EXPECT_FALSE(answer->called) << "answered twice";
            answer->called = true;
            answer->error = e;
            answer->key = k;
        });
        return answer;
    }
    static bool hasCode(const ErrorPtr& error, const char* domain, long code) {
        return error && error->domain() == domain && error->code() == code;
    }
};

TEST_F(KeyManagerTest, HeadlessLifecycleFromGenerationToReset) {
    auto manager = makeManager();
    NotificationCounter unlocks(center_, ORVOEncryptionKeyDidUnlockNotification);
    NotificationCounter logouts(center_, ORVOLogoutNotification);
    EXPECT_EQ(SessionExpiryTimeInterval.load(), 1800.0);

    // Generation: store type 3, a 32-byte key, a session.
    Bytes key = generate(*manager);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(storeType(*credentials_), 3u);
    EXPECT_EQ(masterKey(*credentials_), key);
    EXPECT_TRUE(manager->isEncryptionKeyCached());
    EXPECT_EQ(unlocks.count, 1);

    // Migration through the set-PIN screen, with one mismatched pair first.
    ErrorPtr migrationError = platform::Error::make("unset", 0);
    int migrations = 0;
    manager->migrateEncryptionKeyWithCompletion([&](const ErrorPtr& e) {
        ++migrations;
        migrationError = e;
    });
    pump();
    auto setPin = presenter_->lastSetPin();
    ASSERT_TRUE(setPin);
    EXPECT_EQ(setPin->flowType(), 0);
    EXPECT_EQ(setPin->dataSource()->setPinTitleForSetPinViewController(*setPin), "Set up a new PIN");
    EXPECT_EQ(setPin->dataSource()->confirmPinTitleForSetPinViewController(*setPin), "Confirm PIN");
    EXPECT_EQ(storeType(*credentials_), 3u);
    setPin->enter("1234", "4321");
    pump();
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alerts_->alerts[0].title, "Incorrect Pin");
    EXPECT_EQ(alerts_->alerts[0].message, "Please try again.");
    EXPECT_EQ(setPin->returnsToFirstEntry, 1);
    setPin->enter("1234", "1234");
    pump();
    EXPECT_EQ(migrations, 1);
    EXPECT_FALSE(migrationError);
    EXPECT_EQ(presenter_->dismissed.size(), 1u);
    EXPECT_EQ(storeType(*credentials_), 1u);
    EXPECT_FALSE(masterKey(*credentials_));
    EXPECT_EQ(saltForPKDF(*credentials_).value_or(Bytes{}).size(), 32u);
    EXPECT_EQ(encryptedMasterKey(*credentials_).value_or(Bytes{}).size(), 32u);
    EXPECT_NE(encryptedMasterKey(*credentials_), key);
    EXPECT_TRUE(manager->isEncryptionKeyCached()) << "setting a PIN leaves the session alone";

    // The session ends on the clock, not before.
    clock_->advance(1799.0);
    pump();
    EXPECT_TRUE(manager->isEncryptionKeyCached());
    clock_->advance(1.0);
    pump();
    EXPECT_FALSE(manager->isEncryptionKeyCached());

    // Two requests, one enter-PIN screen, both answered in order with the key.
    std::vector<int> order;
    for (int i = 0; i < 2; ++i) {
        manager->getEncryptionKeyWithUserPrompt(true, [&, i](const ErrorPtr& e, const std::optional<Bytes>& k) {
            EXPECT_FALSE(e);
            EXPECT_EQ(k, key);
            order.push_back(i);
        });
    }
    pump();
    ASSERT_EQ(presenter_->enterPinScreens.size(), 1u);
    auto enterPin = presenter_->lastEnterPin();
    EXPECT_EQ(enterPin->appName(), "Orvo");
    enterPin->enter("1234");
    pump();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_TRUE(manager->isEncryptionKeyCached());
    EXPECT_EQ(unlocks.count, 2);

    // A cached key is answered on the caller's thread before the call returns.
    auto fast = request(*manager);
    EXPECT_TRUE(fast->called);
    EXPECT_EQ(fast->key, key);

    // The invalid-signature notification ends the session.
    center_.post("ORVOInvalidSignatureExceptionReceivedNotification", nullptr);
    pump();
    EXPECT_FALSE(manager->isEncryptionKeyCached());

    // Wrong PINs up to the limit.
    auto waiting = request(*manager);
    pump();
    ASSERT_EQ(presenter_->enterPinScreens.size(), 2u);
    enterPin = presenter_->lastEnterPin();
    alerts_->alerts.clear();
    for (int i = 0; i < 4; ++i) {
        enterPin->enter("0000");
        pump();
    }
    ASSERT_EQ(alerts_->alerts.size(), 4u);
    EXPECT_EQ(alerts_->alerts[0].message, "You have 4 tries left !");
    EXPECT_EQ(alerts_->alerts[1].message, "You have 3 tries left !");
    EXPECT_EQ(alerts_->alerts[2].message, "You have 2 tries left !");
    EXPECT_EQ(alerts_->alerts[3].message, "You have 1 last try left! App will be reset on wrong attempt.");
    for (const auto& alert : alerts_->alerts) EXPECT_EQ(alert.title, "Wrong PIN entered");
    EXPECT_EQ(enterPin->resets, 4);
    EXPECT_FALSE(waiting->called);
    EXPECT_EQ(logouts.count, 0);
    enterPin->enter("0000");
    pump();
    ASSERT_EQ(alerts_->alerts.size(), 5u);
    EXPECT_EQ(alerts_->alerts[4].title, "You exceeded the pin trials limit");
    EXPECT_EQ(alerts_->alerts[4].message, "App will be reset !");
    EXPECT_EQ(logouts.count, 1);
    EXPECT_EQ(logouts.lastObject.load(), manager.get());
    EXPECT_EQ(wrongPinTries(*credentials_), 5u);
    ASSERT_TRUE(waiting->called) << "a request never waits for ever at the limit";
    EXPECT_TRUE(hasCode(waiting->error, ORVOEncryptionKeyManagerErrorDomain, 5));
    // The screen stays up, but no PIN is checked any more, not even the right one.
    enterPin->enter("1234");
    pump();
    EXPECT_FALSE(manager->isEncryptionKeyCached());
    EXPECT_EQ(wrongPinTries(*credentials_), 5u);
    EXPECT_EQ(logouts.count, 2);

    // At the limit, a request goes straight to the limit alert, without a screen.
    auto atLimit = request(*manager);
    pump();
    EXPECT_EQ(presenter_->enterPinScreens.size(), 2u);
    EXPECT_TRUE(hasCode(atLimit->error, ORVOEncryptionKeyManagerErrorDomain, 5));
    EXPECT_EQ(logouts.count, 3);

    // Reset removes the key records; the PIN verifier and the counter stay.
    manager->resetAllData();
    EXPECT_EQ(storeType(*credentials_), 0u);
    EXPECT_FALSE(manager->isEncryptionKeyGenerated());
    EXPECT_FALSE(saltForPKDF(*credentials_));
    EXPECT_FALSE(encryptedMasterKey(*credentials_));
    EXPECT_TRUE(pinHash(*credentials_));
    EXPECT_EQ(wrongPinTries(*credentials_), 5u);

    // Nothing secret in the log lines, nothing secret in the clear on disk.
    EXPECT_FALSE(log_.anyLineContains("1234"));
    EXPECT_FALSE(keytest::folderContains(keychainFolder(), key));
    EXPECT_FALSE(keytest::folderContains(keychainFolder(), Bytes{'1', '2', '3', '4'}));
    manager.reset();
    pump();
}

TEST_F(KeyManagerTest, RightPinAfterWrongOnesClearsTheCounter) {
    auto manager = makeManager();
    generate(*manager);
    setPin(*manager, "2468");
    manager->invalidateSession();
    request(*manager);
    pump();
    auto screen = presenter_->lastEnterPin();
    screen->enter("1111");
    pump();
    screen->enter("1112");
    pump();
    EXPECT_EQ(wrongPinTries(*credentials_), 2u);
    screen->enter("2468");
    pump();
    EXPECT_EQ(wrongPinTries(*credentials_), 0u);
    manager->invalidateSession();
    request(*manager);
    pump();
    alerts_->alerts.clear();
    presenter_->lastEnterPin()->enter("9999");
    pump();
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alerts_->alerts[0].message, "You have 4 tries left !");
}

TEST_F(KeyManagerTest, DebugSessionsLastTwoHundredSecondsForEveryManager) {
    auto first = makeManager(false);
    generate(*first);
    auto second = makeManager(true);  // changes the length for both
    EXPECT_EQ(SessionExpiryTimeInterval.load(), 200.0);
    first->invalidateSession();
    auto answer = request(*first);
    pump();
    ASSERT_TRUE(answer->called);  // plain key: read without a screen, new session
    clock_->advance(199.0);
    pump();
    EXPECT_TRUE(first->isEncryptionKeyCached());
    clock_->advance(1.0);
    pump();
    EXPECT_FALSE(first->isEncryptionKeyCached());
}

TEST_F(KeyManagerTest, RequestErrorsWithoutAnyScreen) {
    auto manager = makeManager();
    // No key yet: error 1.
    auto none = request(*manager);
    pump();
    EXPECT_TRUE(hasCode(none->error, ORVOEncryptionKeyManagerErrorDomain, 1));
    // Migration without a key is refused with error 1 and shows no screen.
    ErrorPtr migrationError;
    manager->migrateEncryptionKeyWithCompletion([&](const ErrorPtr& e) { migrationError = e; });
    pump();
    EXPECT_TRUE(hasCode(migrationError, ORVOEncryptionKeyManagerErrorDomain, 1));
    EXPECT_TRUE(presenter_->setPinScreens.empty());
    EXPECT_EQ(storeType(*credentials_), 0u);

    generate(*manager);
    manager->invalidateSession();
    // Prompting not allowed: error 3 even for a plain key.
    auto noPrompt = request(*manager, false);
    pump();
    EXPECT_TRUE(hasCode(noPrompt->error, ORVOEncryptionKeyManagerErrorDomain, 3));
    // Duplicate generation: the precondition report, error 2, the first key stays.
    Bytes first = masterKey(*credentials_).value_or(Bytes{});
    platform::ScopedAssertionRecorder recorder;
    ErrorPtr duplicate;
    manager->generateEncryptionKeyWithCompletion(
        [&](const ErrorPtr& e, const std::optional<Bytes>&) { duplicate = e; });
    pump();
    EXPECT_TRUE(hasCode(duplicate, ORVOEncryptionKeyManagerErrorDomain, 2));
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"Generating duplicate Encryption key"});
    EXPECT_EQ(masterKey(*credentials_), first);
    EXPECT_EQ(storeType(*credentials_), 3u);
}

TEST_F(KeyManagerTest, NoPlaceToPresentAnswersWithAnError) {
    auto manager = makeManager();
    generate(*manager);
    // Set-PIN falls back to the root view controller, and fails without a window.
    presenter_->hasTopViewController = false;
    presenter_->hasKeyWindow = false;
    ErrorPtr migrationError;
    manager->migrateEncryptionKeyWithCompletion([&](const ErrorPtr& e) { migrationError = e; });
    pump();
    EXPECT_TRUE(hasCode(migrationError, ORVOEncryptionKeyManagerErrorDomain, 4));
    EXPECT_EQ(storeType(*credentials_), 3u);

    presenter_->hasKeyWindow = true;
    setPin(*manager, "1357");  // shown as the root view controller
    EXPECT_EQ(storeType(*credentials_), 1u);
    manager->invalidateSession();
    auto first = request(*manager);
    auto second = request(*manager);
    pump();
    EXPECT_TRUE(hasCode(first->error, ORVOEncryptionKeyManagerErrorDomain, 4));
    EXPECT_TRUE(hasCode(second->error, ORVOEncryptionKeyManagerErrorDomain, 4));

    // No presenter registered at all.
    ORVOPinScreenPresenter::setShared(nullptr);
    auto third = request(*manager);
    pump();
    EXPECT_TRUE(hasCode(third->error, ORVOEncryptionKeyManagerErrorDomain, 4));
}

TEST_F(KeyManagerTest, MissingPinVerifierAnswersWithAnError) {
    auto manager = makeManager();
    generate(*manager);
    setPin(*manager, "1357");
    manager->invalidateSession();
    removePinHash(*credentials_);
    auto answer = request(*manager);
    pump();
    EXPECT_TRUE(hasCode(answer->error, ORVOEncryptionKeyManagerErrorDomain, 6));
    EXPECT_TRUE(presenter_->enterPinScreens.empty());
}

TEST_F(KeyManagerTest, MigrationOfPinOrVaultTypesIsIgnoredAtOnce) {
    auto manager = makeManager();
    for (std::uint64_t type : {1u, 2u}) {
        setStoreType(*credentials_, type);
        bool called = false;
        manager->migrateEncryptionKeyWithCompletion([&](const ErrorPtr& e) {
            EXPECT_FALSE(e);
            called = true;
        });
        EXPECT_TRUE(called) << type;  // on the caller's thread, before the call returns
        EXPECT_EQ(storeType(*credentials_), type);
    }
    EXPECT_TRUE(presenter_->setPinScreens.empty());
}

TEST_F(KeyManagerTest, BecomingActiveWithAVaultKeyButNoVaultAsksForReset) {
    auto manager = makeManager();
    NotificationCounter resets(center_, ORVOEncryptionKeyResetNotification);
    center_.post(ORVOApplicationDidBecomeActiveNotification, nullptr);
    pump();
    EXPECT_EQ(resets.count, 0);
    EXPECT_TRUE(log_.hasMessage("INFO", "Encryption key is not generated"));
    setStoreType(*credentials_, 2);
    center_.post(ORVOApplicationDidBecomeActiveNotification, nullptr);
    pump();
    EXPECT_EQ(resets.count, 1);
    EXPECT_TRUE(log_.hasMessage("INFO", "Secure Vault is nil"));
    // A key request of type 2 without a vault: an error, not silence.
    auto answer = request(*manager);
    pump();
    EXPECT_TRUE(hasCode(answer->error, ORVOSecureVaultErrorDomain, 3));
    EXPECT_EQ(resets.count, 2);
}

}  // namespace

TEST(ApplicationStateTest, FollowsTheApplicationEnvironment) {
    auto& app = platform::ui::Application::shared();
    app.reset();
    EXPECT_EQ(ORVOCurrentApplicationState(), ORVOApplicationState::Active);
    app.setApplicationState(platform::ui::ApplicationState::Background);
    EXPECT_EQ(static_cast<int>(ORVOCurrentApplicationState()), 2);
    app.setApplicationState(platform::ui::ApplicationState::Inactive);
    EXPECT_EQ(static_cast<int>(ORVOCurrentApplicationState()), 1);
    // The environment's become-active notification is the one the key manager observes.
    EXPECT_STREQ(ORVOApplicationDidBecomeActiveNotification, platform::ui::ApplicationDidBecomeActiveNotification);
    app.reset();
}

namespace {

// Keychain storage in memory whose writes can be made to fail.
class FlakyStorage : public platform::KeychainStorage {
public:
    std::optional<std::vector<platform::KeychainItem>> load(const std::string& service, ErrorPtr*) override {
        std::lock_guard lock(mutex_);
        return services_[service];
    }
    bool update(const std::string& service, const std::function<bool(std::vector<platform::KeychainItem>&)>& change,
                ErrorPtr* error) override {
        std::lock_guard lock(mutex_);
        auto items = services_[service];
        if (!change(items)) return true;
        if (failWrites) {
            if (error) *error = platform::Error::withDescription(platform::Keychain::kErrorDomain, -25291, "refused");
            return false;
        }
        services_[service] = std::move(items);
        return true;
    }
    bool isAvailable(ErrorPtr*) override { return true; }
    std::atomic<bool> failWrites{false};

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<platform::KeychainItem>> services_;
};

// A counter that cannot be read or stored refuses the PIN check, the right
// PIN included, instead of counting from 0 again: guessing stays bounded.
TEST_F(KeyManagerTest, AnUnreadableOrUnwritableCounterRefusesThePinCheck) {
    auto storage = std::make_shared<FlakyStorage>();
    credentials_ = std::make_shared<ORVOVantorUserCredentials>("user-1", std::make_shared<platform::Keychain>(storage));
    auto manager = makeManager();
    generate(*manager);
    setPin(*manager, "2468");
    manager->invalidateSession();

    // Writes fail: a wrong PIN is not answered as one more try but refused.
    storage->failWrites = true;
    for (int i = 0; i < 20; ++i) {
        bool answered = false;
        manager->verifyPin("1111", [&](bool verified, const ErrorPtr& e) {
            EXPECT_FALSE(verified);
            EXPECT_TRUE(hasCode(e, ORVOEncryptionKeyManagerErrorDomain, 8));
            answered = true;
        });
        pump();
        EXPECT_TRUE(answered);
    }
    // Nor does the right PIN tell itself apart while the try cannot be
    // counted: the check and the enter-PIN screen refuse it the same way.
    bool rightWhileUncounted = true;
    ErrorPtr uncountedError;
    manager->verifyPin("2468", [&](bool verified, const ErrorPtr& e) {
        rightWhileUncounted = verified;
        uncountedError = e;
    });
    pump();
    EXPECT_FALSE(rightWhileUncounted);
    EXPECT_TRUE(hasCode(uncountedError, ORVOEncryptionKeyManagerErrorDomain, 8));
    auto viaScreen = request(*manager);
    pump();
    ASSERT_FALSE(presenter_->enterPinScreens.empty());
    presenter_->lastEnterPin()->enter("2468");
    pump();
    ASSERT_TRUE(viaScreen->called);
    EXPECT_TRUE(hasCode(viaScreen->error, ORVOEncryptionKeyManagerErrorDomain, 8));
    EXPECT_FALSE(manager->isEncryptionKeyCached());
    presenter_->enterPinScreens.clear();
    storage->failWrites = false;

    // An unreadable counter: no PIN is checked, the right one neither, and a
    // request is answered with the error without a screen.
    ASSERT_TRUE(credentials_->setData(Bytes{0x01, 0x02, 0x03}, ORVOWrongPinTriesKey));
    EXPECT_FALSE(wrongPinTries(*credentials_));
    bool rightVerified = true;
    ErrorPtr rightError;
    manager->verifyPin("2468", [&](bool verified, const ErrorPtr& e) {
        rightVerified = verified;
        rightError = e;
    });
    pump();
    EXPECT_FALSE(rightVerified);
    EXPECT_TRUE(hasCode(rightError, ORVOEncryptionKeyManagerErrorDomain, 8));
    EXPECT_FALSE(manager->shouldAllowPinEntry());
    auto refused = request(*manager);
    pump();
    ASSERT_TRUE(refused->called);
    EXPECT_TRUE(hasCode(refused->error, ORVOEncryptionKeyManagerErrorDomain, 8));
    EXPECT_TRUE(presenter_->enterPinScreens.empty());
    EXPECT_FALSE(manager->isEncryptionKeyCached());

    // Once the counter reads again, the right PIN unlocks.
    ASSERT_TRUE(resetWrongPinTriesCount(*credentials_));
    auto unlocked = request(*manager);
    pump();
    ASSERT_FALSE(presenter_->enterPinScreens.empty());
    presenter_->lastEnterPin()->enter("2468");
    pump();
    EXPECT_TRUE(unlocked->called);
    EXPECT_FALSE(unlocked->error);
    manager.reset();
    pump();
}

}  // namespace

}  // namespace key_manager_test
