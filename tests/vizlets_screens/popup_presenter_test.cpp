// The Vizlet popup presenter over stored templates: one popup at a time,
// the full-screen update of the template already shown, the time-out on the
// virtual clock, the failure lines (which carry IDs, never injected data)
// and the anchored popup's delegate.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/ui/controls/Label.h"
#include "support/LogCapture.h"
#include "support/ScreensTestSupport.h"
#include "vizlets/screens/ORVOVizletPopupPresenter.h"

namespace popup_presenter_test {

using namespace platform::ui;

namespace {

// Follows what a single ORVOVizletPopupPresenter holds (its popup, Vizlet, template ID and timer)
// while popups are presented, updated, replaced and dismissed. The fixture stores two templates of
// different heights and builds the presenter on the same context and user store. Tests keep the
// popup pointer from one call and compare it after the next, which tells an update from a
// replacement. Time has to pass through settle or advance before animated changes are complete.
// The delegate's callbacks are joined in one string, so their order is checked along with their
// number.
class Watcher : public ORVOVizletPopupPresenterDelegate {
public:
    void vizletPopupPresenterWillDismiss(ORVOVizletPopupPresenter&) override { log += "will-dismiss;"; }
    void vizletPopupPresenterDidFinishShowingCompletion(ORVOVizletPopupPresenter&) override { log += "shown;"; }
    std::string log;
};

class PopupPresenterTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        screenstest::storeScreenTemplate(*f, "loader", 150);
        screenstest::storeScreenTemplate(*f, "card", 200);
        presenter = ORVOVizletPopupPresenter::initWithReadingMOC(f->backgroundMOC, f->userStore, {});
    }
    // The popup goes without animation and the presenter is released before the base tears down,
    // because the presenter was built on f's context and user store.
    void TearDown() override {
        presenter->dismiss(false);
        presenter.reset();
        ScreensTest::TearDown();
    }
    // The name is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    static platform::Value named(const std::string& name) {
        return platform::json::parse(R"({"name":")" + name + R"("})");
    }
    // Call this only while the presenter has a Vizlet with a view. "(none)" tells a missing label
    // from one with empty text.
    std::string shownTitle() const {
        auto label = std::dynamic_pointer_cast<Label>(presenter->vizlet()->view()->elementViewForItemID("title"));
        return label ? label->text() : "(none)";
    }

    std::shared_ptr<ORVOVizletPopupPresenter> presenter;
};

TEST_F(PopupPresenterTest, FullScreenPopupOfTheShownTemplateIsUpdatedNotReplaced) {
    EXPECT_TRUE(presenter->presentFullscreenPopupWithTemplateID("loader", named("Ann"), 10));
    auto popup = presenter->alertPopup();
    auto vizlet = presenter->vizlet();
    settle();
    EXPECT_EQ(shownTitle(), "Ann");
    // The ID equals the one shown, so popup and Vizlet stay and just the data changes. A time-out
    // of 0 does not cancel the timer already running.
    EXPECT_TRUE(presenter->presentFullscreenPopupWithTemplateID("loader", named("Bo"), 0));
    EXPECT_EQ(presenter->alertPopup(), popup);
    EXPECT_EQ(presenter->vizlet(), vizlet);
    EXPECT_EQ(shownTitle(), "Bo");
    EXPECT_TRUE(presenter->hasTimer());  // the first call's time-out still runs

    // An empty template ID changes nothing.
    EXPECT_FALSE(presenter->presentFullscreenPopupWithTemplateID("", named("Cy"), 0));
    EXPECT_FALSE(presenter->presentFullscreenPopupWithTemplateID(std::nullopt, named("Cy"), 0));
    EXPECT_EQ(presenter->alertPopup(), popup);
    EXPECT_TRUE(popup->isShowing());

    // Ten seconds after the first call it goes, animated, and the presenter is idle.
    advance(8.9);
    EXPECT_TRUE(popup->isShowing());
    // The steps of 8.9 and 0.1 make nine seconds; settle above accounts for the first of the ten.
    advance(0.1);
    EXPECT_TRUE(popup->isBeingDismissed());
    // The presenter lets go of the Vizlet and template ID as soon as the dismissal starts, while
    // the popup itself is still fading.
    EXPECT_FALSE(presenter->vizlet());
    EXPECT_FALSE(presenter->popupViewTemplateID());
    advance(1);
    EXPECT_FALSE(popup->superview());
}

