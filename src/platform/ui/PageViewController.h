// A page view controller: shows one page (a controller owning a root view)
// at a time in a paging scroll view, with the pages before and after it,
// which a data source names, waiting on either side so that a swipe moves
// to them. A delegate hears when a swipe starts towards a page and when it
// has finished, completed or abandoned; pages set by calls move there,
// animated or not, and report through their completion instead.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class PageViewController;
using PageList = std::vector<std::shared_ptr<RootController>>;

enum class PageViewControllerNavigationOrientation { Horizontal, Vertical };
enum class PageViewControllerNavigationDirection { Forward, Reverse };

class PageViewControllerDataSource {
public:
    virtual ~PageViewControllerDataSource() = default;
    // The page before / after `page`; empty at the ends.
    virtual std::shared_ptr<RootController> viewControllerBeforeViewController(PageViewController&,
                                                                               RootController& page) = 0;
    virtual std::shared_ptr<RootController> viewControllerAfterViewController(PageViewController&,
                                                                              RootController& page) = 0;
};

// Every operation is optional.
class PageViewControllerDelegate {
public:
    virtual ~PageViewControllerDelegate() = default;
    // A swipe started towards `pending`.
    virtual void willTransitionToViewControllers(PageViewController&, const PageList& /*pending*/) {}
    // The swipe ended: `completed` when the pending page is now shown,
    // otherwise the previous page stays.
    virtual void didFinishAnimating(PageViewController&, bool /*finished*/, const PageList& /*previous*/,
                                    bool /*completed*/) {}
};

class PageViewController : public RootController, public std::enable_shared_from_this<PageViewController> {
public:
    using Completion = std::function<void(bool finished)>;

    static std::shared_ptr<PageViewController> make(
        PageViewControllerNavigationOrientation orientation = PageViewControllerNavigationOrientation::Horizontal,
        double interPageSpacing = 0);
    PageViewController(PageViewControllerNavigationOrientation orientation, double interPageSpacing);
    ~PageViewController() override;

    // The controller's view, made on first use; it holds the pager.
    std::shared_ptr<View> rootView() override { return view(); }
    const std::shared_ptr<View>& view();
    // The paging scroll view (made with the view).
    std::shared_ptr<ScrollView> scrollView();
    PageViewControllerNavigationOrientation navigationOrientation() const { return orientation_; }
    double interPageSpacing() const { return spacing_; }

    std::shared_ptr<PageViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<PageViewControllerDataSource> dataSource);
    std::shared_ptr<PageViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PageViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The page shown (one, or none before the first set).
    PageList viewControllers() const;
    // Shows `pages` (exactly one). Animated, it slides in from the side
    // `direction` names and the completion runs when it arrives (finished =
    // false when a later call interrupted it); otherwise the completion runs
    // on the next turn of the main queue.
    void setViewControllers(const PageList& pages, PageViewControllerNavigationDirection direction, bool animated,
                            Completion completion = {});

private:
    class Pager;
    friend class Pager;
    void ensureView();
    void rebuild();
    void layoutPages();
    void attach(const std::shared_ptr<RootController>& page, std::size_t slot);
    void didScroll();
    void settled();
    std::size_t slotAtRest() const;
    double pageLength() const;

    PageViewControllerNavigationOrientation orientation_;
    double spacing_;
    std::weak_ptr<PageViewControllerDataSource> dataSource_;
    std::weak_ptr<PageViewControllerDelegate> delegate_;
    std::shared_ptr<View> view_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<Pager> pager_;

    std::shared_ptr<RootController> current_;
    // The pages in the scroll view, in order: [before,] current[, after].
    PageList slots_;
    std::size_t currentSlot_ = 0;
    std::shared_ptr<RootController> pending_;  // announced to the delegate
    bool programmatic_ = false;
    Completion completion_;
    bool adjusting_ = false;
};

}  // namespace platform::ui

CARDSERVICES_API_END
