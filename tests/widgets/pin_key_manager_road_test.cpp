// The whole road on the real master key, through the example's PIN page:
// a PIN set on the set screen by taps, a relaunch (a new manager over the
// same keychain folder), an unlock on the enter screen, and wrong PINs
// typed on the enter screen up to the manager's try limit.
#include <gtest/gtest.h>

#include "PinScreen.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/EventInjector.h"
#include "support/LogCapture.h"
#include "support/PinTestSupport.h"
#include "support/TempDir.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace pin_key_manager_road_test {

using namespace platform::ui;
using pintest::tapDigits;

namespace {

class PinRoadTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        ORVOAlertPresenting::setShared(alerts);
    }
    void TearDown() override {
        page.reset();
        pump();
        ORVOAlertPresenting::setShared(nullptr);
        UITest::TearDown();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.25);
        page->window->layoutIfNeeded();
    }
    void launch() {
        page.reset();
        pump();
        page = theme_example::PinPage::build(dir / "Keychains", 1, &center);
    }
    void tapButton(const std::shared_ptr<Button>& button) {
        EventInjector inject(page->window, clock_);
        Rect r = button->convertRectTo(button->bounds(), nullptr);
        inject.tap({r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2});
        settle();
    }
    template <class Screen>
    std::shared_ptr<Screen> shownScreen() {
        return std::dynamic_pointer_cast<Screen>(orvo_topPresentViewController(orvo_topViewController(*page->window)));
    }
    void type(const std::shared_ptr<ORVONumberPadView>& pad, const std::string& digits) {
        EventInjector inject(page->window, clock_);
        tapDigits(inject, *pad, digits);
        for (int i = 0; i < 8; ++i) settle();  // alerts close, dismissals slide out
    }

    cstest::TempDir dir;
    cstest::LogCapture log;
    platform::NotificationCenter center;
    std::shared_ptr<pintest::ClosingAlerts> alerts = std::make_shared<pintest::ClosingAlerts>();
    std::shared_ptr<theme_example::PinPage> page;
};

TEST_F(PinRoadTest, SetThroughTheScreensRelaunchAndUnlock) {
    launch();
    tapButton(page->setPinButton);
    auto setScreen = shownScreen<widgets::ORVOSetPinViewController>();
    ASSERT_TRUE(setScreen);
    type(setScreen->keyboardView(), "2468");
    type(setScreen->keyboardView(), "2468");
    ASSERT_EQ(page->pinsSet(), 1) << page->status();
    EXPECT_FALSE(shownScreen<widgets::ORVOSetPinViewController>());  // the manager dismissed it

    // Unlock on this launch: the key the PIN unwraps.
    tapButton(page->unlockButton);
    auto enterScreen = shownScreen<widgets::ORVOEnterPinViewController>();
    ASSERT_TRUE(enterScreen);
    type(enterScreen->keyboardView(), "2468");
    ASSERT_EQ(page->unlocks(), 1) << page->status();
    platform::SecretBytes first = page->unlockedKey();
    EXPECT_EQ(first.size(), ORVOEncryptionKeyManager::kMasterKeyLength);

    // Relaunch: the same key through the enter screen.
    launch();
    tapButton(page->unlockButton);
    enterScreen = shownScreen<widgets::ORVOEnterPinViewController>();
    ASSERT_TRUE(enterScreen);
    type(enterScreen->keyboardView(), "2468");
    ASSERT_EQ(page->unlocks(), 1) << page->status();
    EXPECT_TRUE(page->unlockedKey() == first);
    EXPECT_FALSE(log.anyLineContains("2468"));
}

