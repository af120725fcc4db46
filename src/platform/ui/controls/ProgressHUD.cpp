/*
 * Presents and dismisses a progress overlay as a small state machine on the main thread. showing_
 * and hidePending_ tell where a cycle stands, and generation_ numbers the cycles so that work left
 * over from an earlier one can tell it is stale. A show raises the number, resets both flags and
 * animates the box in; a hide records the number, may wait for the minimum show time, animates out
 * and ends in finishHiding, which raises the number again. The mode, label and progress setters
 * feed updateContent or a redraw, and layoutSubviews sizes the box from the result.
 */
#include "platform/ui/controls/ProgressHUD.h"

#include <algorithm>
#include <chrono>

#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/detail/ClockSeconds.h"

namespace platform::ui {

using detail::clockSeconds;

namespace {

constexpr double kMargin = 20;
constexpr double kBarWidth = 120;
constexpr double kBarHeight = 10;

// The bar of the horizontal-bar mode: an outline filled up to the progress.
class ProgressBar : public View {
public:
    // The bar reads its value back from the HUD at draw time. The pointer is bare because the HUD
    // already holds the bar, and a shared one would close a cycle.
    explicit ProgressBar(const ProgressHUD* owner) : View(Rect(0, 0, kBarWidth, kBarHeight)), owner_(owner) {}
    void draw(DrawingContext& context, const Rect&) override {
        // A 2-wide stroke reaches 1 to either side of its path, so the inset keeps the outline
        // inside the view.
        Rect b = inset(bounds(), 1, 1);
        double r = b.size.height / 2;
        context.setStrokeColor(Color::white(1));
        context.setLineWidth(2);
        context.strokePath(Path::roundedRect(b, r));
        double p = owner_ ? owner_->progress() : 0;
        if (p <= 0) return;
        // A further inset of 2 leaves the fill 114 wide and 4 high before scaling, so a progress
        // of 0.5 paints 57 of it.
        Rect fill = inset(b, 2, 2);
        fill.size.width *= p;
        context.setFillColor(Color::white(1));
        context.fillPath(Path::roundedRect(fill, fill.size.height / 2));
    }

private:
    const ProgressHUD* owner_;
};
}  // namespace

// Callers pass their own __func__, so the report names the method that was misused. The false
// result makes them return before touching state if the handler itself returns.
bool ProgressHUD::onMainThread(const char* function) {
    if (platform::MainLoop::isMainThread()) return true;
    platform::AssertionHandler::handleFailure("ProgressHUD needs to be accessed on the main thread.", function,
                                              __FILE__, __LINE__);
    return false;
}

std::shared_ptr<ProgressHUD> ProgressHUD::make(const View& view) {
    // The subviews are built after make_shared, because an object has no shared owner yet inside
    // its constructor. A HUD constructed directly gets them from its first show instead.
    auto hud = std::make_shared<ProgressHUD>(view.bounds());
    hud->setup();
    return hud;
}

std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(const std::shared_ptr<View>& view, bool animated) {
    if (!view || !onMainThread(__func__)) return nullptr;
    auto hud = make(*view);
    hud->setRemoveFromSuperViewOnHide(true);
    view->addSubview(hud);
    hud->show(animated);
    return hud;
}

std::vector<std::shared_ptr<ProgressHUD>> ProgressHUD::allHUDsForView(const View& view) {
    std::vector<std::shared_ptr<ProgressHUD>> out;
    for (auto& sub : view.subviews())
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(sub)) out.push_back(hud);
    return out;
}

std::shared_ptr<ProgressHUD> ProgressHUD::HUDForView(const View& view) {
    auto all = allHUDsForView(view);
    // Walks backwards so the last matching subview wins. During an animated hide showing_ is
    // already false while the view is still visible, so hidePending_ is what excludes it; an
    // overlay added but not yet shown fails the second test.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!(*it)->hidePending_ && ((*it)->showing_ || !(*it)->isHidden())) return *it;
    return nullptr;
}

