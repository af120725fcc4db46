// Test doubles for the key manager: scripted PIN screens, a presenter that
// records what it shows, an alert presenter that records alerts and closes
// them, and a fixture base with a keychain folder, a manual clock and the
// main loop to pump.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/Keychain.h"
#include "security/AlertPresenting.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "security/PinScreens.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace keytest {

// Plays the user by calling the delegate directly, without any view. Equal entries are reported as
// a collected PIN, different ones as a wrong PIN, so the comparison that a real screen would make
// is done in enter.
class ScriptedSetPinScreen : public ORVOSetPinViewController {
public:
    using ORVOSetPinViewController::ORVOSetPinViewController;
    // The user types `first`, then `second`.
    void enter(const std::string& first, const std::string& second) {
        auto owner = delegate();
        // A failed ASSERT returns from enter only; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(owner);
        if (first == second) {
            owner->setPinViewControllerDidCollectPin(*this, first);
        } else {
            // The count rises only when the owner runs this callback, not when the wrong PIN is
            // reported. It captures the screen by raw pointer, so the screen must still exist
            // then; the presenter's setPinScreens keeps it.
            owner->setPinViewControllerDidEnterWrongPin(*this, [this] { ++returnsToFirstEntry; });
        }
    }
    int returnsToFirstEntry = 0;
};

// Hands the PIN to the delegate unchecked, so whether it is right is for the owner to decide. A
// test sees the owner's call to reset as a higher resets count.
class ScriptedEnterPinScreen : public ORVOEnterPinViewController {
public:
    using ORVOEnterPinViewController::ORVOEnterPinViewController;
    void enter(const std::string& pin) {
        auto owner = delegate();
        ASSERT_TRUE(owner);
        owner->enterPinViewControllerDidCollectPin(*this, pin);
    }
    void reset() override { ++resets; }
    int resets = 0;
};

// Makes the scripted screens and keeps a shared pointer to each, so a test can fetch the screen
// that the manager asked for and type into it. Screens made and screens shown are kept apart: a
// screen can be in setPinScreens and yet not in presented, when presenting it was refused.
class ScriptedPresenter : public ORVOPinScreenPresenter {
public:
    std::shared_ptr<ORVOSetPinViewController> makeSetPinViewController(
        int flowType, std::shared_ptr<ORVOAnalyticsManager> analytics) override {
        auto screen = std::make_shared<ScriptedSetPinScreen>(flowType, std::move(analytics));
        setPinScreens.push_back(screen);
        return screen;
    }
    std::shared_ptr<ORVOEnterPinViewController> makeEnterPinViewController(
        const std::string& appName, std::shared_ptr<ORVOAnalyticsManager> analytics) override {
        auto screen = std::make_shared<ScriptedEnterPinScreen>(appName, std::move(analytics));
        enterPinScreens.push_back(screen);
        return screen;
    }
    bool presentFromTopViewController(std::shared_ptr<ORVOPinViewController> screen, bool) override {
        // A refusal records nothing, so presented holds just the screens that were really shown.
        if (!hasTopViewController) return false;
        presented.push_back(screen);
        return true;
    }
    // Shares the presented list with presentFromTopViewController, so the list gives the order of
    // showing but not which of the two ways was used.
    bool setRootViewController(std::shared_ptr<ORVOPinViewController> screen) override {
        if (!hasKeyWindow) return false;
        presented.push_back(screen);
        return true;
    }
    void dismiss(std::shared_ptr<ORVOPinViewController> screen, bool, std::function<void()> completion) override {
        dismissed.push_back(screen);
        // The completion is queued, not called here, so what follows a dismissal happens only once
        // the test pumps the main loop.
        platform::Queue::main()->async(std::move(completion));
    }

    std::shared_ptr<ScriptedSetPinScreen> lastSetPin() const {
        // Null means that no set-PIN screen was asked for, which a test can check before typing.
        return setPinScreens.empty() ? nullptr : setPinScreens.back();
    }
    std::shared_ptr<ScriptedEnterPinScreen> lastEnterPin() const {
        return enterPinScreens.empty() ? nullptr : enterPinScreens.back();
    }

    // Clearing this makes presentFromTopViewController answer false, and clearing hasKeyWindow
    // does the same for setRootViewController, so each refusal can be tested alone.
    bool hasTopViewController = true;
    bool hasKeyWindow = true;
    std::vector<std::shared_ptr<ScriptedSetPinScreen>> setPinScreens;
    std::vector<std::shared_ptr<ScriptedEnterPinScreen>> enterPinScreens;
    std::vector<std::shared_ptr<ORVOPinViewController>> presented;
    std::vector<std::shared_ptr<ORVOPinViewController>> dismissed;
};

// Records alerts; the user closes each one on the next turn of the main loop.
class RecordingAlerts : public ORVOAlertPresenting {
public:
    struct Alert {
        std::string title;
        std::string message;
    };
    void showAlertViewWithTitle(const std::string& title, const std::string& message,
                                std::function<void()> completion) override {
        alerts.push_back({title, message});
        // An empty completion is not queued, as calling an empty std::function on the main loop
        // would throw.
        if (completion) platform::Queue::main()->async(std::move(completion));
    }
    std::vector<Alert> alerts;
};

