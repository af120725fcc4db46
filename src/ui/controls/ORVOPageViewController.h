// The page view of the segmented screen. An animated page change is
// followed, once it has finished, by the same change without animation on
// the main queue, which carries the caller's completion; so the completion
// runs exactly once (at once with false when the animated change was
// interrupted).
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/PageViewController.h"

CARDSERVICES_API_BEGIN

class ORVOPageViewController : public platform::ui::PageViewController {
public:
    static std::shared_ptr<ORVOPageViewController> make() {
        return std::make_shared<ORVOPageViewController>(
            platform::ui::PageViewControllerNavigationOrientation::Horizontal, 0);
    }
    using PageViewController::PageViewController;

    void setViewControllers(const platform::ui::PageList& pages,
                            platform::ui::PageViewControllerNavigationDirection direction, bool animated,
                            Completion completion = {});
};

CARDSERVICES_API_END
