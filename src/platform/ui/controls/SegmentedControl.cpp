/*
 * Lays out, draws and tracks the selection of a row of equal segments. Titles and images are
 * painted in draw, while the indicator stripe is a subview, so it can slide by animation. Most
 * setters store a value and call changed, which asks for new size, layout and drawing; the layout
 * pass then re-applies the current selection to put the stripe in place. Taps and code both select
 * through setSelectedSegmentIndex, but a tap also sends ValueChanged. contentSize is the shared
 * measure behind the natural size, the stripe's width and the drawing positions.
 */
#include "platform/ui/controls/SegmentedControl.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Animation.h"
#include "platform/ui/image/ImageOperations.h"
#include "platform/ui/text/TextLayout.h"

namespace platform::ui {

namespace {
constexpr double kSegmentPadding = 10;  // left and right of a segment's content in the natural size
}

SegmentedControl::SegmentedControl(std::vector<std::string> titles) : Control(), titles_(std::move(titles)) {
    titleAttributes_[std::string(attr::kFont)] = Font::systemFont(19);
    titleAttributes_[std::string(attr::kForegroundColor)] = Color::black();
}

SegmentedControl::SegmentedControl(std::vector<ImagePtr> images, std::vector<ImagePtr> selectedImages,
                                   std::vector<std::string> titles)
    : SegmentedControl(std::move(titles)) {
    images_ = std::move(images);
    selectedImages_ = std::move(selectedImages);
    type_ = Type::TextImages;
}

// The layout pass requested here also re-checks the selection, so an index that no longer fits a
// shortened list becomes kNoSegment.
void SegmentedControl::changed() {
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    setNeedsDisplay();
}

void SegmentedControl::setType(Type type) {
    type_ = type;
    changed();
}

void SegmentedControl::setSectionTitles(std::vector<std::string> titles) {
    titles_ = std::move(titles);
    changed();
}

void SegmentedControl::setSectionImages(std::vector<ImagePtr> images) {
    images_ = std::move(images);
    changed();
}

void SegmentedControl::setSectionSelectedImages(std::vector<ImagePtr> images) {
    selectedImages_ = std::move(images);
    changed();
}

std::size_t SegmentedControl::numberOfSegments() const {
    switch (type_) {
        case Type::Text:
            return titles_.size();
        case Type::Images:
            return images_.size();
        case Type::TextImages:
            // A segment needs both parts, so three titles with two images make two segments.
            return std::min(titles_.size(), images_.size());
    }
    return 0;
}

void SegmentedControl::setTitleTextAttributes(Attributes attributes) {
    titleAttributes_ = std::move(attributes);
    changed();
}

void SegmentedControl::setSelectedTitleTextAttributes(Attributes attributes) {
    selectedTitleAttributes_ = std::move(attributes);
    changed();
}

void SegmentedControl::setSelectionIndicatorLocation(IndicatorLocation location) {
    location_ = location;
    // Choosing another location later does not bring the height back; it has to be set again.
    if (location == IndicatorLocation::None) indicatorHeight_ = 0;
    changed();
}

void SegmentedControl::setSelectionIndicatorHeight(double height) {
    indicatorHeight_ = std::max(0.0, height);
    changed();
}

void SegmentedControl::setSelectionIndicatorColor(const Color& color) {
    indicatorColor_ = color;
    // Colour affects neither size nor layout. A stripe that does not exist yet takes the stored
    // colour when ensureIndicator makes it.
    if (indicator_) indicator_->setBackgroundColor(color);
}

void SegmentedControl::setSelectionStyle(SelectionStyle style) {
    selectionStyle_ = style;
    changed();
}

void SegmentedControl::setImagePosition(ImagePosition position) {
    imagePosition_ = position;
    changed();
}

void SegmentedControl::setTextImageSpacing(double spacing) {
    textImageSpacing_ = spacing;
    changed();
}

void SegmentedControl::setSelectedSegmentIndex(int index, bool animated) {
    if (index < 0 || static_cast<std::size_t>(index) >= numberOfSegments()) index = kNoSegment;
    selected_ = index;
    // The selected title and image can differ from the normal ones, so the segments are redrawn as
    // well as the stripe moved.
    setNeedsDisplay();
    ensureIndicator();
    if (!indicator_) return;
    Rect target = selectionIndicatorRect();
    indicator_->setHidden(selected_ == kNoSegment || location_ == IndicatorLocation::None || indicatorHeight_ <= 0);
    if (animated)
        Animation::animate(kIndicatorAnimationDuration, [&] { indicator_->setFrame(target); });
    else
        indicator_->setFrame(target);
}

AttributedString SegmentedControl::titleFor(std::size_t index) const {
    if (index >= titles_.size()) return {};
    Attributes attrs = titleAttributes_;
    // Selected attributes replace those with the same key and leave the rest: setting just a
    // colour keeps the normal font.
    if (static_cast<int>(index) == selected_)
        for (auto& [k, v] : selectedTitleAttributes_) attrs[k] = v;
    return AttributedString(titles_[index], attrs);
}

ImagePtr SegmentedControl::imageFor(std::size_t index) const {
    // A missing or null selected image falls back to the normal one, so the selected list may be
    // shorter than the image list.
    if (static_cast<int>(index) == selected_ && index < selectedImages_.size() && selectedImages_[index])
        return selectedImages_[index];
    return index < images_.size() ? images_[index] : nullptr;
}

Size SegmentedControl::contentSize(std::size_t index) const {
    Size text = type_ == Type::Images ? Size{0, 0} : TextLayout(titleFor(index)).size();
    ImagePtr image = type_ == Type::Text ? nullptr : imageFor(index);
    Size img = image ? image->size() : Size{0, 0};
    // The spacing counts only when both parts are present. For an image of 20 by 20, a title of 50
    // by 16 and a spacing of 4, the result is 50 by 40 with the image above and 74 by 20 with it
    // at the left.
    if (!image) return text;
    if (text.width <= 0) return img;
    if (imagePosition_ == ImagePosition::AboveText)
        return {std::max(img.width, text.width), img.height + textImageSpacing_ + text.height};
    return {img.width + textImageSpacing_ + text.width, std::max(img.height, text.height)};
}

Rect SegmentedControl::segmentRect(std::size_t index) const {
    std::size_t n = numberOfSegments();
    if (n == 0 || index >= n) return Rect();
    // Widths are not rounded, so the segments fill the bounds: three in 320 are about 106.67 wide
    // each.
    double w = bounds().size.width / n;
    return Rect(index * w, 0, w, bounds().size.height);
}

Rect SegmentedControl::selectionIndicatorRect() const {
    if (selected_ == kNoSegment) return Rect();
    Rect seg = segmentRect(static_cast<std::size_t>(selected_));
    double h = indicatorHeight_;
    double y = location_ == IndicatorLocation::Down ? maxY(seg) - h : minY(seg);
    if (selectionStyle_ == SelectionStyle::FullWidthStripe) return Rect(minX(seg), y, seg.size.width, h);
    // The stripe follows the whole content, image included, and is capped at the segment. Content
    // 50 wide in a segment 100 wide gives a stripe from 25 to 75 within it.
    double w = std::min(seg.size.width, contentSize(static_cast<std::size_t>(selected_)).width);
    return Rect(midX(seg) - w / 2, y, w, h);
}

void SegmentedControl::ensureIndicator() {
    // Nothing is made while no shared pointer owns the control, as during construction. A later
    // call tries again, so users of indicator_ must allow for null.
    if (indicator_ || weak_from_this().expired()) return;
    indicator_ = View::make();
    // Lets a touch on the stripe reach the control beneath it.
    indicator_->setUserInteractionEnabled(false);
    indicator_->setBackgroundColor(indicatorColor_);
    addSubview(indicator_);
}

const std::shared_ptr<View>& SegmentedControl::selectionIndicatorView() {
    ensureIndicator();
    return indicator_;
}

// Goes through the setter to fit the stripe to the new bounds, without animation and without
// sending an event.
void SegmentedControl::layoutSubviews() { setSelectedSegmentIndex(selected_, false); }

Size SegmentedControl::intrinsicContentSize() const {
    std::size_t n = numberOfSegments();
    double widest = 0, tallest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Size s = contentSize(i);
        widest = std::max(widest, s.width);
        tallest = std::max(tallest, s.height);
    }
    // The widest segment sets the width of all. Two segments with content up to 50 by 20 and a
    // stripe of 5 need 2 * (50 + 20) = 140 by 20 + 5 + 8 = 33.
    return {std::ceil(n * (widest + 2 * kSegmentPadding)), std::ceil(tallest + indicatorHeight_ + 2 * 4)};
}

