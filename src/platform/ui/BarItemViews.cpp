/*
 * Turns bar button items into views and draws those views. makeBarItemView() picks a custom view,
 * a title or image button, or a glyph button, then applies style, tint and state, measures it and
 * wires the tap back to the item. Text and button views measure in sizeThatFits() and lay out
 * again in draw(), so the two must agree on fonts, gaps and line limits. Setters that can alter
 * the size also invalidate the intrinsic size; the others only ask for a redraw.
 */
#include "platform/ui/BarItemViews.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Path.h"
#include "platform/ui/image/ImageOperations.h"
#include "platform/ui/text/TextLayout.h"

namespace platform::ui {

namespace {
// Space on the left and on the right of a button's content; in height it is added once in total.
constexpr double kButtonPadding = 8;
constexpr double kGlyphSize = 22;

// A simple glyph for system items that show no title.
void drawGlyph(DrawingContext& c, BarButtonSystemItem item, const Rect& r, const Color& color) {
    // The glyph shrinks to fit a small rectangle but does not grow past kGlyphSize. In 44 by 30
    // points s is 22 and h is 11, so the Close strokes reach 7.7 points from the centre each way.
    const double s = std::min({kGlyphSize, width(r), height(r)});
    const Point m = center(r);
    const double h = s / 2;
    c.save();
    c.setStrokeColor(color);
    c.setLineWidth(2);
    switch (item) {
        case BarButtonSystemItem::Add:
            c.strokeLine({m.x - h, m.y}, {m.x + h, m.y});
            c.strokeLine({m.x, m.y - h}, {m.x, m.y + h});
            break;
        case BarButtonSystemItem::Close:
            c.strokeLine({m.x - h * 0.7, m.y - h * 0.7}, {m.x + h * 0.7, m.y + h * 0.7});
            c.strokeLine({m.x - h * 0.7, m.y + h * 0.7}, {m.x + h * 0.7, m.y - h * 0.7});
            break;
        case BarButtonSystemItem::Action: {
            // A box open at the top with an arrow leaving it upwards.
            Path box;
            box.moveTo({m.x - h * 0.3, m.y - h * 0.2});
            box.lineTo({m.x - h * 0.7, m.y - h * 0.2});
            box.lineTo({m.x - h * 0.7, m.y + h});
            box.lineTo({m.x + h * 0.7, m.y + h});
            box.lineTo({m.x + h * 0.7, m.y - h * 0.2});
            box.lineTo({m.x + h * 0.3, m.y - h * 0.2});
            c.strokePath(box);
            c.strokeLine({m.x, m.y - h}, {m.x, m.y + h * 0.4});
            c.strokeLine({m.x - h * 0.35, m.y - h * 0.65}, {m.x, m.y - h});
            c.strokeLine({m.x + h * 0.35, m.y - h * 0.65}, {m.x, m.y - h});
            break;
        }
        case BarButtonSystemItem::Refresh: {
            Path arc;
            // The arc starts at angle -pi/2, the point 0.8 h straight above the centre, which is
            // where the two strokes of the arrowhead meet.
            arc.arc(m, h * 0.8, -M_PI / 2, M_PI * 1.2, true);
            c.strokePath(arc);
            c.strokeLine({m.x, m.y - h * 0.8}, {m.x - h * 0.35, m.y - h * 1.1});
            c.strokeLine({m.x, m.y - h * 0.8}, {m.x - h * 0.35, m.y - h * 0.5});
            break;
        }
        default:
            break;
    }
    c.restore();
}
}  // namespace

// --- ChromeTextView

ChromeTextView::ChromeTextView(std::string text, FontPtr font)
    : text_(std::move(text)), font_(font ? std::move(font) : Font::systemFont(Font::kSystemFontSize)) {
    setBackgroundColor(std::nullopt);
    // The view only shows text, so it takes no touches itself.
    setUserInteractionEnabled(false);
}

void ChromeTextView::setText(std::string text) {
    // Equal text returns early and saves a redraw and a new layout.
    if (text == text_) return;
    text_ = std::move(text);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}
void ChromeTextView::setFont(FontPtr font) {
    font_ = font ? std::move(font) : Font::systemFont(Font::kSystemFontSize);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}
void ChromeTextView::setTextColor(Color color) {
    color_ = color;
    setNeedsDisplay();
}
void ChromeTextView::setAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}
void ChromeTextView::setNumberOfLines(int lines) {
    // Negative counts are stored as 0, which attributed() treats like several lines: the text
    // wraps at words, and only a count of exactly 1 truncates at the tail.
    lines_ = std::max(0, lines);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}

