// A navigation item: what a navigation bar shows for one screen: its title
// (or a title view), the items on its left and right, the back item the
// next screen shows to come back to it, and whether the back button is
// hidden. Each view controller has one.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/BarButtonItem.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;

class NavigationItem {
public:
    NavigationItem() = default;
    explicit NavigationItem(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::shared_ptr<View>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view);

    // Left items run from the left edge inwards; right items from the right
    // edge inwards (the first is right-most).
    const std::vector<BarButtonItemPtr>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<BarButtonItemPtr> items);
    BarButtonItemPtr leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    void setLeftBarButtonItem(BarButtonItemPtr item);
    const std::vector<BarButtonItemPtr>& rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<BarButtonItemPtr> items);
    BarButtonItemPtr rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setRightBarButtonItem(BarButtonItemPtr item);

    // The item shown as the back button of the screen above this one.
    const BarButtonItemPtr& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(BarButtonItemPtr item);
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides);
    // Show the back button as well as the left items (else left items replace it).
    bool leftItemsSupplementBackButton() const { return supplementBack_; }
    void setLeftItemsSupplementBackButton(bool on);

    // The bar showing the item hears of its changes here (one listener).
    void setChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

private:
    void changed();
    std::string title_;
    std::shared_ptr<View> titleView_;
    std::vector<BarButtonItemPtr> left_;
    std::vector<BarButtonItemPtr> right_;
    BarButtonItemPtr back_;
    bool hidesBackButton_ = false;
    bool supplementBack_ = false;
    std::function<void()> changed_;
};

using NavigationItemPtr = std::shared_ptr<NavigationItem>;

}  // namespace platform::ui

CARDSERVICES_API_END
