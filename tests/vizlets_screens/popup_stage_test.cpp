// The popup machinery behind the Vizlet popup presenter, with plain views as
// content: where each style puts its popup, the full-screen time-out on the
// virtual clock, and a dismissal that comes while a popup animates in.
#include <gtest/gtest.h>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "ui/additions/ViewConstraints.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/screens/detail/PopupStage.h"

namespace popup_stage_test {

using namespace platform::ui;
using vizlets::detail::PopupStage;

namespace {

class PopupStageTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        Screen screen;
        screen.size = Size(375, 667);
        screen.safeAreaInsets = EdgeInsets(20, 0, 0, 0);
        Application::shared().setScreen(screen);
        window = Window::make(Rect(0, 0, 375, 667));
        window->makeKeyAndVisible();
        stage = PopupStage::make();
    }
    void TearDown() override {
        stage->dismiss(false);
        stage.reset();
        UITest::TearDown();
    }
    // A plain view that is `height` points tall at any width.
    static std::shared_ptr<View> content(double height) {
        auto view = View::make();
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        orvo_addHeightConstraint(*view, height);
        return view;
    }
    // The popup appears on the next turn, then animates in.
    void settle() {
        pump();
        advance(1);
    }
    static Rect inWindow(const std::shared_ptr<View>& view) { return view->convertRectTo(view->bounds(), nullptr); }

    std::shared_ptr<Window> window;
    std::shared_ptr<PopupStage> stage;
};

TEST_F(PopupStageTest, EachStylePlacesAndSizesItsPopup) {
    // The anchor view ends at y 600: a 200-point popup asked at top 500 is
    // lifted so that its lower edge meets the view's (centre 500, not 600).
    auto anchor = View::make(Rect(0, 0, 375, 600));
    window->addSubview(anchor);
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<View>&)> show;
        Rect expected;
    } cases[] = {
        {"anchored, room below", [&](auto& v) { stage->showAnchored("t", v, 16, 100, anchor, 0, 0.5, true, {}, {}); },
         Rect(16, 100, 343, 200)},
        {"anchored, lifted to the view's bottom",
         [&](auto& v) { stage->showAnchored("t", v, 16, 500, anchor, 0, 0.5, true, {}, {}); }, Rect(16, 400, 343, 200)},
        {"centred on the screen width", [&](auto& v) { stage->showCentred("t", v, 24, window, 0.5); },
         Rect(24, 233.5, 327, 200)},
        {"bottom sheet", [&](auto& v) { stage->showBottomSheet("t", v, 0.5); }, Rect(0, 467, 375, 200)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = content(200);
        c.show(view);
        EXPECT_EQ(stage->templateID(), "t");
        EXPECT_TRUE(view->translatesAutoresizingMaskIntoConstraints());
        settle();
        ASSERT_TRUE(stage->popup()->isShowing());
        EXPECT_EQ(inWindow(view), c.expected);
        stage->dismiss(false);
        EXPECT_FALSE(stage->popup());
        EXPECT_FALSE(stage->templateID());
        EXPECT_FALSE(view->window());
    }
}

TEST_F(PopupStageTest, AnchoredPopupTellsItsCallbacksAndTakesItsSettings) {
    std::string log;
    auto view = content(100);
    stage->showAnchored(
        "t", view, 0, 0, window, 0, 0.25, false, [&] { log += "will-dismiss;"; }, [&] { log += "shown;"; });
    settle();
    EXPECT_EQ(log, "shown;");
    auto popup = stage->popup();
    EXPECT_FALSE(popup->shouldDismissOnBackgroundTouch());
    EXPECT_FALSE(popup->shouldDismissOnContentTouch());
    EXPECT_EQ(popup->dimmedMaskAlpha(), 0.25);
    stage->dismiss(true);
    EXPECT_EQ(log, "shown;will-dismiss;");
}

TEST_F(PopupStageTest, FullScreenPopupRestsOnTheBottomWithoutMaskAndTimesOutAfterTenSeconds) {
    int dismissals = 0;
    stage->setDismissalCallback([&] { ++dismissals; });
    auto view = content(150);
    stage->showFullscreen("loader", view, Rect(0, 0, 375, 667), PopupStage::ShowType::FadeIn,
                          PopupStage::DismissType::FadeOut, 10);
    auto popup = stage->popup();
    settle();
    ASSERT_TRUE(popup->isShowing());
    EXPECT_EQ(popup->maskType(), Popup::MaskType::None);
    window->layoutIfNeeded();
    EXPECT_EQ(inWindow(view), Rect(0, 517, 375, 150));
    EXPECT_TRUE(stage->hasTimer());

    advance(8.9);  // 9.9 s after the call
    EXPECT_TRUE(popup->isShowing());
    EXPECT_EQ(dismissals, 0);
    advance(0.1);
    EXPECT_TRUE(popup->isBeingDismissed());  // animated
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(stage->popup());
    EXPECT_FALSE(stage->hasTimer());
    advance(1);
    EXPECT_FALSE(popup->superview());
}

TEST_F(PopupStageTest, DismissingEarlierStopsTheTimeOut) {
    stage->showFullscreen("loader", content(150), Rect(0, 0, 375, 667), PopupStage::ShowType::None,
                          PopupStage::DismissType::None, 10);
    advance(5);
    stage->dismiss(true);
    EXPECT_FALSE(stage->hasTimer());
    // A popup shown later, without time-out, is still there when the first one's would have fired.
    stage->showFullscreen("other", content(150), Rect(0, 0, 375, 667), PopupStage::ShowType::None,
                          PopupStage::DismissType::None, 0);
    auto second = stage->popup();
    advance(20);
    EXPECT_TRUE(second->isShowing());
    EXPECT_EQ(stage->templateID(), "other");
}

TEST_F(PopupStageTest, ADismissalDuringTheShowAnimationIsCarriedOutWhenItEnds) {
    auto view = content(100);
    stage->showFullscreen("loader", view, Rect(0, 0, 375, 667), PopupStage::ShowType::SlideInFromBottom,
                          PopupStage::DismissType::FadeOut, 0);
    auto popup = stage->popup();
    pump();
    ASSERT_TRUE(popup->isBeingShown());
    stage->dismiss(true);
    EXPECT_FALSE(stage->popup());
    EXPECT_EQ(popup->superview(), window);
    advance(Popup::kFadeDuration + 0.05);   // a fade-out begun now would be over
    EXPECT_EQ(popup->superview(), window);  // still sliding in
    EXPECT_TRUE(popup->isBeingShown());
    advance(Popup::kSlideDuration - Popup::kFadeDuration - 0.04);
    // Gone at once when it has appeared: no fade-out follows.
    EXPECT_FALSE(popup->superview());
}

TEST_F(PopupStageTest, ContentTouchPassThroughAppliesToThePopupShownNowOnly) {
    stage->showCentred("t", content(100), 0, window, 0.5);
    stage->setShouldNotAllowContentTouch(true);
    EXPECT_TRUE(stage->popup()->shouldNotAllowContentTouch());
    stage->dismiss(false);
    stage->showCentred("t", content(100), 0, window, 0.5);
    EXPECT_FALSE(stage->popup()->shouldNotAllowContentTouch());
    EXPECT_TRUE(stage->shouldNotAllowContentTouch());
}

}  // namespace

}  // namespace popup_stage_test
