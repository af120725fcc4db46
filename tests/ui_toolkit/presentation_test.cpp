/*
 * Checks how view controllers present and dismiss one another: the order of callbacks, when
 * completions run, what remains in the view tree and which requests are refused. Recording
 * controllers and note() completions write to one shared log, so a single comparison covers
 * lifecycle calls and completions in sequence. For the custom style, DimDelegate supplies a pair
 * of DimAnimators that work on one overlay. Tests step time themselves with pump() and advance(),
 * which lets them look at a transition before, during and after its run.
 */
#include <gtest/gtest.h>

#include "platform/core/ErrorReporter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/ControllerTestFixture.h"

namespace presentation_test {

using namespace platform::ui;
using ::testing::ElementsAre;

namespace {

class PresentationTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        root = std::make_shared<RecordingController>("root", log);
        window->setRootController(root);
        // Cleared last, so that expectations begin with the test's own first presentation and not
        // with root's arrival in the window.
        log->clear();
    }
    std::shared_ptr<RecordingController> make(const std::string& name) {
        return std::make_shared<RecordingController>(name, log);
    }
    // A completion that notes itself in the log.
    std::function<void()> note(const std::string& what) {
        // Both captures are copies: the completion runs after note() has returned, when the string
        // behind the reference may be gone.
        return [l = log, what] { l->push_back(what); };
    }

    std::shared_ptr<RecordingController> root;
};

// The dim-background animator: slides the presented view up over a black
// overlay that fades in, and back down while it fades out.
class DimAnimator : public AnimatedTransitioning {
public:
    // One animator serves one direction. The pair is given the same overlay, so the dismissal
    // fades out the very view that the presentation faded in.
    DimAnimator(bool presenting, std::shared_ptr<View> overlay, double opacity)
        : presenting_(presenting), overlay_(std::move(overlay)), opacity_(opacity) {}
    double transitionDuration(TransitionContext*) const override { return 0.4; }
    void animateTransition(TransitionContext& ctx) override {
        auto container = ctx.containerView();
        // Presenting moves the arriving view and dismissing the leaving one, so this is the
        // presented view in both directions.
        auto moving = ctx.viewForKey(presenting_ ? TransitionKey::To : TransitionKey::From);
        overlay_->setFrame(moving->frame());
        overlay_->setBackgroundColor(Color::black());
        container->addSubview(moving);
        container->addSubview(overlay_);
        // Read before the view is moved, because f is also where the presenting slide ends. With
        // an 844-point high view at y = 0, below starts at y = 844; presenting runs from below to
        // f, dismissing from f to below.
        Rect f = moving->frame();
        Rect below = offset(f, 0, f.size.height);
        if (presenting_) {
            // Set outside the animation block, so these take effect at once and become the
            // starting values. A dismissal needs none, as it starts from where the view and
            // overlay already are.
            overlay_->setAlpha(0);
            moving->setFrame(below);
        }
        // The overlay was added last and so lies on top; left there it would dim the presented
        // view as well as what is behind it.
        container->bringSubviewToFront(moving.get());
        // The animation block may use locals by reference because it runs inside animate(). The
        // completion runs 0.4 s later, when this method has returned, so it carries the context's
        // address by value; the context has to live until then.
        auto* c = &ctx;
        Animation::animate(
            0.4,
            [&] {
                overlay_->setAlpha(presenting_ ? opacity_ : 0);
                moving->setFrame(presenting_ ? f : below);
            },
            [c](bool) { c->completeTransition(!c->transitionWasCancelled()); });
    }
    // Adds one entry per finished transition, so a test comparing the list sees both the outcome
    // and that it ended just once.
    void animationEnded(bool completed) override { ended.push_back(completed); }
    std::vector<bool> ended;

private:
    bool presenting_;
    std::shared_ptr<View> overlay_;
    double opacity_;
};

class DimDelegate : public TransitioningDelegate {
public:
    // Must stay declared before the two animators: members initialise in declaration order, and
    // both initialisers copy this pointer.
    std::shared_ptr<View> overlay = View::make();
    std::shared_ptr<DimAnimator> present = std::make_shared<DimAnimator>(true, overlay, 0.6);
    std::shared_ptr<DimAnimator> dismiss = std::make_shared<DimAnimator>(false, overlay, 0.6);
    // Lets a test tell whether the delegate was consulted at all, which depends on the
    // presentation style.
    int presentedAsks = 0;
    std::shared_ptr<AnimatedTransitioning> animationControllerForPresentedController(ViewController&, ViewController&,
                                                                                     ViewController&) override {
        ++presentedAsks;
        return present;
    }
    std::shared_ptr<AnimatedTransitioning> animationControllerForDismissedController(ViewController&) override {
        return dismiss;
    }
};

}  // namespace

