/*
 * Plays an image's frames by the clock instead of counting ticks. While it plays, position()
 * derives the frame and loop from start_, and each tick asks for a redraw and books the next
 * wake-up. While it is stopped, frameIndex_ and loops_ hold the place, and startAnimating sets
 * start_ back to resume from there. Wake-ups hold only a weak pointer, so the view needs a shared
 * owner before it starts.
 */
#include "platform/ui/controls/AnimatedImageView.h"

#include <chrono>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/controls/detail/ClockSeconds.h"

namespace platform::ui {

using detail::clockSeconds;

AnimatedImageView::AnimatedImageView(const Rect& frame, ImagePtr image) : ImageView(frame) {
    if (image) {
        if (frame == Rect()) setFrame(Rect({0, 0}, image->size()));
        AnimatedImageView::setImage(std::move(image));
    }
}

AnimatedImageView::~AnimatedImageView() { next_.cancel(); }

void AnimatedImageView::setImage(ImagePtr image) {
    if (image == this->image()) return;
    // Stopping comes first: it stores the old image's place in frameIndex_ and loops_, which would
    // undo the zeroing below.
    stopAnimating();
    frameIndex_ = 0;
    loops_ = 0;
    ImageView::setImage(std::move(image));
    // From the constructor there is no shared owner yet: didMoveToSuperview
    // starts the animation then.
    if (this->image() && this->image()->isAnimated() && !weak_from_this().expired()) startAnimating();
}

double AnimatedImageView::delayOf(std::size_t index) const {
    const auto& delays = image()->frameDelays();
    double d = index < delays.size() ? delays[index] : kDefaultFrameDelay;
    // A delay of 0.01 plays as 0.1, while 0.02 is kept. Frames without a listed delay also get the
    // default.
    return d < kMinimumFrameDelay ? kDefaultFrameDelay : d;
}

double AnimatedImageView::offsetOf(std::size_t frame) const {
    double t = 0;
    for (std::size_t i = 0; i < frame; ++i) t += delayOf(i);
    return t;
}

AnimatedImageView::Position AnimatedImageView::position() const {
    Position p{frameIndex_, loops_, false, 0};
    auto img = image();
    if (!animating_ || !img || !img->isAnimated()) return p;
    std::size_t count = img->frames().size();
    double total = offsetOf(count);
    double elapsed = std::max(0.0, clockSeconds() - start_);
    // Slack for whole-nanosecond clock times: a wake-up at a frame's end counts as past it.
    elapsed += 1e-7;
    // With three frames of 0.1 s and 0.75 s elapsed, total is 0.3, so loops is 2, t is 0.15, the
    // frame is 1 and about 0.05 s remain.
    int loops = static_cast<int>(std::floor(elapsed / total));
    if (img->loopCount() > 0 && loops >= img->loopCount()) return {count - 1, img->loopCount(), true, 0};
    double t = elapsed - loops * total;
    std::size_t frame = 0;
    double end = delayOf(0);
    while (frame + 1 < count && t >= end) end += delayOf(++frame);
    return {frame, loops, false, std::max(0.0, end - t)};
}

void AnimatedImageView::startAnimating() {
    auto img = image();
    if (animating_ || !img || !img->isAnimated()) return;
    if (img->loopCount() > 0 && loops_ >= img->loopCount()) {
        // A finished animation plays again from the start.
        loops_ = 0;
        frameIndex_ = 0;
        setNeedsDisplay();
    }
    // Resuming after two loops of 0.3 s at frame 1, with 0.1 s frames, puts start_ 0.7 s in the
    // past. The frame it stopped on gets its full delay again.
    start_ = clockSeconds() - (loops_ * offsetOf(img->frames().size()) + offsetOf(frameIndex_));
    animating_ = true;
    scheduleTick(position().untilNext);
}

void AnimatedImageView::stopAnimating() {
    if (animating_) {
        // Must be read while animating_ is still true, as position() otherwise returns the old
        // stored place.
        Position p = position();
        frameIndex_ = p.frame;
        loops_ = p.loops;
    }
    animating_ = false;
    next_.cancel();
    next_ = {};
}

void AnimatedImageView::scheduleTick(double seconds) {
    std::weak_ptr<View> weak = weak_from_this();
    next_ = platform::Queue::main()->asyncAfter(seconds, [weak] {
        if (auto self = std::static_pointer_cast<AnimatedImageView>(weak.lock())) self->tick();
    });
}

void AnimatedImageView::tick() {
    if (!animating_) return;
    Position p = position();
    setNeedsDisplay();
    if (!p.finished) {
        scheduleTick(p.untilNext);
        return;
    }
    frameIndex_ = p.frame;
    loops_ = p.loops;
    // Cleared before the completion runs, so the completion may call startAnimating.
    animating_ = false;
    next_ = {};
    if (loopCompletion_) {
        // A copy is called, so the completion can replace loopCompletion_ while it runs.
        auto completion = loopCompletion_;
        completion();
    }
}

void AnimatedImageView::didMoveToSuperview() {
    // An animation that has already moved past its first frame is not restarted by a change of
    // superview.
    if (!animating_ && loops_ == 0 && frameIndex_ == 0 && superview()) startAnimating();
}

std::shared_ptr<const Bitmap> AnimatedImageView::currentFrame() const {
    auto img = image();
    if (!img) return nullptr;
    const auto& frames = img->frames();
    std::size_t i = position().frame;
    return i < frames.size() ? frames[i] : frames.front();
}

}  // namespace platform::ui
