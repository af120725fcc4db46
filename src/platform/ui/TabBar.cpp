/*
 * Shows a row of equally wide buttons, one per item, and reports a tap by index without changing
 * the selection itself. Replacing the items rebuilds the buttons and hooks a listener into each
 * item; later changes to an item, the selection or the item tints only restyle the buttons that
 * exist. Buttons and items are matched by position, so the two lists have to change together.
 */
#include "platform/ui/TabBar.h"

#include "platform/ui/BarItemViews.h"

namespace platform::ui {

void TabBarItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}
void TabBarItem::setImage(ImagePtr image) {
    image_ = std::move(image);
    changed();
}
void TabBarItem::setSelectedImage(ImagePtr image) {
    selectedImage_ = std::move(image);
    changed();
}
void TabBarItem::setBadgeValue(std::optional<std::string> badge) {
    badge_ = std::move(badge);
    changed();
}
void TabBarItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}
void TabBarItem::changed() {
    if (changed_) {
        // Runs a copy, so the function being executed survives if it replaces or clears the
        // listener.
        auto listener = changed_;
        listener();
    }
}

TabBar::TabBar(const Rect& frame) : View(frame) { setBackgroundColor(std::nullopt); }

void TabBar::frameOrHiddenDidChange() {
    if (moved_) {
        auto moved = moved_;
        moved();
    }
}

// Null items are dropped first, so indices count only the remaining ones. Old items are detached
// before rebuild() hooks up the new list, which lets an item present in both keep a listener. The
// selection stays by position: index 2 survives with three items but is cleared with two.
void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items) {
    std::erase(items, nullptr);
    for (auto& old : items_) old->setChangeListener({});
    items_ = std::move(items);
    if (selected_ && *selected_ >= items_.size()) selected_.reset();
    rebuild();
}

void TabBar::setSelectedIndex(std::optional<std::size_t> index) {
    if (index && *index >= items_.size()) index.reset();
    selected_ = index;
    restyle();
}

void TabBar::setTintColor(Color color) {
    tint_ = color;
    restyle();
}
void TabBar::setUnselectedItemTintColor(Color color) {
    unselectedTint_ = color;
    restyle();
}
void TabBar::setBarTintColor(std::optional<Color> color) {
    barTint_ = std::move(color);
    setNeedsDisplay();
}

void TabBar::rebuild() {
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    // The bar owns the buttons that hold these callbacks, so a strong reference would form a
    // cycle.
    std::weak_ptr<View> weak = weak_from_this();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        items_[i]->setChangeListener([weak] {
            if (auto v = weak.lock()) static_cast<TabBar&>(*v).restyle();
        });
        auto button = makeView<ItemButton>();
        button->setAccessibilityIdentifier("TabBarItem" + std::to_string(i));
        button->setFont(Font::systemFont(10));
        // The captured index stays right because a new item list always gets new buttons.
        button->addTarget(TouchUpInside, [weak, i](Control&, unsigned) {
            auto v = weak.lock();
            if (!v) return;
            auto& bar = static_cast<TabBar&>(*v);
            if (bar.tapped_) {
                auto tapped = bar.tapped_;
                tapped(i);
            }
        });
        addSubview(button);
        buttons_.push_back(button);
    }
    restyle();
    setNeedsLayout();
}

void TabBar::restyle() {
    for (std::size_t i = 0; i < buttons_.size() && i < items_.size(); ++i) {
        auto& item = *items_[i];
        const bool selected = selected_ && *selected_ == i;
        std::string title = item.title();
        // A title "Mail" with badge "3" reads "Mail (3)".
        if (item.badgeValue()) title += " (" + *item.badgeValue() + ")";
        buttons_[i]->setTitle(title);
        buttons_[i]->setImage(selected && item.selectedImage() ? item.selectedImage() : item.image());
        buttons_[i]->setTintColor(selected ? tint_ : unselectedTint_);
        buttons_[i]->setSelected(selected);
        buttons_[i]->setEnabled(item.isEnabled());
    }
    setNeedsDisplay();
}

void TabBar::layoutSubviews() {
    if (buttons_.empty()) return;
    // With a width of 320 and four items each button is 80 wide, and the third starts at 160. The
    // height is fixed, so in a taller bar the buttons stay at the top.
    const double w = bounds().size.width / static_cast<double>(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setFrame({w * static_cast<double>(i), 0, w, kContentHeight});
    }
}

void TabBar::draw(DrawingContext& context, const Rect&) {
    Rect b = bounds();
    context.setFillColor(barTint_ ? *barTint_ : Color::white(0.97));
    context.fillRect(b);
    // The half-point line on the top edge goes over the fill, so it must be drawn second.
    context.setFillColor(Color::white(0, 0.3));
    context.fillRect(Rect(0, 0, b.size.width, 0.5));
}

}  // namespace platform::ui