AttributedString ChromeTextView::attributed() const {
    ParagraphStyle paragraph;
    paragraph.alignment = alignment_;
    paragraph.lineBreakMode = lines_ == 1 ? LineBreakMode::TruncatingTail : LineBreakMode::WordWrapping;
    Attributes a{{std::string(attr::kFont), font_},
                 {std::string(attr::kForegroundColor), color_},
                 {std::string(attr::kParagraphStyle), paragraph}};
    return AttributedString(text_, std::move(a));
}

Size ChromeTextView::sizeThatFits(Size size) const {
    if (text_.empty()) return {0, 0};
    TextContainer container;
    // A single line is laid out without the offered width, which is applied below as a cap. Text
    // 120.3 points wide gets 100 when 100 is offered and 121 when 0 is offered. Several lines need
    // the width now, because it decides where they wrap and so how tall they are.
    container.width = lines_ == 1 ? 0 : size.width;
    container.maximumNumberOfLines = lines_;
    TextLayout layout(attributed(), container);
    Size s = layout.size();
    if (size.width > 0) s.width = std::min(s.width, size.width);
    // Rounded up so that a fraction of a point does not make the view smaller than its text.
    return {std::ceil(s.width), std::ceil(s.height)};
}

void ChromeTextView::draw(DrawingContext& context, const Rect&) {
    if (text_.empty()) return;
    Rect b = bounds();
    TextContainer container;
    // Here the real width is passed even for one line, since truncation and alignment depend on
    // it.
    container.width = b.size.width;
    container.maximumNumberOfLines = lines_;
    TextLayout layout(attributed(), container);
    // Centres the text vertically: 20 points of text in 44 starts at 12. Text taller than the view
    // starts at the top, so its first line stays visible.
    double y = std::max(0.0, (b.size.height - layout.size().height) / 2);
    layout.draw(context, {0, y});
}

// --- ItemButton

ItemButton::ItemButton(std::string title, ImagePtr image)
    : title_(std::move(title)), image_(std::move(image)), font_(Font::systemFont(Font::kSystemFontSize)) {
    setBackgroundColor(std::nullopt);
}

void ItemButton::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}
void ItemButton::setImage(ImagePtr image) {
    image_ = std::move(image);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}
void ItemButton::setFont(FontPtr font) {
    font_ = font ? std::move(font) : Font::systemFont(Font::kSystemFontSize);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}
void ItemButton::setTintColor(Color color) {
    tint_ = color;
    setNeedsDisplay();
}
void ItemButton::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    // draw() derives its opacity from the enabled and highlighted states, so a change has to be
    // followed by a redraw.
    setNeedsDisplay();
}
void ItemButton::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    setNeedsDisplay();
}
void ItemButton::setSelected(bool selected) {
    Control::setSelected(selected);
    setNeedsDisplay();
}

// Ignores the offered size and returns the natural one. A 20 by 20 image with a 30.5 by 18 title
// is 20 + 30.5 + 4 = 54.5 wide, plus 16 of padding, rounded up to 71; the height is max(20, 22) +
// 8 = 30.
Size ItemButton::sizeThatFits(Size) const {
    double w = 0;
    double h = 0;
    if (image_) {
        Size s = image_->size();
        w += s.width;
        h = std::max(h, s.height);
    }
    if (!title_.empty()) {
        Size s = sizeOfString(title_, font_);
        // The gap of 4 exists only between an image and a title. draw() uses the same number, and
        // changing one without the other would put the content off its measured width.
        w += s.width + (image_ ? 4 : 0);
        h = std::max(h, s.height);
    }
    return {std::ceil(w + 2 * kButtonPadding), std::ceil(std::max(h, kGlyphSize) + kButtonPadding)};
}

