#include "platform/ui/controls/ActivityIndicatorView.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace platform::ui {

namespace {
double clockSeconds() {
    return std::chrono::duration<double>(platform::Clock::shared()->monotonicNow().time_since_epoch()).count();
}
double sideOf(ActivityIndicatorStyle style) { return style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20; }
}  // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect(0, 0, sideOf(style), sideOf(style))), style_(style) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

ActivityIndicatorView::~ActivityIndicatorView() { timer_.invalidate(); }

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style) {
    style_ = style;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

Color ActivityIndicatorView::color() const {
    if (color_) return *color_;
    return style_ == ActivityIndicatorStyle::Gray ? Color::white(0.5) : Color::white(1);
}

void ActivityIndicatorView::setColor(std::optional<Color> color) {
    color_ = std::move(color);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (!animating_) setHidden(hides);
}

void ActivityIndicatorView::startAnimating() {
    if (animating_) return;
    animating_ = true;
    start_ = clockSeconds() - stoppedStep_ * kStepInterval;
    setHidden(false);
    std::weak_ptr<View> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(platform::Queue::main(), kStepInterval, true, [weak] {
        if (auto self = weak.lock()) self->setNeedsDisplay();
    });
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    if (!animating_) return;
    stoppedStep_ = currentStep();
    animating_ = false;
    timer_.invalidate();
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

int ActivityIndicatorView::currentStep() const {
    if (!animating_) return stoppedStep_;
    // A little slack: clock times are whole nanoseconds.
    double steps = std::floor((clockSeconds() - start_) / kStepInterval + 1e-6);
    return static_cast<int>(std::fmod(steps, kSpokes));
}

Size ActivityIndicatorView::intrinsicContentSize() const { return {sideOf(style_), sideOf(style_)}; }

void ActivityIndicatorView::draw(DrawingContext& context, const Rect&) {
    Rect b = bounds();
    double side = std::min(b.size.width, b.size.height);
    if (side <= 0) return;
    Point c = platform::ui::center(b);
    double outer = side / 2, inner = outer * 0.45, width = std::max(1.0, side * 0.09);
    Color base = color();
    int bright = currentStep();
    context.save();
    context.setLineWidth(width);
    context.setLineCap(LineCap::Round);
    for (int i = 0; i < kSpokes; ++i) {
        // The brightest spoke leads; the ones behind it fade.
        int behind = (bright - i + kSpokes) % kSpokes;
        double alpha = 1.0 - 0.75 * behind / (kSpokes - 1);
        double angle = i * 2 * std::numbers::pi / kSpokes;
        double sx = std::sin(angle), sy = -std::cos(angle);
        context.setStrokeColor(base.withAlpha(base.alpha * alpha));
        context.strokeLine({c.x + sx * inner, c.y + sy * inner},
                           {c.x + sx * (outer - width / 2), c.y + sy * (outer - width / 2)});
    }
    context.restore();
}

}  // namespace platform::ui
