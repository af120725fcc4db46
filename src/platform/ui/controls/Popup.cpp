/*
 * Shows and removes a popup as a small state machine: Idle, Queued, Showing, Shown, Dismissing and
 * back to Idle. present queues a block on the main queue that adds the popup to the key window,
 * places the content's container and animates it in, ending in finishShowing. dismiss runs the
 * opposite animation and ends in finishDismissing. Blocks that run later hold the popup weakly and
 * carry the generation number they were made with; each new show or dismissal raises that number,
 * so leftovers of an earlier one do nothing.
 */
#include "platform/ui/controls/Popup.h"

#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform::ui {

std::shared_ptr<Popup> Popup::make(std::shared_ptr<View> content, ShowType show, DismissType dismiss, MaskType mask,
                                   bool dismissOnBackgroundTouch, bool dismissOnContentTouch) {
    auto popup = std::make_shared<Popup>();
    popup->background_ = View::make();
    popup->container_ = View::make();
    // The mask goes in before the container so that the content lies above it.
    popup->addSubview(popup->background_);
    popup->addSubview(popup->container_);
    popup->setContentView(std::move(content));
    popup->showType_ = show;
    popup->dismissType_ = dismiss;
    popup->maskType_ = mask;
    popup->dismissOnBackground_ = dismissOnBackgroundTouch;
    popup->dismissOnContent_ = dismissOnContentTouch;
    return popup;
}

Popup::Popup() : View() { setAutoresizingMask(FlexibleWidth | FlexibleHeight); }

Popup::~Popup() { autoDismiss_.cancel(); }

// For popups not built by make. present and dismiss use both parts without checking them, so this
// has to run before such a popup is shown.
void Popup::installParts() {
    if (background_) return;
    background_ = View::make();
    container_ = View::make();
    addSubview(background_);
    addSubview(container_);
}

// Only stores the new content; present moves it into the container at the next show. The old
// content leaves its superview here, so it does not stay behind the new one.
void Popup::setContentView(std::shared_ptr<View> content) {
    if (content_) content_->removeFromSuperview();
    content_ = std::move(content);
}

void Popup::showWithLayout(Layout layout, double duration) { present(layout, std::nullopt, {}, duration); }

void Popup::showAtCenter(Point center, std::shared_ptr<View> view, double duration) {
    present(std::nullopt, center, view, duration);
}

// Works from the content's current frame: its size is kept, and a Custom axis keeps its own origin
// as an offset within the area. The off-centre cases put the content's middle at one or two
// thirds, rounded down: with a width of 320 and content 100 wide, LeftOfCenter gives 56 and
// RightOfCenter 163.
Rect Popup::contentFrame(const Rect& area, Layout layout) const {
    Rect c = content_ ? content_->frame() : Rect();
    double w = area.size.width, h = area.size.height, cw = c.size.width, ch = c.size.height;
    double x = c.origin.x, y = c.origin.y;
    switch (layout.horizontal) {
        case HorizontalLayout::Left:
            x = 0;
            break;
        case HorizontalLayout::LeftOfCenter:
            x = std::floor(w / 3 - cw / 2);
            break;
        case HorizontalLayout::Center:
            x = (w - cw) / 2;
            break;
        case HorizontalLayout::RightOfCenter:
            x = std::floor(w * 2 / 3 - cw / 2);
            break;
        case HorizontalLayout::Right:
            x = w - cw;
            break;
        case HorizontalLayout::Custom:
            break;
    }
    switch (layout.vertical) {
        case VerticalLayout::Top:
            y = 0;
            break;
        case VerticalLayout::AboveCenter:
            y = std::floor(h / 3 - ch / 2);
            break;
        case VerticalLayout::Center:
            y = (h - ch) / 2;
            break;
        case VerticalLayout::BelowCenter:
            y = std::floor(h * 2 / 3 - ch / 2);
            break;
        case VerticalLayout::Bottom:
            y = h - ch;
            break;
        case VerticalLayout::Custom:
            break;
    }
    return Rect(area.origin.x + x, area.origin.y + y, cw, ch);
}

