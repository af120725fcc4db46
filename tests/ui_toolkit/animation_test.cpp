/*
 * Checks view animations against a clock that the tests move by hand, so each timing can be tested
 * without real waiting. A change made in an animation block reaches the view's model at once,
 * while the layer's presentation gives the in-between value for whatever time it is asked about.
 * Completions arrive later, so the checks on them follow an advance of the clock or a pump. The
 * last test needs no clock: it switches the shared application state and records the notifications
 * posted.
 */
#include "platform/ui/Animation.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/View.h"
#include "support/UITestFixture.h"

namespace animation_test {

using namespace platform::ui;

using AnimationTest = UITest;

TEST_F(AnimationTest, ModelChangesAtOnceAndCompletesOnTheClock) {
    auto v = View::make(Rect(0, 0, 10, 10));
    std::optional<bool> finished;
    AnimationOptions options;
    options.delay = 0.5;
    options.curve = AnimationCurve::Linear;
    Animation::animate(
        1.0, options,
        [&] {
            v->setCenter({105, 5});
            v->setAlpha(0.5);
        },
        [&](bool f) { finished = f; });
    EXPECT_EQ(v->center(), (Point{105, 5}));  // the model at once
    EXPECT_EQ(v->alpha(), 0.5);
    EXPECT_TRUE(v->layer().hasAnimations());
    // The clock has not moved since animate was called, so the delay ends at start + 0.5 and the
    // move ends at start + 1.5.
    auto start = clock_->monotonicNow();
    EXPECT_EQ(v->layer().presentation(start).position, (Point{5, 5}));  // still in its delay
    // One second in, half a second went to the delay, so the linear curve stands at 0.5: x = 5 +
    // 0.5 * 100 = 55 and opacity = 1 - 0.5 * 0.5 = 0.75. The clock need not move to ask about a
    // later time.
    auto mid = start + platform::Clock::toDuration(1.0);
    EXPECT_NEAR(v->layer().presentation(mid).position.x, 55, 1e-6);
    EXPECT_NEAR(v->layer().presentation(mid).opacity, 0.75, 1e-6);
    // 1.4 s falls short of the 1.5 s total and 1.6 s is past it. The optional tells a completion
    // that has not run from one that ran with false.
    advance(1.4);
    EXPECT_FALSE(finished);
    advance(0.2);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(v->layer().hasAnimations());
}

TEST_F(AnimationTest, InterruptionCompletesUnfinishedAndStartsFromTheScreen) {
    auto v = View::make(Rect(0, 0, 10, 10));
    std::vector<bool> results;
    AnimationOptions linear;
    linear.curve = AnimationCurve::Linear;
    Animation::animate(
        1.0, linear,
        [&] {
            v->setCenter({105, 5});
        },
        [&](bool f) { results.push_back(f); });
    advance(0.5);
    Animation::animate(
        1.0, linear,
        [&] {
            v->setCenter({0, 0});
        },
        [&](bool f) { results.push_back(f); });
    // Pumping leaves the clock where it is, so the first completion comes from being interrupted,
    // not from its time running out, and the second animation still stands at its starting point.
    pump();
    EXPECT_EQ(results, (std::vector<bool>{false}));
    // The new animation starts from where the first one stood (x = 55).
    EXPECT_NEAR(v->layer().presentation(clock_->monotonicNow()).position.x, 55, 1e-6);
    advance(1.0);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));

    // A change with no animation interrupts as well; removing animations too.
    Animation::animate(
        1.0, [&] { v->setAlpha(0.2); }, [&](bool f) { results.push_back(f); });
    v->setAlpha(0.3);
    pump();
    EXPECT_EQ(results.back(), false);
    Animation::animate(
        1.0, [&] { v->setAlpha(0.9); }, [&](bool f) { results.push_back(f); });
    v->layer().removeAllAnimations();
    pump();
    // Four animations give exactly four completions, here false, true, false, false; the count
    // would catch one that was lost or reported twice.
    EXPECT_EQ(results.size(), 4u);
    EXPECT_EQ(results.back(), false);
}

TEST_F(AnimationTest, BlocksThatChangeNothingCompleteOnTheNextTurn) {
    bool done = false;
    // The flag itself is stored, so done turning true proves both that the completion ran and that
    // it was told true. With nothing to animate, the 5 s are not waited for.
    Animation::animate(
        5.0, [] {}, [&](bool f) { done = f; });
    EXPECT_FALSE(done);  // never inside the call
    pump();
    EXPECT_TRUE(done);
    auto v = View::make();
    done = false;
    // The outer call overrides the inner animate: alpha is set with no animation, yet the
    // completion still comes with true.
    Animation::performWithoutAnimation([&] {
        Animation::animate(
            1.0, [&] { v->setAlpha(0); }, [&](bool f) { done = f; });
    });
    EXPECT_FALSE(v->layer().hasAnimations());
    pump();
    EXPECT_TRUE(done);
}

