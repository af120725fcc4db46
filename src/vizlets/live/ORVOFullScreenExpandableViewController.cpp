/*
 * Grows a tapped Vizlet into a full-screen state and shrinks it back, hiding the change of screen
 * behind pictures of the window. The factory builds the Vizlet and scroll view, then measures the
 * tapped view and draws the window above and below it; viewDidLoad stacks these views, and
 * viewWillAppear starts the expansion. Both directions run through transitionWithAnimation, which
 * compares the Vizlet's current state with the target, so a repeated request does nothing. The top
 * constraint is shared by that slide and by viewWillLayoutSubviews, which corrects it when the
 * safe area changes, using slideEnd_ to join a slide still running. A finished collapse ends in
 * the dismissal.
 */
#include "vizlets/live/ORVOFullScreenExpandableViewController.h"

#include <algorithm>
#include <chrono>

#include "foundation/WDXLog.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/image/Image.h"
#include "ui/additions/RectFunctions.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/theme/ThemedBackgrounds.h"

using platform::ui::Rect;
using platform::ui::Size;

const double ExpandedViewTopOffset = 10.0;

namespace {

// The screen's Vizlet changes state on its own data; the Vizlet that opened
// the screen keeps its state, so state-form data is copied (legacy data has
// no states to change).
ORVOVizletDataPtr copyOfData(const ORVOVizletDataPtr& data) {
    if (!data || !data->version()) return data;
    auto copy = ORVOVizletData::initWithTemplateID(data->templateID(), data->version(), data->states(),
                                                   data->defaultState(), data->analytics(), data->onLoad(),
                                                   data->subscribersConfig(), data->kvStore());
    // A failed copy falls back to the caller's own object, so the screen still has data to show,
    // but then shares it with the opener.
    if (!copy) return data;
    // The initialiser takes only the default state, so the current one is carried over separately;
    // otherwise the copy could start in a different state from the one on display.
    copy->setCurrentState(data->currentState());
    return copy;
}

// A view showing what `reference` (the window) draws in `area` of its own
// coordinates, as it stands now; a plain view where there is nothing to
// draw.
std::shared_ptr<platform::ui::View> snapshotView(platform::ui::View* reference, const Rect& area) {
    auto snapshot = platform::ui::View::make();
    // A tapped view at the very top of the window gives an area of height 0 above it. That half
    // becomes an empty view, yet it still gets a frame and takes part in the slide.
    if (!reference || area.size.width < 1 || area.size.height < 1) return snapshot;
    reference->layoutIfNeeded();
    auto context = platform::ui::DrawingContext::makeBitmap(area.size);
    if (!context) return snapshot;
    // The renderer draws from the window's origin, so the drawing is shifted to put the area's
    // corner at the bitmap's corner: for an area starting at y 400, window row 400 lands on row 0.
    context->translate(-area.origin.x, -area.origin.y);
    platform::ui::RenderOptions options;
    options.layoutFirst = false;
    platform::ui::Renderer::drawLayerContent(reference->layer(), *context, options);
    // If drawing failed, the view stays blank but is still returned, so callers never have to
    // check for null.
    if (context->ok(nullptr)) snapshot->layer().setContents(context->bitmap());
    return snapshot;
}

}  // namespace

