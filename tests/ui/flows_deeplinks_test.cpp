// Navigation flows in pushed and presented mode on the virtual clock, and
// the deep-link router: its matching as a table, percent-decoding against
// Python's urllib.parse, the hand-over to the delegate and its failures.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "support/LogCapture.h"
#include "support/ThemeTestSupport.h"
#include "ui/navigation/ORVOBaseFlowManager.h"
#include "ui/navigation/ORVOCustomPresentationAnimationDelegate.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace flows_deeplinks_test {

using namespace platform::ui;

namespace {

// A flow that notes when cancelFlow came and what was on screen then.
class TestFlow : public ORVOBaseFlowManager {
public:
    using ORVOBaseFlowManager::ORVOBaseFlowManager;
    // Set to false, this makes cancelFlow refuse before it counts or records anything, like a flow
    // that does not handle cancelling.
    bool takesCancel = true;
    // Counts accepted cancels over the whole life of the flow. It is not cleared on a restart, so
    // tests that end a flow twice expect 2.
    int cancels = 0;
    // Taken inside cancelFlow, because a check made after settle() could not tell whether the
    // dismissal or the cancel came first. It stays false when there is no presenting controller.
    bool presentingShowedNothingAtCancel = false;
    // Also true when the flow has no navigation controller at the time of the cancel, so it is
    // mainly of use to the tests of pushed flows.
    bool navigationWasIdleAtCancel = false;
    // Created once and handed out by startViewController on each call, so tests can compare it by
    // identity with what is on screen.
    std::shared_ptr<ViewController> first = std::make_shared<ViewController>();

    void start() override { startFlowWithViewController(startViewController()); }
    std::shared_ptr<ViewController> startViewController() override { return first; }
    bool cancelFlow() override {
        if (!takesCancel) return false;
        ++cancels;
        auto presenting = presentingViewController();
        presentingShowedNothingAtCancel = presenting && !presenting->presentedViewController();
        auto nav = flowNavigationController();
        navigationWasIdleAtCancel = !nav || !nav->isTransitioning();
        return true;
    }
};

// Gives each test a visible window with a plain root controller. Tests of presented flows present
// from that root, while most tests of pushed flows replace it with a navigation controller.
class FlowTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 390, 844));
        root = std::make_shared<ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        pump();
    }
    // Enough virtual time for any transition, turn by turn.
    void settle() {
        // Four steps of 0.5 make 2 seconds of virtual time. Going in steps also leaves time for a
        // transition that starts when another one ends.
        for (int i = 0; i < 4; ++i) advance(0.5);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
};

