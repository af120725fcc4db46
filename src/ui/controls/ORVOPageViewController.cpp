/*
 * Sends a page change to the base class and, when an animated one reports that it finished, queues
 * the same change without animation.
 */
#include "ui/controls/ORVOPageViewController.h"

#include "platform/dispatch/Queue.h"

using namespace platform::ui;

void ORVOPageViewController::setViewControllers(const PageList& pages, PageViewControllerNavigationDirection direction,
                                                bool animated, Completion completion) {
    if (!animated) {
        PageViewController::setViewControllers(pages, direction, false, std::move(completion));
        return;
    }
    // Weak, so that neither the animation's handler nor the queued block keeps the controller
    // alive.
    std::weak_ptr<PageViewController> weak = weak_from_this();
    PageViewController::setViewControllers(
        pages, direction, true, [weak, pages, direction, completion = std::move(completion)](bool finished) mutable {
            if (!finished) {
                if (completion) completion(false);
                return;
            }
            platform::Queue::main()->async([weak, pages, direction, completion = std::move(completion)]() mutable {
                if (auto self = weak.lock()) {
                    // The qualified call goes straight to the base class, so the repeat does not
                    // pass through this method again.
                    self->PageViewController::setViewControllers(pages, direction, false, std::move(completion));
                }
            });
        });
}
