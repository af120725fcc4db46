// The container view and its tap recogniser: taps on a view in a window
// reach the container's delegate with the carried action or video ID;
// swipes without a handling delegate are logged.
#include <gtest/gtest.h>

#include "platform/core/URL.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Window.h"
#include "support/LogCapture.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"
#include "vizlets/render/ORVOVizletView.h"

namespace container_view_test {

using namespace platform::ui;

namespace {

// Taps are injected at a point in a real window, so hit testing, the recognisers on the tapped
// view, the container as their receiver and the container's delegate all take part. The recogniser
// carries the data, the container turns it into an action or a video ID, and this delegate records
// what arrives for the tests to compare. Swipes skip the window: a test calls the container
// directly. The fixture builds the view tree and makes the delegate anew for each test, so the
// recorded lists start empty.
struct RecordingDelegate : ORVOVizletViewDelegate {
    std::vector<ORVOVizletActionPtr> taps;
    std::vector<std::optional<std::string>> videoIDs;
    std::vector<std::shared_ptr<View>> childViews;
    std::vector<ORVOVizletActionPtr> swipes;
    bool handlesSwipes = true;
    bool vizletViewDidReceiveTapAction(ORVOVizletView&, ORVOTapGestureRecognizer&,
                                       const ORVOVizletActionPtr& action) override {
        taps.push_back(action);
        return true;
    }
    bool vizletViewChildViewDidReceivePlayForYoutubeVideoID(ORVOVizletView&, const std::shared_ptr<View>& child,
                                                            const std::optional<std::string>& videoID) override {
        childViews.push_back(child);
        videoIDs.push_back(videoID);
        return true;
    }
    bool vizletViewDidReceiveSwipeAction(ORVOVizletView&, const ORVOVizletActionPtr& action) override {
        if (handlesSwipes) swipes.push_back(action);
        return handlesSwipes;
    }
};

ORVOVizletActionPtr tapAction(const std::string& url) {
    // The parsed URL is dereferenced without a check, so callers must pass text that parses as a
    // URL.
    auto action = ORVOVizletAction::initWithURL(*platform::urlWithString(url));
    return action;
}

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = Window::make(Rect(0, 0, 200, 200));
        container = ORVOVizletView::initWithVizletElement(std::make_shared<ORVOVizletElement>());
        container->setFrame(Rect(0, 0, 200, 200));
        // The element fills the holder's top left corner, so in window coordinates it covers 10 to
        // 60 on both axes.
        holder = View::make(Rect(10, 10, 100, 100));
        element = View::make(Rect(0, 0, 50, 50));
        holder->addSubview(element);
        container->addSubview(holder);
        window->addSubview(container);
        container->setDelegate(delegate);
        window->layoutIfNeeded();
        inject = std::make_unique<EventInjector>(window);
    }
    // The centre of the element: the holder's offset of 10 plus half of the element's 50.
    void tapElement() { inject->tap({35, 35}); }

    std::shared_ptr<Window> window;
    std::shared_ptr<ORVOVizletView> container;
    std::shared_ptr<View> holder, element;
    // The fixture owns the delegate, so it must stay set for as long as a test expects calls to
    // arrive.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<EventInjector> inject;
};

}  // namespace

// Each recogniser keeps its own data, so two of them with the same receiver and selector deliver
// two different actions for one tap.
TEST_F(ContainerTest, TwoCarriedTapsOnOneViewBothReachTheDelegateAlongsideTheViewsOwnRecogniser) {
    auto first = ORVOTapGestureRecognizer::make();
    first->addTarget(container->asActionsReceiver(), ORVOVizletSelector::TapAction, tapAction("orvo://first"));
    auto second = ORVOTapGestureRecognizer::make();
    second->addTarget(container->asActionsReceiver(), ORVOVizletSelector::TapAction, tapAction("orvo://second"));
    int plainTaps = 0;
    auto plain = TapGestureRecognizer::make([&](GestureRecognizer& r) {
        // Only the recognised state counts, so a handler call in another state can't disturb the
        // expected total of one.
        if (r.state() == GestureRecognizer::Recognized) ++plainTaps;
    });
    element->addGestureRecognizer(plain);
    element->addGestureRecognizer(first);
    element->addGestureRecognizer(second);

    tapElement();

    ASSERT_EQ(delegate->taps.size(), 2u);
    std::vector<std::string> urls;
    for (auto& action : delegate->taps) urls.push_back(action ? action->URL->text : "nil");
    // Sorted because the order in which recognisers of one view fire is not part of what is
    // tested.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"orvo://first", "orvo://second"}));
    EXPECT_EQ(plainTaps, 1);
}

