#include "platform/ui/controls/ActivityIndicatorView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/controls/detail/ClockSeconds.h"

namespace platform::ui {

using detail::clockSeconds;

namespace {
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
    scheduleStep();
    setNeedsDisplay();
}

// A one-shot timer due when the next step begins, then a repeating timer
// at the step interval from there: the spinner is drawn again only when the
// step it shows changes (twelve times a second), and the clock's thread
// re-arms the repeating timer itself, so each step costs that thread one
// wake-up rather than two. A tick that finds the step unchanged (a tick
// that came early, the interval being whole nanoseconds, or two ticks run
// together after a stall) goes back to the one-shot timer.
void ActivityIndicatorView::scheduleStep() {
    double elapsed = clockSeconds() - start_;
    double next = (std::floor(elapsed / kStepInterval + 1e-6) + 1) * kStepInterval;
    // Due a hair early: within currentStep()'s slack, so the clock's whole
    // nanoseconds never leave the timer just short of the step.
    next -= 5e-8;
    std::weak_ptr<View> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(platform::Queue::main(),
                                        std::max(next - elapsed, platform::Timer::kMinimumInterval), false, [weak] {
                                            auto self = std::static_pointer_cast<ActivityIndicatorView>(weak.lock());
                                            if (!self || !self->animating_) return;
                                            self->tickedStep_ = self->currentStep();
                                            if (self->tickedStep_ != self->drawnStep_) self->setNeedsDisplay();
                                            self->stepEveryInterval();
                                        });
}

void ActivityIndicatorView::stepEveryInterval() {
    std::weak_ptr<View> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(platform::Queue::main(), kStepInterval, true, [weak] {
        auto self = std::static_pointer_cast<ActivityIndicatorView>(weak.lock());
        if (!self || !self->animating_) return;
        int step = self->currentStep();
        if (step == self->tickedStep_) {
            self->scheduleStep();
            return;
        }
        self->tickedStep_ = step;
        if (step != self->drawnStep_) self->setNeedsDisplay();
    });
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
    drawnStep_ = bright;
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
