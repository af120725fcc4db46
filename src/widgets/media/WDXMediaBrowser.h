// A full-screen browser of image items that a data source gives by index:
// one zoomable page per item in a horizontal pager, moved by swiping or by
// the previous and next buttons of the navigation bar, a caption strip above
// the toolbar, a share sheet for the current item's bytes and a reply action
// that hands the current image to the delegate. A single tap on a page shows
// or hides the bars, the caption and the status bar together. At most three
// pages are on screen (the current one and its neighbours) and at most two
// wait for reuse. The host shows it inside a navigation controller and sets
// its four texts, data source and delegate first. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/image/Image.h"
#include "widgets/media/WDXMediaCaptionView.h"
#include "widgets/media/WDXZoomableImageView.h"

CARDSERVICES_API_BEGIN

class WDXMediaBrowser;

// Asked again on every use; nothing is cached, not even the count.
class WDXMediaBrowserDataSource {
public:
    virtual ~WDXMediaBrowserDataSource() = default;
    virtual std::size_t numberOfMediaItemsInMediaBrowser(WDXMediaBrowser& browser) = 0;
    // Optional. The item's encoded bytes, nullptr while not available; an
    // empty optional: not answered (every page stays empty).
    virtual std::optional<WDXImageData> mediaBrowserMediaItemDataAtIndex(WDXMediaBrowser&, std::size_t) {
        return std::nullopt;
    }
    // Optional. The caption (empty clears the strip's text); the outer
    // empty optional: not answered (the strip is never updated).
    virtual std::optional<std::optional<std::string>> mediaBrowserCaptionAtIndex(WDXMediaBrowser&, std::size_t) {
        return std::nullopt;
    }
    virtual bool shouldShowActivityIndicatorForIndex(std::size_t index) = 0;
};

class WDXMediaBrowserDelegate {
public:
    virtual ~WDXMediaBrowserDelegate() = default;
    // The delegate takes the browser off the screen.
    virtual void mediaBrowserDidTapCloseButton(WDXMediaBrowser& browser) = 0;
    // The current item's still image (nullptr without data).
    virtual void mediaBrowserPresentDoodleViewControllerWithBackgroundImage(WDXMediaBrowser& browser,
                                                                            platform::ui::ImagePtr image) = 0;
};

class WDXMediaBrowser : public platform::ui::ViewController, public platform::ui::ScrollViewDelegate {
public:
    // Gap between pages, and the tag of page i (kPageTagBase + i).
    static constexpr double kPagePadding = 10;
    static constexpr long kPageTagBase = 1000;
    static constexpr std::size_t kMaxRecycledPages = 2;
    static constexpr const char* kNextButtonImage = "media-browser-next-button.png";
    static constexpr const char* kPreviousButtonImage = "media-browser-previous-button.png";
    static constexpr const char* kReplyButtonImage = "media-browser-reply-with-doodle.png";

    static std::shared_ptr<WDXMediaBrowser> make() { return std::make_shared<WDXMediaBrowser>(); }
    WDXMediaBrowser();