TEST_F(PresentationTest, FullScreenPresentAndDismissRunCallbacksAndCompletionsInOrderOnTheClock) {
    auto modal = make("modal");
    root->presentViewController(modal, true, note("presented"));
    // No time has passed yet: loading and both "will" callbacks happen inside the call. The
    // trailing * marks an animated transition; the unanimated test below expects the same names
    // without it.
    EXPECT_THAT(*log, ElementsAre("modal.load", "modal.willAppear*", "root.willDisappear*"));
    EXPECT_TRUE(modal->isBeingPresented());
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);
    // Mid-way the modal view slides up, over the root's view.
    advance(0.15);
    EXPECT_EQ(log->size(), 3u);
    // The model already holds the final position during an animation, so the movement shows only
    // in the presentation state for the current time.
    auto shown = modal->view()->layer().presentation(clock_->monotonicNow());
    // The layer's position is its centre: between the screen's centre and one screen lower.
    EXPECT_GT(shown.position.y, 422);
    EXPECT_LT(shown.position.y, 422 + 844);
    // Makes 0.35 s in all. The log was unchanged at 0.15 s, so the transition's end falls between
    // the two steps.
    advance(0.2);
    EXPECT_THAT(withoutLayout(*log), ElementsAre("modal.load", "modal.willAppear*", "root.willDisappear*",
                                                 "modal.didAppear*", "root.didDisappear*", "presented"));
    EXPECT_FALSE(modal->isBeingPresented());
    EXPECT_EQ(modal->view()->window(), window);
    EXPECT_EQ(modal->view()->frame(), window->bounds());
    EXPECT_EQ(root->view()->superview(), nullptr) << "a full-screen presentation takes the presenter's view away";

    log->clear();
    modal->dismissViewController(true, note("dismissed"));
    EXPECT_EQ(root->view()->superview(), window) << "what the dismissal uncovers is back at once";
    EXPECT_THAT(*log, ElementsAre("modal.willDisappear*", "root.willAppear*"));
    advance(0.35);
    EXPECT_THAT(withoutLayout(*log), ElementsAre("modal.willDisappear*", "root.willAppear*", "modal.didDisappear*",
                                                 "root.didAppear*", "dismissed"));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    EXPECT_EQ(window->subviews().size(), 1u) << "the presentation's container is gone";

    // Presented again, the view comes back in place.
    root->presentViewController(modal, false);
    pump();
    // Guards against a frame left over from the dismissal's slide.
    EXPECT_EQ(modal->view()->frame(), window->bounds());
}

TEST_F(PresentationTest, UnanimatedTransitionsCompleteOnTheNextTurn) {
    auto modal = make("modal");
    int presented = 0, dismissed = 0;
    root->presentViewController(modal, false, [&] { ++presented; });
    // Checked before any pump: without animation all the appearance callbacks run inside the call,
    // and only the completion waits for the next turn.
    EXPECT_THAT(withoutLayout(*log), ElementsAre("modal.load", "modal.willAppear", "root.willDisappear",
                                                 "modal.didAppear", "root.didDisappear"));
    EXPECT_EQ(presented, 0);
    pump();
    EXPECT_EQ(presented, 1);
    // Asks the presenter this time; the test above asked the presented controller. Either one ends
    // the presentation.
    root->dismissViewController(false, [&] { ++dismissed; });
    pump();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(presented, 1);
    // With nothing presented, a dismissal still completes (once).
    root->dismissViewController(false, [&] { ++dismissed; });
    pump();
    EXPECT_EQ(dismissed, 2);
}

TEST_F(PresentationTest, RefusedPresentationsLogAndRunNoCompletion) {
    auto first = make("first");
    auto second = make("second");
    int completions = 0;
    root->presentViewController(first, true);
    root->presentViewController(second, false, [&] { ++completions; });  // a transition runs
    // Lets the first transition finish, so the next three refusals come from how the controllers
    // are related and not from a running transition.
    advance(0.5);
    root->presentViewController(second, false, [&] { ++completions; });  // already presents
    root->presentViewController(first, false, [&] { ++completions; });   // already presented
    first->presentViewController(root, false, [&] { ++completions; });   // among the presenters
    pump();
    EXPECT_EQ(completions, 0);
    // One report for each refused call; the accepted presentation of first adds none.
    EXPECT_EQ(reportedErrors().size(), 4u);
    EXPECT_EQ(reportedErrors().back(), "Attempt to present root on first: the controller is among the presenters");
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(first->presentedViewController(), nullptr);
}