TEST_F(AnimationTest, BeginCommitTellsTheDelegate) {
    struct Delegate : AnimationDelegate {
        std::vector<std::string> log;
        void animationWillStart(const std::string& id, const platform::Value&) override {
            log.push_back("start " + id);
        }
        void animationDidStop(const std::string& id, bool finished, const platform::Value& context) override {
            log.push_back("stop " + id + (finished ? " yes " : " no ") + context.stringRef());
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto v = View::make();
    // The duration and delegate are set between begin and commit, and apply to the changes made
    // after them in the same block. The id and context given here come back in the delegate's
    // calls.
    Animation::beginAnimations("slide", platform::Value("ctx"));
    Animation::setAnimationDuration(0.3);
    Animation::setAnimationDelegate(delegate);
    v->setCenter({30, 30});
    Animation::commitAnimations();
    Animation::commitAnimations();  // unbalanced: nothing
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"start slide"}));
    // The stop must not come at 0.29 s but must have come by 0.31 s, which brackets the 0.3 s
    // duration.
    advance(0.29);
    EXPECT_EQ(delegate->log.size(), 1u);
    advance(0.02);
    EXPECT_EQ(delegate->log.back(), "stop slide yes ctx");
}

TEST_F(AnimationTest, TransactionCompletesAfterEveryBlockInIt) {
    auto a = View::make(), b = View::make();
    int fired = 0;
    Transaction::begin();
    Transaction::setCompletionBlock([&] { ++fired; });
    Animation::animate(0.2, [&] { a->setAlpha(0); });
    Animation::animate(0.5, [&] { b->setAlpha(0); });
    Transaction::commit();
    // At 0.3 s the first animation (0.2 s) is over but the second (0.5 s) still runs, so the block
    // has to hold back; at 0.6 s both are done.
    advance(0.3);
    EXPECT_EQ(fired, 0);
    advance(0.3);
    EXPECT_EQ(fired, 1);
    // A transaction with no animations in it still runs its completion block, after a pump and
    // without the clock moving.
    Transaction::begin();
    Transaction::setCompletionBlock([&] { ++fired; });
    Transaction::commit();
    pump();
    EXPECT_EQ(fired, 2);
}

TEST_F(AnimationTest, AnimatingViewsIgnoreTouchesUnlessAllowed) {
    auto root = View::make(Rect(0, 0, 100, 100));
    auto v = View::make(Rect(0, 0, 50, 50));
    root->addSubview(v);
    Animation::animate(1.0, [&] { v->setAlpha(0.5); });
    // While v animates, the touch falls through to root behind it. An alpha of 0.5 is not the
    // cause, since v is hit at that same alpha once the animation ends.
    EXPECT_EQ(root->hitTest({10, 10}, nullptr), root);
    advance(1.1);
    EXPECT_EQ(root->hitTest({10, 10}, nullptr), v);
    AnimationOptions allow;
    allow.allowUserInteraction = true;
    Animation::animate(1.0, allow, [&] { v->setAlpha(0.9); });
    EXPECT_EQ(root->hitTest({10, 10}, nullptr), v);
}

TEST(ApplicationState, TransitionsPostEachStep) {
    auto& app = Application::shared();
    // The application object is shared by the whole process, so it is reset before and after to
    // keep state from leaking between tests.
    app.reset();
    std::vector<std::string> seen;
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::NotificationToken> keep;
    for (const char* name : {ApplicationDidBecomeActiveNotification, ApplicationWillResignActiveNotification,
                             ApplicationDidEnterBackgroundNotification, ApplicationWillEnterForegroundNotification})
        keep.push_back(center.addObserver(name, nullptr, nullptr,
                                          [&seen](const platform::Notification& n) { seen.push_back(n.name); }));
    app.setApplicationState(ApplicationState::Background);
    EXPECT_EQ(seen, (std::vector<std::string>{ApplicationWillResignActiveNotification,
                                              ApplicationDidEnterBackgroundNotification}));
    seen.clear();
    app.setApplicationState(ApplicationState::Active);
    EXPECT_EQ(seen, (std::vector<std::string>{ApplicationWillEnterForegroundNotification,
                                              ApplicationDidBecomeActiveNotification}));
    seen.clear();
    // Setting the state it already has posts nothing.
    app.setApplicationState(ApplicationState::Active);
    EXPECT_TRUE(seen.empty());
    for (auto& k : keep) center.removeObserver(k);
    app.reset();
}

}  // namespace animation_test
