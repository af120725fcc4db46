/*
 * Keeps a page count and a current page, and draws them as a centred row of dots. Setters and taps
 * both clamp the page to the valid range, but taps alone send ValueChanged. Colours are looked up
 * at draw time, so a tint changed in the shared appearance shows at the next redraw.
 */
#include "platform/ui/controls/PageControl.h"

#include <algorithm>

namespace platform::ui {

PageControl::Appearance& PageControl::appearance() {
    static Appearance shared;
    return shared;
}

PageControl::PageControl(const Rect& frame) : Control(frame) {
    if (auto bg = appearance().backgroundColor) setBackgroundColor(bg);
}

void PageControl::willMoveToWindow(Window*) {
    // The shared appearance as it stands when the control is shown.
    if (auto bg = appearance().backgroundColor) setBackgroundColor(bg);
    setNeedsDisplay();
}

void PageControl::setNumberOfPages(int pages) {
    pages_ = std::max(0, pages);
    // A smaller count pulls the current page back: page 4 of 5 becomes page 2 when the count drops
    // to 3. With no pages the upper bound is held at 0, which keeps the clamp range valid.
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    updateVisibility();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void PageControl::setCurrentPage(int page) {
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
    setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides) {
    hidesForSinglePage_ = hides;
    updateVisibility();
}

void PageControl::updateVisibility() {
    if (hidesForSinglePage_) setHidden(pages_ <= 1);
}

Color PageControl::pageIndicatorTintColor() const {
    return pageTint_.value_or(appearance().pageIndicatorTintColor.value_or(Color::white(1, 0.3)));
}

void PageControl::setPageIndicatorTintColor(std::optional<Color> color) {
    pageTint_ = std::move(color);
    setNeedsDisplay();
}

Color PageControl::currentPageIndicatorTintColor() const {
    return currentTint_.value_or(appearance().currentPageIndicatorTintColor.value_or(Color::white(1)));
}

void PageControl::setCurrentPageIndicatorTintColor(std::optional<Color> color) {
    currentTint_ = std::move(color);
    setNeedsDisplay();
}

Size PageControl::sizeForNumberOfPages(int pages) {
    if (pages <= 0) return {0, kHeight};
    // There is one gap fewer than dots: 3 pages take 3 * 7 + 2 * 9 = 39 points.
    return {pages * kDotDiameter + (pages - 1) * kDotSpacing, kHeight};
}

void PageControl::touchesEnded(const TouchList& touches, const TouchEvent& event) {
    // Read before the base call, which may end the tracking.
    bool wasTracking = isTracking();
    Control::touchesEnded(touches, event);
    if (!wasTracking || touches.empty() || !isEnabled() || pages_ <= 1) return;
    Point p = touches.front()->locationInView(this);
    if (!contains(bounds(), p)) return;
    // A tap on the left half of the first page or the right half of the last clamps to the same
    // page and so reports nothing.
    int page = std::clamp(current_ + (p.x < midX(bounds()) ? -1 : 1), 0, pages_ - 1);
    if (page == current_) return;
    current_ = page;
    setNeedsDisplay();
    sendActionsForControlEvents(ValueChanged);
}

void PageControl::draw(DrawingContext& context, const Rect&) {
    if (pages_ <= 0) return;
    Size dots = sizeForNumberOfPages(pages_);
    Rect b = bounds();
    // For 3 pages in a width of 100, x is 50 - 19.5 = 30.5 and the dots start at 30.5, 46.5 and
    // 62.5.
    double x = midX(b) - dots.width / 2, y = midY(b) - kDotDiameter / 2;
    for (int i = 0; i < pages_; ++i) {
        context.setFillColor(i == current_ ? currentPageIndicatorTintColor() : pageIndicatorTintColor());
        context.fillEllipse(Rect(x + i * (kDotDiameter + kDotSpacing), y, kDotDiameter, kDotDiameter));
    }
}

}  // namespace platform::ui