TEST_F(PinRoadTest, WrongPinsOnTheEnterScreenReachTheTryLimit) {
    launch();
    tapButton(page->setPinButton);
    auto setScreen = shownScreen<widgets::ORVOSetPinViewController>();
    ASSERT_TRUE(setScreen);
    type(setScreen->keyboardView(), "1357");
    type(setScreen->keyboardView(), "1357");
    ASSERT_EQ(page->pinsSet(), 1) << page->status();

    launch();
    int logouts = 0;
    auto token =
        center.addObserver(ORVOLogoutNotification, nullptr, nullptr, [&](const platform::Notification&) { ++logouts; })
            .scoped();
    tapButton(page->unlockButton);
    auto enterScreen = shownScreen<widgets::ORVOEnterPinViewController>();
    ASSERT_TRUE(enterScreen);
    for (std::uint64_t tries = 1; tries < ORVOEncryptionKeyManager::kMaxWrongPinTries; ++tries) {
        type(enterScreen->keyboardView(), "0000");
        // The manager tells the user and gives the screen back for another try.
        ASSERT_EQ(shownScreen<widgets::ORVOEnterPinViewController>(), enterScreen) << "try " << tries;
        EXPECT_EQ(enterScreen->pinView()->pinTextField()->text(), "");
        EXPECT_EQ(page->unlocks(), 0);
    }
    EXPECT_EQ(alerts->titles.size(), ORVOEncryptionKeyManager::kMaxWrongPinTries - 1);
    type(enterScreen->keyboardView(), "0000");
    EXPECT_EQ(page->unlocks(), 0);
    EXPECT_NE(page->status(), "Unlocked");
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(alerts->titles.back(), "You exceeded the pin trials limit");
    EXPECT_FALSE(log.anyLineContains("1357"));
}

// "Forgot PIN?" on the enter screen logs the user out where it is seen: the
// logout notification goes out, the enter screen closes and the page says
// so; the forgotten PIN's data is gone, and a new PIN can be set.
TEST_F(PinRoadTest, ForgotPinClosesTheEnterScreenAndLogsOut) {
    launch();
    tapButton(page->setPinButton);
    auto setScreen = shownScreen<widgets::ORVOSetPinViewController>();
    ASSERT_TRUE(setScreen);
    type(setScreen->keyboardView(), "8642");
    type(setScreen->keyboardView(), "8642");
    ASSERT_EQ(page->pinsSet(), 1) << page->status();

    int logouts = 0;
    auto token =
        center.addObserver(ORVOLogoutNotification, nullptr, nullptr, [&](const platform::Notification&) { ++logouts; })
            .scoped();
    tapButton(page->unlockButton);
    auto enterScreen = shownScreen<widgets::ORVOEnterPinViewController>();
    ASSERT_TRUE(enterScreen);
    tapButton(enterScreen->forgotPINButton());
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(shownScreen<widgets::ORVOEnterPinViewController>());
    EXPECT_EQ(page->status(), "Logged out");
    EXPECT_FALSE(page->manager->isEncryptionKeyGenerated());

    tapButton(page->setPinButton);
    setScreen = shownScreen<widgets::ORVOSetPinViewController>();
    ASSERT_TRUE(setScreen);
    type(setScreen->keyboardView(), "1593");
    type(setScreen->keyboardView(), "1593");
    EXPECT_EQ(page->pinsSet(), 2) << page->status();
}

// The example ships the pad's key images: with its folder as the main
// bundle (as the built example has them beside it), the backspace and next
// keys show them.
TEST_F(PinRoadTest, ExampleImagesGiveThePadItsKeys) {
    platform::Bundle::setMainBundle(
        platform::Bundle::bundleWithPath(std::filesystem::path(CS_SOURCE_DIR) / "examples/ui-theme/images"));
    Image::clearNamedImageCache();
    launch();
    tapButton(page->setPinButton);
    auto setScreen = shownScreen<widgets::ORVOSetPinViewController>();
    ASSERT_TRUE(setScreen);
    for (const auto& key : {setScreen->keyboardView()->backspaceButton(), setScreen->keyboardView()->nextButton()}) {
        ASSERT_TRUE(key);
        auto image = key->imageForState(ControlStateNormal);
        ASSERT_TRUE(image) << key->accessibilityIdentifier();
        EXPECT_EQ(image->size().width, 32);
    }
    platform::Bundle::setMainBundle(nullptr);
    Image::clearNamedImageCache();
}

}  // namespace

}  // namespace pin_key_manager_road_test