    std::shared_ptr<WDXMediaBrowserDataSource> dataSource() const { return dataSource_; }
    void setDataSource(std::shared_ptr<WDXMediaBrowserDataSource> source) { dataSource_ = std::move(source); }
    std::shared_ptr<WDXMediaBrowserDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXMediaBrowserDelegate> delegate) { delegate_ = std::move(delegate); }
    // Read once, when the view loads.
    std::string closeButtonText;
    std::string replyWithDoodleButtonText;
    // Read at every control update: the title below two items, and the
    // format of the title for more, whose two "%@" take the 1-based
    // position and the count.
    std::string controllerTitle;
    std::string imageIndexFormat;

    // index < count; also jumps there when the view is loaded.
    void setInitialPageIndex(std::size_t index);
    // Nothing when the index is not below the count.
    void jumpToPageAtIndex(std::size_t index);
    void gotoPreviousPage();
    void gotoNextPage();
    // The item's data or loading state changed: updates the controls and
    // pages, and refreshes the pages on screen when one shows that item.
    void replaceViewForIndex(std::size_t index);
    void updateView();
    std::shared_ptr<WDXZoomableImageView> pageDisplayedAtIndex(std::size_t index) const;
    bool isDisplayingPageForIndex(std::size_t index) const { return pageDisplayedAtIndex(index) != nullptr; }
    // index < count, else reported and empty.
    WDXImageData imageDataAtIndex(std::size_t index);
    platform::ui::ImagePtr photoAtIndex(std::size_t index);

    void setControlsHidden(bool hidden, bool animated);
    void toggleControlsAnimated(bool animated) { setControlsHidden(!areControlsHidden(), animated); }
    bool areControlsHidden() const { return statusBarHidden_; }
    bool prefersStatusBarHidden() const override { return statusBarHidden_; }
    // Drops the pages waiting for reuse.
    void didReceiveMemoryWarning();

    std::size_t currentPageIndex() const { return currentPageIndex_; }
    const std::shared_ptr<platform::ui::ScrollView>& pagingScrollView() const { return pagingScrollView_; }
    const std::vector<std::shared_ptr<WDXZoomableImageView>>& visiblePages() const { return visiblePages_; }
    const std::vector<std::shared_ptr<WDXZoomableImageView>>& recycledPages() const { return recycledPages_; }
    const std::shared_ptr<WDXMediaCaptionView>& captionView() const { return captionView_; }
    const platform::ui::BarButtonItemPtr& previousBarButton() const { return previousBarButton_; }
    const platform::ui::BarButtonItemPtr& nextBarButton() const { return nextBarButton_; }
    const platform::ui::BarButtonItemPtr& actionBarButton() const { return actionBarButton_; }
    // How many pages the browser has made (for the owner's diagnostics).
    std::size_t pagesCreated() const { return pagesCreated_; }

    // Button and gesture handlers.
    void closeButtonPressed();
    void replyWithDoodleButtonPressed();
    // Opens the share sheet with the current item's bytes; nothing when the
    // item has no data.
    void actionButtonPressed(platform::ui::BarButtonItem* sender);

    // ScrollViewDelegate
    void scrollViewDidEndDecelerating(platform::ui::ScrollView&) override;

    std::string typeName() const override { return "WDXMediaBrowser"; }

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    std::size_t count();
    platform::ui::Rect frameForPagingScrollView() const;
    platform::ui::Size contentSizeForPagingScrollView() const;
    platform::ui::Rect frameForPageAtIndex(std::size_t index) const;
    platform::ui::Point contentOffsetForPageAtIndex(std::size_t index) const;
    static std::size_t pageIndexForPage(const WDXZoomableImageView& page);
    void setupNavigationItems();
    void setupToolbarItems();
    void updateControls();
    void updateCurrentPageIndex();
    void tilePages();
    void recyclePagesWhere(const std::function<bool(std::size_t)>& leaves);
    std::shared_ptr<WDXZoomableImageView> dequeueRecycledPage();
    std::shared_ptr<WDXZoomableImageView> newPage();
    void configurePage(WDXZoomableImageView& page, std::size_t index);
    void setAppropriateCaptionViewFrame();
    std::string titleForCount(std::size_t count) const;

    std::shared_ptr<WDXMediaBrowserDataSource> dataSource_;
    std::weak_ptr<WDXMediaBrowserDelegate> delegate_;
    std::shared_ptr<platform::ui::ScrollView> pagingScrollView_;
    std::vector<std::shared_ptr<WDXZoomableImageView>> visiblePages_;
    std::vector<std::shared_ptr<WDXZoomableImageView>> recycledPages_;
    std::size_t currentPageIndex_ = 0;
    platform::ui::BarButtonItemPtr previousBarButton_, nextBarButton_, actionBarButton_;
    std::shared_ptr<WDXMediaCaptionView> captionView_;
    bool statusBarHidden_ = false;
    bool togglingControls_ = false;
    std::size_t pagesCreated_ = 0;
};

// Fills the first two "%@" (or "%1$@" and "%2$@") of a host's format with
// the texts; "%%" gives "%"; any other '%' stays as it is.
std::string wdx_fillIndexFormat(const std::string& format, const std::string& first, const std::string& second);

CARDSERVICES_API_END
