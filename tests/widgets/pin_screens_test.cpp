// The PIN screens driven by injected taps on their pad, on the virtual
// clock: the set screen's two entries, a mismatch and the owner's reset,
// the four-digit and digits-only limit, the next key, the dots, the digits
// wiped once handed over, the default look, the enter screen's prompt and
// the forgot flow's logout notification.
#include <gtest/gtest.h>

#include "foundation/ORVOAnalyticsManager.h"
#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "support/LogCapture.h"
#include "support/PinTestSupport.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/pin/ORVOPinViewControllers.h"
#include "widgets/pin/detail/PinText.h"

namespace pin_screens_test {

using namespace platform::ui;
using pintest::tapDigits;

namespace {

// Shows the set and enter screens in a real window and types into them by taps on their pad. A
// recording owner acts as delegate and data source: it collects PINs, counts mismatches and keeps
// the reset and forgot blocks, which the tests call when they choose. Screens get the owner only
// as a weak pointer, so the fixture holds it for the whole test. Analytics events and
// notifications land in a sink and a centre of the fixture's own, and the log is captured to check
// that digits stay out of it.
class PinScreensTest : public UITest {
protected:
    // The presenter is given no window, so this one is made key and visible with a root controller
    // before a screen is presented. The owner starts with the default config; a test that wants
    // none clears it before showing the screen.
    void SetUp() override {
        UITest::SetUp();
        window = std::make_shared<Window>(Rect(0, 0, 360, 640));
        root = std::make_shared<ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        owner->config = widgets::defaultPinViewControllerConfig();
    }
    // The screens are released before the window that showed them, and both before the base
    // fixture is taken down.
    void TearDown() override {
        setScreen.reset();
        enterScreen.reset();
        window.reset();
        UITest::TearDown();
    }
    // One second of virtual time in four steps lets transitions end, and the layout gives the taps
    // current key positions.
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.25);
        window->layoutIfNeeded();
    }
    // A failed ASSERT in this helper returns only from the helper, so the calling test would go on
    // with a screen that was never presented. Flow type 0 is the one whose events the tests
    // expect.
    void showSet(int flowType = 0) {
        setScreen = widgets::ORVOSetPinViewController::make(flowType, analytics);
        setScreen->setDelegate(std::weak_ptr<ORVOSetPinViewControllerDelegate>(owner));
        setScreen->setDataSource(std::weak_ptr<ORVOSetPinViewControllerDataSource>(owner));
        ASSERT_TRUE(presenter.presentFromTopViewController(setScreen, false));
        settle();
    }
    void showEnter(const std::string& appName = "Wallet") {
        enterScreen = widgets::ORVOEnterPinViewController::make(appName, analytics);
        enterScreen->setDelegate(std::weak_ptr<ORVOEnterPinViewControllerDelegate>(owner));
        // The screen posts its logout to this centre, where the test's observer listens.
        enterScreen->setNotificationCenter(&center);
        ASSERT_TRUE(presenter.presentFromTopViewController(enterScreen, false));
        settle();
    }
    std::string typedDigits(const ORVOPinView& pinView) const { return pinView.pinTextField()->text(); }

    std::shared_ptr<pintest::RecordingOwner> owner = std::make_shared<pintest::RecordingOwner>();
    std::shared_ptr<pintest::RecordingSink> sink = std::make_shared<pintest::RecordingSink>();
    platform::NotificationCenter center;
    // Takes the address of center, so center must stay declared above it: it is then built earlier
    // and destroyed later.
    std::shared_ptr<ORVOAnalyticsManager> analytics = std::make_shared<ORVOAnalyticsManager>("none", sink, &center);
    widgets::ORVOPinScreenWindowPresenter presenter;
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
    std::shared_ptr<widgets::ORVOSetPinViewController> setScreen;
    std::shared_ptr<widgets::ORVOEnterPinViewController> enterScreen;
    cstest::LogCapture log;
};