void Popup::present(std::optional<Layout> layout, std::optional<Point> center, std::weak_ptr<View> inView,
                    double duration) {
    // A show request while the popup is queued, visible or leaving is ignored; it must be back to
    // Idle first.
    if (phase_ != Phase::Idle) return;
    phase_ = Phase::Queued;
    int generation = ++generation_;
    std::weak_ptr<View> weak = weak_from_this();
    platform::Queue::main()->async([weak, generation, layout, center, inView, duration] {
        auto self = std::static_pointer_cast<Popup>(weak.lock());
        // A dismiss that came before this block ran has raised the generation, so the show is
        // dropped.
        if (!self || self->generation_ != generation || self->phase_ != Phase::Queued) return;
        auto window = Application::shared().keyWindow();
        if (!window || !self->content_) {
            // Without a key window or content nothing is shown and no callback runs, but going
            // back to Idle lets a later show work.
            self->phase_ = Phase::Idle;
            return;
        }
        self->setFrame(window->bounds());
        window->addSubview(self);
        self->background_->setFrame(self->bounds());
        // The None and Clear masks look the same here; they differ in hitTest, where None lets
        // background touches through.
        self->background_->setBackgroundColor(self->maskType_ == MaskType::Dimmed
                                                  ? std::optional<Color>(Color::white(0, self->dimmedMaskAlpha_))
                                                  : std::nullopt);
        Rect frame;
        if (center) {
            auto view = inView.lock();
            // The view is held weakly. If it is gone or was never given, the point is taken as
            // already being in the popup's coordinates.
            Point p = view ? self->convertPointFrom(*center, view.get()) : *center;
            Size s = self->content_->frame().size;
            frame = Rect(p.x - s.width / 2, p.y - s.height / 2, s.width, s.height);
        } else {
            frame = self->contentFrame(self->bounds(), layout.value_or(Layout{}));
        }
        // Cleared first so that the frame is set on an unscaled container.
        self->container_->setTransform(AffineTransform::identity());
        self->container_->setFrame(frame);
        self->content_->setFrame(Rect({0, 0}, frame.size));
        if (self->content_->superview() != self->container_) self->container_->addSubview(self->content_);
        self->phase_ = Phase::Showing;

        // Where and how the content starts.
        Rect start = frame;
        Rect b = self->bounds();
        double containerAlpha = 1;
        AffineTransform startTransform = AffineTransform::identity();
        double time = kFadeDuration;
        switch (self->showType_) {
            case ShowType::FadeIn:
                containerAlpha = 0;
                break;
            case ShowType::GrowIn:
                containerAlpha = 0;
                startTransform = AffineTransform::scale(0.85, 0.85);
                break;
            case ShowType::ShrinkIn:
                containerAlpha = 0;
                startTransform = AffineTransform::scale(1.25, 1.25);
                break;
            case ShowType::SlideInFromTop:
                // Slides start just outside the bounds: content 200 high starts at y = -200 for a
                // top edge at 0, and at the bottom edge when it comes from below. The mask still
                // fades in meanwhile.
                start.origin.y = minY(b) - frame.size.height;
                time = kSlideDuration;
                break;
            case ShowType::SlideInFromBottom:
                start.origin.y = maxY(b);
                time = kSlideDuration;
                break;
            case ShowType::SlideInFromLeft:
                start.origin.x = minX(b) - frame.size.width;
                time = kSlideDuration;
                break;
            case ShowType::SlideInFromRight:
                start.origin.x = maxX(b);
                time = kSlideDuration;
                break;
            default:
                // None and unlisted numbers land here; a time of 0 skips the animation and
                // finishes showing at once.
                time = 0;
                break;
        }
        if (time == 0) {
            self->background_->setAlpha(1);
            self->container_->setAlpha(1);
            self->finishShowing(duration);
            return;
        }
        // The starting state is set outside any animation, so that only the move from it to the
        // final state is animated.
        Animation::performWithoutAnimation([&] {
            self->background_->setAlpha(0);
            self->container_->setAlpha(containerAlpha);
            self->container_->setFrame(start);
            self->container_->setTransform(startTransform);
        });
        Animation::animate(
            time,
            [&] {
                self->background_->setAlpha(1);
                self->container_->setAlpha(1);
                self->container_->setTransform(AffineTransform::identity());
                self->container_->setFrame(frame);
            },
            [weak, generation, duration](bool) {
                // If the popup was dismissed while still coming in, the generation no longer
                // matches and it is not marked as Shown.
                auto popup = std::static_pointer_cast<Popup>(weak.lock());
                if (popup && popup->generation_ == generation && popup->phase_ == Phase::Showing)
                    popup->finishShowing(duration);
            });
    });
}

