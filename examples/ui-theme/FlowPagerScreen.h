// The second page of the example: a themed navigation controller whose home
// screen has a button that starts a pushed flow; the flow's screen is the
// segmented pager (three themed pages under a row of tabs), and its Back
// item leaves the flow through the flow base, which then hears cancelFlow.
// The example host shows it in the GTK window or renders it to a PNG; the
// tests render it too and drive it in the window.
#pragma once

#include <memory>

#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "ui/controls/ORVOSegmentedViewController.h"
#include "ui/navigation/ORVOBaseFlowManager.h"
#include "ui/navigation/ORVONavigationController.h"

namespace theme_example {

// The flow of the page: pushes the pager, counts how often the user backed out.
class PagerFlow : public ORVOBaseFlowManager {
public:
    using ORVOBaseFlowManager::ORVOBaseFlowManager;
    void start() override;
    std::shared_ptr<platform::ui::ViewController> startViewController() override;
    bool cancelFlow() override;
    int cancelled() const { return cancelled_; }
    // The pager screen of the last start.
    std::shared_ptr<ORVOSegmentedViewController> pager() const { return pager_.lock(); }

private:
    int cancelled_ = 0;
    std::weak_ptr<ORVOSegmentedViewController> pager_;
};

struct FlowPagerPage {
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<ORVONavigationController> navigation;
    std::shared_ptr<platform::ui::Button> openButton;  // starts the flow
    std::shared_ptr<PagerFlow> flow;
};

// Builds the page (360 × 640 points at `scale`) showing the home screen and
// makes its window key; the button (or flow->start()) opens the pager.
FlowPagerPage buildFlowPagerPage(double scale = 1);

}  // namespace theme_example