// The first entry is held inside the screen until the second one matches it; only then does the
// owner get the PIN, once. Both copies must be gone after the handover, and the PIN must not
// appear in the log.
TEST_F(PinScreensTest, TwoEqualEntriesAreCollectedOnceAndWiped) {
    showSet();
    EventInjector inject(window, clock_);
    auto& pad = *setScreen->keyboardView();
    EXPECT_EQ(setScreen->titleLabel()->text(), "Set a PIN");
    // The field has the focus without a tap on it, so pad digits reach it straight away.
    EXPECT_TRUE(setScreen->pinView()->pinTextField()->isFirstResponder());

    tapDigits(inject, pad, "4711");
    EXPECT_TRUE(setScreen->holdsFirstEntry());
    EXPECT_EQ(setScreen->titleLabel()->text(), "Confirm it");
    EXPECT_EQ(typedDigits(*setScreen->pinView()), "");  // dots cleared for the confirmation
    EXPECT_TRUE(owner->collected.empty());

    tapDigits(inject, pad, "4711");
    EXPECT_EQ(owner->collected, std::vector<std::string>{"4711"});
    EXPECT_EQ(owner->wrongPins, 0);
    // Handed over: neither the first entry nor the field's digits stay behind.
    EXPECT_FALSE(setScreen->holdsFirstEntry());
    EXPECT_EQ(typedDigits(*setScreen->pinView()), "");
    EXPECT_FALSE(log.anyLineContains("4711"));
    EXPECT_EQ(sink->events, (std::vector<std::string>{"SetPin_Presented", "ConfirmPin_Presented"}));
}

TEST_F(PinScreensTest, OtherFlowTypesReportNothingToAnalytics) {
    showSet(3);
    EventInjector inject(window, clock_);
    // Eight digits in one run cover both entries: the fifth digit must already count towards the
    // confirmation.
    tapDigits(inject, *setScreen->keyboardView(), "12341234");
    EXPECT_EQ(owner->collected.size(), 1u);
    EXPECT_TRUE(sink->events.empty());
}

// On a mismatch the screen only reports to its owner and keeps both the first entry and the typed
// digits. Starting over is left to the block it passes along, so the owner can show a message
// first.
TEST_F(PinScreensTest, MismatchWaitsForTheOwnersResetThenStartsOver) {
    showSet();
    EventInjector inject(window, clock_);
    auto& pad = *setScreen->keyboardView();
    auto pinView = setScreen->pinView();
    tapDigits(inject, pad, "1234");
    tapDigits(inject, pad, "1235");
    EXPECT_EQ(owner->wrongPins, 1);
    EXPECT_TRUE(owner->collected.empty());
    // Until the owner calls the block the screen stays at the confirmation, four dots filled.
    EXPECT_EQ(typedDigits(*pinView), "1235");
    EXPECT_EQ(setScreen->titleLabel()->text(), "Confirm it");

    // A fifth digit is refused; backspace and another digit complete the PIN again.
    tapDigits(inject, pad, "9");
    EXPECT_EQ(typedDigits(*pinView), "1235");
    EXPECT_EQ(owner->wrongPins, 1);
    inject.tap(pintest::keyCentre(pad, "backspace"));
    EXPECT_EQ(typedDigits(*pinView), "123");
    EXPECT_FALSE(pad.nextButton()->isEnabled());
    // Makes 1236, which still differs from the held 1234, so a completed confirmation is compared
    // again and counted as a second mismatch.
    tapDigits(inject, pad, "6");
    EXPECT_EQ(owner->wrongPins, 2);

    ASSERT_TRUE(owner->resetBlock);
    // The block clears the held entry as well as the field; if the entry stayed, the next four
    // digits would be taken for a confirmation.
    owner->resetBlock();
    EXPECT_EQ(setScreen->titleLabel()->text(), "Set a PIN");
    EXPECT_FALSE(setScreen->holdsFirstEntry());
    EXPECT_EQ(typedDigits(*pinView), "");
    for (const auto& dot : pinView->dots()) EXPECT_EQ(dot->backgroundColor(), pinView->unselectedDotColor);

    // The next four digits are a new first entry.
    tapDigits(inject, pad, "5555");
    EXPECT_TRUE(setScreen->holdsFirstEntry());
    tapDigits(inject, pad, "5555");
    EXPECT_EQ(owner->collected, std::vector<std::string>{"5555"});

    // A block called after the screen is gone changes nothing.
    auto block = owner->resetBlock;
    // The screen is dismissed and the test's own pointer dropped, so the block copied above
    // outlives it. The call has no expectation after it and must simply return.
    setScreen->dismissViewController(false);
    settle();
    setScreen.reset();
    block();
}

