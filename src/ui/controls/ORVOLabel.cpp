/*
 * Makes a label wrap at the width that layout gives it, and turns the bordered label's padding
 * into extra measured size and a smaller text rectangle.
 */
#include "ui/controls/ORVOLabel.h"

using namespace platform::ui;

void ORVOLabel::followBoundsWidth() {
    double width = bounds().size.width;
    // Only a real change is written, as it asks for another constraints pass; asking at each
    // layout could keep layout going.
    if (preferredMaxLayoutWidth() != width) {
        setPreferredMaxLayoutWidth(width);
        setNeedsUpdateConstraints();
    }
}

void ORVOLabel::layoutSubviews() {
    Label::layoutSubviews();
    followBoundsWidth();
}

void ORVOLabelWithBorder::setBorderWidth(unsigned width) {
    borderWidth_ = width;
    layer().setBorderWidth(width);
}

void ORVOLabelWithBorder::setCornerRadius(unsigned radius) {
    cornerRadius_ = radius;
    layer().setCornerRadius(radius);
}

void ORVOLabelWithBorder::setBorderColor(std::optional<Color> color) {
    borderColor_ = std::move(color);
    layer().setBorderColor(borderColor_.value_or(Color::clear()));
}

Size ORVOLabelWithBorder::intrinsicContentSize() const {
    Size size = ORVOLabel::intrinsicContentSize();
    // Must mirror drawTextInRect: text 40 wide with paddings of 8 measures 56, and drawing takes
    // the 16 off again.
    return {size.width + leftPadding + rightPadding, size.height + topPadding + bottomPadding};
}

void ORVOLabelWithBorder::drawTextInRect(DrawingContext& context, const Rect& rect) {
    Rect inset(rect.origin.x + leftPadding, rect.origin.y + topPadding, rect.size.width - leftPadding - rightPadding,
               rect.size.height - topPadding - bottomPadding);
    ORVOLabel::drawTextInRect(context, inset);
}