void SegmentedControl::touchesEnded(const TouchList& touches, const TouchEvent& event) {
    // Read before the base class handles the touch, since that may end the tracking.
    bool wasTracking = isTracking();
    Control::touchesEnded(touches, event);
    if (!wasTracking || touches.empty() || !isEnabled()) return;
    Point p = touches.front()->locationInView(this);
    std::size_t n = numberOfSegments();
    if (!contains(bounds(), p) || n == 0) return;
    // In a control 300 wide with three segments, x = 250 gives 2.5 and so segment 2. The clamp
    // keeps a quotient that reaches 3 at the right edge on the last segment.
    int index = std::clamp(static_cast<int>(p.x / (bounds().size.width / n)), 0, static_cast<int>(n) - 1);
    if (index == selected_) return;
    // The selection changes before the event goes out, so a listener reads the new index. Tapping
    // the selected segment has already returned above.
    setSelectedSegmentIndex(index, true);
    sendActionsForControlEvents(ValueChanged);
}

void SegmentedControl::draw(DrawingContext& context, const Rect&) {
    std::size_t n = numberOfSegments();
    for (std::size_t i = 0; i < n; ++i) {
        Rect seg = segmentRect(i);
        Size total = contentSize(i);
        ImagePtr image = type_ == Type::Text ? nullptr : imageFor(i);
        bool hasText = type_ != Type::Images && i < titles_.size() && !titles_[i].empty();
        AttributedString title = hasText ? titleFor(i) : AttributedString();
        Size text = hasText ? TextLayout(title).size() : Size{0, 0};
        // Top left corner of the combined content, centred in the segment.
        double x = midX(seg) - total.width / 2, y = midY(seg) - total.height / 2;
        // Starts with the title at the bottom of the content, which suits both text alone and an
        // image above. In a segment 50 high, content 40 high starts at y = 5, and a title 16 high
        // goes to 5 + 40 - 16 = 29.
        Point textAt{midX(seg) - text.width / 2, y + total.height - text.height};
        if (image) {
            Size img = image->size();
            Rect imageRect;
            // Without a title the image is centred whatever the position setting, as there is
            // nothing to stand beside.
            if (imagePosition_ == ImagePosition::AboveText || !hasText) {
                imageRect = Rect(midX(seg) - img.width / 2, y, img.width, img.height);
            } else {
                imageRect = Rect(x, midY(seg) - img.height / 2, img.width, img.height);
                textAt = {x + img.width + textImageSpacing_, midY(seg) - text.height / 2};
            }
            drawImage(context, *image, imageRect);
        }
        if (hasText) TextLayout(title).draw(context, textAt);
    }
}

}  // namespace platform::ui
