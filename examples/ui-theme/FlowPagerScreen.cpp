/*
 * Builds an example page whose home screen starts a pushed flow with a segmented pager.
 * buildFlowPagerPage wires the objects together: a tap on the home button calls PagerFlow::start,
 * which passes a freshly made PagerScreen to the flow base. The pager is its own data source and
 * answers with titles, colours and three ColourPage controllers. Its Back item goes through the
 * flow base, which ends in cancelFlow. Both the button's and the Back item's closures hold the
 * flow weakly, so the returned FlowPagerPage must be kept for them to work.
 */
#include "FlowPagerScreen.h"

#include <cmath>

#include "ThemeScreen.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/controls/Label.h"
#include "ui/additions/ControlAdditions.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOFont.h"
#include "ui/theme/ORVOThemeConfig.h"
#include "ui/theme/ThemedBackgrounds.h"

using namespace platform::ui;

namespace theme_example {

namespace {

// One page of the pager: a themed colour with its name in the middle.
class ColourPage : public ViewController {
public:
    ColourPage(std::string name, Color colour) : name_(std::move(name)), colour_(colour) {}
    void viewDidLoad() override {
        view()->setBackgroundColor(colour_);
        // Laid out by frame: the pager moves its pages by frame, and pages
        // with constraints of their own are put back where the layout last
        // saw them.
        label_->setTextAlignment(TextAlignment::Center);
        // The font helper also sets the text, so the label has its content before
        // viewDidLayoutSubviews measures it.
        orvo_setFont(*label_, orvo_H4Bold(), orvo_whiteWithOpacity(1), name_);
        view()->addSubview(label_);
    }
    void viewDidLayoutSubviews() override {
        Size size = label_->sizeThatFits({0, 0});
        // The label is centred by hand on each layout pass, so it follows the page's size.
        // Rounding keeps its origin on whole points: in a page 360 wide, a label 75 wide gives
        // 142.5, which becomes 143.
        Rect b = view()->bounds();
        label_->setFrame(Rect(std::round((b.size.width - size.width) / 2),
                              std::round((b.size.height - size.height) / 2), size.width, size.height));
    }

private:
    std::string name_;
    Color colour_;
    std::shared_ptr<Label> label_ = std::make_shared<Label>();
};

// The pager screen is its own data source.
class PagerScreen : public ORVOSegmentedViewController, public ORVOSegmentedViewControllerDataSource {
public:
    std::vector<std::string> segmentedViewControllerSectionTitles(ORVOSegmentedViewController&) override {
        // The titles stand in the same order as the pages in
        // segmentedViewControllerViewControllers; a tab added or moved here needs the same change
        // there.
        return {"Cards", "Offers", "Activity"};
    }
    int segmentedViewControllerSelectionIndicatorLocation(ORVOSegmentedViewController&) override { return 1; }
    int segmentedViewControllerSegmentControlType(ORVOSegmentedViewController&) override { return 0; }
    std::optional<Attributes> segmentedViewControllerTitleAttributes(ORVOSegmentedViewController&) override {
        return Attributes{{std::string(attr::kFont), orvo_H1()}, {std::string(attr::kForegroundColor), orvo_G7()}};
    }
    std::optional<Attributes> segmentedViewControllerSelectedTitleAttributes(ORVOSegmentedViewController&) override {
        return Attributes{{std::string(attr::kFont), orvo_H2Bold()},
                          {std::string(attr::kForegroundColor), themedOrDefault(orvo_P1(), ORVOThemeColorPrimaryTop)}};
    }
    std::optional<Color> segmentedViewControllerIndicatorColor(ORVOSegmentedViewController&) override {
        return themedOrDefault(orvo_yellow(), ORVOThemeColorSecondary);
    }
    std::optional<double> segmentedViewControllerIndicatorHeight(ORVOSegmentedViewController&) override { return 4; }
    std::vector<std::shared_ptr<ViewController>> segmentedViewControllerViewControllers(
        ORVOSegmentedViewController&) override {
        // Each call makes three new pages, so nothing set on an earlier set of pages carries over.
        // The colours are also looked up at this moment.
        return {std::make_shared<ColourPage>("Cards", themedOrDefault(orvo_P1(), ORVOThemeColorPrimaryTop)),
                std::make_shared<ColourPage>("Offers", themedOrDefault(orvo_purple12(), ORVOThemeColorAccent)),
                std::make_shared<ColourPage>("Activity",
                                             themedOrDefault(orvo_trelvaneButtonGreen(), ORVOThemeColorPostive))};
    }
};

class HomeScreen : public ViewController {
public:
    // Created with the screen rather than in viewDidLoad, so that buildFlowPagerPage can hand it
    // out and attach the action without depending on the view being loaded.
    std::shared_ptr<Button> button = Button::make(ButtonType::Custom);
    void viewDidLoad() override {
        setTitle("Flows");
        auto title = std::make_shared<Label>();
        orvo_setFont(*title, orvo_H4Bold(), orvo_whiteWithOpacity(1), "Flows and pages");
        orvo_addSubView(*view(), title, 100.0, 20.0, std::nullopt, 20.0);
        button->setBackgroundColor(Color::white(1));
        button->layer().setCornerRadius(8);
        orvo_setTitle(*button, "Open the pager", orvo_H2Bold(), themedOrDefault(orvo_P1(), ORVOThemeColorPrimaryTop));
        // The constraints below place the button, so its autoresizing mask must not add
        // constraints of its own that would conflict with them.
        button->setTranslatesAutoresizingMaskIntoConstraints(false);
        view()->addSubview(button);
        // Pinned 20 points from both sides, the button's width follows the view: 320 points in a
        // view 360 wide.
        orvo_alignChildToLeft(*view(), button, 20);
        orvo_alignChildToRight(*view(), button, 20);
        orvo_alignChildToTop(*view(), button, 160);
        orvo_addHeightConstraint(*button, 48);
    }
    void viewDidLayoutSubviews() override { orvo_setThemeGradientBackground(*this); }
};

}  // namespace

void PagerFlow::start() { startFlowWithViewController(startViewController()); }

// Makes a new pager for each start; no screen is reused from an earlier run.
std::shared_ptr<ViewController> PagerFlow::startViewController() {
    auto screen = std::make_shared<PagerScreen>();
    screen->setTitle("Segmented pager");
    screen->setDataSource(std::static_pointer_cast<ORVOSegmentedViewControllerDataSource>(screen));
    screen->setBottomBorderBackgroundColor(Color::white(0.85));
    screen->setEdgesForExtendedLayout(RectEdgeNone);
    // The screen owns the Back item and the item owns this closure, so a strong pointer here would
    // let the screen keep its flow alive. weak_from_this needs the flow to be owned by a
    // shared_ptr, as buildFlowPagerPage does; otherwise Back does nothing.
    std::weak_ptr<ORVOBaseFlowManager> weak = weak_from_this();
    screen->navigationItem().setLeftBarButtonItem(
        BarButtonItem::withTitle("Back", BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
            if (auto flow = weak.lock()) flow->popToPreviousVCAndCancelFlowIfNeeded();
        }));
    // Kept weakly, so pager() returns null once the screen has been released.
    pager_ = screen;
    return screen;
}

bool PagerFlow::cancelFlow() {
    ++cancelled_;
    return true;
}

FlowPagerPage buildFlowPagerPage(double scale) {
    FlowPagerPage page;
    page.window = makeExampleWindow(scale);
    page.window->setBackgroundColor(Color::white(1));
    auto home = std::make_shared<HomeScreen>();
    page.navigation = ORVONavigationController::make(home);
    page.navigation->loadViewIfNeeded();  // its own bar set-up first, then the example's stand-ins
    configureExampleNavigationBar(*page.navigation);
    page.flow = std::make_shared<PagerFlow>(page.navigation);
    page.openButton = home->button;
    std::weak_ptr<PagerFlow> flow = page.flow;
    orvo_addTarget(*page.openButton, [flow] {
        // After the page has dropped its flow, a tap does nothing.
        if (auto f = flow.lock()) f->start();
    });
    page.window->setRootController(page.navigation);
    page.window->makeKeyAndVisible();
    // Laid out before returning, so the caller gets a page with its frames already set.
    page.window->layoutIfNeeded();
    return page;
}

}  // namespace theme_example
