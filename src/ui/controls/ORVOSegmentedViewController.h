// A segmented control (a row of tabs) above a horizontally swiping page
// view, one page per segment, kept in step: a tap on a segment shows its
// page, a swipe to a page selects its segment. Everything shown comes from
// the data source, read once while the view loads. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/PageViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/controls/SegmentedControl.h"
#include "platform/ui/image/Image.h"
#include "ui/controls/ORVOPageViewController.h"

CARDSERVICES_API_BEGIN

class ORVOSegmentedViewController;

// What the segmented screen shows. The owner sets it before the view loads;
// each operation is asked once, while the view loads, in the order below.
// An optional one left unanswered (nullopt) keeps the control's default.
class ORVOSegmentedViewControllerDataSource {
public:
    virtual ~ORVOSegmentedViewControllerDataSource() = default;
    // Images, one per segment: the control shows images and titles.
    virtual std::optional<std::vector<platform::ui::ImagePtr>> segmentedViewControllerSectionImages(
        ORVOSegmentedViewController&) {
        return std::nullopt;
    }
    virtual std::optional<std::vector<platform::ui::ImagePtr>> segmentedViewControllerSectionSelectedImages(
        ORVOSegmentedViewController&) {
        return std::nullopt;
    }
    // One per segment: the number of segments.
    virtual std::vector<std::string> segmentedViewControllerSectionTitles(ORVOSegmentedViewController&) = 0;
    // 0 above the segments, 1 below, 2 none.
    virtual int segmentedViewControllerSelectionIndicatorLocation(ORVOSegmentedViewController&) = 0;
    // 0 titles, 1 images, 2 images and titles.
    virtual int segmentedViewControllerSegmentControlType(ORVOSegmentedViewController&) = 0;
    virtual std::optional<platform::ui::Attributes> segmentedViewControllerTitleAttributes(
        ORVOSegmentedViewController&) {
        return std::nullopt;
    }
    virtual std::optional<platform::ui::Attributes> segmentedViewControllerSelectedTitleAttributes(
        ORVOSegmentedViewController&) {
        return std::nullopt;
    }
    virtual std::optional<platform::ui::Color> segmentedViewControllerIndicatorColor(ORVOSegmentedViewController&) {
        return std::nullopt;
    }
    virtual std::optional<double> segmentedViewControllerIndicatorHeight(ORVOSegmentedViewController&) {
        return std::nullopt;
    }
    // The pages, one per segment in segment order, at least one.
    virtual std::vector<std::shared_ptr<platform::ui::ViewController>> segmentedViewControllerViewControllers(
        ORVOSegmentedViewController&) = 0;
};

class ORVOSegmentedViewController : public platform::ui::ViewController,
                                    public platform::ui::PageViewControllerDataSource,
                                    public platform::ui::PageViewControllerDelegate {
public:
    static constexpr double kSegmentedControlHeight = 72;
    static constexpr double kTextImageSpacing = 4;

    std::shared_ptr<ORVOSegmentedViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<ORVOSegmentedViewControllerDataSource> dataSource) {
        dataSource_ = std::move(dataSource);
    }
    const std::optional<platform::ui::Color>& bottomBorderBackgroundColor() const { return bottomBorderColor_; }
    void setBottomBorderBackgroundColor(std::optional<platform::ui::Color> color) {
        bottomBorderColor_ = std::move(color);
    }

    const std::shared_ptr<platform::ui::SegmentedControl>& segmentedControl() const { return control_; }
    const std::shared_ptr<platform::ui::View>& containerView() const { return container_; }
    const std::shared_ptr<ORVOPageViewController>& pageViewController() const { return pager_; }
    const std::vector<std::shared_ptr<platform::ui::ViewController>>& viewControllers() const { return pages_; }
    std::size_t lastSelectedSegmentedIndex() const { return lastSelected_; }

    // After every change of the shown segment, by tap or by swipe; for subclasses.
    virtual void segmentDidChange() {}

    void viewDidLoad() override;
    std::string typeName() const override { return "ORVOSegmentedViewController"; }

    // The control's value-changed report.
    void segmentedControlChangedValue(platform::ui::SegmentedControl& control);

    // Page view data source and delegate.
    std::shared_ptr<platform::ui::RootController> viewControllerBeforeViewController(
        platform::ui::PageViewController&, platform::ui::RootController& page) override;
    std::shared_ptr<platform::ui::RootController> viewControllerAfterViewController(
        platform::ui::PageViewController&, platform::ui::RootController& page) override;
    void willTransitionToViewControllers(platform::ui::PageViewController&,
                                         const platform::ui::PageList& pending) override;
    void didFinishAnimating(platform::ui::PageViewController&, bool finished, const platform::ui::PageList& previous,
                            bool completed) override;

private:
    void setupSegmentedControl();
    void setupContainerView();
    void setupPageViewController();
    std::optional<std::size_t> indexOf(const platform::ui::RootController* page) const;

    std::weak_ptr<ORVOSegmentedViewControllerDataSource> dataSource_;
    std::optional<platform::ui::Color> bottomBorderColor_;
    std::shared_ptr<platform::ui::SegmentedControl> control_;
    std::shared_ptr<platform::ui::View> bottomBorder_;
    std::shared_ptr<platform::ui::View> container_;
    std::shared_ptr<ORVOPageViewController> pager_;
    std::vector<std::shared_ptr<platform::ui::ViewController>> pages_;
    std::size_t lastSelected_ = 0;
};

CARDSERVICES_API_END
