#include "platform/ui/NavigationBar.h"

#include <pango/pango.h>

#include <algorithm>

#include "platform/ui/BarItemViews.h"
#include "platform/ui/image/ImageOperations.h"

namespace platform::ui {

namespace {
constexpr double kEdgeMargin = 8;
constexpr double kItemSpacing = 6;
const Color kDefaultBarColor = Color::white(0.97);
const Color kHairlineColor = Color::white(0, 0.3);
// A back title shortened to fewer characters than this says less than "Back".
constexpr std::size_t kShortestBackTitle = 6;
constexpr const char* kEllipsis = "\u2026";

// Whether `text` reads right to left: its first letter (or direction mark)
// decides, as for a paragraph.
bool readsRightToLeft(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == 0x200F) return true;
        if (c == 0x200E) return false;
        if (!g_unichar_isalpha(c)) continue;
        switch (g_unichar_get_script(c)) {
            case G_UNICODE_SCRIPT_ARABIC:
            case G_UNICODE_SCRIPT_HEBREW:
            case G_UNICODE_SCRIPT_SYRIAC:
            case G_UNICODE_SCRIPT_THAANA:
            case G_UNICODE_SCRIPT_NKO:
            case G_UNICODE_SCRIPT_SAMARITAN:
            case G_UNICODE_SCRIPT_MANDAIC:
            case G_UNICODE_SCRIPT_ADLAM:
            case G_UNICODE_SCRIPT_HANIFI_ROHINGYA:
                return true;
            case G_UNICODE_SCRIPT_COMMON:
            case G_UNICODE_SCRIPT_INHERITED:
                continue;
            default:
                return false;
        }
    }
    return false;
}

// The back button's text: the arrow, then the title. A title that reads
// right to left is isolated in its own direction and the whole made to read
// left to right, so the arrow stays at the button's left end: the title then
// starts at the button's right end and a shortened one ends with its
// ellipsis next to the arrow. No title: the arrow alone.
std::string backTitle(const std::string& text) {
    if (text.empty()) return "\u2039";
    if (readsRightToLeft(text)) {
        return "\u200E\u2039 \u2068" + text + "\u2069";
    }
    return "\u2039 " + text;
}

// The byte offsets in `text` at which it may be cut without splitting a
// character as the reader sees it (a letter with its marks, an emoji
// sequence), from the shortest cut to the longest; neither 0 nor its end.
std::vector<std::size_t> cutPoints(const std::string& text) {
    std::vector<std::size_t> cuts;
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return cuts;
    const glong chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_get_default(), attrs.data(),
                        static_cast<int>(attrs.size()));
    const char* p = text.data();
    for (glong i = 1; i < chars; ++i) {
        p = g_utf8_next_char(p);
        if (attrs[static_cast<std::size_t>(i)].is_cursor_position)
            cuts.push_back(static_cast<std::size_t>(p - text.data()));
    }
    return cuts;
}

// `text` cut at `bytes`, without the spaces before the cut, and an ellipsis.
std::string shortened(const std::string& text, std::size_t bytes) {
    std::string kept = text.substr(0, bytes);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.pop_back();
    return kept + kEllipsis;
}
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
    backText_.clear();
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
        backText_ = std::move(text);
        backButton_ = makeView<ItemButton>(backTitle(backText_));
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

void NavigationBar::fitBackButton(double room) {
    if (!backProbe_) backProbe_ = makeView<ItemButton>();
    backProbe_->setFont(backButton_->font());
    auto widthOf = [&](const std::string& title) {
        backProbe_->setTitle(title);
        return backProbe_->sizeThatFits({0, 0}).width;
    };
    // The whole title; else the title shortened to the room, keeping enough
    // of it to say something; else "Back"; else the arrow alone, which is
    // shown even without room (the title then gives way).
    std::string chosen = backTitle(backText_);
    if (widthOf(chosen) > room) {
        chosen.clear();
        auto cuts = cutPoints(backText_);
        if (cuts.size() + 1 > kShortestBackTitle) {
            // The longest cut that fits, among those that keep enough characters.
            std::size_t lo = kShortestBackTitle - 1, hi = cuts.size();
            while (lo < hi) {
                std::size_t mid = (lo + hi) / 2;
                if (widthOf(backTitle(shortened(backText_, cuts[mid]))) <= room) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
            if (lo > kShortestBackTitle - 1) chosen = backTitle(shortened(backText_, cuts[lo - 1]));
        }
        if (chosen.empty() && backText_ != "Back" && widthOf(backTitle("Back")) <= room) chosen = backTitle("Back");
        if (chosen.empty()) chosen = backTitle({});
    }
    if (backButton_->title() != chosen) backButton_->setTitle(chosen);
}

void NavigationBar::layoutSubviews() {
    const double w = bounds().size.width;
    const double top = contentTop();
    auto fitting = [&](const std::shared_ptr<View>& v) {
        Size s = v->frame().size;
        if (s.width <= 0 || s.height <= 0) s = v->sizeThatFits({w, kContentHeight});
        return s;
    };
    auto place = [&](const std::shared_ptr<View>& v, double x, Size s) {
        s.height = std::min(s.height, kContentHeight);
        v->setFrame({x, top + (kContentHeight - s.height) / 2, s.width, s.height});
        return s.width;
    };
    double right = w - kEdgeMargin;
    for (auto& v : rightViews_) {
        Size s = fitting(v);
        right -= s.width;
        place(v, right, s);
        right -= kItemSpacing;
    }
    double leftItems = 0;
    for (auto& v : leftViews_) leftItems += fitting(v).width + kItemSpacing;

    Size titleSize;
    if (titleShown_) {
        titleSize = titleShown_->frame().size;
        if (titleShown_ == titleLabel_ || titleSize.width <= 0)
            titleSize = titleShown_->sizeThatFits({w, kContentHeight});
    }
    // Where the title starts: centred on the bar, or moved left as far as
    // the right items need.
    auto titleStart = [&](double width) { return std::min((w - width) / 2, right - width); };
    double left = kEdgeMargin;
    if (backButton_) {
        // The title is the screen's own: the back button keeps to the room
        // left of it whole (or, without a title, of the right items).
        double limit = right;
        if (titleShown_ && titleSize.width > 0) limit = titleStart(titleSize.width) - kItemSpacing;
        fitBackButton(limit - kEdgeMargin - leftItems);
        left += place(backButton_, left, backButton_->sizeThatFits({w, kContentHeight})) + kItemSpacing;
    }
    for (auto& v : leftViews_) left += place(v, left, fitting(v)) + kItemSpacing;
    if (titleShown_) {
        Size s = titleSize;
        // Kept clear of the items on either side, as near the centre as they let it be.
        s.width = std::min(s.width, std::max(0.0, right - left));
        s.height = std::min(s.height, kContentHeight);
        const double x = std::max(left, titleStart(s.width));
        titleShown_->setFrame({x, top + (kContentHeight - s.height) / 2, s.width, s.height});
        // A title label with no room at all would draw at its full width.
        if (titleShown_ == titleLabel_) titleLabel_->setHidden(s.width < 1);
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
