/*
 * Builds a row of segments and a pager from one data source and keeps the two in step. Loading
 * makes the control, then the container below it, then the pager inside the container, and this
 * order matters because each step uses what an earlier one made. A tap travels from the control
 * through segmentedControlChangedValue to the pager; a swipe comes back from the pager through its
 * delegate calls to the control. Both ways store the new index in lastSelected_ and then call
 * segmentDidChange.
 */
#include "ui/controls/ORVOSegmentedViewController.h"

#include "foundation/WDXLog.h"
#include "ui/additions/ViewConstraints.h"

using namespace platform::ui;

void ORVOSegmentedViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setupSegmentedControl();
    setupContainerView();
    setupPageViewController();
}

void ORVOSegmentedViewController::setupSegmentedControl() {
    // The local pointer keeps the data source alive while it is questioned. Without a source the
    // titles stay empty and the control keeps its defaults.
    auto source = dataSource();
    std::optional<std::vector<ImagePtr>> images, selectedImages;
    std::vector<std::string> titles;
    if (source) {
        images = source->segmentedViewControllerSectionImages(*this);
        selectedImages = source->segmentedViewControllerSectionSelectedImages(*this);
        titles = source->segmentedViewControllerSectionTitles(*this);
    }
    if (images) {
        // A mismatch is logged but not corrected: the control is made with both lists as given.
        if (images->size() != titles.size()) {
            WDXLogError("The data source gave %@ segment images for %@ titles", static_cast<long>(images->size()),
                        static_cast<long>(titles.size()));
        }
        control_ = makeView<SegmentedControl>(*images, selectedImages.value_or(std::vector<ImagePtr>{}), titles);
    } else {
        control_ = makeView<SegmentedControl>(titles);
    }
    if (source) {
        // The source answers with plain numbers that are cast as they are, so the control's enum
        // values must stay equal to those listed in the data source interface.
        control_->setSelectionIndicatorLocation(static_cast<SegmentedControl::IndicatorLocation>(
            source->segmentedViewControllerSelectionIndicatorLocation(*this)));
        control_->setType(
            static_cast<SegmentedControl::Type>(source->segmentedViewControllerSegmentControlType(*this)));
        if (auto a = source->segmentedViewControllerTitleAttributes(*this)) control_->setTitleTextAttributes(*a);
        if (auto a = source->segmentedViewControllerSelectedTitleAttributes(*this)) {
            control_->setSelectedTitleTextAttributes(*a);
        }
        if (auto c = source->segmentedViewControllerIndicatorColor(*this)) control_->setSelectionIndicatorColor(*c);
        if (auto h = source->segmentedViewControllerIndicatorHeight(*this)) control_->setSelectionIndicatorHeight(*h);
    }
    control_->setTextImageSpacing(kTextImageSpacing);
    control_->setImagePosition(SegmentedControl::ImagePosition::AboveText);
    control_->setSelectionStyle(SegmentedControl::SelectionStyle::FullWidthStripe);
    control_->setBackgroundColor(Color::clear());

    auto root = view();
    orvo_addSubView(*root, control_, 0.0, 0.0, std::nullopt, 0.0);
    orvo_addHeightConstraint(*control_, kSegmentedControlHeight);

    bottomBorder_ = View::make();
    // The colour is read only here, so it has to be set before the view loads.
    bottomBorder_->setBackgroundColor(bottomBorderColor_);
    orvo_addSubView(*root, bottomBorder_, std::nullopt, 0.0, std::nullopt, 0.0);
    orvo_addHeightConstraint(*bottomBorder_, 1);
    root->addConstraint(bottomBorder_->topAnchor().constraintEqualTo(control_->bottomAnchor()));

    // The handler holds the controller weakly: the controller owns the control, and a strong
    // pointer in the control's handler would keep both alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    control_->addTarget(ValueChanged, [weak](Control& control, unsigned) {
        if (auto self = std::static_pointer_cast<ORVOSegmentedViewController>(weak.lock())) {
            self->segmentedControlChangedValue(static_cast<SegmentedControl&>(control));
        }
    });
}

void ORVOSegmentedViewController::setupContainerView() {
    container_ = View::make();
    container_->setBackgroundColor(Color::clear());
    auto root = view();
    orvo_addSubView(*root, container_, std::nullopt, 0.0, 0.0, 0.0);
    // The offset of 1 leaves room for the border line, which hangs from the same edge: with the
    // control 72 high, the line fills 72 to 73 and the container starts at 73.
    root->addConstraint(container_->topAnchor().constraintEqualTo(control_->bottomAnchor(), 1));
}