// Counts the posts of one notification.
class NotificationCounter {
public:
    // The observer writes through this, so the counter must not be moved or copied while it is
    // registered.
    NotificationCounter(platform::NotificationCenter& center, const std::string& name)
        : token_(center
                     .addObserver(name, nullptr, nullptr,
                                  [this](const platform::Notification& n) {
                                      ++count;
                                      lastObject = n.object;
                                  })
                     .scoped()) {}
    // Atomic, so a post on another thread can raise it while the test reads it. A null lastObject
    // may mean no post or a post without an object; count tells the two apart.
    std::atomic<int> count{0};
    std::atomic<const void*> lastObject{nullptr};

private:
    // Declared last and so destroyed first, before the two fields that the observer writes.
    platform::ObservationToken token_;
};

// Puts a manual clock and the recording presenters in the shared places for one test and clears
// them afterwards. The manager's answers arrive through the main loop, so a test starts a call,
// pumps, and only then looks at the result.
class KeyManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock that was shared before is kept, as TearDown must put that same one back for
        // later tests.
        previousClock_ = platform::Clock::setShared(clock_);
        platform::ErrorPtr error;
        keychain_ = platform::Keychain::openFolder(keychainFolder(), &error);
        // When this fails, the rest of SetUp and the test body are skipped, but TearDown still
        // runs, so TearDown must not rely on the fields set below.
        ASSERT_TRUE(keychain_) << (error ? error->description() : "");
        credentials_ = std::make_shared<ORVOVantorUserCredentials>("user-1", keychain_);
        presenter_ = std::make_shared<ScriptedPresenter>();
        alerts_ = std::make_shared<RecordingAlerts>();
        ORVOAlertPresenting::setShared(alerts_);
        ORVOPinScreenPresenter::setShared(presenter_);
    }
    void TearDown() override {
        // Comes first, so that callbacks still queued run while the manual clock and the recording
        // presenters are in place.
        pump();
        ORVOAlertPresenting::setShared(nullptr);
        ORVOPinScreenPresenter::setShared(nullptr);
        platform::Clock::setShared(previousClock_);
    }

    std::filesystem::path keychainFolder() const { return dir_ / "Keychains"; }
    // The manager gets center_, so a NotificationCounter has to watch that center to see its
    // posts.
    ORVOEncryptionKeyManagerPtr makeManager(bool debugMode = false) {
        return ORVOEncryptionKeyManager::create(credentials_, nullptr, "Orvo", debugMode, &center_);
    }
    void pump() { platform::MainLoop::main()->runUntilIdle(); }
    // The predicate may answer whatever converts to bool, such as an optional or a shared pointer;
    // the cast does the conversion.
    template <class Pred>
    bool pumpUntil(Pred done) {
        return platform::MainLoop::main()->runUntil([&] { return static_cast<bool>(done()); }, 20.0);
    }

    // Generates the master key and answers it.
    platform::Bytes generate(ORVOEncryptionKeyManager& manager) {
        std::optional<platform::Bytes> key;
        manager.generateEncryptionKeyWithCompletion(
            [&](const platform::ErrorPtr& error, const std::optional<platform::Bytes>& k) {
                EXPECT_FALSE(error);
                key = k;
            });
        // The callback writes to a local by reference, so it has to run before this method
        // returns; pumping makes that happen.
        pump();
        EXPECT_TRUE(key);
        // With no key the failure is already recorded and the test goes on with empty bytes, which
        // folderContains never reports as found.
        return key.value_or(platform::Bytes{});
    }
    // Migrates through the set-PIN screen with `pin`.
    void setPin(ORVOEncryptionKeyManager& manager, const std::string& pin) {
        bool done = false;
        manager.migrateEncryptionKeyWithCompletion([&](const platform::ErrorPtr& error) {
            EXPECT_FALSE(error);
            done = true;
        });
        // Two pumps are needed: this one lets the migration ask the presenter for its screen, and
        // the one after enter lets the typed PIN finish the migration. Without the first there
        // would be no new screen to type into.
        pump();
        auto screen = presenter_->lastSetPin();
        ASSERT_TRUE(screen);
        screen->enter(pin, pin);
        pump();
        EXPECT_TRUE(done);
    }

    // Declared first and so destroyed last, after the keychain opened on a folder inside it has
    // been released by the fixture.
    cstest::TempDir dir_;
    cstest::LogCapture log_;
    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::Clock> previousClock_;
    std::shared_ptr<platform::Keychain> keychain_;
    ORVOVantorUserCredentialsPtr credentials_;
    std::shared_ptr<ScriptedPresenter> presenter_;
    std::shared_ptr<RecordingAlerts> alerts_;
    platform::NotificationCenter center_;
};

// True when any file under the folder contains the bytes.
inline bool folderContains(const std::filesystem::path& folder, const platform::Bytes& needle) {
    // std::search finds an empty needle at the start of any file, which would make the answer true
    // for every folder that holds one.
    if (needle.empty()) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        if (!f) continue;
        platform::Bytes content;
        unsigned char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.insert(content.end(), buffer, buffer + n);
        std::fclose(f);
        // The whole file is gathered before the search, so a match across two reads is found too,
        // such as 32 bytes that start at offset 4090 of a file read in blocks of 4096.
        if (std::search(content.begin(), content.end(), needle.begin(), needle.end()) != content.end()) return true;
    }
    return false;
}

}  // namespace keytest