TEST_F(PinScreensTest, DotsAndNextKeyFollowTheDigits) {
    showEnter();
    EventInjector inject(window, clock_);
    auto& pad = *enterScreen->keyboardView();
    auto pinView = enterScreen->pinView();
    // Each pass checks the state for the digits typed so far and then adds one. The fourth digit
    // therefore falls in the last pass, after its checks, and the full field is never looked at
    // here because it is emptied on handover.
    for (int typed = 0; typed <= 3; ++typed) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pinView->dots()[i]->backgroundColor(),
                      i < typed ? pinView->selectedDotColor : pinView->unselectedDotColor)
                << typed << " typed, dot " << i;
        }
        EXPECT_FALSE(pad.nextButton()->isEnabled());
        tapDigits(inject, pad, "7");
    }
    // The fourth digit goes to the owner at once and leaves the field.
    EXPECT_EQ(owner->collected, std::vector<std::string>{"7777"});
    EXPECT_EQ(typedDigits(*pinView), "");
    // Backspace on an empty field changes nothing; the next key does nothing here.
    inject.tap(pintest::keyCentre(pad, "backspace"));
    // With the field empty the next key must not hand over a second, empty PIN; the count below
    // stays at one.
    inject.tap(pintest::keyCentre(pad, "next"));
    EXPECT_EQ(typedDigits(*pinView), "");
    EXPECT_EQ(owner->collected.size(), 1u);
}

// The limit applies to the text as it would be after the edit, not to the place where the edit
// starts. Replacing two digits of 1234 by 56 gives 4 - 2 + 2 = 4 and passes, while inserting 45
// into 123 gives 5 and is refused.
TEST_F(PinScreensTest, FieldTakesOnlyUpToFourDigitsWhereverTheEditStarts) {
    auto pinView = ORVOPinView::make(Rect(0, 0, 300, 40));
    auto& field = *pinView->pinTextField();
    struct Case {
        const char* text;
        TextRange range;
        const char* replacement;
        bool allowed;
    };
    // A range is a start and a length. In the last case it starts at 5 in a text of two
    // characters, so it must be refused before it is used to cut the text.
    const Case cases[] = {
        {"", {0, 0}, "1", true},      {"123", {3, 0}, "4", true},      {"1234", {4, 0}, "5", false},  // the fifth digit
        {"12", {0, 0}, "345", false},                                   // five digits from the start of the field
        {"123", {1, 0}, "45", false},                                   // five digits from the middle
        {"1234", {1, 2}, "56", true},                                   // a replacement keeps four
        {"12", {2, 0}, "a", false},                                     // not a digit
        {"", {0, 0}, "1 2", false},   {"", {0, 0}, "\xd9\xa3", false},  // a digit of another script
        {"1234", {3, 1}, "", true},                                     // backspace
        {"12", {5, 0}, "3", false},                                     // a range outside the text
    };
    for (const auto& c : cases) {
        // The text is set afresh for each case, and the method is asked directly, so the answer
        // does not depend on the pad or on earlier cases.
        field.setText(c.text);
        EXPECT_EQ(pinView->shouldChangeCharacters(field, c.range, c.replacement), c.allowed)
            << "'" << c.text << "' + '" << c.replacement << "' at " << c.range.location;
    }
}

