// A scroll view: a view whose bounds origin (the content offset) moves over
// a content area larger than itself. It owns the drag (a pan recogniser of
// its own), deceleration and paging after a drag, animated scrolls, the
// rubber band at the edges, zooming of one content view, and the scroll
// indicators shown while the content moves. Every animated movement runs
// in frames on the shared clock, so tests step it with a ManualClock; the
// delegate hears each step. Table and collection views build on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/dispatch/TaskHandle.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ScrollView;

// What a scroll view tells its delegate. Every operation is optional: a
// default does nothing or answers "not answered".
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    // After every change of the content offset (each frame of an animation).
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    // Velocity in points per millisecond; the delegate may move the target.
    virtual void scrollViewWillEndDragging(ScrollView&, Point /*velocity*/, Point& /*targetContentOffset*/) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    // After an animated setContentOffset or scrollRectToVisible.
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    // The subview that zooms; empty: the scroll view does not zoom.
    virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View* /*view*/) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View* /*view*/, double /*scale*/) {}
    virtual std::optional<bool> scrollViewShouldScrollToTop(ScrollView&) { return std::nullopt; }
    virtual void scrollViewDidScrollToTop(ScrollView&) {}
};

// The pan recogniser of a scroll view: a pan that also tells the scroll view
// when a finger comes down, so a running deceleration stops under it.
class ScrollViewPanGestureRecognizer : public PanGestureRecognizer {
public:
    void touchesBegan(const TouchList& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchList& touches, const TouchEvent& event) override;

private:
    friend class ScrollView;
    std::weak_ptr<ScrollView> scrollView_;
};

class ScrollView : public View {
public:
    // Speed kept per millisecond while decelerating.
    static constexpr double kDecelerationRateNormal = 0.998;
    static constexpr double kDecelerationRateFast = 0.99;
    // Seconds of an animated scroll or zoom.
    static constexpr double kAnimationDuration = 0.3;
    // Frames per second of animated movement.
    static constexpr double kFrameRate = 60;

    static std::shared_ptr<ScrollView> make(const Rect& frame = {});
    explicit ScrollView(const Rect& frame = {}, std::shared_ptr<Layer> layer = nullptr);
    ~ScrollView() override;

    // --- content
    Point contentOffset() const { return bounds().origin; }
    // Moves the content at once (stopping any animation); not clamped.
    void setContentOffset(Point offset);
    // Animated: moves in frames over kAnimationDuration, then tells the
    // delegate scrollViewDidEndScrollingAnimation.
    void setContentOffset(Point offset, bool animated);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& insets);
    // Whether the scroll view takes the automatic inset its view controller
    // hands it (the room translucent bars and the window's safe area cover,
    // see ViewController::automaticallyAdjustsScrollViewInsets). Automatic
    // by default; Never keeps the content insets alone.
    enum class ContentInsetAdjustment { Automatic, Never };
    ContentInsetAdjustment contentInsetAdjustmentBehavior() const { return insetAdjustment_; }
    void setContentInsetAdjustmentBehavior(ContentInsetAdjustment behavior);
    // The inset the system adds for bars above and below the scroll view
    // (set by its view controller; zero when adjustment is Never).
    EdgeInsets automaticContentInset() const;
    void setAutomaticContentInset(const EdgeInsets& insets);
    // The insets the offsets are bounded by: the content insets plus the
    // automatic inset.
    EdgeInsets adjustedContentInset() const;
    // The range the content offset rests in.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Scrolls as little as needed so that `rect` (content coordinates) lies
    // within the bounds less the content insets.
    void scrollRectToVisible(const Rect& rect, bool animated);
    // What a tap on the status bar does: asks the delegate, scrolls to the
    // top animated, then tells it scrollViewDidScrollToTop. False when the
    // scroll view or its delegate declined.
    bool scrollToTop();
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool on) { scrollsToTop_ = on; }
    // Stops an animated scroll or deceleration where it is now.
    void stopScrolling();

    // --- behaviour
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on);
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool on) { pagingEnabled_ = on; }
    bool isDirectionalLockEnabled() const { return directionalLock_; }
    void setDirectionalLockEnabled(bool on) { directionalLock_ = on; }
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double rate);

    // --- state
    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return motion_ == Motion::Decelerating; }
    bool isZooming() const { return zooming_; }
    bool isAnimatingScroll() const { return motion_ != Motion::None; }

    // --- indicators
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool on);
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool on);
    EdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(const EdgeInsets& insets);
    // Shows the indicators for a moment.
    void flashScrollIndicators();
    // The indicator views while they are shown (subviews above the
    // content), else empty.
    std::shared_ptr<View> horizontalScrollIndicator() const;
    std::shared_ptr<View> verticalScrollIndicator() const;

    // --- zoom
    double zoomScale() const { return zoomScale_; }
    // Clamped to [minimumZoomScale, maximumZoomScale]; keeps the visible
    // centre of the content where it is. Needs the delegate's zooming view.
    void setZoomScale(double scale);
    void setZoomScale(double scale, bool animated);
    double minimumZoomScale() const { return minZoom_; }
    void setMinimumZoomScale(double s);
    double maximumZoomScale() const { return maxZoom_; }
    void setMaximumZoomScale(double s);
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool on) { bouncesZoom_ = on; }
    // Zooms so that `rect` (in the zooming view's own coordinates) fills the
    // bounds as far as the scale limits allow, centred.
    void zoomToRect(const Rect& rect, bool animated);
    // Two fingers zoom around their centroid while the delegate names a
    // zooming view and the limits differ; past a limit the scale gives way
    // (with bouncesZoom) and springs back when the fingers lift.
    const std::shared_ptr<PinchGestureRecognizer>& pinchGestureRecognizer();

    // --- delegate and gestures
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ScrollViewPanGestureRecognizer>& panGestureRecognizer();

    std::string typeName() const override { return "ScrollView"; }

