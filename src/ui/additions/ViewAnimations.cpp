#include "ui/additions/ViewAnimations.h"

#include "platform/ui/Animation.h"

using namespace platform::ui;

void expandViewFromRightWithAnimation(View& view, bool animated, double duration, const Rect& initialViewFrame) {
    view.setHidden(false);
    std::weak_ptr<View> weak = view.weak_from_this();
    const double width = initialViewFrame.size.width;
    auto change = [weak, width] {
        auto v = weak.lock();
        if (!v) return;
        Rect f = v->frame();
        v->setFrame(Rect(f.origin.x - width, f.origin.y, width, f.size.height));
        v->setAlpha(1);
    };
    if (animated) {
        Animation::animate(duration, change);
    } else {
        change();
    }
}

void collapseViewToRightWithAnimation(View& view, bool animated, double duration, const Rect& initialViewFrame) {
    std::weak_ptr<View> weak = view.weak_from_this();
    const double width = initialViewFrame.size.width;
    auto change = [weak, width] {
        auto v = weak.lock();
        if (!v) return;
        Rect f = v->frame();
        v->setFrame(Rect(f.origin.x + width, f.origin.y, 0, f.size.height));
        v->setAlpha(0);
    };
    if (animated) {
        std::shared_ptr<View> strong = view.shared_from_this();
        Animation::animate(duration, change, [strong](bool) { strong->setHidden(true); });
    } else {
        change();
    }
}
