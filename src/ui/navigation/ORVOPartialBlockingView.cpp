/*
 * Answers hit tests with the chosen view's own result or with a detached view that absorbs the
 * touch.
 */
#include "ui/navigation/ORVOPartialBlockingView.h"

using namespace platform::ui;

std::shared_ptr<View> ORVOPartialBlockingView::hitTest(Point point, const TouchEvent* event) {
    if (isHidden()) return nullptr;
    if (auto target = interactable_.lock()) {
        // The target lies outside this view's subtree, so the point must be in its coordinates for
        // both calls below.
        Point local = target->convertPointFrom(point, this);
        if (target->pointInside(local, event)) return target->hitTest(local, event);
    }
    return View::make();
}