protected:
    void layoutSubviews() override;
    void didAddSubview(View& subview) override;
    void didMoveToWindow() override;
    // After the content offset changed (before the delegate hears of it).
    virtual void contentOffsetDidChange() {}

private:
    friend class ScrollViewPanGestureRecognizer;
    enum class Motion { None, Animating, Decelerating, Zooming };
    class PinchArbiter;
    void handlePinch(GestureRecognizer& recognizer);
    Point clampOffsetFor(Point offset, Size content) const;
    void ensurePan();
    void handlePan(GestureRecognizer& recognizer);
    void touchDown();
    void touchUp();
    void applyOffset(Point offset);
    void applyZoom(double scale, Point offset);
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    Point clampOffset(Point p) const;
    Point rubberBand(Point p) const;
    Point pagingTarget(Point current, Point velocity) const;
    void startMotion(Motion kind, Point to, double toScale, double duration, double rate);
    void runFrame(std::uint64_t generation, int index);
    void finishMotion();
    void cancelMotion();
    void showIndicators();
    void layoutIndicators();
    void scheduleIndicatorFade();
    std::shared_ptr<View> zoomingView();

    Size contentSize_;
    void adjustedInsetWillChange(const EdgeInsets& before);
    EdgeInsets contentInset_;
    EdgeInsets automaticInset_;
    ContentInsetAdjustment insetAdjustment_ = ContentInsetAdjustment::Automatic;
    EdgeInsets indicatorInsets_;
    bool scrollEnabled_ = true;
    bool pagingEnabled_ = false;
    bool directionalLock_ = false;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
    bool scrollsToTop_ = true;
    bool bouncesZoom_ = true;
    double decelerationRate_ = kDecelerationRateNormal;
    double zoomScale_ = 1;
    double minZoom_ = 1;
    double maxZoom_ = 1;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::shared_ptr<ScrollViewPanGestureRecognizer> pan_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    std::shared_ptr<GestureRecognizerDelegate> pinchArbiter_;
    double pinchStartScale_ = 1;
    Point pinchAnchor_;  // the content point under the fingers, unscaled

    // Drag state.
    bool tracking_ = false;
    bool dragging_ = false;
    bool zooming_ = false;
    Point dragStart_;
    enum class Lock { None, Horizontal, Vertical } lock_ = Lock::None;

    // The animated movement in progress: frames scheduled on the clock.
    Motion motion_ = Motion::None;
    std::uint64_t generation_ = 0;
    Point motionFrom_, motionTo_;
    double scaleFrom_ = 1, scaleTo_ = 1;
    double motionRate_ = 0;  // > 0: decay curve with this rate; 0: ease in and out
    double motionDuration_ = 0;
    int motionFrames_ = 0;
    bool scrollToTopPending_ = false;
    std::vector<platform::TaskHandle> frameHandles_;

    std::shared_ptr<View> hIndicator_;
    std::shared_ptr<View> vIndicator_;
    std::optional<platform::TaskHandle> fadeHandle_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