TEST_F(PinScreensTest, DefaultLookWhenTheOwnerGivesNone) {
    // Without a config from its owner the screen has to fall back on the default look and say so
    // in the log. Clearing must come before showSet, which shows and settles the screen.
    owner->config.reset();
    showSet();
    EXPECT_EQ(setScreen->titleLabel()->textColor(), Color::white(1));
    auto pinView = setScreen->pinView();
    // Guards the next line, which reads through this pointer.
    ASSERT_TRUE(pinView->unselectedDotColor);
    EXPECT_NEAR(pinView->unselectedDotColor->alpha, UnselectedPinDotOpacity, 0.01);
    EXPECT_EQ(pinView->selectedDotColor, Color::white(1));
    // Each matching line adds one, so a fallback logged twice would fail as surely as one not
    // logged.
    int infoLines = 0;
    for (const auto& line : log.lines()) {
        infoLines += line.find("does not implement setPinViewControllerDidRequestViewConfig. Using default config.") !=
                     std::string::npos;
    }
    EXPECT_EQ(infoLines, 1);
}

TEST_F(PinScreensTest, PromptTakesTheAppNameAsText) {
    // The name is put into the prompt as plain text, so a placeholder inside the name is not
    // filled in again. An empty name leaves both spaces around it.
    const std::pair<const char*, const char*> names[] = {
        {"Wallet", "Enter Wallet PIN"},
        {"50%s %d %@", "Enter 50%s %d %@ PIN"},  // printf directives and placeholders stay text
        {"", "Enter  PIN"},
    };
    for (const auto& [name, prompt] : names) {
        showEnter(name);
        EXPECT_EQ(enterScreen->enterPinLabel()->text(), prompt);
        // Each screen is dismissed and settled before the next name, so the next one is not
        // presented on top of it.
        enterScreen->dismissViewController(false);
        settle();
    }
    // Text without a placeholder comes back unchanged and the value is dropped; with two
    // placeholders only the first is filled.
    EXPECT_EQ(widgets::detail::fillPlaceholder("No placeholder", "x"), "No placeholder");
    EXPECT_EQ(widgets::detail::fillPlaceholder("%@ and %@", "a"), "a and %@");
}

// The tap alone logs nobody out: the screen hands its owner a block, and running that block posts
// the notification.
TEST_F(PinScreensTest, ForgotFlowPostsTheLogoutNotification) {
    showEnter();
    EXPECT_TRUE(enterScreen->appLogoImageView()->isHidden());
    std::vector<const void*> objects;
    // The scoped token ends the observation when the test returns. It is declared after objects
    // and so destroyed before it, which keeps the observer from writing to a vector that is gone.
    auto token = center
                     .addObserver(ORVOLogoutNotification, nullptr, nullptr,
                                  [&](const platform::Notification& n) { objects.push_back(n.object); })
                     .scoped();
    EventInjector inject(window, clock_);
    auto forgot = enterScreen->forgotPINButton();
    Rect r = forgot->convertRectTo(forgot->bounds(), nullptr);
    inject.tap({r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2});
    ASSERT_TRUE(owner->forgotBlock);
    EXPECT_TRUE(objects.empty());  // the owner confirms first
    owner->forgotBlock();
    pump();
    ASSERT_EQ(objects.size(), 1u);
    // The notification carries a bare address, and a base part of an object may lie at another
    // address than the whole, so the cast settles which one is compared.
    EXPECT_EQ(objects[0], static_cast<const ORVOEnterPinViewController*>(enterScreen.get()));
    EXPECT_EQ(sink->events, std::vector<std::string>{"ForgetPin_Logout"});

    // Called after the screen is gone: still posted, with no object and no event.
    enterScreen->dismissViewController(false);
    settle();
    // The owner still keeps the block after the screen is released. Logging out must work even
    // then, but there is no screen left to name as the sender.
    enterScreen.reset();
    owner->forgotBlock();
    pump();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1], nullptr);
    EXPECT_EQ(sink->events.size(), 1u);
}

