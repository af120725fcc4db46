#include "platform/ui/controls/Label.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Application.h"
#include "platform/ui/text/TextLayout.h"

namespace platform::ui {

Size roundedUpToPixels(Size size) {
    double scale = Application::shared().screen().scale;
    if (scale <= 0) scale = 1;
    // A hair of tolerance so that an exact width does not grow a pixel from
    // rounding noise.
    auto up = [&](double v) { return std::ceil(v * scale - 1e-6) / scale; };
    return {up(size.width), up(size.height)};
}

namespace {
// The font of a label that is given none (fonts are immutable: one serves
// every label).
const FontPtr& systemLabelFont() {
    static const FontPtr font = Font::systemFont(Font::kSystemFontSize);
    return font;
}
}  // namespace

Label::Label(const Rect& frame) : View(frame), font_(systemLabelFont()) { setUserInteractionEnabled(false); }

std::string Label::text() const { return attributed_ ? attributed_->string() : std::string(); }

void Label::setText(std::string text) {
    // A button sets its title on every layout pass: the same text must not
    // invalidate the layout again, or the pass never settles.
    if (plain_ && text == this->text()) return;
    if (text.empty())
        attributed_.reset();
    else
        attributed_ = AttributedString(text);
    plain_ = true;
    contentChanged();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    if (text && text->empty()) text.reset();
    if (!plain_ && attributed_ == text) return;
    attributed_ = std::move(text);
    plain_ = false;
    contentChanged();
}

AttributedString Label::attributedText() const { return displayText(); }

void Label::setFont(FontPtr font) {
    font_ = font ? std::move(font) : systemLabelFont();
    contentChanged();
}

void Label::setTextColor(const Color& color) {
    if (textColor_ == color) return;
    textColor_ = color;
    contentChanged();
}

void Label::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    contentChanged();
}

void Label::setLineBreakMode(LineBreakMode mode) {
    lineBreakMode_ = mode;
    contentChanged();
}

void Label::setNumberOfLines(int lines) {
    numberOfLines_ = std::max(0, lines);
    contentChanged();
}

void Label::setShadowColor(std::optional<Color> color) {
    if (shadowColor_ == color) return;
    shadowColor_ = std::move(color);
    setNeedsDisplay();
}

void Label::setShadowOffset(Size offset) {
    shadowOffset_ = offset;
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool on) {
    adjustsFontSize_ = on;
    contentChanged();
}

void Label::setMinimumScaleFactor(double scale) {
    minimumScaleFactor_ = std::clamp(scale, 0.0, 1.0);
    contentChanged();
}

void Label::setPreferredMaxLayoutWidth(double width) {
    width = std::max(0.0, width);
    if (width == preferredMaxLayoutWidth_) return;
    preferredMaxLayoutWidth_ = width;
    invalidateIntrinsicContentSize();
}