TEST_F(FlowTest, PresentedFlowBacksOutWithOneCancelAfterTheDismissal) {
    // The controller passed in decides the mode: a plain one makes the flow present its own
    // navigation controller, while a navigation controller makes it push onto that one.
    auto flow = std::make_shared<TestFlow>(root);
    EXPECT_FALSE(flow->isFlowPushedOnAnExistingNavigationController());
    EXPECT_FALSE(flow->isAlreadyStarted());
    flow->start();
    settle();
    auto nav = std::dynamic_pointer_cast<ORVONavigationController>(root->presentedViewController());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_TRUE(flow->isAlreadyStarted());
    EXPECT_EQ(flow->flowNavigationController(), nav);
    EXPECT_EQ(flow->firstViewControllerOfFlow(), flow->first);
    // An initial controller is the screen that lies below a pushed flow, so a presented flow has
    // none.
    EXPECT_FALSE(flow->initialViewController());

    // A second screen, then back twice: the first back pops, the second dismisses the flow.
    auto second = std::make_shared<ViewController>();
    flow->pushViewControllerInFlow(second);
    settle();
    EXPECT_EQ(nav->topViewController(), second);
    flow->popToPreviousVCAndCancelFlowIfNeeded();
    settle();
    EXPECT_EQ(flow->cancels, 0);
    EXPECT_EQ(nav->topViewController(), flow->first);

    flow->popToPreviousVCAndCancelFlowIfNeeded();
    // A short step that leaves the dismissal still running, to catch a cancel sent at its start.
    advance(0.1);
    EXPECT_EQ(flow->cancels, 0) << "not before the dismissal has finished";
    settle();
    EXPECT_EQ(flow->cancels, 1);
    EXPECT_TRUE(flow->presentingShowedNothingAtCancel);
    // Once dismissed, the flow counts as not started, which is what allows the same object to be
    // started again below.
    EXPECT_FALSE(flow->isAlreadyStarted());

    // Started again: a new navigation controller, with the dim delegate this time.
    auto delegate = std::make_shared<ORVOCustomPresentationAnimationDelegate>(0.5, 1);
    // Passing a transitioning delegate changes the presentation style from FullScreen to Custom,
    // and the delegate is set on the new navigation controller.
    flow->startFlowWithViewController(std::make_shared<ViewController>(), delegate);
    settle();
    auto again = std::dynamic_pointer_cast<ORVONavigationController>(root->presentedViewController());
    ASSERT_TRUE(again);
    // The test still holds the old navigation controller, so its address cannot have been reused
    // and differing pointers do mean a new object.
    EXPECT_NE(again, nav);
    EXPECT_EQ(again->modalPresentationStyle(), ModalPresentationStyle::Custom);
    EXPECT_EQ(again->transitioningDelegate(), delegate);
    // Dismissing the flow's navigation controller ends it with a cancel.
    flow->dismissViewControllerAndCancelFlowIfNeeded(again);
    settle();
    EXPECT_EQ(flow->cancels, 2);
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(FlowTest, PushedFlowCancelsOnlyWhenLeavingItsFirstScreen) {
    auto home = std::make_shared<ViewController>();
    auto nav = NavigationController::make(home);
    window->setRootController(nav);
    pump();
    auto flow = std::make_shared<TestFlow>(nav);
    EXPECT_TRUE(flow->isFlowPushedOnAnExistingNavigationController());
    flow->start();
    settle();
    // The screen on top when the flow started is remembered as the initial one. It marks where the
    // flow's own screens begin and where leaving it must end up.
    EXPECT_EQ(flow->initialViewController(), home);
    EXPECT_EQ(flow->firstViewControllerOfFlow(), flow->first);

    auto second = std::make_shared<ViewController>();
    flow->startFlowWithViewController(second);  // already started: pushed on top
    settle();
    EXPECT_EQ(nav->topViewController(), second);
    // The second start adds a screen but must not move the remembered starting point, or backing
    // out would stop at the wrong screen.
    EXPECT_EQ(flow->initialViewController(), home);

    flow->popToPreviousVCAndCancelFlowIfNeeded();
    settle();
    EXPECT_EQ(flow->cancels, 0);
    flow->popToPreviousVCAndCancelFlowIfNeeded();
    // Half of the transition time falls in the middle of the slide, when the screen is already
    // leaving but the flow must not have been told yet.
    advance(NavigationController::kTransitionDuration / 2);
    EXPECT_EQ(flow->cancels, 0) << "not while the pop slides";
    settle();
    EXPECT_EQ(flow->cancels, 1);
    EXPECT_TRUE(flow->navigationWasIdleAtCancel);
    EXPECT_EQ(nav->topViewController(), home);

    // An existing initial controller: a navigation controller is refused.
    flow->startFlowWithExistingInitialViewController(NavigationController::make(nullptr));
    EXPECT_EQ(flow->initialViewController(), home);

    // A screen the flow presents from the top, dismissed while no flow screen
    // is pushed: the flow ends with a cancel.
    auto modal = std::make_shared<ViewController>();
    // Set to a different style first, so that FullScreen below can only come from the flow's
    // presenting call having replaced it.
    modal->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    flow->presentViewControllerInFlow(modal, true);
    settle();
    EXPECT_EQ(modal->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(nav->presentedViewController(), modal);
    flow->dismissViewControllerAndCancelFlowIfNeeded(modal);
    settle();
    // One cancel came from popping the first screen and one from dismissing the modal screen.
    EXPECT_EQ(flow->cancels, 2);
}

// Leaving a pushed screen pops it (with whatever lies above it) instead of
// dismissing the navigation controller it sits in, which the host may have
// presented itself; only leaving the flow's first screen ends the flow.
TEST_F(FlowTest, PushedScreensAreLeftByPopping) {
    auto home = std::make_shared<ViewController>();
    auto nav = NavigationController::make(home);
    // Here the test plays the host: it presents the navigation controller itself, so the flow may
    // use that controller but must not dismiss it.
    root->presentViewController(nav, false);
    pump();
    auto flow = std::make_shared<TestFlow>(nav);
    flow->start();
    settle();
    auto second = std::make_shared<ViewController>();
    auto third = std::make_shared<ViewController>();
    flow->pushViewControllerInFlow(second);
    settle();
    flow->pushViewControllerInFlow(third);
    settle();
    using Stack = std::vector<std::shared_ptr<ViewController>>;
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    // The assertion stops the test here if the stack is wrong, since the steps below depend on it.
    ASSERT_EQ(nav->viewControllers(), (Stack{home, flow->first, second, third}));

    // A screen in the middle goes with the one above it; the flow goes on.
    flow->dismissViewControllerAndCancelFlowIfNeeded(second);
    // The screen passed in is not the top one: third lies above second, and both must go, which
    // leaves home and the flow's first screen.
    settle();
    EXPECT_EQ(nav->viewControllers(), (Stack{home, flow->first}));
    EXPECT_EQ(flow->cancels, 0);
    EXPECT_EQ(root->presentedViewController(), nav);

    // Leaving the first screen ends the flow, but still by a pop: home comes back and one cancel
    // follows when the slide is over.
    flow->dismissViewControllerAndCancelFlowIfNeeded(flow->first);
    advance(NavigationController::kTransitionDuration / 2);
    EXPECT_EQ(flow->cancels, 0) << "not while the pop slides";
    settle();
    EXPECT_EQ(nav->viewControllers(), (Stack{home}));
    EXPECT_EQ(flow->cancels, 1);
    EXPECT_TRUE(flow->navigationWasIdleAtCancel);
    EXPECT_EQ(root->presentedViewController(), nav) << "the host's navigation controller stays";

    // The same helper takes a presented flow's first screen away with its
    // navigation controller, and dismisses a screen shown on its own.
    auto presented = std::make_shared<TestFlow>(root);
    // The host's navigation controller is taken away first, so whatever the root presents after
    // this belongs to the new flow.
    root->dismissViewController(false);
    pump();
    presented->start();
    settle();
    // Without this check, the later one that nothing is presented would also pass if the flow had
    // never appeared.
    ASSERT_TRUE(root->presentedViewController());
    presented->dismissViewControllerAndCancelFlowIfNeeded(presented->first);
    settle();
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(presented->cancels, 1);
    auto alone = std::make_shared<ViewController>();
    root->presentViewController(alone, false);
    pump();
    bool done = false;
    // This screen sits in no navigation controller and belongs to no flow, so the helper dismisses
    // it and reports the end through the closure.
    orvo_leaveViewController(alone, true, [&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(root->presentedViewController());
}

// Covers two endings without a cancel: a flow that refuses it, and a flow released while its
// dismissal is running. In both the screen must still go away.
TEST_F(FlowTest, FlowWithoutCancelOrGoneEndsSilently) {
    auto flow = std::make_shared<TestFlow>(root);
    flow->takesCancel = false;
    flow->start();
    settle();
    flow->popToPreviousVCAndCancelFlowIfNeeded();
    settle();
    EXPECT_FALSE(root->presentedViewController());

    // Released before its transition ends: the end step finds nothing to call.
    auto gone = std::make_shared<TestFlow>(root);
    gone->start();
    settle();
    gone->popToPreviousVCAndCancelFlowIfNeeded();
    std::weak_ptr<TestFlow> weak = gone;
    // Drops the test's own reference after the dismissal was requested and before any virtual time
    // has passed. The weak pointer then shows that nothing keeps the flow alive once the
    // transition is over.
    gone.reset();
    settle();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(root->presentedViewController());
}

// Dismissing everything reports through the closure, exactly once, and not through cancelFlow, so
// the count of cancels stays 0 although the flow has gone.
TEST_F(FlowTest, DismissAllLeavesThePresentingControllerOnTop) {
    auto flow = std::make_shared<TestFlow>(root);
    flow->start();
    settle();
    flow->pushViewControllerInFlow(std::make_shared<ViewController>());
    settle();
    int done = 0;
    flow->dismissAllViewControllersWithCompletionBlock([&] { ++done; });
    settle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(flow->cancels, 0);
    // With nothing presented, both helpers must come back to the root, whether the search starts
    // from a controller or from the window.
    EXPECT_EQ(orvo_topPresentViewController(root), root);
    EXPECT_EQ(orvo_topViewController(*window), root);
}

TEST_F(FlowTest, BackToTheStartDismissesThenPopsThenRunsTheClosure) {
    auto home = std::make_shared<ViewController>();
    auto nav = NavigationController::make(home);
    window->setRootController(nav);
    pump();
    auto flow = std::make_shared<TestFlow>(nav);
    flow->start();
    settle();
    flow->pushViewControllerInFlow(std::make_shared<ViewController>());
    settle();
    auto modal = std::make_shared<ViewController>();
    // Puts a screen over the pushed stack, so getting back to the start takes two steps:
    // dismissing this one, then popping the two flow screens.
    nav->presentViewController(modal, false);
    pump();

    std::vector<std::string> order;
    // The closure records what it finds when it runs, so a call made too early leaves "still
    // presented" in the list and not merely a wrong count.
    flow->dismissAllViewControllersWithCompletionBlock(
        [&] { order.push_back(nav->presentedViewController() ? "still presented" : "closure"); });
    // Runs the pending work without the long wait of settle(), so the state between the two steps
    // can be seen: the modal screen is gone, the slide is running and the closure has not been
    // called.
    pump();
    EXPECT_FALSE(nav->presentedViewController()) << "the presented screen goes without animation";
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(nav->isTransitioning()) << "then the stack slides back";
    settle();
    EXPECT_EQ(order, std::vector<std::string>{"closure"});
    EXPECT_EQ(nav->topViewController(), home);
    EXPECT_EQ(flow->cancels, 0);
}

// The base class reports a missing override both as an assertion and as an error line. The
// recorder collects the assertions so that the test can go on and compare them.
TEST_F(FlowTest, BaseStartIsReported) {
    platform::ScopedAssertionRecorder recorder;
    cstest::LogCapture log;
    ORVOBaseFlowManager base;
    base.start();
    EXPECT_FALSE(base.startViewController());
    // Two equal entries, for the two calls above.
    EXPECT_EQ(recorder.descriptions(), (std::vector<std::string>(2, "Should be implemented by base class")));
    EXPECT_EQ(log.errors(), (std::vector<std::string>(2, "Should be implemented by base class")));
    // No presenting controller: the base operations do nothing.
    base.popToPreviousVCAndCancelFlowIfNeeded();
    // The closure fails the test if it is called: without a presenting controller there is nothing
    // to dismiss and no completion to report.
    base.dismissAllViewControllersWithCompletionBlock([] { FAIL(); });
    EXPECT_FALSE(base.isAlreadyStarted());
}

// --- the router

class RecordingDelegate : public ORVODeeplinkURLOpenerDelegate {
public:
    std::vector<std::pair<std::string, std::string>> actions;  // URL text, entry
    // Built without a presenting controller and never started. The test compares its identity with
    // what the router returns.
    std::shared_ptr<ORVOFlowManagerProtocol> flow = std::make_shared<TestFlow>();
    // Notes the address and the matched entry, then completes at once. The completion is tested
    // first because several calls in the test pass none.
    void deeplinkURLOpenerHandleActionForURL(ORVODeeplinkURLOpener&, const platform::Url& url,
                                             const std::string& supportedPath,
                                             ORVODeeplinkCompletion completion) override {
        actions.emplace_back(url.text, supportedPath);
        if (completion) completion(platform::Value("handled"));
    }
    // Writes to the same list as the action call, so the order of both kinds of request can be
    // read from one place. It leaves the completion uncalled and answers through its return value.
    std::shared_ptr<ORVOFlowManagerProtocol> deeplinkURLOpenerFlowManagerForURL(ORVODeeplinkURLOpener&,
                                                                                const platform::Url& url,
                                                                                const std::string& supportedPath,
                                                                                ORVODeeplinkCompletion) override {
        actions.emplace_back(url.text, supportedPath);
        return flow;
    }
};

class RouterTest : public ::testing::Test {
protected:
    // The router is a process-wide instance, so it is dropped after each test; otherwise the check
    // that none exists before setup would depend on the order of the tests.
    void TearDown() override { ORVODeeplinkURLOpener::reset(); }
};

// The host and the path components together form the text to match, ignoring letter case. In the
// first row that is wallet/cards/list/7: neither it nor wallet/cards/list is an entry, but
// wallet/cards is, so it wins over the shorter wallet and comes back in the entry's own spelling,
// Wallet/Cards.
TEST_F(RouterTest, LongestLeadingMatch) {
    struct Case {
        const char* url;
        std::vector<std::string> entries;
        std::optional<std::string> expected;
    };
    // Splitting comes before decoding: in w/%2F the escaped slash is a component of its own and
    // gives w//, while the empty component in w//x is dropped and gives w/x. Port, query and
    // fragment take no part in the match.
    const Case cases[] = {
        {"orvo://wallet/cards/list/7", {"wallet", "Wallet/Cards", "wallet/cards/list/8"}, "Wallet/Cards"},
        {"orvo:/cards/details", {"cards", "cards/details", ""}, std::nullopt},  // no host
        {"orvo:cards", {"cards"}, std::nullopt},
        {"orvo://cards", {"cards"}, "cards"},
        {"orvo://cards/", {"cards"}, "cards"},
        {"orvo://CARDS/Details", {"cards/details"}, "cards/details"},
        {"orvo://cards/details", {"Cards/DETAILS", "cards/details"}, "Cards/DETAILS"},  // the first equal entry
        {"orvo://a/b", {"a/b/c"}, std::nullopt},  // only leading parts of the URL are tried
        {"orvo://a/b", {"a/b/c", "a"}, "a"},
        {"orvo://cards:8080/details?token=1#x", {"cards/details"}, "cards/details"},
        {"orvo://cards/details?cards/details/x", {"cards/details/x", "cards/details"}, "cards/details"},
        {"orvo://w/caf%C3%A9/a%20b", {"w/café/a b"}, "w/café/a b"},
        {"orvo://w//x", {"w/x"}, "w/x"},
        {"orvo://w/%2F", {"w//"}, "w//"},
        {"https://cards/details", {"cards/details"}, "cards/details"},  // matching takes no scheme
    };
    for (const auto& c : cases) {
        // The matching is a static function of the address and the entries, so the table needs
        // neither a shared router nor a delegate.
        EXPECT_EQ(ORVODeeplinkURLOpener::longestSupportedPathForURL(platform::Url{c.url}, c.entries), c.expected)
            << c.url;
    }
}

TEST_F(RouterTest, PathComponentsDecodeAsPythonDoes) {
    const std::vector<std::string> urls = {
        "orvo://shop/caf%C3%A9/%E2%82%AC%2010",
        "orvo://shop/a%2Bb/c+d/%25done",
        "orvo://shop/%41%62%63/x%3Fy%23z",
        "orvo://shop/%F0%9F%92%B3/%7Euser",
    };
    std::string arguments;
    // Single quotes keep each address as one argument with its special characters intact. The
    // addresses themselves contain no single quote.
    for (const auto& u : urls) arguments += " '" + u + "'";
    auto reference = ui_test::runPythonJSON("url_reference.py", arguments);
    // Stops before the loop if the script answered with a different number of results, as the loop
    // indexes both lists together.
    ASSERT_EQ(reference.asArray()->size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // Each result holds the host and then the list of decoded components. Joined with slashes
        // they form the one entry offered, so for a%2Bb and %25done it contains a+b and %done. If
        // the router decoded a component differently, the whole entry would not match.
        std::string entry = reference[i][0].stringRef();
        for (const auto& component : *reference[i][1].asArray()) entry += "/" + component.stringRef();
        EXPECT_EQ(ORVODeeplinkURLOpener::longestSupportedPathForURL(platform::Url{urls[i]}, {entry}), entry)
            << urls[i] << " against " << entry;
    }
}

// Follows one router through its whole life: before setup, without a delegate, opening and
// refusing links, building flows, being replaced and being reset. The log is cleared between
// stages so that each check sees the lines of its own stage.
TEST_F(RouterTest, OpensKnownLinksOfAnySchemeThroughTheDelegate) {
    cstest::LogCapture log;
    EXPECT_FALSE(ORVODeeplinkURLOpener::sharedInstance());
    EXPECT_TRUE(log.hasMessage("INFO", "Attempt to access instance before setup."));

    // The two lists are kept apart: the first holds the links that are opened as actions, the
    // second those that a flow manager is built for.
    ORVODeeplinkURLOpener::setupSharedInstanceWithDeeplinkScheme("orvo", {"cards", "openGenericWebview"},
                                                                 {"vonk/launch"});
    auto router = ORVODeeplinkURLOpener::sharedInstance();
    ASSERT_TRUE(router);
    auto delegate = std::make_shared<RecordingDelegate>();

    // No delegate: nothing opens, NO with an ERROR line.
    log.clear();
    // A bare path is completed with the scheme from the setup, as the address in the error line
    // shows. The path is supported, so the missing delegate is the sole reason for the refusal.
    EXPECT_FALSE(router->openDeeplinkPath("cards/9"));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "No delegate to open deeplink URL: orvo://cards/9");
    EXPECT_FALSE(router->flowManagerForPath("vonk/launch"));

    router->setDelegate(delegate);
    log.clear();
    std::vector<std::string> completions;
    // The delegate receives the address exactly as given, with its query and fragment. The log
    // line has the scheme in lower case, keeps the host as typed and leaves out the query and
    // fragment.
    EXPECT_TRUE(router->openDeeplinkURL(platform::Url{"ORVO://Cards/9?pan=4111111111111111#cvv"},
                                        [&](const platform::Value& v) { completions.push_back(v.stringRef()); }));
    ASSERT_EQ(delegate->actions.size(), 1u);
    EXPECT_EQ(delegate->actions[0].first, "ORVO://Cards/9?pan=4111111111111111#cvv");
    EXPECT_EQ(delegate->actions[0].second, "cards");
    EXPECT_EQ(completions, std::vector<std::string>{"handled"});
    EXPECT_TRUE(log.hasMessage("INFO", "Deeplink URL received: orvo://Cards/9  supportedPath: cards"));

    // The scheme plays no part: a web address whose host and path match an
    // entry is a link; one that matches none is not.
    log.clear();
    for (const char* url : {"https://cards/9?pan=4111111111111111", "http://cards", "orvox://cards"}) {
        EXPECT_TRUE(router->isDeeplinkSupportedForURL(platform::Url{url})) << url;
        EXPECT_TRUE(router->openDeeplinkURL(platform::Url{url})) << url;
    }
    // One action from before and three from the loop. The size is asserted because the next lines
    // index into the list.
    ASSERT_EQ(delegate->actions.size(), 4u);
    EXPECT_EQ(delegate->actions[1].first, "https://cards/9?pan=4111111111111111");
    EXPECT_EQ(delegate->actions[1].second, "cards");
    EXPECT_TRUE(router->isFlowManagerSupportedForURL(platform::Url{"https://vonk/launch"}));
    // The host is the first part of the text to match, so this address is tried as
    // example.com/cards and example.com. The entry cards is not found in the middle.
    EXPECT_FALSE(router->isDeeplinkSupportedForURL(platform::Url{"https://example.com/cards"}));
    EXPECT_FALSE(router->openDeeplinkURL(platform::Url{"https://example.com/cards?pan=4111111111111111"}));
    EXPECT_FALSE(router->navigateToURL(platform::Url{"https://example.com/cards"}));
    // Still four: the refused addresses never reached the delegate.
    EXPECT_EQ(delegate->actions.size(), 4u);
    EXPECT_EQ(log.errors()[0], "Deeplink not supported for URL: https://example.com/cards");
    EXPECT_FALSE(log.anyLineContains("4111")) << "queries and fragments stay out of the log";

    // Unsupported path, invalid path, nothing at all.
    EXPECT_FALSE(router->openDeeplinkPath("wallet"));
    // A space is not valid in an address, so no URL can be built from this path. Opening it is
    // refused too, and the error shows (null) where the address would be.
    EXPECT_FALSE(router->deeplinkURLForPath("a b"));
    EXPECT_FALSE(router->openDeeplinkPath("a b"));
    EXPECT_TRUE(log.hasMessage("ERROR", "Deeplink not supported for URL: (null)"));

    // A fragment is carried to the delegate; matching ignores it.
    EXPECT_EQ(router->stringURLForPath("cards/1"), "orvo://cards/1");
    // The fragment is passed unescaped and the router encodes it, so the space becomes %20.
    EXPECT_TRUE(router->openDeeplinkPathFragment("cards/1", "sec tion"));
    EXPECT_EQ(delegate->actions.back().first, "orvo://cards/1#sec%20tion");

    // Flows: what the delegate builds, for the entry as written.
    log.clear();
    // Letter case and the extra component abc do not prevent the match. The log keeps the path as
    // typed, while the delegate gets the entry as it was set up.
    EXPECT_EQ(router->flowManagerForPath("VONK/launch/abc"), delegate->flow);
    EXPECT_EQ(delegate->actions.back().second, "vonk/launch");
    EXPECT_TRUE(log.hasMessage("INFO", "Flowmanager URL received: orvo://VONK/launch/abc supportedPath: vonk/launch"));
    // A known action link, but not in the list of flow entries, so no flow is built for it.
    EXPECT_FALSE(router->flowManagerForPath("cards"));
    EXPECT_TRUE(log.hasMessage("ERROR", "FlowManager not supported for URL: orvo://cards"));

    // A new setup replaces the router; reset drops it.
    std::weak_ptr<ORVODeeplinkURLOpener> weak = router;
    // Gives up the test's own reference, so that the new setup below releases the last one and the
    // old router is really destroyed.
    router.reset();
    log.clear();
    ORVODeeplinkURLOpener::setupSharedInstanceWithDeeplinkScheme("orvo", {}, {});
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(log.hasMessage("INFO", "Deallocated"));
    // The new router starts from the lists it was given and takes nothing over from the one
    // before.
    EXPECT_TRUE(ORVODeeplinkURLOpener::sharedInstance()->supportedPaths().empty());
    ORVODeeplinkURLOpener::reset();
    EXPECT_FALSE(ORVODeeplinkURLOpener::sharedInstance());
}

}  // namespace

}  // namespace flows_deeplinks_test