TEST_F(PopupPresenterTest, AnotherTemplateOrStyleReplacesThePopupAndOnlyTheShownIDDismissesIt) {
    ASSERT_TRUE(presenter->presentFullscreenPopupWithTemplateID("loader", named("Ann"), 0));
    settle();
    auto first = presenter->alertPopup();
    // Both the template and the style differ from the full-screen loader, so this replaces the
    // popup instead of updating it.
    presenter->presentPopupWithTemplateID("card", platform::Value(), nullptr, 24, window, 0.4, nullptr);
    EXPECT_FALSE(first->superview());  // at once, without animation
    settle();
    auto second = presenter->alertPopup();
    EXPECT_EQ(presenter->popupViewTemplateID(), "card");
    // The width is 375 - 2 * 24 = 327, and the height of 200 is that of the card template.
    EXPECT_EQ(second->contentView()->frame().size, Size(327, 200));
    // An ID other than the shown one is ignored, so a late caller cannot close a popup that has
    // replaced its own.
    presenter->dismissPopupWithTemplateID("loader", true);
    EXPECT_TRUE(second->isShowing());
    presenter->dismissPopupWithTemplateID("card", false);
    EXPECT_FALSE(second->superview());
    EXPECT_FALSE(presenter->vizlet());
}

TEST_F(PopupPresenterTest, AnchoredPopupTellsItsDelegate) {
    auto watcher = std::make_shared<Watcher>();
    presenter->setDelegate(watcher);
    auto anchor = View::make(Rect(0, 0, 375, 600));
    window->addSubview(anchor);
    presenter->presentPopupWithTemplateID("card", platform::Value(), nullptr, named("Ann"), 16, 500, anchor, 0, 0.3,
                                          true);
    settle();
    auto content = presenter->alertPopup()->contentView();
    // The width is 375 - 2 * 16 = 343. The lower edge, 400 + 200 = 600, meets the bottom of the
    // anchor and not that of the window.
    EXPECT_EQ(content->convertRectTo(content->bounds(), nullptr), Rect(16, 400, 343, 200));
    EXPECT_EQ(shownTitle(), "Ann");
    presenter->dismiss(true);
    // No time passes after dismiss(true), so the delegate hears of the dismissal at its start and
    // not after the fade.
    EXPECT_EQ(watcher->log, "shown;will-dismiss;");
}

TEST_F(PopupPresenterTest, FailuresLogIDsAndNeverTheInjectedData) {
    cstest::LogCapture logs;
    // Nothing has been presented yet, so this call and the next have no Vizlet to act on and just
    // log an error.
    presenter->setVizletDelegate({});
    presenter->configureCurrentVizletWithObject(platform::json::parse(R"({"pan":"4111111111111111"})"));
    ASSERT_TRUE(presenter->presentFullscreenPopupWithTemplateID("loader", named("Ann"), 0));
    settle();
    auto shown = presenter->alertPopup();
    // A template that builds no view: the earlier popup is gone all the same.
    presenter->presentPopupWithTemplateID("nope", platform::Value(), nullptr,
                                          platform::json::parse(R"({"pan":"4111111111111111"})"), 16, 0, window, 0, 0.5,
                                          true);
    // The old popup is removed although its successor could not be built, which leaves the
    // presenter with none at all.
    EXPECT_FALSE(shown->superview());
    EXPECT_FALSE(presenter->alertPopup());
    EXPECT_FALSE(presenter->presentFullscreenPopupWithTemplateID("nope", named("Ann"), 0));
    auto errors = logs.errors();
    // A superset check leaves room for other errors and does not depend on their order.
    EXPECT_THAT(errors,
                ::testing::IsSupersetOf({"Trying to set a vizlet delegate for nil vizlet",
                                         "Cannot configure vizlet with injected data: {1 keys} since vizlet is nil",
                                         "Failed to create vizletView with templateID: nope"}));
    // The number went in twice, through the configure call and through the failed popup. The
    // search covers the captured lines beyond the three named above; the log gives the data as a
    // key count, "{1 keys}".
    EXPECT_FALSE(logs.anyLineContains("4111111111111111"));
}

}  // namespace

}  // namespace popup_presenter_test