void Label::contentChanged() {
    measuredCount_ = 0;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

AttributedString Label::displayText(double fontScale) const {
    if (!attributed_) return {};
    ParagraphStyle paragraph;
    paragraph.alignment = alignment_;
    paragraph.lineBreakMode = lineBreakMode_;
    const Attributes base{{std::string(attr::kFont), font_},
                          {std::string(attr::kForegroundColor), textColor_},
                          {std::string(attr::kParagraphStyle), paragraph}};
    // The font of a run at the scale.
    auto scaled = [fontScale](Attributes& attrs) {
        if (fontScale == 1) return;
        if (auto it = attrs.find(attr::kFont); it != attrs.end()) {
            if (auto* f = std::get_if<FontPtr>(&it->second); f && *f)
                *f = (*f)->withSize((*f)->pointSize() * fontScale);
        }
    };
    if (plain_) {
        Attributes attrs = base;
        scaled(attrs);
        return AttributedString::fromUTF16(attributed_->utf16(), std::move(attrs));
    }
    // Run by run, the string's own attributes over the label's, each run
    // appended (the time is the runs', however many there are).
    AttributedString out;
    const std::u16string& units = attributed_->utf16();
    attributed_->enumerateAttributes([&](const Attributes& own, TextRange range, bool&) {
        Attributes attrs = base;
        for (const auto& [name, value] : own) attrs.insert_or_assign(name, value);
        scaled(attrs);
        out.append(AttributedString::fromUTF16(units.substr(range.location, range.length), std::move(attrs)));
    });
    return out;
}

namespace {
TextContainer containerFor(Size size, int lines, LineBreakMode mode) {
    TextContainer c;
    c.width = std::max(0.0, size.width);
    c.height = std::max(0.0, size.height);
    c.maximumNumberOfLines = lines;
    // Truncation only matters where a limit cuts lines off; without one
    // every line wraps.
    bool truncating = mode == LineBreakMode::TruncatingHead || mode == LineBreakMode::TruncatingMiddle ||
                      mode == LineBreakMode::TruncatingTail;
    c.lineBreakMode = truncating && lines == 0 && c.height <= 0 ? LineBreakMode::WordWrapping : mode;
    return c;
}
}  // namespace

double Label::fittingScale(Size size) const {
    if (!adjustsFontSize_ || minimumScaleFactor_ <= 0 || minimumScaleFactor_ >= 1 || !attributed_ || size.width <= 0)
        return 1;
    // Does the text at `scale` fit without truncation? One-line labels test
    // the width alone; multi-line labels the lines and the height as well.
    auto fits = [&](double scale) {
        AttributedString text = displayText(scale);
        if (numberOfLines_ == 1) {
            TextLayout one(text, containerFor({0, 0}, 1, LineBreakMode::Clipping));
            return one.size().width <= size.width + 1e-6;
        }
        TextLayout layout(text, containerFor({size.width, 0}, 0, LineBreakMode::WordWrapping));
        if (numberOfLines_ > 0 && layout.totalLineCount() > numberOfLines_) return false;
        return size.height <= 0 || layout.size().height <= size.height + 1e-6;
    };
    if (fits(1)) return 1;
    if (!fits(minimumScaleFactor_)) return minimumScaleFactor_;
    // The largest scale that fits, to a tenth of a percent.
    double lo = minimumScaleFactor_, hi = 1;
    while (hi - lo > 0.001) {
        double mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

double Label::actualScaleFactor() const { return fittingScale(bounds().size); }

Rect Label::textRectForBounds(const Rect& bounds, int lines) const {
    if (!attributed_) return Rect(bounds.origin, {0, 0});
    double scale = fittingScale(bounds.size);
    Size used = roundedUpToPixels(
        measureText(displayText(scale), containerFor(bounds.size, lines, lineBreakMode_)).usedRect.size);
    if (bounds.size.width > 0) used.width = std::min(used.width, bounds.size.width);
    if (bounds.size.height > 0) used.height = std::min(used.height, bounds.size.height);
    return Rect(bounds.origin, used);
}

bool Label::textSetsLabelAttributes() const {
    if (!attributed_ || plain_) return false;
    bool all = true;
    attributed_->enumerateAttributes([&](const Attributes& attrs, TextRange, bool& stop) {
        int found = 0;
        for (const auto& entry : attrs) {
            const std::string& name = entry.first;
            found += name == attr::kFont || name == attr::kForegroundColor || name == attr::kParagraphStyle;
        }
        all = found == 3;
        stop = !all;
    });
    return all;
}

Size Label::measuredSize(double width) const {
    for (std::size_t i = 0; i < measuredCount_; ++i)
        if (measured_[i].width == width) return measured_[i].size;
    // Where every run sets what the label would add, the text is its own
    // display text.
    std::optional<AttributedString> built;
    const AttributedString& text = textSetsLabelAttributes() ? *attributed_ : built.emplace(displayText());
    Size size = measureText(text, containerFor({width, 0}, numberOfLines_, lineBreakMode_)).usedRect.size;
    // An attachment's image (and so its size) may arrive later without the
    // text being set again: such texts are measured every time.
    if (text.utf16().find(kAttachmentCharacter) != std::u16string::npos) return size;
    if (measuredCount_ == kMeasuredKept) {
        std::move(measured_.begin() + 1, measured_.end(), measured_.begin());
        --measuredCount_;
    }
    measured_[measuredCount_++] = {width, size};
    return size;
}

Size Label::sizeThatFits(Size size) const {
    if (!attributed_) return {0, 0};
    // A one-line label measures unwrapped; a multi-line one wraps at the
    // offered width.
    double width = numberOfLines_ == 1 ? 0 : size.width;
    return roundedUpToPixels(measuredSize(width));
}

Size Label::intrinsicContentSize() const {
    if (!attributed_) return {0, 0};
    double width = numberOfLines_ == 1 ? 0 : preferredMaxLayoutWidth_;
    return roundedUpToPixels(measuredSize(width));
}

bool Label::intrinsicHeightDependsOnWidth() const {
    return attributed_ && numberOfLines_ != 1 && preferredMaxLayoutWidth_ <= 0;
}

Size Label::intrinsicContentSizeForWidth(double width) const {
    if (!intrinsicHeightDependsOnWidth() || width <= 0) return intrinsicContentSize();
    return roundedUpToPixels(measuredSize(width));
}

void Label::drawTextInRect(DrawingContext& context, const Rect& rect) {
    if (!attributed_ || rect.size.width <= 0 || rect.size.height <= 0) return;
    double scale = fittingScale(rect.size);
    AttributedString text = displayText(scale);
    TextContainer container = containerFor(rect.size, numberOfLines_, lineBreakMode_);
    TextLayout layout(text, container);
    Point origin{rect.origin.x, rect.origin.y + std::max(0.0, (rect.size.height - layout.size().height) / 2)};
    if (shadowColor_ && (shadowOffset_.width != 0 || shadowOffset_.height != 0)) {
        // A hard shadow: the same lines in the shadow colour, offset.
        text.addAttribute(attr::kForegroundColor, *shadowColor_, {0, text.length()});
        TextLayout shadow(text, container);
        shadow.draw(context, {origin.x + shadowOffset_.width, origin.y + shadowOffset_.height});
    }
    layout.draw(context, origin);
}

void Label::draw(DrawingContext& context, const Rect&) { drawTextInRect(context, bounds()); }

}  // namespace platform::ui
