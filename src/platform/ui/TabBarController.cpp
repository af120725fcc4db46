/*
 * Keeps one child view controller per tab and shows the selected one's view in a content view that
 * lies beneath the tab bar. Changes of selection, whether from a tap, a setter or a new list of
 * tabs, end in show(), which swaps the views and pairs the appearance calls. Before the view is
 * loaded show() only records the choice, and loadView() calls it again to put the view in place.
 * Only a tap consults the delegate.
 */
#include "platform/ui/TabBarController.h"

#include <algorithm>

#include "platform/core/ErrorReporter.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/Application.h"

namespace platform::ui {

class TabBarController::ContainerView : public View {
public:
    ContainerView(const Rect& frame, std::weak_ptr<ViewController> owner) : View(frame), owner_(std::move(owner)) {}
    std::string typeName() const override { return "TabBarContainerView"; }

protected:
    void layoutSubviews() override {
        if (auto o = owner_.lock()) static_cast<TabBarController&>(*o).layoutTabs();
    }
    // The bar's height includes the bottom safe area, so a new inset needs a new layout.
    void safeAreaInsetsDidChange() override { setNeedsLayout(); }

private:
    std::weak_ptr<ViewController> owner_;
};

// The bar exists before the view is loaded, so tabs and selection can be set on it early.
TabBarController::TabBarController() : tabBar_(makeView<TabBar>()) {}

TabBarController::~TabBarController() = default;

void TabBarController::loadView() {
    auto root = std::make_shared<ContainerView>(Application::shared().screen().bounds(), weak_from_this());
    content_ = View::make(root->bounds());
    // The content goes in before the bar, so the bar is drawn above it.
    root->addSubview(content_);
    root->addSubview(tabBar_);
    std::weak_ptr<ViewController> weak = weak_from_this();
    tabBar_->setItemTapped([weak](std::size_t i) {
        if (auto s = weak.lock()) static_cast<TabBarController&>(*s).tabTapped(i);
    });
    tabBar_->moved_ = [weak] {
        if (auto s = weak.lock()) static_cast<TabBarController&>(*s).tabBarMoved();
    };
    setView(root);
    // Has to follow setView(), since show() attaches nothing while no view is loaded.
    show(selected_);
}

std::vector<std::shared_ptr<ViewController>> TabBarController::childrenForAppearanceForwarding() {
    // Forwards to the shown tab only once its view really sits in the content view; a tab merely
    // recorded by show() gets nothing.
    if (shown_ && content_ && shown_->viewIfLoaded() && shown_->viewIfLoaded()->superview() == content_) {
        return {shown_};
    }
    return {};
}

// Checks the whole list before touching anything, so a refused list leaves the tabs as they were.
// Tabs that leave are told first, newcomers are added, the selection is shown, and only then are
// the old ones removed, so a departing tab's view is taken down while it is still a child.
void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
    CS_CHECK_MAIN_THREAD();
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        const auto& c = controllers[i];
        bool mine = std::find(tabs_.begin(), tabs_.end(), c) != tabs_.end();
        bool duplicate = std::count(controllers.begin(), controllers.end(), c) > 1;
        // A controller that is already a tab may have a parent, namely this one; a newcomer must
        // have neither a parent nor a presenter.
        if (!c || duplicate || c.get() == this ||
            (!mine && (c->parentViewController() || c->presentingViewController()))) {
            platform::reportError(__func__, __LINE__,
                                  "Cannot set the tabs: one is missing, repeated, presented or another's child");
            return;
        }
    }
    auto previous = selectedViewController();
    for (auto& c : tabs_) {
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) {
            c->willMoveToParentViewController(nullptr);
        }
    }
    auto old = tabs_;
    tabs_ = std::move(controllers);
    for (auto& c : tabs_) {
        if (std::find(old.begin(), old.end(), c) == old.end()) addChildViewController(c);
    }
    std::optional<std::size_t> index;
    // Selection follows the controller, not the position: with B selected in A, B, C, the new list
    // C, B gives index 1. If B is gone, the first tab is taken.
    if (auto it = std::find(tabs_.begin(), tabs_.end(), previous); previous && it != tabs_.end()) {
        index = static_cast<std::size_t>(it - tabs_.begin());
    } else if (!tabs_.empty()) {
        index = 0;
    }
    // The bar must have the new items before show() selects one, because it clears an index beyond
    // its item count.
    updateItems();
    show(index);
    for (auto& c : old) {
        if (std::find(tabs_.begin(), tabs_.end(), c) == tabs_.end()) c->removeFromParentViewController();
    }
    for (auto& c : tabs_) {
        if (std::find(old.begin(), old.end(), c) == old.end()) c->didMoveToParentViewController(this);
    }
}

