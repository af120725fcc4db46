/*
 * Scrolls and zooms content by moving the origin of the view's bounds. Drags arrive in handlePan
 * and pinches in handlePinch; both end in applyOffset, pinches by way of applyZoom. When a gesture
 * ends, a resting target is chosen and startMotion queues timed frames on the main queue, which
 * runFrame turns into offsets and scales until finishMotion tells the delegate. generation_ ties
 * frames to their motion, so frames of a cancelled motion do nothing. The view must be owned by a
 * shared_ptr before it joins a window, as recognisers and frames hold weak references to it.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"

namespace platform::ui {

namespace {
// How far content pulled past an edge by `excess` points shows, for a view
// `dimension` points long: less and less the further it is pulled.
double rubberBandDistance(double excess, double dimension) {
    // A view without length would divide by zero below.
    if (dimension <= 0) return 0;
    // The result grows with the pull but stays below `dimension`: 100 points past the edge of a
    // 400 point view show as about 48.
    return (1.0 - 1.0 / (excess * 0.55 / dimension + 1.0)) * dimension;
}

constexpr double kIndicatorThickness = 3;
constexpr double kIndicatorMargin = 2;
constexpr double kIndicatorMinimumLength = 7;
// In seconds, counted from the last call of scheduleIndicatorFade.
constexpr double kIndicatorFadeDelay = 0.5;
// Content speed (points per millisecond) below which deceleration ends.
constexpr double kRestingSpeed = 0.01;
// Release speed (points per millisecond) that turns a page.
constexpr double kPagingSpeed = 0.2;

class ScrollIndicator : public View {
public:
    using View::View;
    std::string typeName() const override { return "ScrollIndicator"; }
};
}  // namespace

// --- pan recogniser

void ScrollViewPanGestureRecognizer::touchesBegan(const TouchList& touches, const TouchEvent& event) {
    PanGestureRecognizer::touchesBegan(touches, event);
    if (auto s = scrollView_.lock()) s->touchDown();
}

void ScrollViewPanGestureRecognizer::touchesEnded(const TouchList& touches, const TouchEvent& event) {
    PanGestureRecognizer::touchesEnded(touches, event);
    // Lifting one of several fingers is not a touchUp: touches_ must hold no more touches than
    // this event ends.
    if (touches_.size() <= touches.size())
        if (auto s = scrollView_.lock()) s->touchUp();
}

void ScrollViewPanGestureRecognizer::touchesCancelled(const TouchList& touches, const TouchEvent& event) {
    PanGestureRecognizer::touchesCancelled(touches, event);
    if (auto s = scrollView_.lock()) s->touchUp();
}

// --- scroll view

// Lets the pinch begin only when there is something to zoom, and run
// together with the scroll view's pan.
class ScrollView::PinchArbiter : public GestureRecognizerDelegate {
public:
    std::weak_ptr<ScrollView> owner;
    std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) override {
        auto s = owner.lock();
        // Equal limits leave no scale to change to, so the pinch then does not begin, nor does it
        // without a zooming view.
        return s && s->zoomingView() && s->minZoom_ != s->maxZoom_;
    }
    std::optional<bool> shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer& other) override {
        auto s = owner.lock();
        return s && &other == s->pan_.get();
    }
};

std::shared_ptr<ScrollView> ScrollView::make(const Rect& frame) { return std::make_shared<ScrollView>(frame); }

ScrollView::ScrollView(const Rect& frame, std::shared_ptr<Layer> layer) : View(frame, std::move(layer)) {
    // Content outside the visible part would otherwise draw over the view's surroundings.
    setClipsToBounds(true);
}

ScrollView::~ScrollView() {
    for (auto& h : frameHandles_) h.cancel();
    if (fadeHandle_) fadeHandle_->cancel();
}

const std::shared_ptr<ScrollViewPanGestureRecognizer>& ScrollView::panGestureRecognizer() {
    ensurePan();
    return pan_;
}

// Makes both recognisers on first need instead of in the constructor, where shared_from_this
// cannot be used yet. They are made together, so later calls return early once pan_ is set.
void ScrollView::ensurePan() {
    if (pan_) return;
    pan_ = std::make_shared<ScrollViewPanGestureRecognizer>();
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    pan_->scrollView_ = self;
    // The view holds the recognisers and they hold these handlers; a strong reference here would
    // be a cycle that keeps the view alive.
    std::weak_ptr<ScrollView> weak = self;
    pan_->addTarget([weak](GestureRecognizer& r) {
        if (auto s = weak.lock()) s->handlePan(r);
    });
    // setScrollEnabled may have been called before the recogniser existed, so the stored value is
    // applied now.
    pan_->setEnabled(scrollEnabled_);
    addGestureRecognizer(pan_);
    pinch_ = PinchGestureRecognizer::make([weak](GestureRecognizer& r) {
        if (auto s = weak.lock()) s->handlePinch(r);
    });
    auto arbiter = std::make_shared<PinchArbiter>();
    arbiter->owner = weak;
    pinchArbiter_ = arbiter;
    pinch_->setDelegate(pinchArbiter_);
    addGestureRecognizer(pinch_);
}

const std::shared_ptr<PinchGestureRecognizer>& ScrollView::pinchGestureRecognizer() {
    ensurePan();
    return pinch_;
}

void ScrollView::didMoveToWindow() {
    if (window()) ensurePan();
}

void ScrollView::setScrollEnabled(bool on) {
    scrollEnabled_ = on;
    if (pan_) pan_->setEnabled(on);
}

void ScrollView::setDecelerationRate(double rate) {
    if (std::isnan(rate)) return;
    // The rate must stay above 0 and below 1: handlePan divides by 1 - rate and by its logarithm.
    decelerationRate_ = std::clamp(rate, 0.5, 0.9999);
}

// --- offsets

Point ScrollView::minimumContentOffset() const {
    EdgeInsets in = adjustedContentInset();
    // Insets let content rest away from the edge: a top inset of 20 makes -20 the lowest vertical
    // offset.
    return {-in.left, -in.top};
}

// Clamping a point far beyond any content yields the upper limit itself, so the limit is worked
// out in one place.
Point ScrollView::maximumContentOffset() const { return clampOffsetFor({1e300, 1e300}, contentSize_); }

Point ScrollView::clampOffset(Point p) const {
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

// Clamps for a content size that need not be set yet; the zoom methods use it to find the offset
// for a scale they are about to apply.
Point ScrollView::clampOffsetFor(Point p, Size content) const {
    Point lo = minimumContentOffset();
    Size b = bounds().size;
    EdgeInsets in = adjustedContentInset();
    // Content 1000 high in a 400 high view with a bottom inset of 50 can scroll to 650. The upper
    // limit is held at or above the lower one, as std::clamp requires, so content that fits has a
    // single resting offset.
    Point hi{std::max(lo.x, content.width + in.right - b.width), std::max(lo.y, content.height + in.bottom - b.height)};
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

// Offsets inside the limits pass unchanged; past a limit only the excess is shortened, for each
// axis by itself.
Point ScrollView::rubberBand(Point p) const {
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    Size b = bounds().size;
    auto band = [](double v, double min, double max, double dim) {
        if (v < min) return min - rubberBandDistance(min - v, dim);
        if (v > max) return max + rubberBandDistance(v - max, dim);
        return v;
    };
    return {band(p.x, lo.x, hi.x, b.width), band(p.y, lo.y, hi.y, b.height)};
}

bool ScrollView::canScrollHorizontally() const {
    // Content that fits can still be dragged when it always bounces, but that needs bounces_ as
    // well.
    return maximumContentOffset().x > minimumContentOffset().x || (bounces_ && alwaysBounceHorizontal_);
}

bool ScrollView::canScrollVertically() const {
    return maximumContentOffset().y > minimumContentOffset().y || (bounces_ && alwaysBounceVertical_);
}

void ScrollView::setContentOffset(Point offset) {
    // Frames still queued would otherwise overwrite the new offset. The offset is not clamped, so
    // a caller may place content outside its limits.
    cancelMotion();
    applyOffset(offset);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    if (!animated) {
        setContentOffset(offset);
        return;
    }
    // A rate of 0 makes runFrame use the ease-in-out curve instead of deceleration.
    startMotion(Motion::Animating, offset, zoomScale_, kAnimationDuration, 0);
}

namespace {
// The scroll views inside one that lays out (it moved its content or
// changed size) lay out too: list views among them build the cells that
// now show.
void setNestedScrollViewsNeedLayout(View& view) {
    // Goes down through plain views and nested scroll views alike, so depth does not matter.
    for (const auto& sub : view.subviews()) {
        if (dynamic_cast<ScrollView*>(sub.get())) sub->setNeedsLayout();
        setNestedScrollViewsNeedLayout(*sub);
    }
}
}  // namespace

// The common way to move content, for drags, motions and callers. It does not clamp, because
// rubber banding needs offsets past the limits. An unchanged offset returns early, without layout
// or a delegate call.
void ScrollView::applyOffset(Point offset) {
    if (std::isnan(offset.x) || std::isnan(offset.y)) return;
    if (offset == contentOffset()) return;
    setBounds(Rect(offset, bounds().size));
    setNeedsLayout();
    contentOffsetDidChange();
    if (hIndicator_ || vIndicator_) layoutIndicators();
    // Told last, when the offset and indicators are up to date. The delegate may scroll again from
    // here, which is why runFrame checks the generation after this returns.
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentSize(Size size) {
    if (size == contentSize_) return;
    // The offset stays as it is, even when the new size puts it out of range.
    contentSize_ = size;
    setNeedsLayout();
    if (hIndicator_ || vIndicator_) layoutIndicators();
}

void ScrollView::setContentInset(const EdgeInsets& insets) {
    if (insets == contentInset_) return;
    // Unlike a change of the automatic inset, this leaves the offset where it is.
    contentInset_ = insets;
    setNeedsLayout();
}

EdgeInsets ScrollView::automaticContentInset() const {
    return insetAdjustment_ == ContentInsetAdjustment::Automatic ? automaticInset_ : EdgeInsets{};
}

EdgeInsets ScrollView::adjustedContentInset() const { return contentInset_ + automaticContentInset(); }

void ScrollView::setAutomaticContentInset(const EdgeInsets& insets) {
    if (insets == automaticInset_) return;
    EdgeInsets before = adjustedContentInset();
    automaticInset_ = insets;
    adjustedInsetWillChange(before);
}

void ScrollView::setContentInsetAdjustmentBehavior(ContentInsetAdjustment behavior) {
    if (behavior == insetAdjustment_) return;
    EdgeInsets before = adjustedContentInset();
    insetAdjustment_ = behavior;
    adjustedInsetWillChange(before);
}

// Called once the new value is stored, with the inset that held before. If a bar adds a top inset
// of 44 while the offset is 0, the offset becomes -44; content scrolled to 100 stays there.
void ScrollView::adjustedInsetWillChange(const EdgeInsets& before) {
    EdgeInsets now = adjustedContentInset();
    if (now == before) return;
    // Content resting at its top or left edge stays there: it starts below
    // a bar that now covers the scroll view rather than under it.
    Point off = contentOffset();
    if (off.x == -before.left) off.x = -now.left;
    if (off.y == -before.top) off.y = -now.top;
    // A running motion sets the offset with each frame, so it is not disturbed here.
    if (motion_ == Motion::None) applyOffset(off);
    setNeedsLayout();
}

void ScrollView::scrollRectToVisible(const Rect& rect0, bool animated) {
    Rect rect = standardized(rect0);
    if (isNull(rect)) return;
    Point off = contentOffset();
    Size b = bounds().size;
    // Moves one axis as little as needed. With 400 points visible from offset 0 and no insets, a
    // span of 500 to 550 gives offset 150, its end at the visible end. A span that starts earlier,
    // or does not fit, is aligned at its start.
    auto axis = [](double current, double lo, double hi, double visibleLength, double insetLo) {
        // The visible span is [current + insetLo, current + insetLo + visibleLength).
        double start = current + insetLo, end = start + visibleLength;
        if (hi - lo >= visibleLength || lo < start) return lo - insetLo;
        if (hi > end) return hi - visibleLength - insetLo;
        return current;
    };
    EdgeInsets in = adjustedContentInset();
    // Insets wider than the view would make the visible length negative.
    double vw = std::max(0.0, b.width - in.left - in.right);
    double vh = std::max(0.0, b.height - in.top - in.bottom);
    Point target{axis(off.x, minX(rect), maxX(rect), vw, in.left), axis(off.y, minY(rect), maxY(rect), vh, in.top)};
    target = clampOffset(target);
    if (target == off) return;
    setContentOffset(target, animated);
}

bool ScrollView::scrollToTop() {
    if (!scrollsToTop_) return false;
    auto d = delegate();
    // Only an explicit false stops the scroll; a delegate that returns no value lets it go on.
    if (d && d->scrollViewShouldScrollToTop(*this) == std::optional<bool>(false)) return false;
    Point top{contentOffset().x, minimumContentOffset().y};
    if (top == contentOffset()) {
        if (d) d->scrollViewDidScrollToTop(*this);
        return true;
    }
    startMotion(Motion::Animating, top, zoomScale_, kAnimationDuration, 0);
    // Set after startMotion, whose call of cancelMotion clears it. finishMotion reads it to report
    // the arrival at the top.
    scrollToTopPending_ = true;
    return true;
}

void ScrollView::stopScrolling() { cancelMotion(); }

// --- drags

void ScrollView::touchDown() {
    tracking_ = true;
    // A finger on moving content holds it where it is.
    if (motion_ == Motion::Decelerating || motion_ == Motion::Animating) cancelMotion();
}

void ScrollView::touchUp() {
    tracking_ = false;
    // A drag settles the content in handlePan, and a running motion has its own end. What is left
    // is a finger that caught content past its edge and lifted without dragging; the content then
    // springs back.
    if (dragging_ || motion_ != Motion::None) return;
    Point off = contentOffset(), rest = clampOffset(off);
    if (!(rest == off)) startMotion(Motion::Decelerating, rest, zoomScale_, kAnimationDuration, kDecelerationRateFast);
}

// Picks the page by speed, or by the nearest page when slow. With pages of 400 and a drag from 400
// to 520, the position is 1.3: a speed of 0.1 returns to 400, one of 0.5 goes on to 800.
Point ScrollView::pagingTarget(Point current, Point velocity) const {
    Size b = bounds().size;
    auto axis = [](double cur, double start, double v, double page) {
        if (page <= 0) return cur;
        double pos = cur / page;
        double startPage = std::round(start / page);
        double p = v > kPagingSpeed ? std::ceil(pos) : v < -kPagingSpeed ? std::floor(pos) : std::round(pos);
        // However far the drag went, it ends at most one page from the page it started on.
        p = std::clamp(p, startPage - 1, startPage + 1);
        return p * page;
    };
    Point t{canScrollHorizontally() ? axis(current.x, dragStart_.x, velocity.x, b.width) : current.x,
            canScrollVertically() ? axis(current.y, dragStart_.y, velocity.y, b.height) : current.y};
    return clampOffset(t);
}

void ScrollView::handlePan(GestureRecognizer& r) {
    // Delegate calls below could release the last outside reference to the view.
    auto hold = shared_from_this();
    auto state = r.state();
    auto d = delegate();
    if (state == GestureRecognizer::State::Began) {
        cancelMotion();
        dragging_ = true;
        dragStart_ = contentOffset();
        lock_ = Lock::None;
        // A lock has a use only when both axes can move. A first translation of (30, 10) locks to
        // horizontal, as 30 is more than twice 10; (30, 20) leaves both free.
        if (directionalLock_ && canScrollHorizontally() && canScrollVertically()) {
            Point t = pan_->translationInView(this);
            if (std::abs(t.x) > 2 * std::abs(t.y))
                lock_ = Lock::Horizontal;
            else if (std::abs(t.y) > 2 * std::abs(t.x))
                lock_ = Lock::Vertical;
        }
        if (d) d->scrollViewWillBeginDragging(*this);
        showIndicators();
    }
    bool pinching = pinch_ && (pinch_->state() == GestureRecognizer::State::Began ||
                               pinch_->state() == GestureRecognizer::State::Changed);
    if (state == GestureRecognizer::State::Began || state == GestureRecognizer::State::Changed) {
        // During a pinch, handlePinch places the content; moving it here as well would make the
        // two compete.
        if (pinching) return;
        Point t = pan_->translationInView(this);
        // Counted from the offset at the start of the drag, not the last one, so rubber banding is
        // not applied on top of itself. A finger moving down 30 lowers the offset by 30.
        Point p{dragStart_.x - t.x, dragStart_.y - t.y};
        if (!canScrollHorizontally() || lock_ == Lock::Vertical) p.x = dragStart_.x;
        if (!canScrollVertically() || lock_ == Lock::Horizontal) p.y = dragStart_.y;
        applyOffset(bounces_ ? rubberBand(p) : clampOffset(p));
        return;
    }
    if (state != GestureRecognizer::State::Ended && state != GestureRecognizer::State::Cancelled) return;
    // An end without a drag begun here has nothing to settle and tells the delegate nothing.
    if (!dragging_) return;
    dragging_ = false;
    if (pinching || zooming_) {
        // The pinch settles the content when it ends.
        if (d) d->scrollViewDidEndDragging(*this, false);
        return;
    }
    Point current = contentOffset();
    Point v = pan_->velocityInView(this);
    // Content moves against the finger; points per millisecond.
    Point velocity{-v.x / 1000.0, -v.y / 1000.0};
    // A cancelled drag still settles, but without a throw.
    if (state == GestureRecognizer::State::Cancelled) velocity = {};
    if (!canScrollHorizontally() || lock_ == Lock::Vertical) velocity.x = 0;
    if (!canScrollVertically() || lock_ == Lock::Horizontal) velocity.y = 0;
    bool outside = !(clampOffset(current) == current);
    Point target;
    if (pagingEnabled_) {
        target = pagingTarget(current, velocity);
    } else if (outside) {
        target = clampOffset(current);
    } else {
        // The speed shrinks by the rate each millisecond, so the distance left is the sum rate +
        // rate² + ..., which is rate / (1 - rate). At 0.998 that is 499, so 1 point per
        // millisecond carries content 499 points.
        double k = decelerationRate_ / (1.0 - decelerationRate_);
        target = clampOffset({current.x + velocity.x * k, current.y + velocity.y * k});
    }
    if (d) d->scrollViewWillEndDragging(*this, velocity, target);
    // A delegate that moved the content itself has taken over the motion.
    bool takenOver = !(contentOffset() == current);
    // Clamped again, so whatever the delegate leaves in the target, the motion ends within the
    // limits.
    target = clampOffset(target);
    // A distance of half a point or less is not worth a motion; it is applied at once below.
    bool decelerate = !takenOver && (std::abs(target.x - current.x) > 0.5 || std::abs(target.y - current.y) > 0.5);
    if (d) d->scrollViewDidEndDragging(*this, decelerate);
    if (!decelerate) {
        if (!takenOver && !(target == current)) applyOffset(target);
        scheduleIndicatorFade();
        return;
    }
    if (d) d->scrollViewWillBeginDecelerating(*this);
    double duration, rate;
    if (pagingEnabled_ || outside) {
        duration = kAnimationDuration;
        rate = kDecelerationRateFast;
    } else {
        // Held above the resting speed, so the logarithm below is negative and the duration
        // positive.
        double speed = std::max(std::hypot(velocity.x, velocity.y), kRestingSpeed * 2);
        // Solves speed * rate^t = resting speed for t in milliseconds. A speed of 1 at a rate of
        // 0.998 takes about 2300, so 2.3 seconds.
        duration = std::clamp(std::log(kRestingSpeed / speed) / std::log(decelerationRate_) / 1000.0, 0.2, 2.5);
        rate = decelerationRate_;
    }
    startMotion(Motion::Decelerating, target, zoomScale_, duration, rate);
}

// --- animated motion

void ScrollView::startMotion(Motion kind, Point to, double toScale, double duration, double rate) {
    cancelMotion();
    motion_ = kind;
    motionFrom_ = contentOffset();
    motionTo_ = to;
    scaleFrom_ = zoomScale_;
    scaleTo_ = toScale;
    motionRate_ = rate;
    motionDuration_ = duration;
    motionFrames_ = std::max(1, static_cast<int>(std::ceil(duration * kFrameRate)));
    // Taken after cancelMotion has raised it, so the frames below belong to this motion alone.
    std::uint64_t gen = generation_;
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared_from_this());
    auto main = platform::Queue::main();
    for (int i = 1; i <= motionFrames_; ++i) {
        // Frame times are spread evenly and the last falls on `duration`: of 30 frames over 0.5
        // seconds, frame 15 is due at 0.25.
        double at = duration * i / motionFrames_;
        frameHandles_.push_back(main->asyncAfter(at, [weak, gen, i] {
            if (auto s = weak.lock()) s->runFrame(gen, i);
        }));
    }
    showIndicators();
}

void ScrollView::runFrame(std::uint64_t generation, int index) {
    // Stops a frame of an earlier motion from acting on the fields of the present one.
    if (generation != generation_ || motion_ == Motion::None) return;
    auto hold = shared_from_this();
    double f = static_cast<double>(index) / motionFrames_;
    double p;
    if (index >= motionFrames_) {
        // The last frame takes full progress directly instead of relying on the curve's rounding.
        p = 1;
    } else if (motionRate_ > 0) {
        double total = motionDuration_ * 1000.0;
        // The share of the way covered when speed decays by the rate, scaled to reach 1 at the
        // end. At 0.998 over 2300 milliseconds, half the time covers about 91 percent of the way.
        p = (1.0 - std::pow(motionRate_, f * total)) / (1.0 - std::pow(motionRate_, total));
    } else {
        p = animationCurveValue(AnimationCurve::EaseInOut, f);
    }
    Point o{motionFrom_.x + (motionTo_.x - motionFrom_.x) * p, motionFrom_.y + (motionTo_.y - motionFrom_.y) * p};
    if (motion_ == Motion::Zooming)
        applyZoom(scaleFrom_ + (scaleTo_ - scaleFrom_) * p, o);
    else
        applyOffset(o);
    // The delegate may have stopped this motion or begun another while the offset was applied;
    // finishing then would end the wrong one.
    if (generation == generation_ && index >= motionFrames_) finishMotion();
}

void ScrollView::finishMotion() {
    Motion kind = motion_;
    // The state is cleared before the delegate is called, so that a delegate can start a new
    // motion from its callback without it being wiped here.
    motion_ = Motion::None;
    frameHandles_.clear();
    bool toTop = scrollToTopPending_;
    scrollToTopPending_ = false;
    auto d = delegate();
    switch (kind) {
        case Motion::Decelerating:
            if (d) d->scrollViewDidEndDecelerating(*this);
            break;
        case Motion::Animating:
            if (d) d->scrollViewDidEndScrollingAnimation(*this);
            if (toTop && d) d->scrollViewDidScrollToTop(*this);
            break;
        case Motion::Zooming: {
            zooming_ = false;
            auto v = zoomingView();
            if (d) d->scrollViewDidEndZooming(*this, v.get(), zoomScale_);
            break;
        }
        case Motion::None:
            break;
    }
    // If a callback has begun a new motion, the fade timer finds it running and leaves the
    // indicators.
    scheduleIndicatorFade();
}

// Ends a motion where it stands, without any of the delegate's end calls; those come from
// finishMotion when a motion runs out.
void ScrollView::cancelMotion() {
    ++generation_;
    for (auto& h : frameHandles_) h.cancel();
    frameHandles_.clear();
    // A pinch in progress has no motion, so its zooming_ survives this call.
    if (motion_ == Motion::Zooming) zooming_ = false;
    motion_ = Motion::None;
    scrollToTopPending_ = false;
}

// --- zoom

std::shared_ptr<View> ScrollView::zoomingView() {
    auto d = delegate();
    auto v = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    // The zoom arithmetic places the view directly in content coordinates, so a view that is not
    // an immediate subview is not zoomed.
    if (v && v->superview().get() != this) return nullptr;
    return v;
}

void ScrollView::setMinimumZoomScale(double s) {
    if (std::isnan(s) || s <= 0) return;
    // The present scale is not changed, and the minimum may exceed the maximum: the zoom methods
    // sort the two before use.
    minZoom_ = s;
}

void ScrollView::setMaximumZoomScale(double s) {
    if (std::isnan(s) || s <= 0) return;
    maxZoom_ = s;
}

void ScrollView::applyZoom(double scale, Point offset) {
    auto v = zoomingView();
    if (!v) return;
    zoomScale_ = scale;
    Size b = v->bounds().size;
    v->setTransform(AffineTransform::scale(scale, scale));
    // Puts the view in the middle of the scaled content. Bounds of 200 by 100 at scale 2 give a
    // content size of 400 by 200 and a centre of (200, 100).
    v->setCenter({b.width * scale / 2, b.height * scale / 2});
    setContentSize({b.width * scale, b.height * scale});
    if (auto d = delegate()) d->scrollViewDidZoom(*this);
    // Comes after the new content size, so the indicators and the delegate see offset and size
    // that belong together.
    applyOffset(offset);
}

void ScrollView::setZoomScale(double scale) { setZoomScale(scale, false); }

void ScrollView::setZoomScale(double scale, bool animated) {
    auto v = zoomingView();
    if (!v || std::isnan(scale)) return;
    double lo = std::min(minZoom_, maxZoom_);
    scale = std::clamp(scale, lo, std::max(minZoom_, maxZoom_));
    // Keep the content point at the centre of the bounds in place.
    Size b = bounds().size;
    Point off = contentOffset();
    double old = zoomScale_ > 0 ? zoomScale_ : 1;
    // The centre in unscaled content points. With a 400 wide view at offset 100, going from scale
    // 1 to 2, it is 300 and the new offset is 300 * 2 - 200 = 400.
    Point centre{(off.x + b.width / 2) / old, (off.y + b.height / 2) / old};
    Size unscaled = v->bounds().size;
    Size newContent{unscaled.width * scale, unscaled.height * scale};
    Point target = clampOffsetFor({centre.x * scale - b.width / 2, centre.y * scale - b.height / 2}, newContent);
    if (!animated) {
        cancelMotion();
        applyZoom(scale, target);
        return;
    }
    zooming_ = true;
    if (auto d = delegate()) d->scrollViewWillBeginZooming(*this, v.get());
    startMotion(Motion::Zooming, target, scale, kAnimationDuration, 0);
    // Set again because startMotion cancels the old motion first, which clears the flag if that
    // was a zoom.
    zooming_ = true;
}

void ScrollView::zoomToRect(const Rect& rect0, bool animated) {
    auto v = zoomingView();
    Rect rect = standardized(rect0);
    if (!v || isNull(rect)) return;
    Size b = bounds().size;
    double lo = std::min(minZoom_, maxZoom_), hi = std::max(minZoom_, maxZoom_);
    // A rectangle without width or height puts no demand on that axis, so the largest scale stands
    // in and the other axis decides.
    double sx = rect.size.width > 0 ? b.width / rect.size.width : hi;
    double sy = rect.size.height > 0 ? b.height / rect.size.height : hi;
    // The smaller ratio shows the whole rectangle: 100 by 200 in a 400 by 400 view gives 4 and 2,
    // so 2, if the limits allow it.
    double scale = std::clamp(std::min(sx, sy), lo, hi);
    Size unscaled = v->bounds().size;
    Size newContent{unscaled.width * scale, unscaled.height * scale};
    Point target = clampOffsetFor({midX(rect) * scale - b.width / 2, midY(rect) * scale - b.height / 2}, newContent);
    auto d = delegate();
    if (!animated) {
        cancelMotion();
        if (d) d->scrollViewWillBeginZooming(*this, v.get());
        applyZoom(scale, target);
        if (d) d->scrollViewDidEndZooming(*this, v.get(), zoomScale_);
        return;
    }
    if (d) d->scrollViewWillBeginZooming(*this, v.get());
    startMotion(Motion::Zooming, target, scale, kAnimationDuration, 0);
    // Must follow startMotion, which clears the flag when it cancels a zoom already running.
    zooming_ = true;
}

void ScrollView::handlePinch(GestureRecognizer& r) {
    auto v = zoomingView();
    if (!v) return;
    auto hold = shared_from_this();
    auto d = delegate();
    double lo = std::min(minZoom_, maxZoom_), hi = std::max(minZoom_, maxZoom_);
    Point c = pinch_->locationInView(this);
    Point off = contentOffset();
    // The location includes the offset, so taking it away leaves the pinch's place within the
    // visible area.
    Point viewport{c.x - off.x, c.y - off.y};
    auto state = r.state();
    if (state == GestureRecognizer::State::Began) {
        // Must come before zooming_ is set, as cancelling a zoom motion clears it.
        cancelMotion();
        zooming_ = true;
        pinchStartScale_ = zoomScale_ > 0 ? zoomScale_ : 1;
        // The unscaled content point under the fingers, kept there throughout. A pinch at 300 with
        // offset 100 and scale 1 has viewport 200 and anchor 300; at scale 2 the offset becomes
        // 600 - 200 = 400.
        pinchAnchor_ = {c.x / pinchStartScale_, c.y / pinchStartScale_};
        if (d) d->scrollViewWillBeginZooming(*this, v.get());
    }
    if (state == GestureRecognizer::State::Began || state == GestureRecognizer::State::Changed) {
        double s = pinchStartScale_ * pinch_->scale();
        // Past a limit the scale gives way, up to half (or twice) the limit.
        s = bouncesZoom_ ? std::clamp(s, lo / 2, hi * 2) : std::clamp(s, lo, hi);
        applyZoom(s, {pinchAnchor_.x * s - viewport.x, pinchAnchor_.y * s - viewport.y});
        return;
    }
    if (state != GestureRecognizer::State::Ended && state != GestureRecognizer::State::Cancelled) return;
    // During the pinch neither the scale nor the offset was held to its limits; now both are
    // brought back, around the same anchor.
    double s = std::clamp(zoomScale_, lo, hi);
    Size unscaled = v->bounds().size;
    Point target = clampOffsetFor({pinchAnchor_.x * s - viewport.x, pinchAnchor_.y * s - viewport.y},
                                  {unscaled.width * s, unscaled.height * s});
    // Content already at rest within its limits skips the motion, and the end is reported at once
    // below.
    if (s != zoomScale_ || !(target == off)) {
        startMotion(Motion::Zooming, target, s, kAnimationDuration, 0);
        zooming_ = true;
        return;
    }
    zooming_ = false;
    if (d) d->scrollViewDidEndZooming(*this, v.get(), zoomScale_);
    scheduleIndicatorFade();
}

// --- indicators

void ScrollView::setShowsHorizontalScrollIndicator(bool on) {
    showsHorizontal_ = on;
    // Hiding takes effect at once, while turning on waits for the next showIndicators.
    if (!on && hIndicator_) {
        hIndicator_->removeFromSuperview();
        hIndicator_.reset();
    }
}

void ScrollView::setShowsVerticalScrollIndicator(bool on) {
    showsVertical_ = on;
    if (!on && vIndicator_) {
        vIndicator_->removeFromSuperview();
        vIndicator_.reset();
    }
}

void ScrollView::setScrollIndicatorInsets(const EdgeInsets& insets) {
    indicatorInsets_ = insets;
    if (hIndicator_ || vIndicator_) layoutIndicators();
}

std::shared_ptr<View> ScrollView::horizontalScrollIndicator() const { return hIndicator_; }
std::shared_ptr<View> ScrollView::verticalScrollIndicator() const { return vIndicator_; }

void ScrollView::showIndicators() {
    auto make = [this](std::shared_ptr<View>& slot) {
        if (slot) return;
        // The slot is filled before addSubview so that didAddSubview knows the view as an
        // indicator and not as content.
        slot = makeView<ScrollIndicator>();
        slot->setBackgroundColor(Color::rgba(0, 0, 0, 0.35));
        slot->layer().setCornerRadius(kIndicatorThickness / 2);
        slot->setUserInteractionEnabled(false);
        addSubview(slot);
    };
    Size b = bounds().size;
    if (showsHorizontal_ && contentSize_.width > b.width) make(hIndicator_);
    if (showsVertical_ && contentSize_.height > b.height) make(vIndicator_);
    // A fade still pending from an earlier scroll would remove the indicators during this one.
    if (fadeHandle_) {
        fadeHandle_->cancel();
        fadeHandle_.reset();
    }
    layoutIndicators();
}

void ScrollView::flashScrollIndicators() {
    showIndicators();
    scheduleIndicatorFade();
}

void ScrollView::layoutIndicators() {
    Point off = contentOffset();
    Size b = bounds().size;
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    auto place = [&](double viewLength, double contentLength, double pos, double min, double max, double insetA,
                     double insetB) {
        double track = std::max(0.0, viewLength - insetA - insetB - 2 * kIndicatorMargin);
        // The bar takes the share of the track that the view takes of the content. A 400 point
        // view on 1600 points, without insets, has a track of 396 and a bar of 99; halfway
        // through, the bar starts at 2 + 0.5 * 297 = 150.5.
        double length = viewLength > 0 ? track * viewLength / std::max(contentLength, viewLength) : track;
        // The track has the last word, so in a very short view the bar may be below its minimum
        // length.
        length = std::min(track, std::max(kIndicatorMinimumLength, length));
        double f = max > min ? std::clamp((pos - min) / (max - min), 0.0, 1.0) : 0;
        return std::pair{insetA + kIndicatorMargin + f * (track - length), length};
    };
    // The indicators are subviews and move with the content, so the offset is added to keep them
    // still on screen. An animation around this would make them trail behind.
    Animation::performWithoutAnimation([&] {
        if (vIndicator_) {
            auto [y, len] =
                place(b.height, contentSize_.height, off.y, lo.y, hi.y, indicatorInsets_.top, indicatorInsets_.bottom);
            vIndicator_->setFrame(
                Rect(off.x + b.width - kIndicatorThickness - kIndicatorMargin - indicatorInsets_.right, off.y + y,
                     kIndicatorThickness, len));
        }
        if (hIndicator_) {
            auto [x, len] =
                place(b.width, contentSize_.width, off.x, lo.x, hi.x, indicatorInsets_.left, indicatorInsets_.right);
            hIndicator_->setFrame(
                Rect(off.x + x, off.y + b.height - kIndicatorThickness - kIndicatorMargin - indicatorInsets_.bottom,
                     len, kIndicatorThickness));
        }
    });
}

void ScrollView::scheduleIndicatorFade() {
    if (!hIndicator_ && !vIndicator_) return;
    if (fadeHandle_) fadeHandle_->cancel();
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared_from_this());
    fadeHandle_ = platform::Queue::main()->asyncAfter(kIndicatorFadeDelay, [weak] {
        auto s = weak.lock();
        // Still in use: the end of the drag or motion schedules a new fade.
        if (!s || s->dragging_ || s->motion_ != Motion::None) return;
        s->fadeHandle_.reset();
        if (s->hIndicator_) s->hIndicator_->removeFromSuperview();
        if (s->vIndicator_) s->vIndicator_->removeFromSuperview();
        // Dropping the views lets showIndicators make new ones when next needed.
        s->hIndicator_.reset();
        s->vIndicator_.reset();
    });
}

void ScrollView::didAddSubview(View& subview) {
    // The indicators stay above the content.
    if (&subview == hIndicator_.get() || &subview == vIndicator_.get()) return;
    if (hIndicator_) bringSubviewToFront(hIndicator_.get());
    if (vIndicator_) bringSubviewToFront(vIndicator_.get());
}

void ScrollView::layoutSubviews() {
    if (hIndicator_ || vIndicator_) layoutIndicators();
    // Runs after each change of offset too, since applyOffset asks for layout.
    setNestedScrollViewsNeedLayout(*this);
}

}  // namespace platform::ui