// The only way to get a usable screen: the other methods use expandingVizlet_ and scrollView_
// without checking them. The object must already be held by a shared_ptr when the Vizlet is made,
// because it is handed to the Vizlet and then set as its weak delegate. Measuring comes last,
// since it sets the frame of the Vizlet's view.
std::shared_ptr<ORVOFullScreenExpandableViewController> ORVOFullScreenExpandableViewController::make(
    const std::shared_ptr<platform::ui::ViewController>& presentingViewController,
    const std::shared_ptr<platform::ui::View>& originalExpandingView, const ORVOVizletDataPtr& vizletData,
    std::optional<std::string> collapsedState, std::optional<std::string> expandedState,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore, std::weak_ptr<ORVOVizletAuthManager> authManager,
    platform::ManagedObjectContextPtr readingMOC) {
    auto screen = std::make_shared<ORVOFullScreenExpandableViewController>();
    screen->collapsedState_ = std::move(collapsedState);
    screen->expandedState_ = std::move(expandedState);
    std::string templateID = vizletData && vizletData->templateID() ? *vizletData->templateID() : std::string();
    screen->expandingVizlet_ = ORVOVizlet::initWithTemplateIDDefaultTemplateID(
        templateID, platform::Value(), copyOfData(vizletData), std::nullopt, screen, std::move(readingMOC),
        std::move(authManager), std::move(vantorUserStore), true);
    screen->expandingVizlet_->setDelegate(std::weak_ptr<ORVOVizletDelegate>(screen));
    screen->scrollView_ = platform::ui::makeView<platform::ui::ScrollView>();
    screen->scrollView_->setShowsVerticalScrollIndicator(false);
    // The Vizlet's place is measured from the screen's top, bars included:
    // no inset for the bars moves it.
    screen->scrollView_->setContentInsetAdjustmentBehavior(platform::ui::ScrollView::ContentInsetAdjustment::Never);
    screen->setupViewsWithPresentingViewController(presentingViewController, originalExpandingView);
    return screen;
}

// Works in window coordinates, then converts to the presenting view's. In a window 800 high with
// the tapped view at y 300 and 100 high, the upper half covers 0 to 300 and the lower half 400 to
// 800, leaving the gap where the Vizlet sits.
void ORVOFullScreenExpandableViewController::setupViewsWithPresentingViewController(
    const std::shared_ptr<platform::ui::ViewController>& presenting,
    const std::shared_ptr<platform::ui::View>& originalSelectedView) {
    auto presentingView = presenting ? presenting->view() : nullptr;
    auto window = platform::ui::Application::shared().keyWindow();
    if (!window && originalSelectedView) window = originalSelectedView->window();
    // Window coordinates; without a window, the presenting controller's view stands for it.
    platform::ui::View* reference = window ? static_cast<platform::ui::View*>(window.get()) : presentingView.get();
    Rect tapped;
    if (originalSelectedView) {
        auto superview = originalSelectedView->superview();
        // A frame is expressed in its superview's coordinates, so the superview has to do the
        // conversion, not the view itself.
        tapped = superview ? superview->convertRectTo(originalSelectedView->frame(), reference)
                           : originalSelectedView->frame();
    }
    const Rect windowFrame = reference ? reference->bounds() : Rect{};
    const Rect above = ORVOCGRectWithNewHeight(windowFrame, tapped.origin.y);
    const Rect below =
        ORVOCGRectEdgeInset(windowFrame, platform::ui::EdgeInsets{tapped.origin.y + tapped.size.height, 0, 0, 0});
    auto toPresenting = [&](const Rect& rect) {
        return reference && presentingView ? reference->convertRectTo(rect, presentingView.get()) : rect;
    };
    // The window's picture above and below the tapped view.
    topSlidingView_ = snapshotView(reference, above);
    topSlidingView_->setAccessibilityIdentifier("ExpandableTopSnapshot");
    topSlidingView_->setFrame(toPresenting(above));
    bottomSlidingView_ = snapshotView(reference, below);
    bottomSlidingView_->setAccessibilityIdentifier("ExpandableBottomSnapshot");
    bottomSlidingView_->setFrame(toPresenting(below));
    // Kept because viewDidLoad later builds the constraints from this rectangle.
    expandingViewFrame_ = toPresenting(tapped);
    if (const auto& view = expandingVizlet_->view()) view->setFrame(expandingViewFrame_);
}

// The order of adding matters: the halves come after the scroll view and so lie over it, covering
// what is behind them until they slide away. The button's handler holds the screen weakly, since
// the screen owns the button through its navigation item and a strong reference would keep both
// alive.
void ORVOFullScreenExpandableViewController::viewDidLoad() {
    std::weak_ptr<ORVOFullScreenExpandableViewController> weak =
        std::static_pointer_cast<ORVOFullScreenExpandableViewController>(shared_from_this());
    navigationItem().setLeftBarButtonItem(platform::ui::BarButtonItem::withImage(
        platform::ui::Image::named("vantor_white_arrow"), platform::ui::BarButtonItemStyle::Plain,
        [weak](platform::ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->orvo_onBackButtonTapped();
        }));
    orvo_addSameSizedSubView(*view(), scrollView_);
    view()->addSubview(topSlidingView_);
    view()->addSubview(bottomSlidingView_);
    addExpandingViewAndApplyConstraints();
}

