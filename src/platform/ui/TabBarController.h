// A tab bar controller: shows one of its view controllers at a time above a
// tab bar that has one item per controller (each controller's tab bar
// item). A tap on an item asks the delegate, then selects that controller
// and tells the delegate; selecting in code tells no one.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class TabBarController;

// Both optional: without an answer a tapped tab is selected.
class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual std::optional<bool> shouldSelectViewController(TabBarController& /*tabBarController*/,
                                                           ViewController& /*controller*/) {
        return std::nullopt;
    }
    virtual void didSelectViewController(TabBarController& /*tabBarController*/, ViewController& /*controller*/) {}
};

class TabBarController : public ViewController {
public:
    TabBarController();
    ~TabBarController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
    // Replaces the tabs (refused with an ERROR line when one is missing,
    // repeated, presented or another controller's child); the selection
    // stays on the same controller when it is still there, else the first.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    // An index past the tabs changes nothing.
    void setSelectedIndex(std::size_t index);
    std::shared_ptr<ViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<ViewController>& controller);

    TabBar& tabBar() const { return *tabBar_; }
    std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // What a tap on the tab at `index` does.
    void tabTapped(std::size_t index);

    void loadView() override;
    std::string typeName() const override { return "TabBarController"; }

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearanceForwarding() override;

private:
    class ContainerView;
    void show(std::optional<std::size_t> index);
    void layoutTabs();
    void updateItems();
    // Lays out again the views of every controller in the tabs, so that
    // what stands on the tab bar or keeps clear of it follows it.
    void tabBarMoved();

    std::vector<std::shared_ptr<ViewController>> tabs_;
    std::optional<std::size_t> selected_;
    std::shared_ptr<ViewController> shown_;
    std::shared_ptr<TabBar> tabBar_;
    std::shared_ptr<View> content_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