std::size_t ProgressHUD::hideAllHUDsForView(const View& view, bool animated) {
    // Works on a copied list, since a hide without animation can remove its overlay from the view
    // at once and change the subviews during the loop.
    auto all = allHUDsForView(view);
    for (auto& hud : all) {
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hide(animated);
    }
    return all.size();
}

ProgressHUD::ProgressHUD(const Rect& frame) : View(frame) {
    setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    setHidden(true);
    setAlpha(0);
}

ProgressHUD::~ProgressHUD() { delayedHide_.cancel(); }

void ProgressHUD::setup() {
    if (bezel_) return;
    bezel_ = View::make();
    bezel_->setBackgroundColor(Color::white(0, 0.8));
    bezel_->layer().setCornerRadius(10);
    addSubview(bezel_);
    spinner_ = makeView<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
    bar_ = makeView<ProgressBar>(this);
    label_ = makeView<Label>();
    label_->setFont(Font::boldSystemFont(16));
    label_->setTextColor(Color::white(1));
    label_->setTextAlignment(TextAlignment::Center);
    bezel_->addSubview(spinner_);
    bezel_->addSubview(bar_);
    bezel_->addSubview(label_);
    // Applies a mode or label set before the box existed, when updateContent returned early.
    updateContent();
}

void ProgressHUD::setMode(Mode mode) {
    if (!onMainThread(__func__)) return;
    mode_ = mode;
    updateContent();
}

void ProgressHUD::setLabelText(std::string text) {
    if (!onMainThread(__func__)) return;
    labelText_ = std::move(text);
    updateContent();
}

void ProgressHUD::setProgress(double progress) {
    if (!onMainThread(__func__)) return;
    // Out-of-range values are pinned, so 1.4 is stored as 1. The box keeps its size, which is why
    // a redraw is enough and no layout is asked for.
    progress_ = std::clamp(progress, 0.0, 1.0);
    if (bar_) bar_->setNeedsDisplay();
}

void ProgressHUD::updateContent() {
    if (!bezel_) return;
    bool spinning = mode_ == Mode::Indeterminate;
    spinner_->setHidden(!spinning);
    // The spinner needs both conditions, so setting the mode on a hidden HUD does not start it;
    // show sets showing_ before it calls this.
    if (spinning && showing_)
        spinner_->startAnimating();
    else
        spinner_->stopAnimating();
    bar_->setHidden(mode_ != Mode::HorizontalBar);
    label_->setText(labelText_);
    label_->setHidden(labelText_.empty());
    setNeedsLayout();
}

void ProgressHUD::layoutSubviews() {
    if (!bezel_) return;
    View& indicator = mode_ == Mode::Indeterminate ? static_cast<View&>(*spinner_) : *bar_;
    Size top = indicator.frame().size;
    Size text = labelText_.empty() ? Size{0, 0} : label_->intrinsicContentSize();
    double gap = labelText_.empty() ? 0 : 8;
    // Four margins are 20 outside and 20 inside the box on either side: in a view 320 wide the
    // label gets at most 240 and the box around it 280.
    double maxText = std::max(0.0, bounds().size.width - 4 * kMargin);
    text.width = std::min(text.width, maxText);
    // With the 120 by 10 bar and a label of 60 by 20, the box is 120 + 40 = 160 wide and 10 + 8 +
    // 20 + 40 = 78 high.
    double w = std::max(top.width, text.width) + 2 * kMargin;
    double h = top.height + gap + text.height + 2 * kMargin;
    // The box keeps its transform (zoom) while its place is set.
    AffineTransform t = bezel_->transform();
    bezel_->setTransform(AffineTransform::identity());
    bezel_->setFrame(Rect(midX(bounds()) - w / 2, midY(bounds()) - h / 2, w, h));
    bezel_->setTransform(t);
    indicator.setFrame(Rect((w - top.width) / 2, kMargin, top.width, top.height));
    label_->setFrame(Rect((w - text.width) / 2, kMargin + top.height + gap, text.width, text.height));
}

