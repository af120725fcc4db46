/*
 * Stores what a navigation bar shows for one screen and tells a single listener after every setter
 * call, even when the value is the same. The single-item setters go through the list setters, so
 * each call notifies once.
 */
#include "platform/ui/NavigationItem.h"

#include <algorithm>

namespace platform::ui {

namespace {
std::vector<BarButtonItemPtr> withoutEmpty(std::vector<BarButtonItemPtr> items) {
    // Null entries are dropped, so the lists hold only real items and a list of nothing but nulls
    // becomes empty.
    std::erase(items, nullptr);
    return items;
}
}  // namespace

void NavigationItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}
void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    changed();
}
void NavigationItem::setLeftBarButtonItems(std::vector<BarButtonItemPtr> items) {
    left_ = withoutEmpty(std::move(items));
    changed();
}
void NavigationItem::setLeftBarButtonItem(BarButtonItemPtr item) {
    setLeftBarButtonItems(item ? std::vector<BarButtonItemPtr>{std::move(item)} : std::vector<BarButtonItemPtr>{});
}
void NavigationItem::setRightBarButtonItems(std::vector<BarButtonItemPtr> items) {
    right_ = withoutEmpty(std::move(items));
    changed();
}
void NavigationItem::setRightBarButtonItem(BarButtonItemPtr item) {
    setRightBarButtonItems(item ? std::vector<BarButtonItemPtr>{std::move(item)} : std::vector<BarButtonItemPtr>{});
}
void NavigationItem::setBackBarButtonItem(BarButtonItemPtr item) {
    back_ = std::move(item);
    changed();
}
void NavigationItem::setHidesBackButton(bool hides) {
    hidesBackButton_ = hides;
    changed();
}
void NavigationItem::setLeftItemsSupplementBackButton(bool on) {
    supplementBack_ = on;
    changed();
}

void NavigationItem::changed() {
    if (changed_) {
        // The listener is copied because it may call setChangeListener(), which would otherwise
        // destroy the function while it is running.
        auto listener = changed_;
        listener();
    }
}

}  // namespace platform::ui