// An owner that also takes the back button.
class DismissingOwner : public pintest::RecordingOwner, public widgets::ORVOSetPinViewControllerDismissDelegate {
public:
    void setPinViewControllerDidTapDismiss(widgets::ORVOSetPinViewController&) override { ++dismissTaps; }
    int dismissTaps = 0;
};

// Asking for a back button obliges the delegate to handle it. An owner that does not is reported
// by one assertion, and the button is still made but has no effect.
TEST_F(PinScreensTest, BackButtonNeedsAnOwnerThatTakesIt) {
    for (bool takesIt : {false, true}) {
        std::shared_ptr<pintest::RecordingOwner> who =
            takesIt ? std::make_shared<DismissingOwner>() : std::make_shared<pintest::RecordingOwner>();
        // Stands before the screen is made, so an assertion raised while the delegate is set or
        // the view is loaded is recorded.
        platform::ScopedAssertionRecorder recorder;
        // The screen also works without an analytics manager, which is passed as null here. It is
        // never presented; loading its view is enough to create the button.
        auto screen = widgets::ORVOSetPinViewController::make(0, nullptr, true);
        screen->setDelegate(std::weak_ptr<ORVOSetPinViewControllerDelegate>(who));
        screen->setDataSource(std::weak_ptr<ORVOSetPinViewControllerDataSource>(who));
        screen->loadViewIfNeeded();
        ASSERT_TRUE(screen->backButton());
        EXPECT_EQ(recorder.count(), takesIt ? 0u : 1u);
        if (!takesIt) {
            EXPECT_NE(recorder.descriptions()[0].find("should perform selector setPinViewControllerDidTapDismiss:"),
                      std::string::npos);
        }
        screen->backButton()->sendActionsForControlEvents(TouchUpInside);  // inert without the method
        if (takesIt) {
            EXPECT_EQ(static_cast<DismissingOwner&>(*who).dismissTaps, 1);
        }
    }
}

// The pad is attached as the field's accessory view, and the input view is given zero size so that
// it takes no room of its own. The field here is a plain one without the PIN view's limits.
TEST_F(PinScreensTest, PadServesAnyFieldAsItsKeyboard) {
    auto field = std::make_shared<TextField>(Rect(20, 100, 200, 30));
    root->view()->addSubview(field);
    orvo_setOrvoNumericKeyboard(field);
    auto keyboard = std::dynamic_pointer_cast<ORVONumericKeyboardView>(field->inputAccessoryView());
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(keyboard->frame().size, Size(320, 280));
    EXPECT_EQ(field->inputView()->frame().size, Size(0, 0));
    // The focus brings up the accessory view, and the layout after it gives the keys the positions
    // that the taps rely on.
    ASSERT_TRUE(field->becomeFirstResponder());
    window->layoutIfNeeded();
    auto pad = keyboard->numberPadView();
    // The window shows the accessory across its width; the pad keeps its 16-point inset.
    Size k = keyboard->bounds().size;
    // The inset is 16 on each side, so 32 comes off both dimensions. The expected size is taken
    // from the keyboard's present bounds, because the window may have widened it from its first
    // 320 points; at 360 the pad would be 328 wide.
    EXPECT_EQ(pad->convertRectTo(pad->bounds(), keyboard.get()), Rect(16, 16, k.width - 32, k.height - 32));
    EventInjector inject(window, clock_);
    tapDigits(inject, *pad, "42");
    EXPECT_EQ(field->text(), "42");
    inject.tap(pintest::keyCentre(*pad, "backspace"));
    EXPECT_EQ(field->text(), "4");
}

}  // namespace

}  // namespace pin_screens_test