void ORVOFullScreenExpandableViewController::addExpandingViewAndApplyConstraints() {
    const auto& vizletView = expandingVizlet_->view();
    // Without a Vizlet view topConstraint_ stays null, which is why later code tests it before
    // use.
    if (!vizletView) return;
    // Top, left and width are pinned but no height is set here, so the expanded state can be
    // taller than the tapped view. Only the top constraint is kept, as it is the one that moves.
    topConstraint_ = orvo_addSubViewTopInset(*scrollView_, vizletView, expandingViewFrame_.origin.y);
    collapsedStateTopConstraintConstant_ = expandingViewFrame_.origin.y;
    orvo_addSubViewLeftInset(*scrollView_, vizletView, expandingViewFrame_.origin.x);
    orvo_addWidthConstraint(*vizletView, expandingViewFrame_.size.width);
    vizletView->layoutIfNeeded();
}

void ORVOFullScreenExpandableViewController::viewWillAppear(bool animated) {
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
    // Runs at every appearance; when the Vizlet is already expanded, the state check makes it a
    // no-op.
    transitionToExpandedStateWithAnimation(true);
}

double ORVOFullScreenExpandableViewController::expandedTopConstant() const {
    return ExpandedViewTopOffset + scrollView_->safeAreaInsets().top;
}

void ORVOFullScreenExpandableViewController::viewWillLayoutSubviews() {
    // The expansion starts before the screen is in the window, and the bar
    // may come, go or change its height later: the expanded Vizlet stays the
    // offset below it, sliding there in the time the slide has left.
    if (!topConstraint_ || dismissing_ || expandingVizlet_->currentState() != expandedState_) return;
    const double top = expandedTopConstant();
    if (topConstraint_->constant() == top) return;
    // Time left in the running slide: 0.1 s into a 0.3 s slide gives 0.2, so the correction ends
    // together with it. Zero or less means the slide is over and the constant is set directly.
    const double left = std::chrono::duration<double>(slideEnd_ - platform::Clock::shared()->monotonicNow()).count();
    if (left > 0) {
        auto constraint = topConstraint_;
        auto scroll = scrollView_;
        platform::ui::Animation::animate(left, [constraint, scroll, top] {
            constraint->setConstant(top);
            scroll->layoutIfNeeded();
        });
    } else {
        topConstraint_->setConstant(top);
    }
    Size content = scrollView_->contentSize();
    // A height of 0 means the expansion's completion has not sized the content yet; it will work
    // out the size from the inset valid by then. Otherwise the size follows the new top: 98 + 500
    // + 12 gives 610.
    if (content.height > 0) {
        const auto& vizletView = expandingVizlet_->view();
        const double height = vizletView ? vizletView->bounds().size.height : 0.0;
        scrollView_->setContentSize({content.width, top + height + kExpandedBottomPadding});
    }
}

void ORVOFullScreenExpandableViewController::viewDidLayoutSubviews() { orvo_setThemeGradientBackground(*this); }

void ORVOFullScreenExpandableViewController::reloadVizletData(ORVOVizletDataPtr data) {
    expandingVizlet_->updateVizletDataAndRefresh(std::move(data), false);
    transitionToExpandedStateWithAnimation(false);
}

// An absent state matches neither name, even when the stored name is absent too. The expanded name
// is tested first, so it wins if both are equal.
void ORVOFullScreenExpandableViewController::transitionToState(const std::optional<std::string>& state) {
    if (state && state == expandedState_) {
        transitionToExpandedStateWithAnimation(true);
    } else if (state && state == collapsedState_) {
        transitionToCollapsedStateWithAnimation(true);
    } else {
        WDXLogError("Ignoring Transition to unknown state, %@", state.value_or("(null)"));
    }
}