TEST_F(ContainerTest, ReceiversOfOneKindShareTheStoredObjectAndRemovalDropsIt) {
    // This view has no delegate, so its share of a tap is never recorded: one tap adds one entry
    // although the recogniser has two targets.
    auto other = ORVOVizletView::initWithVizletElement(nullptr);
    auto recognizer = ORVOTapGestureRecognizer::make();
    recognizer->addTarget(container->asActionsReceiver(), ORVOVizletSelector::TapAction, tapAction("orvo://a"));
    recognizer->addTarget(other->asActionsReceiver(), ORVOVizletSelector::TapAction, tapAction("orvo://b"));
    element->addGestureRecognizer(recognizer);

    tapElement();
    // The later object replaced the earlier one for both receivers.
    ASSERT_EQ(delegate->taps.size(), 1u);
    EXPECT_EQ(delegate->taps[0]->URL->text, "orvo://b");

    // Another selector has its own entry; a URL carried for a tap gives nil.
    auto carried = recognizer->actionDataForTarget(*container, ORVOVizletSelector::TapOnYoutubeElement);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(carried));
    // This swaps the stored data and leaves the targets alone. The tap therefore still reaches the
    // delegate, but with a null action, because a URL is not an action.
    recognizer->addActionData(*platform::urlWithString("https://x.test/"), *container, ORVOVizletSelector::TapAction);
    tapElement();
    ASSERT_EQ(delegate->taps.size(), 2u);
    EXPECT_FALSE(delegate->taps[1]);

    recognizer->removeTarget(*container, ORVOVizletSelector::TapAction);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        recognizer->actionDataForTarget(*container, ORVOVizletSelector::TapAction)));
    tapElement();
    EXPECT_EQ(delegate->taps.size(), 2u);
}

TEST_F(ContainerTest, VideoTapsCarryTheVideoIDOrNilAndNameTheTappedViewsSuperview) {
    struct Case {
        // Holds a URL, an action or nothing; only a URL can yield a video ID.
        ORVOTapActionData carried;
        std::optional<std::string> videoID;
    };
    // The first URL gives the v value up to the next "&", the short link gives its path, and a URL
    // with neither gives no ID. Data of another type, or none, still produces a call, with an
    // empty ID.
    const std::vector<Case> cases = {
        {*platform::urlWithString("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3"), "dQw4w9WgXcQ"},
        {*platform::urlWithString("https://youtu.be/a-b_C9"), "a-b_C9"},
        {*platform::urlWithString("https://example.com/watch?list=1"), std::nullopt},
        {tapAction("orvo://not-a-video"), std::nullopt},
        {std::monostate{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto recognizer = ORVOTapGestureRecognizer::make();
        recognizer->addTarget(container->asActionsReceiver(), ORVOVizletSelector::TapOnYoutubeElement, c.carried);
        element->addGestureRecognizer(recognizer);
        tapElement();
        // Without this, recognisers of earlier rounds would fire again on later taps and there
        // would be more calls than cases.
        element->removeGestureRecognizer(recognizer.get());
    }
    // Stops the test on a wrong count, since the loop below indexes the recorded lists by case.
    ASSERT_EQ(delegate->videoIDs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(delegate->videoIDs[i], cases[i].videoID) << i;
        EXPECT_EQ(delegate->childViews[i], holder) << i;
    }
}

TEST_F(ContainerTest, SwipesReachAHandlingDelegateAndAreLoggedOtherwise) {
    auto action = tapAction("orvo://swipe");
    cstest::LogCapture log;
    container->vizletDidReceiveSwipeActionWithActionData(action);
    ASSERT_EQ(delegate->swipes.size(), 1u);
    EXPECT_EQ(delegate->swipes[0], action);
    EXPECT_TRUE(log.messages("ERROR").empty());

    delegate->handlesSwipes = false;
    container->vizletDidReceiveSwipeActionWithActionData(action);
    delegate.reset();  // the container holds its delegate weakly
    container->vizletDidReceiveSwipeActionWithActionData(action);
    // A delegate that refuses and a delegate that is gone give the same message, hence two equal
    // entries.
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>(2, "Either vizletView's delegate is nil or it does not handle swipeAction"));
}

}  // namespace container_view_test
