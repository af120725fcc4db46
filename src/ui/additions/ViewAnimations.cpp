/*
 * Slides a view open and shut against its right edge. Both directions build one change closure and
 * either hand it to the animation or run it at once. The moves are relative to the current frame,
 * so the two calls should alternate: a second expansion in a row would shift the view left again.
 */
#include "ui/additions/ViewAnimations.h"

#include <functional>

#include "platform/ui/Animation.h"

using namespace platform::ui;

namespace {

// The change of both animations: x moved by `dx`, the width and alpha set;
// the view held weakly until the change runs.
std::function<void()> frameChange(View& view, double dx, double width, double alpha) {
    std::weak_ptr<View> weak = view.weak_from_this();
    return [weak, dx, width, alpha] {
        auto v = weak.lock();
        if (!v) return;
        // The frame is read when the change runs, not when it is built. With reference width 100,
        // collapsing takes x 200, width 100 to x 300, width 0, and expanding reverses it; the
        // right edge stays at 300.
        Rect f = v->frame();
        v->setFrame(Rect(f.origin.x + dx, f.origin.y, width, f.size.height));
        v->setAlpha(alpha);
    };
}

}  // namespace

void expandViewFromRightWithAnimation(View& view, bool animated, double duration, const Rect& initialViewFrame) {
    // Unhidden first, since a hidden view would not show the animation.
    view.setHidden(false);
    const double width = initialViewFrame.size.width;
    auto change = frameChange(view, -width, width, 1);
    if (animated) {
        Animation::animate(duration, change);
    } else {
        change();
    }
}

void collapseViewToRightWithAnimation(View& view, bool animated, double duration, const Rect& initialViewFrame) {
    auto change = frameChange(view, initialViewFrame.size.width, 0, 0);
    if (animated) {
        // The completion owns the view, so it stays alive until it has been hidden, even if its
        // other owners let go of it meanwhile.
        std::shared_ptr<View> strong = view.shared_from_this();
        Animation::animate(duration, change, [strong](bool) { strong->setHidden(true); });
    } else {
        change();
    }
}
