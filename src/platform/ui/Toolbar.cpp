/*
 * Turns a list of bar button items into subviews and lays them out in a row over a bar it paints
 * itself. New items, a new tint or a change reported by an item rebuild the views and request
 * layout, which then reads items and views by the same index. Layout measures first, then places.
 */
#include "platform/ui/Toolbar.h"

#include <algorithm>

#include "platform/ui/BarItemViews.h"

namespace platform::ui {

Toolbar::Toolbar(const Rect& frame) : View(frame) { setBackgroundColor(std::nullopt); }

void Toolbar::setItems(std::vector<BarButtonItemPtr> items, bool) {
    // The loops below dereference items without a null check.
    std::erase(items, nullptr);
    items_ = std::move(items);
    rebuild();
}

void Toolbar::setBarTintColor(std::optional<Color> color) {
    barTint_ = std::move(color);
    setNeedsDisplay();
}

void Toolbar::setTintColor(Color color) {
    tint_ = color;
    rebuild();
}

void Toolbar::rebuild() {
    for (auto& v : views_) {
        if (v) v->removeFromSuperview();
    }
    views_.clear();
    std::weak_ptr<View> weak = weak_from_this();
    for (auto& item : items_) {
        // The weak reference keeps an item from owning the toolbar and makes late changes harmless
        // once it is gone.
        item->setChangeListener([weak] {
            if (auto v = weak.lock()) static_cast<Toolbar&>(*v).rebuild();
        });
        auto v = makeBarItemView(item, tint_);
        if (v) addSubview(v);
        // Pushed even when empty, so views_[i] still belongs to items_[i].
        views_.push_back(v);
    }
    setNeedsLayout();
}

void Toolbar::layoutSubviews() {
    const double w = bounds().size.width;
    double fixed = 0;
    int flexible = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) {
            ++flexible;
        } else if (item->systemItem() == BarButtonSystemItem::FixedSpace) {
            fixed += item->width();
        } else if (views_[i]) {
            fixed += views_[i]->frame().size.width;
        }
    }
    const std::size_t gaps = items_.empty() ? 0 : items_.size() + 1;
    // Width 320 with 50, flexible, 50: 320 - 100 - 4 * 8 leaves 188, placing the views at 8 and
    // 262. Clamped at zero, so oversized content runs past the right edge.
    double spare = std::max(0.0, w - fixed - kItemSpacing * static_cast<double>(gaps));
    double flex = flexible > 0 ? spare / flexible : 0;
    double x = kItemSpacing;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) {
            x += flex + kItemSpacing;
            continue;
        }
        if (item->systemItem() == BarButtonSystemItem::FixedSpace) {
            x += item->width() + kItemSpacing;
            continue;
        }
        auto& v = views_[i];
        if (!v) continue;
        Size s = v->frame().size;
        s.height = std::min(s.height, kContentHeight);
        // Centred in kContentHeight, not the bounds: a taller bar keeps its items in the top 44
        // points.
        v->setFrame({x, (kContentHeight - s.height) / 2, s.width, s.height});
        x += s.width + kItemSpacing;
    }
}

void Toolbar::draw(DrawingContext& context, const Rect&) {
    Rect b = bounds();
    context.setFillColor(barTint_ ? *barTint_ : Color::white(0.97));
    context.fillRect(b);
    context.setFillColor(Color::white(0, 0.3));
    context.fillRect(Rect(0, 0, b.size.width, 0.5));
}

}  // namespace platform::ui