TEST_F(PresentationTest, ChildrenPresentFromTheirRootAncestor) {
    auto nav = NavigationController::make(make("top"));
    root->presentViewController(nav, false);
    pump();
    auto top = nav->topViewController();
    auto modal = make("modal");
    // top is a child of nav, so nav becomes the presenter. Asking either of them then finds modal,
    // and top's own presenter is root, through nav.
    top->presentViewController(modal, false);
    pump();
    EXPECT_EQ(modal->presentingViewController(), nav);
    EXPECT_EQ(top->presentedViewController(), modal);
    EXPECT_EQ(nav->presentedViewController(), modal);
    EXPECT_EQ(top->presentingViewController(), root) << "the nearest presented ancestor's presenter";
}

TEST_F(PresentationTest, DismissingAChainTakesEverythingAboveAndCompletesOnce) {
    auto b = make("b");
    auto c = make("c");
    root->presentViewController(b, false);
    // Each step has to settle before the next, since a presentation asked for during a transition
    // is refused.
    pump();
    b->presentViewController(c, false);
    pump();
    log->clear();
    int completions = 0;
    // root presents only b, yet c goes too because it rests on b. Both are flagged as being
    // dismissed at once, and the single completion covers the whole chain.
    root->dismissViewController(true, [&] { ++completions; });
    EXPECT_TRUE(b->isBeingDismissed());
    EXPECT_TRUE(c->isBeingDismissed());
    advance(1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    EXPECT_EQ(c->view()->superview(), nullptr);
    EXPECT_EQ(b->view()->superview(), nullptr);
    EXPECT_EQ(root->view()->superview(), window);
    EXPECT_EQ(c->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_EQ(root->appearanceState(), ViewController::AppearanceState::Appeared);
    // The containers of both presentations are gone, which leaves root's view alone in the window.
    EXPECT_EQ(window->subviews().size(), 1u);
}

TEST_F(PresentationTest, CustomStyleUsesTheDelegatesAnimatorsWithTheirContext) {
    auto delegate = std::make_shared<DimDelegate>();
    auto modal = make("modal");
    // This style is what brings the delegate into play; with the default one the next test sees
    // the same kind of delegate never asked.
    modal->setModalPresentationStyle(ModalPresentationStyle::Custom);
    modal->setTransitioningDelegate(delegate);
    int completions = 0;
    root->presentViewController(modal, true, [&] { ++completions; });
    EXPECT_EQ(delegate->presentedAsks, 1);
    auto container = modal->view()->superview();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->superview(), window);
    EXPECT_EQ(delegate->overlay->superview(), container);
    EXPECT_EQ(container->subviews().back(), modal->view()) << "the presented view is in front of the overlay";
    // The slide has barely begun, yet the frame is the final one, because animate() changes the
    // model at once and only the picture travels.
    EXPECT_EQ(modal->view()->frame(), window->bounds());
    advance(0.2);
    EXPECT_EQ(completions, 0);
    // 0.2 + 0.25 = 0.45 s, just past the animator's 0.4 s.
    advance(0.25);
    EXPECT_EQ(completions, 1);
    EXPECT_DOUBLE_EQ(delegate->overlay->alpha(), 0.6);
    EXPECT_THAT(delegate->present->ended, ElementsAre(true));
    EXPECT_EQ(root->view()->superview(), window) << "a custom presentation leaves the presenter's view";
    // root's view stays in the window behind the overlay, so root gets no disappearance, unlike
    // with a full-screen presentation.
    EXPECT_EQ(root->appearanceState(), ViewController::AppearanceState::Appeared);

    std::weak_ptr<View> weakContainer = container;
    // The test's own reference has to go, or it would keep the container alive and the expired()
    // check at the end would fail.
    container.reset();
    modal->dismissViewController(true, [&] { ++completions; });
    advance(0.2);
    // Half-way through the fade from 0.6 to 0, where a straight line would give 0.3; the loose
    // bound leaves room for an eased curve.
    EXPECT_GT(delegate->overlay->layer().presentation(clock_->monotonicNow()).opacity, 0.1);
    advance(0.25);
    EXPECT_EQ(completions, 2);
    EXPECT_DOUBLE_EQ(delegate->overlay->alpha(), 0);
    EXPECT_THAT(delegate->dismiss->ended, ElementsAre(true));
    EXPECT_EQ(modal->view()->superview(), nullptr);
    EXPECT_EQ(delegate->overlay->superview(), nullptr);
    EXPECT_TRUE(weakContainer.expired());
}

TEST_F(PresentationTest, OtherStylesIgnoreTheDelegateAndCancelledTransitionsLeaveThingsAsTheyWere) {
    auto delegate = std::make_shared<DimDelegate>();
    auto modal = make("modal");
    modal->setTransitioningDelegate(delegate);
    root->presentViewController(modal, true);
    EXPECT_EQ(delegate->presentedAsks, 0);
    advance(0.5);
    // Takes modal down again so that it is free to be presented with the other delegate.
    root->dismissViewController(false);
    pump();

    // An animator that cancels: nothing is presented and no completion runs.
    struct Cancelling : TransitioningDelegate, AnimatedTransitioning {
        double transitionDuration(TransitionContext*) const override { return 0.1; }
        void animateTransition(TransitionContext& ctx) override {
            // Puts the incoming view in the tree so that the cancellation has something to undo;
            // the test later expects it without a superview.
            ctx.containerView()->addSubview(ctx.viewForKey(TransitionKey::To));
            ctx.cancelInteractiveTransition();
            // Settles the transition within the call, before any time passes. The later call with
            // true must not bring the presentation back.
            ctx.completeTransition(false);
            ctx.completeTransition(true);  // ignored
        }
        std::shared_ptr<AnimatedTransitioning> animationControllerForPresentedController(ViewController&,
                                                                                         ViewController&,
                                                                                         ViewController&) override {
            // Shares ownership with the existing object while pointing at its animator base. A new
            // shared_ptr made from this alone would be a second, independent owner and lead to a
            // double delete.
            return std::shared_ptr<AnimatedTransitioning>(self.lock(), this);
        }
        // Weak because a strong pointer to itself would keep the object alive for good. It has to
        // be set right after construction, as lock() gives null until then.
        std::weak_ptr<Cancelling> self;
    };
    auto cancelling = std::make_shared<Cancelling>();
    cancelling->self = cancelling;
    modal->setModalPresentationStyle(ModalPresentationStyle::Custom);
    modal->setTransitioningDelegate(cancelling);
    int completions = 0;
    // Drops earlier reports so that the count of 1 below belongs to this presentation alone.
    reportedErrors().clear();
    root->presentViewController(modal, true, [&] { ++completions; });
    pump();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    EXPECT_EQ(modal->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_EQ(reportedErrors().size(), 1u) << "the second completeTransition is reported";
}

TEST_F(PresentationTest, TransitioningDelegateIsHeldWeaklyUnlessASubclassKeepsIt) {
    auto modal = make("modal");
    {
        auto delegate = std::make_shared<DimDelegate>();
        modal->setTransitioningDelegate(delegate);
        EXPECT_EQ(modal->transitioningDelegate(), delegate);
    }
    // The only strong reference ended with the block above, so the getter now yields null.
    EXPECT_EQ(modal->transitioningDelegate(), nullptr);

    struct Keeping : NavigationController {
        std::shared_ptr<TransitioningDelegate> kept;
        // Overriding both accessors replaces the weak storage with kept, which owns the delegate
        // for as long as the controller lives.
        std::shared_ptr<TransitioningDelegate> transitioningDelegate() const override { return kept; }
        void setTransitioningDelegate(std::shared_ptr<TransitioningDelegate> d) override { kept = std::move(d); }
    };
    auto nav = NavigationController::make<Keeping>(make("top"));
    nav->setModalPresentationStyle(ModalPresentationStyle::Custom);
    auto delegate = std::make_shared<DimDelegate>();
    nav->setTransitioningDelegate(delegate);
    std::weak_ptr<DimDelegate> weak = delegate;
    // From here on kept is the last owner, so the delegate can be consulted only through the
    // overridden getter; the single ask counted below shows that the presentation goes that way.
    delegate.reset();
    ASSERT_FALSE(weak.expired());
    root->presentViewController(nav, true);
    advance(0.5);
    EXPECT_EQ(weak.lock()->presentedAsks, 1);
}

}  // namespace presentation_test