void ItemButton::draw(DrawingContext& context, const Rect&) {
    Rect b = bounds();
    // Disabled takes precedence over highlighted, so a disabled button looks the same while
    // pressed.
    double alpha = !isEnabled() ? 0.35 : (isHighlighted() ? 0.5 : 1);
    context.save();
    context.setAlpha(alpha);
    Size titleSize = title_.empty() ? Size{} : sizeOfString(title_, font_);
    Size imageSize = image_ ? image_->size() : Size{};
    double total = imageSize.width + titleSize.width + (image_ && !title_.empty() ? 4 : 0);
    // Centres image and title as one run. For a 71 point button with 54.5 of content, the image
    // starts at 8.25 and the title at 8.25 + 20 + 4 = 32.25.
    double x = (b.size.width - total) / 2;
    if (image_) {
        Rect r(x, (b.size.height - imageSize.height) / 2, imageSize.width, imageSize.height);
        drawImage(context, *image_, r, tint_);
        x += imageSize.width + 4;
    }
    if (!title_.empty()) {
        Attributes a{{std::string(attr::kFont), font_}, {std::string(attr::kForegroundColor), tint_}};
        TextLayout layout(AttributedString(title_, a));
        layout.draw(context, {x, (b.size.height - layout.size().height) / 2});
    }
    context.restore();
}

namespace {
// A button that draws a system glyph when it has neither title nor image.
class GlyphItemButton : public ItemButton {
public:
    explicit GlyphItemButton(BarButtonSystemItem glyph) : glyph_(glyph) {}
    void draw(DrawingContext& context, const Rect& rect) override {
        ItemButton::draw(context, rect);
        // Checked at each draw, so giving the button a title or an image later replaces the glyph.
        if (!title().empty() || image()) return;
        context.save();
        // The base class restored the context when it finished, so the opacity has to be set again
        // for the glyph.
        context.setAlpha(!isEnabled() ? 0.35 : (isHighlighted() ? 0.5 : 1));
        drawGlyph(context, glyph_, bounds(), tintColor());
        context.restore();
    }

private:
    BarButtonSystemItem glyph_;
};
}  // namespace

std::shared_ptr<View> makeBarItemView(const BarButtonItemPtr& item, const std::optional<Color>& barTint) {
    // A space has no view of its own; the caller gets null and has to lay out the gap itself.
    if (!item || item->isSpace()) return nullptr;
    // Returned as it is: the item's tint, enabled state, width and action are not applied to a
    // custom view.
    if (item->customView()) return item->customView();
    std::shared_ptr<ItemButton> button;
    // Title and image are read through the item, so Done or Cancel, which supply a title, take the
    // plain button below, as does a system item given an image.
    if (item->systemItem() && item->title().empty() && !item->image()) {
        button = makeView<GlyphItemButton>(*item->systemItem());
    } else {
        button = makeView<ItemButton>(item->title(), item->image());
    }
    if (item->style() == BarButtonItemStyle::Done) button->setFont(Font::boldSystemFont(Font::kSystemFontSize));
    // The item's own tint comes before the bar's; with neither, the button keeps its default
    // colour.
    if (auto tint = item->tintColor() ? item->tintColor() : barTint) button->setTintColor(*tint);
    button->setEnabled(item->isEnabled());
    button->setAccessibilityIdentifier(item->accessibilityIdentifier());
    // Held weakly so that the button does not keep the item alive; a tap after the item is gone
    // does nothing. The action is looked up at the tap, so one set later works without building a
    // new view.
    std::weak_ptr<BarButtonItem> weakItem = item;
    button->addTarget(TouchUpInside, [weakItem](Control&, unsigned) {
        if (auto i = weakItem.lock()) i->performAction();
    });
    // Measured after the font is set, since the bold font of a Done item changes the title's
    // width.
    Size s = button->sizeThatFits({0, 0});
    // A positive width replaces the natural one, while the height stays as measured.
    if (item->width() > 0) s.width = item->width();
    button->setFrame({{0, 0}, s});
    return button;
}

}  // namespace platform::ui
