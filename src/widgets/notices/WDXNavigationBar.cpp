/*
 * Hangs a container of notification views below the navigation bar and tells adaptable views how
 * far they sit off centre. Records are sorted by priority, and a view's record index is also its
 * place among the container's subviews. The tallest record sets both the container's height and
 * how far the touch area reaches below the bar, so showing and hiding both end by recomputing that
 * height.
 */
#include "widgets/notices/WDXNavigationBar.h"

#include <algorithm>
#include <cmath>

#include "platform/core/AssertionHandler.h"

using namespace platform::ui;

// The container lies below the bar's bounds, so clipping would cut the notifications off.
WDXNavigationBar::WDXNavigationBar(const Rect& frame) : NavigationBar(frame) { setClipsToBounds(false); }

std::shared_ptr<View> WDXNavigationBar::notificationsContainer() {
    if (!container_) {
        Rect b = bounds();
        container_ = makeView<View>(Rect(0, b.size.height, b.size.width, 0));
        // The flexible top margin keeps the container at the bar's lower edge when the bar's
        // height changes.
        container_->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
        addSubview(container_);
    }
    return container_;
}

// Equal priorities keep their order of arrival: among 1, 3, 3 a new 3 goes to index 3 and a new 2
// to index 1. Later subviews are drawn on top, so a higher number covers a lower one.
std::size_t WDXNavigationBar::indexForViewWithPriority(unsigned long priority) const {
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].priority > priority) return i;
    return records_.size();
}

void WDXNavigationBar::showNotificationView(std::shared_ptr<View> notificationView, double height,
                                            unsigned long priority) {
    // Zero is refused for priority and height, just as a null view is, before anything is changed.
    if (!PLATFORM_ASSERT_PARAM(notificationView)) return;
    if (!PLATFORM_ASSERT_PARAM(priority)) return;
    if (!PLATFORM_ASSERT_PARAM(height)) return;
    notificationView->setFrame(Rect(0, 0, bounds().size.width, height));
    notificationView->setAutoresizingMask(FlexibleWidth);
    // A view shown again moves to its new place: one record per view, so
    // hiding it once takes its height out of the container.
    if (std::erase_if(records_, [&](const NotificationRecord& r) { return r.view == notificationView; }) > 0)
        notificationView->removeFromSuperview();
    // Found after the old record is erased, so the index fits both the records and the subviews
    // that remain.
    std::size_t index = indexForViewWithPriority(priority);
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(index),
                    NotificationRecord{notificationView, static_cast<float>(height), priority});
    notificationsContainer()->insertSubview(notificationView, index);
    updateNotificationContainerHeight();
}

void WDXNavigationBar::hideNotificationView(const std::shared_ptr<View>& notificationView) {
    if (!PLATFORM_ASSERT_PARAM(notificationView)) return;
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const NotificationRecord& r) { return r.view == notificationView; });
    // A view with no record is still taken out of its superview.
    if (it != records_.end()) records_.erase(it);
    notificationView->removeFromSuperview();
    updateNotificationContainerHeight();
}

double WDXNavigationBar::maxNotificationViewHeight() const {
    float max = 0;
    // The views all start at the container's top and overlap, so heights are not added up: 40 and
    // 64 give 64. No records give 0, which collapses the container.
    for (const auto& r : records_) max = std::max(max, r.height);
    return max;
}

void WDXNavigationBar::updateNotificationContainerHeight() {
    auto container = notificationsContainer();
    Rect f = container->frame();
    f.size.height = maxNotificationViewHeight();
    container->setFrame(f);
}

// Touches on the notifications fall outside the bar's own bounds. With a 44-point bar and a
// 64-point notification, a point at y 100 still counts as inside.
bool WDXNavigationBar::pointInside(Point point, const TouchEvent*) const {
    Rect b = bounds();
    b.size.height += maxNotificationViewHeight();
    return contains(b, point);
}

void WDXNavigationBar::layoutSubviews() {
    NavigationBar::layoutSubviews();
    // Runs after the base layout because the drift is worked out from the frames it sets.
    setHorizontalCenterDriftForViews(subviews());
}

void WDXNavigationBar::setHorizontalCenterDriftForViews(const std::vector<std::shared_ptr<View>>& views) {
    if (views.empty()) return;
    for (const auto& view : views) {
        auto adaptable = std::dynamic_pointer_cast<WDXViewAdaptable>(view);
        if (!adaptable) continue;
        auto superview = view->superview();
        double superWidth = superview ? superview->bounds().size.width : 0;
        Rect f = view->frame();
        double left = f.origin.x, right = superWidth - maxX(f);
        // Half the difference of the side gaps is the offset of the view's centre: in a superview
        // 320 wide, a view from 60 to 280 has gaps 60 and 40 and gets 10, meaning 10 to the right.
        adaptable->setHorizontalCenterDrift(std::round(static_cast<float>((left - right) / 2)));
    }
    // Children of views that are not adaptable are visited too, so an adaptable view is found at
    // any depth; a view without subviews ends the recursion.
    for (const auto& view : views) {
        std::vector<std::shared_ptr<View>> children = view->subviews();
        setHorizontalCenterDriftForViews(children);
    }
}