void ORVOFullScreenExpandableViewController::transitionToExpandedStateWithAnimation(bool animated) {
    transitionWithAnimation(true, animated);
}

void ORVOFullScreenExpandableViewController::transitionToCollapsedStateWithAnimation(bool animated) {
    transitionWithAnimation(false, animated);
}

void ORVOFullScreenExpandableViewController::transitionWithAnimation(bool expanding, bool animated) {
    const std::optional<std::string>& state = expanding ? expandedState_ : collapsedState_;
    // This check also protects the halves: they are moved by relative amounts, so running the same
    // direction twice would push them too far.
    if (expandingVizlet_->currentState() == state) {
        if (expanding)
            WDXLogInfo("Ignoring state transition since state is already expanded");
        else
            WDXLogInfo("Ignoring state transition since state is already collapsed");
        return;
    }
    expandingVizlet_->performAction(ORVOVizletAction::generateInlineTransitionActionToState(state.value_or("")));
    // Changing the constant moves nothing by itself; the layoutIfNeeded inside the animation block
    // below applies it, so the Vizlet travels along with the halves.
    if (topConstraint_)
        topConstraint_->setConstant(expanding ? expandedTopConstant() : collapsedStateTopConstraintConstant_);
    auto top = topSlidingView_, bottom = bottomSlidingView_;
    auto scroll = scrollView_;
    // Recorded before the animation starts, so that a layout pass during the slide can read it.
    // Without animation the end is now, and such a pass sets the constant at once.
    slideEnd_ = platform::Clock::shared()->monotonicNow() +
                std::chrono::duration_cast<platform::Clock::TimePoint::duration>(
                    std::chrono::duration<double>(animated ? kTransitionDuration : 0.0));
    platform::ui::Animation::animate(
        animated ? kTransitionDuration : 0.0,
        [top, bottom, scroll, expanding] {
            // Expanding slides the two halves off by their heights; collapsing
            // brings them back to overlap by a point.
            if (!expanding) scroll->setContentOffset({0, 0}, true);
            // With a lower half 400 high at y 400, expanding moves it to 800, and collapsing takes
            // it back by 399 to 401.
            Rect b = bottom->frame();
            b.origin.y += expanding ? b.size.height : -(b.size.height - 1);
            bottom->setFrame(b);
            Rect t = top->frame();
            t.origin.y -= expanding ? t.size.height : -(t.size.height - 1);
            top->setFrame(t);
            scroll->layoutIfNeeded();
        },
        [weak = std::weak_ptr<ORVOFullScreenExpandableViewController>(
             std::static_pointer_cast<ORVOFullScreenExpandableViewController>(shared_from_this())),
         expanding](bool finished) {
            // The screen may be gone by the time the slide ends, so the completion holds it
            // weakly.
            auto self = weak.lock();
            if (!self) return;
            if (expanding) {
                const auto& vizletView = self->expandingVizlet_->view();
                const double height = vizletView ? vizletView->bounds().size.height : 0.0;
                self->scrollView_->setContentSize(
                    {self->view()->bounds().size.width, self->expandedTopConstant() + height + kExpandedBottomPadding});
            } else if (finished && !self->dismissing_) {
                // Set before dismissing, so that a second collapse completion cannot dismiss again
                // and layout passes stop adjusting the top. An interrupted collapse arrives with
                // finished false and does not dismiss.
                self->dismissing_ = true;
                self->dismissViewController(false);
            }
        });
}

void ORVOFullScreenExpandableViewController::orvo_onBackButtonTapped() {
    transitionToCollapsedStateWithAnimation(true);
}

bool ORVOFullScreenExpandableViewController::vizletHandleAction(ORVOVizlet& /*vizlet*/,
                                                                const ORVOVizletActionPtr& action) {
    // Every transition counts as handled, even one to an unknown state, which transitionToState
    // only logs.
    if (!action || !action->transition) return false;
    transitionToState(action->transition->toState);
    return true;
}
