// ORVOFullScreenExpandableViewController: expands a tapped Vizlet from its
// place in a list or page into a full-screen view of another state of the
// same Vizlet data, and collapses it back on the way out.
//
// At creation the screen takes two stand-ins for the window: one for the
// part above the tapped view and one for the part below it (placeholder
// views that keep those rectangles; the toolkit takes no window snapshots).
// A new Vizlet with the same data sits exactly where the tapped view was.
// On expansion the stand-ins slide off the top and the bottom while the
// Vizlet moves up to ExpandedViewTopOffset below the top of the scroll
// view's safe area (below the navigation bar) and switches to the expanded
// state; on collapse everything slides back, the Vizlet returns to the
// collapsed state, and the screen dismisses itself once.
//
// Main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "vizlets/live/ORVOVizlet.h"

CARDSERVICES_API_BEGIN

// The Vizlet view's top inset inside the scroll view when expanded, from the
// top of the scroll view's safe area: 10.
extern const double ExpandedViewTopOffset;

class ORVOFullScreenExpandableViewController : public platform::ui::ViewController, public ORVOVizletDelegate {
public:
    // 0.3 s as the single-precision value the animations have always used.
    static constexpr double kTransitionDuration = static_cast<double>(0.3f);
    // Scroll content below the Vizlet view when expanded.
    static constexpr double kExpandedBottomPadding = 12.0;

    // `originalExpandingView`: the view on which the Vizlet received the action.
    static std::shared_ptr<ORVOFullScreenExpandableViewController> make(
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController,
        const std::shared_ptr<platform::ui::View>& originalExpandingView, const ORVOVizletDataPtr& vizletData,
        std::optional<std::string> collapsedState, std::optional<std::string> expandedState,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore, std::weak_ptr<ORVOVizletAuthManager> authManager,
        platform::ManagedObjectContextPtr readingMOC);
    ORVOFullScreenExpandableViewController() = default;

    const ORVOVizletPtr& expandingVizlet() const { return expandingVizlet_; }
    const std::shared_ptr<platform::ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<platform::ui::View>& topSlidingView() const { return topSlidingView_; }
    const std::shared_ptr<platform::ui::View>& bottomSlidingView() const { return bottomSlidingView_; }
    const std::shared_ptr<platform::ui::LayoutConstraint>& topConstraint() const { return topConstraint_; }
    double collapsedStateTopConstraintConstant() const { return collapsedStateTopConstraintConstant_; }
    const std::optional<std::string>& collapsedState() const { return collapsedState_; }
    const std::optional<std::string>& expandedState() const { return expandedState_; }

    // New data without refreshing, then expansion without animation.
    void reloadVizletData(ORVOVizletDataPtr data);
    // The expanded name expands, the collapsed name collapses (both
    // animated); any other name is logged and ignored.
    void transitionToState(const std::optional<std::string>& state);
    void transitionToExpandedStateWithAnimation(bool animated);
    void transitionToCollapsedStateWithAnimation(bool animated);
    void orvo_onBackButtonTapped();

    // ORVOVizletDelegate: transitions are this screen's; other actions are
    // left to the Vizlet.
    bool vizletHandleAction(ORVOVizlet& vizlet, const ORVOVizletActionPtr& action) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    std::string typeName() const override { return "ORVOFullScreenExpandableViewController"; }

private:
    void setupViewsWithPresentingViewController(const std::shared_ptr<platform::ui::ViewController>& presenting,
                                                const std::shared_ptr<platform::ui::View>& originalSelectedView);
    void addExpandingViewAndApplyConstraints();
    // The one slide both transitions share: the state's inline transition,
    // the top offset, then the halves sliding apart (expanding) or together.
    void transitionWithAnimation(bool expanding, bool animated);
    // The top constraint's constant in the expanded layout: the offset
    // below what covers the scroll view's top (the navigation bar).
    double expandedTopConstant() const;

    ORVOVizletPtr expandingVizlet_;
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::shared_ptr<platform::ui::View> topSlidingView_;
    std::shared_ptr<platform::ui::View> bottomSlidingView_;
    std::shared_ptr<platform::ui::LayoutConstraint> topConstraint_;
    double collapsedStateTopConstraintConstant_ = 0;
    std::optional<std::string> collapsedState_;
    std::optional<std::string> expandedState_;
    platform::ui::Rect expandingViewFrame_;
    bool dismissing_ = false;
    // When the running expand or collapse slide ends.
    std::chrono::steady_clock::time_point slideEnd_;
};

CARDSERVICES_API_END