void Popup::finishShowing(double duration) {
    // Keeps the popup alive to the end of the method, even if the callback drops the last outside
    // reference.
    auto keep = shared_from_this();
    phase_ = Phase::Shown;
    if (duration > 0) {
        std::weak_ptr<View> weak = weak_from_this();
        int generation = generation_;
        // The time counts from the end of the show animation. An earlier dismissal cancels the
        // handle, and the generation check covers a block that still gets to run.
        autoDismiss_ = platform::Queue::main()->asyncAfter(duration, [weak, generation] {
            auto self = std::static_pointer_cast<Popup>(weak.lock());
            if (self && self->generation_ == generation) self->dismiss(true);
        });
    }
    // Calls a copy, so the callback may replace or clear the stored function while it runs.
    if (auto fn = didFinishShowing_) fn();
}

// Has an effect only while the popup is Queued, Showing or Shown. Raising the generation makes the
// pending show block, show completion and timed dismissal stale in one step.
void Popup::dismiss(bool animated) {
    if (phase_ == Phase::Idle || phase_ == Phase::Dismissing) return;
    auto keep = shared_from_this();
    autoDismiss_.cancel();
    int generation = ++generation_;
    // None of the callbacks run in this case, since the popup never appeared.
    if (phase_ == Phase::Queued) {
        // Not on screen yet: it never will be.
        phase_ = Phase::Idle;
        return;
    }
    phase_ = Phase::Dismissing;
    if (auto fn = willStartDismissing_) fn();
    // The callback can run arbitrary code, so the dismissal goes on only if it is still the
    // current one.
    if (phase_ != Phase::Dismissing || generation_ != generation) return;
    Rect frame = container_->frame();
    Rect b = bounds();
    Rect end = frame;
    double endAlpha = 1;
    AffineTransform endTransform = AffineTransform::identity();
    double time = kFadeDuration;
    switch (dismissType_) {
        case DismissType::FadeOut:
            endAlpha = 0;
            break;
        case DismissType::GrowOut:
            endAlpha = 0;
            endTransform = AffineTransform::scale(1.1, 1.1);
            break;
        case DismissType::ShrinkOut:
            endAlpha = 0;
            endTransform = AffineTransform::scale(0.8, 0.8);
            break;
        case DismissType::SlideOutToTop:
            end.origin.y = minY(b) - frame.size.height;
            time = kSlideDuration;
            break;
        case DismissType::SlideOutToBottom:
            end.origin.y = maxY(b);
            time = kSlideDuration;
            break;
        case DismissType::SlideOutToLeft:
            end.origin.x = minX(b) - frame.size.width;
            time = kSlideDuration;
            break;
        case DismissType::SlideOutToRight:
            end.origin.x = maxX(b);
            time = kSlideDuration;
            break;
        default:
            time = 0;
            break;
    }
    // Both an unanimated dismissal and a type without animation finish here, before dismiss
    // returns, so the final callback runs inside this call.
    if (!animated || time == 0) {
        finishDismissing();
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    Animation::animate(
        time,
        [&] {
            background_->setAlpha(0);
            container_->setAlpha(endAlpha);
            container_->setTransform(endTransform);
            // Only slides move the frame. Fading, growing and shrinking leave it alone, so it is
            // not set on top of the scale just applied.
            if (end != frame) container_->setFrame(end);
        },
        [weak, generation](bool) {
            auto self = std::static_pointer_cast<Popup>(weak.lock());
            if (self && self->generation_ == generation && self->phase_ == Phase::Dismissing) self->finishDismissing();
        });
}

// The phase is Idle before the callback runs, so the callback may show the popup again. Transform
// and alphas are reset because the animation leaves the container scaled or faded, and the next
// show starts from a plain state.
void Popup::finishDismissing() {
    auto keep = shared_from_this();
    phase_ = Phase::Idle;
    ++generation_;
    removeFromSuperview();
    container_->setTransform(AffineTransform::identity());
    container_->setAlpha(1);
    background_->setAlpha(1);
    if (auto fn = didFinishDismissing_) fn();
}

std::shared_ptr<View> Popup::hitTest(Point point, const TouchEvent* event) {
    auto hit = View::hitTest(point, event);
    // Outside Showing and Shown the ordinary result stands and nothing is dismissed, so repeated
    // hit tests for one touch start a single dismissal.
    if (!hit || (phase_ != Phase::Showing && phase_ != Phase::Shown)) return hit;
    // The container's frame and the point are both in the popup's coordinates. Dismissal starts at
    // the hit test itself, not when the touch ends, and the view that was hit is still returned so
    // that it can receive the touch.
    if (contains(container_->frame(), point)) {
        if (dismissOnContent_) dismiss(true);
        return hit;
    }
    if (dismissOnBackground_) dismiss(true);
    // Without a mask the touch goes on to the views beneath.
    return maskType_ == MaskType::None ? nullptr : hit;
}

}  // namespace platform::ui