AffineTransform ProgressHUD::zoom(bool appearing) const {
    // Zoom in grows from small and leaves large; zoom out the reverse.
    if (animationType_ == AnimationType::Fade) return AffineTransform::identity();
    // The comparison is true for ZoomIn appearing and for ZoomOut leaving, which both use 0.5; the
    // two other cases use 1.5.
    bool small = (animationType_ == AnimationType::ZoomIn) == appearing;
    double s = small ? 0.5 : 1.5;
    return AffineTransform::scale(s, s);
}

void ProgressHUD::show(bool animated) {
    if (!onMainThread(__func__)) return;
    setup();
    // A fade-out still running from the last cycle now holds an old number and will not hide the
    // HUD again. The cancel below deals with a hide that is still waiting for its time.
    ++generation_;
    delayedHide_.cancel();
    hidePending_ = false;
    showing_ = true;
    shownAt_ = clockSeconds();
    setHidden(false);
    updateContent();
    // Layout is settled before the animation, so that only alpha and transform change inside it.
    layoutIfNeeded();
    if (!animated) {
        setAlpha(1);
        bezel_->setTransform(AffineTransform::identity());
        return;
    }
    // Sets the starting point without animating; otherwise the animation below would begin from
    // whatever the last cycle left.
    Animation::performWithoutAnimation([&] {
        setAlpha(0);
        bezel_->setTransform(zoom(true));
    });
    Animation::animate(kAnimationDuration, [&] {
        setAlpha(1);
        bezel_->setTransform(AffineTransform::identity());
    });
}

void ProgressHUD::hide(bool animated) {
    if (!onMainThread(__func__)) return;
    if (hidePending_) return;
    // The completion block does not run on this path.
    if (!showing_) {
        // Never shown (or hidden already): only leave the view if asked to.
        if (removeOnHide_ && superview()) removeFromSuperview();
        return;
    }
    // Set before anything else happens, so further hides are ignored until finishHiding or a new
    // show clears it.
    hidePending_ = true;
    int generation = generation_;
    std::weak_ptr<View> weak = weak_from_this();
    // Holds the HUD weakly, so a waiting hide does not keep it alive. showing_ drops when this
    // runs, not when hide is called, so a delayed hide still counts as showing.
    auto run = [weak, generation, animated] {
        auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
        if (!self || self->generation_ != generation) return;
        self->showing_ = false;
        if (!animated) {
            self->finishHiding();
            return;
        }
        Animation::animate(
            kAnimationDuration,
            [&] {
                self->setAlpha(0);
                self->bezel_->setTransform(self->zoom(false));
            },
            [weak, generation](bool) {
                // A show during the fade-out has raised the number, and the end of the old fade
                // then leaves the new cycle alone.
                auto hud = std::static_pointer_cast<ProgressHUD>(weak.lock());
                if (hud && hud->generation_ == generation) hud->finishHiding();
            });
    };
    double shownFor = clockSeconds() - shownAt_;
    // With a minimum of 0.5 s and a hide 0.2 s after the show, the hide runs 0.3 s later.
    if (minShowTime_ > 0 && shownFor < minShowTime_) {
        delayedHide_ = platform::Queue::main()->asyncAfter(minShowTime_ - shownFor, run);
        return;
    }
    run();
}

void ProgressHUD::finishHiding() {
    // Leaving the superview may drop the last other reference, so this one keeps the object alive
    // to the end of the method.
    auto keep = shared_from_this();
    ++generation_;
    hidePending_ = false;
    showing_ = false;
    setHidden(true);
    setAlpha(0);
    bezel_->setTransform(AffineTransform::identity());
    spinner_->stopAnimating();
    if (removeOnHide_) removeFromSuperview();
    // Moved out and cleared before the call, so it runs once, and the block may set a new
    // completion or show the HUD again without that being overwritten.
    if (auto completion = std::move(completion_)) {
        completion_ = nullptr;
        completion();
    }
}

}  // namespace platform::ui
