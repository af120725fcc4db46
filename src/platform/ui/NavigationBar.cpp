#include "platform/ui/NavigationBar.h"

#include <algorithm>

#include "platform/ui/BarItemViews.h"
#include "platform/ui/image/ImageOperations.h"

namespace platform::ui {

namespace {
constexpr double kEdgeMargin = 8;
constexpr double kItemSpacing = 6;
const Color kDefaultBarColor = Color::white(0.97);
const Color kHairlineColor = Color::white(0, 0.3);
}  // namespace

NavigationBar::NavigationBar(const Rect& frame) : View(frame), titleFont_(Font::boldSystemFont(Font::kSystemFontSize)) {
    setBackgroundColor(std::nullopt);
}

NavigationBar::~NavigationBar() {
    for (auto& item : items_) item->setChangeListener({});
}

void NavigationBar::listen() {
    std::weak_ptr<View> weak = weak_from_this();
    for (auto& item : items_) {
        item->setChangeListener([weak] {
            if (auto v = weak.lock()) static_cast<NavigationBar&>(*v).rebuild();
        });
        for (auto* list : {&item->leftBarButtonItems(), &item->rightBarButtonItems()}) {
            for (auto& b : *list) {
                b->setChangeListener([weak] {
                    if (auto v = weak.lock()) static_cast<NavigationBar&>(*v).rebuild();
                });
            }
        }
    }
}

void NavigationBar::setItems(std::vector<NavigationItemPtr> items, bool) {
    std::erase(items, nullptr);
    for (auto& old : items_) old->setChangeListener({});
    items_ = std::move(items);
    rebuild();
}

void NavigationBar::pushNavigationItem(NavigationItemPtr item, bool animated) {
    if (!item) return;
    auto items = items_;
    items.push_back(std::move(item));
    setItems(std::move(items), animated);
}

NavigationItemPtr NavigationBar::popNavigationItem(bool animated) {
    if (items_.empty()) return nullptr;
    auto items = items_;
    auto top = items.back();
    items.pop_back();
    setItems(std::move(items), animated);
    return top;
}

void NavigationBar::setBarTintColor(std::optional<Color> color) {
    barTint_ = std::move(color);
    setNeedsDisplay();
}
void NavigationBar::setTintColor(Color color) {
    tint_ = color;
    rebuild();
}
void NavigationBar::setBackgroundImage(ImagePtr image) {
    background_ = std::move(image);
    setNeedsDisplay();
}
void NavigationBar::setShadowImage(ImagePtr image) {
    shadow_ = std::move(image);
    setNeedsDisplay();
}
void NavigationBar::setTranslucent(bool on) {
    translucent_ = on;
    setNeedsDisplay();
}
void NavigationBar::setTitleFont(FontPtr font) {
    titleFont_ = font ? std::move(font) : Font::boldSystemFont(Font::kSystemFontSize);
    rebuild();
}
void NavigationBar::setTitleColor(Color color) {
    titleColor_ = color;
    rebuild();
}

void NavigationBar::rebuild() {
    listen();
    if (titleShown_) titleShown_->removeFromSuperview();
    if (backButton_) backButton_->removeFromSuperview();
    for (auto& v : leftViews_) v->removeFromSuperview();
    for (auto& v : rightViews_) v->removeFromSuperview();
    titleShown_.reset();
    backButton_.reset();
    leftViews_.clear();
    rightViews_.clear();

    auto top = topItem();
    if (!top) {
        setNeedsLayout();
        return;
    }
    if (top->titleView()) {
        titleShown_ = top->titleView();
    } else {
        if (!titleLabel_) titleLabel_ = makeView<ChromeTextView>();
        titleLabel_->setText(top->title());
        titleLabel_->setFont(titleFont_);
        titleLabel_->setTextColor(titleColor_);
        titleLabel_->setAlignment(TextAlignment::Center);
        titleShown_ = titleLabel_;
    }
    addSubview(titleShown_);

    auto back = backItem();
    bool showBack =
        back && !top->hidesBackButton() && (top->leftBarButtonItems().empty() || top->leftItemsSupplementBackButton());
    if (showBack) {
        std::string text = "Back";
        if (back->backBarButtonItem() && !back->backBarButtonItem()->title().empty()) {
            text = back->backBarButtonItem()->title();
        } else if (!back->title().empty()) {
            text = back->title();
        }
        backButton_ = makeView<ItemButton>("\u2039 " + text);
        backButton_->setTintColor(tint_);
        backButton_->setAccessibilityIdentifier(kBackButtonIdentifier);
        std::weak_ptr<View> weak = weak_from_this();
        backButton_->addTarget(TouchUpInside, [weak](Control&, unsigned) {
            auto v = weak.lock();
            if (!v) return;
            auto& bar = static_cast<NavigationBar&>(*v);
            if (bar.backAction_) {
                auto action = bar.backAction_;
                action();
            }
        });
        addSubview(backButton_);
    }
    for (auto& item : top->leftBarButtonItems()) {
        if (auto v = makeBarItemView(item, tint_)) {
            leftViews_.push_back(v);
            addSubview(v);
        }
    }
    for (auto& item : top->rightBarButtonItems()) {
        if (auto v = makeBarItemView(item, tint_)) {
            rightViews_.push_back(v);
            addSubview(v);
        }
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void NavigationBar::layoutSubviews() {
    const double w = bounds().size.width;
    const double top = contentTop();
    auto place = [&](const std::shared_ptr<View>& v, double x) {
        Size s = v->frame().size;
        if (s.width <= 0 || s.height <= 0) s = v->sizeThatFits({w, kContentHeight});
        s.height = std::min(s.height, kContentHeight);
        v->setFrame({x, top + (kContentHeight - s.height) / 2, s.width, s.height});
        return s.width;
    };
    double left = kEdgeMargin;
    if (backButton_) left += place(backButton_, left) + kItemSpacing;
    for (auto& v : leftViews_) left += place(v, left) + kItemSpacing;
    double right = w - kEdgeMargin;
    for (auto& v : rightViews_) {
        double vw = v->frame().size.width > 0 ? v->frame().size.width : v->sizeThatFits({w, kContentHeight}).width;
        right -= vw;
        place(v, right);
        right -= kItemSpacing;
    }
    if (titleShown_) {
        Size s = titleShown_->frame().size;
        if (titleShown_ == titleLabel_ || s.width <= 0) s = titleShown_->sizeThatFits({w, kContentHeight});
        // Centred on the bar, kept clear of the items on either side.
        double inset = std::max(left, w - right);
        double maxW = std::max(0.0, w - 2 * inset);
        s.width = std::min(s.width, maxW);
        s.height = std::min(s.height, kContentHeight);
        titleShown_->setFrame({(w - s.width) / 2, top + (kContentHeight - s.height) / 2, s.width, s.height});
    }
}

void NavigationBar::draw(DrawingContext& context, const Rect&) {
    Rect b = bounds();
    if (background_) {
        drawImage(context, *background_, b);
    } else {
        Color fill = barTint_ ? *barTint_ : kDefaultBarColor;
        if (!translucent_ && !fill.pattern) fill.alpha = 1;
        context.setFillColor(fill);
        context.fillRect(b);
    }
    Rect line(0, b.size.height - 0.5, b.size.width, 0.5);
    if (shadow_) {
        Size s = shadow_->size();
        if (s.width > 0 && s.height > 0)
            drawImage(context, *shadow_, Rect(0, b.size.height - s.height, b.size.width, s.height));
    } else {
        context.setFillColor(kHairlineColor);
        context.fillRect(line);
    }
}

}  // namespace platform::ui