void TabBarController::updateItems() {
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (auto& c : tabs_) items.push_back(c->tabBarItemPtr());
    tabBar_->setItems(std::move(items));
}

void TabBarController::setSelectedIndex(std::size_t index) {
    CS_CHECK_MAIN_THREAD();
    if (index >= tabs_.size()) return;
    show(index);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    return selected_ && *selected_ < tabs_.size() ? tabs_[*selected_] : nullptr;
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& controller) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find(tabs_.begin(), tabs_.end(), controller);
    if (it != tabs_.end()) show(static_cast<std::size_t>(it - tabs_.begin()));
}

void TabBarController::tabTapped(std::size_t index) {
    if (index >= tabs_.size()) return;
    auto target = tabs_[index];
    if (auto d = delegate()) {
        // No answer from the delegate counts as consent; only an explicit false stops the tap.
        if (auto answer = d->shouldSelectViewController(*this, *target); answer && !*answer) return;
    }
    show(index);
    // Also reached when the tapped tab was already selected, although show() then changes nothing.
    if (auto d = delegate()) d->didSelectViewController(*this, *target);
}

void TabBarController::show(std::optional<std::size_t> index) {
    selected_ = index;
    tabBar_->setSelectedIndex(index);
    auto next = selectedViewController();
    if (!isViewLoaded()) {
        shown_ = next;
        return;
    }
    // Comparing controllers is not enough: after loading, the recorded tab equals the next one but
    // its view is not attached yet, so the superview is checked too.
    if (next == shown_ && (!next || (next->viewIfLoaded() && next->viewIfLoaded()->superview() == content_))) return;
    // Holds the controller until the end, as the appearance calls below run code of the tabs.
    auto self = shared_from_this();
    auto previous = shown_;
    auto state = appearanceState();
    // While the controller itself is not on screen the swap sends no appearance calls to the tabs.
    const bool visible = state == AppearanceState::Appeared || state == AppearanceState::Appearing;
    if (next) {
        auto v = next->view();
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        content_->addSubview(v);
    }
    if (visible) {
        if (next) next->beginAppearanceTransition(true, false);
        if (previous && previous != next) previous->beginAppearanceTransition(false, false);
    }
    if (previous && previous != next) {
        if (auto pv = previous->viewIfLoaded(); pv && pv->superview() == content_) pv->removeFromSuperview();
    }
    // Set before layoutTabs(), which sizes the view of whichever tab is recorded here.
    shown_ = next;
    layoutTabs();
    if (visible) {
        if (next) next->endAppearanceTransition();
        if (previous && previous != next) previous->endAppearanceTransition();
    }
}

void TabBarController::tabBarMoved() {
    // Every tab, shown or not: one shown later keeps the frame it has and
    // would not lay out again by itself.
    std::vector<ViewController*> pending;
    // Walks the tree of children with a stack instead of recursion, and skips controllers whose
    // view is not loaded rather than loading it.
    for (auto& c : tabs_) pending.push_back(c.get());
    while (!pending.empty()) {
        ViewController* c = pending.back();
        pending.pop_back();
        if (auto v = c->viewIfLoaded()) v->setNeedsLayout();
        for (auto& child : c->childViewControllers()) pending.push_back(child.get());
    }
}

void TabBarController::layoutTabs() {
    auto v = viewIfLoaded();
    if (!v || !content_) return;
    Rect b = v->bounds();
    EdgeInsets safe = v->safeAreaInsets();
    // With a height of 800 and a bottom inset of 34 the bar is 83 high and starts at 717. A tab
    // that extends under the bottom edge gets all 800, any other gets 717.
    const double barH = TabBar::kContentHeight + safe.bottom;
    tabBar_->setFrame({0, b.size.height - barH, b.size.width, barH});
    content_->setFrame(b);
    if (shown_) {
        if (auto sv = shown_->viewIfLoaded(); sv && sv->superview() == content_) {
            double bottom = (shown_->edgesForExtendedLayout() & RectEdgeBottom) ? 0 : barH;
            // The lower bound keeps the height from going negative when the container is shorter
            // than the bar.
            sv->setFrame({0, 0, b.size.width, std::max(0.0, b.size.height - bottom)});
        }
    }
}

}  // namespace platform::ui