void ORVOSegmentedViewController::setupPageViewController() {
    if (auto source = dataSource()) pages_ = source->segmentedViewControllerViewControllers(*this);
    // Loading goes on after a mismatch. With three segments and two pages, a tap on the third
    // segment is refused later, in segmentedControlChangedValue.
    if (pages_.size() != control_->numberOfSegments()) {
        WDXLogError("The data source gave %@ pages for %@ segments", static_cast<long>(pages_.size()),
                    static_cast<long>(control_->numberOfSegments()));
    }
    pager_ = ORVOPageViewController::make();
    // Needs the controller to be owned by a shared_ptr already when its view loads.
    auto self = std::static_pointer_cast<ORVOSegmentedViewController>(shared_from_this());
    pager_->setDelegate(std::static_pointer_cast<PageViewControllerDelegate>(self));
    pager_->setDataSource(std::static_pointer_cast<PageViewControllerDataSource>(self));
    orvo_addSameSizedSubView(*container_, pager_->view());
    // The first page matches the initial lastSelected_ of 0, so the first tap gets the right
    // direction.
    if (!pages_.empty()) {
        pager_->setViewControllers({pages_.front()}, PageViewControllerNavigationDirection::Forward, true);
    }
}

void ORVOSegmentedViewController::segmentedControlChangedValue(SegmentedControl& control) {
    const int selected = control.selectedSegmentIndex();
    // The negative test comes first, since a negative index cast to an unsigned type would become
    // a huge number. A refused tap puts the control back on the last segment that had a page.
    if (selected < 0 || static_cast<std::size_t>(selected) >= pages_.size()) {
        WDXLogError("No page for segment %@ of %@ pages; the segment change is ignored", static_cast<long>(selected),
                    static_cast<long>(pages_.size()));
        control.setSelectedSegmentIndex(static_cast<int>(lastSelected_));
        return;
    }
    const auto index = static_cast<std::size_t>(selected);
    // Compared with the old index, so lastSelected_ may be updated only afterwards: from 0 to 2
    // runs forward, from 2 to 0 in reverse.
    const auto direction = index > lastSelected_ ? PageViewControllerNavigationDirection::Forward
                                                 : PageViewControllerNavigationDirection::Reverse;
    pager_->setViewControllers({pages_[index]}, direction, true);
    lastSelected_ = index;
    segmentDidChange();
}

std::optional<std::size_t> ORVOSegmentedViewController::indexOf(const RootController* page) const {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        // Pages are matched by address; a controller that is not in the list gives nullopt.
        if (pages_[i].get() == page) return i;
    }
    return std::nullopt;
}

std::shared_ptr<RootController> ORVOSegmentedViewController::viewControllerBeforeViewController(PageViewController&,
                                                                                                RootController& page) {
    auto i = indexOf(&page);
    // Null tells the pager that there is no page on this side. Testing for more than 0 also keeps
    // the unsigned subtraction from wrapping.
    return i && *i > 0 ? pages_[*i - 1] : nullptr;
}

std::shared_ptr<RootController> ORVOSegmentedViewController::viewControllerAfterViewController(PageViewController&,
                                                                                               RootController& page) {
    auto i = indexOf(&page);
    // With three pages, index 2 gives 3 < 3, which is false, so the last page has no successor.
    return i && *i + 1 < pages_.size() ? pages_[*i + 1] : nullptr;
}

void ORVOSegmentedViewController::willTransitionToViewControllers(PageViewController&, const PageList&) {
    // Keeps a tap from starting a second page change while a swipe is under way.
    control_->setEnabled(false);
}

void ORVOSegmentedViewController::didFinishAnimating(PageViewController& pager, bool, const PageList&, bool completed) {
    // Comes before the early returns, so that an abandoned swipe also makes the control usable
    // again.
    control_->setEnabled(true);
    if (!completed) return;
    auto shown = pager.viewControllers();
    // The index is taken from the page the pager now shows; if it shows none, or one not in the
    // list, the selection stays as it was.
    auto index = shown.empty() ? std::nullopt : indexOf(shown.front().get());
    if (!index) return;
    control_->setSelectedSegmentIndex(static_cast<int>(*index), true);
    lastSelected_ = *index;
    segmentDidChange();
}
