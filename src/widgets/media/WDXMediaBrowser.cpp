/*
 * Keeps a horizontal pager, its title, buttons and caption in step with one current index. A swipe
 * or a jump moves the scroll offset, updateCurrentPageIndex derives the index from it, and
 * updateView then refreshes the controls and tiles the pages; layout goes the other way and
 * derives the offset from the index. A page carries its index in its tag and moves between the
 * visible list and a small reuse list. The item count is asked afresh from the data source and is
 * 0 without one, so a passed count check also means that the source pointer is set.
 */
#include "widgets/media/WDXMediaBrowser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/text/Font.h"

using namespace platform::ui;

// One pass from left to right, so a '%' inside an inserted text is not read as a placeholder. For
// example "%@ of %@" with "3" and "12" gives "3 of 12".
std::string wdx_fillIndexFormat(const std::string& format, const std::string& first, const std::string& second) {
    // The host's text is never used as a printf format: only the object
    // placeholders are filled.
    std::string out;
    // Counts the plain "%@" placeholders filled so far; the numbered forms neither read nor
    // advance it.
    int next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // compare() clamps its length at the end of the string, so a lone '%' in last place
        // matches none of these forms and falls through to the plain copy.
        if (format.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
        } else if (format.compare(i, 2, "%@") == 0 && next < 2) {
            // A third "%@" fails the test on next: its '%' is copied below and its '@' on the
            // following turn, so it stays in the text.
            out += next++ == 0 ? first : second;
            ++i;
        } else if (format.compare(i, 4, "%1$@") == 0) {
            out += first;
            // Skips three of the four characters; the loop's own increment takes the last.
            i += 3;
        } else if (format.compare(i, 4, "%2$@") == 0) {
            out += second;
            i += 3;
        } else {
            out += '%';
        }
    }
    return out;
}

WDXMediaBrowser::WDXMediaBrowser() {
    // The pages fill the whole screen under the bars: no automatic inset.
    setAutomaticallyAdjustsScrollViewInsets(false);
}

std::size_t WDXMediaBrowser::count() { return dataSource_ ? dataSource_->numberOfMediaItemsInMediaBrowser(*this) : 0; }

void WDXMediaBrowser::viewDidLoad() {
    ViewController::viewDidLoad();
    // Done before the pager's frame is computed, and without animation.
    if (auto nav = navigationController()) nav->setToolbarHidden(false, false);
    setupNavigationItems();
    setupToolbarItems();

    pagingScrollView_ = ScrollView::make(frameForPagingScrollView());
    pagingScrollView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    pagingScrollView_->setDirectionalLockEnabled(true);
    pagingScrollView_->setPagingEnabled(true);
    // The pager gets a weak reference to the browser, which owns it, so the two do not keep each
    // other alive. shared_from_this requires the browser to be owned by a shared_ptr, as make()
    // provides.
    pagingScrollView_->setDelegate(
        std::weak_ptr<ScrollViewDelegate>(std::static_pointer_cast<WDXMediaBrowser>(shared_from_this())));
    pagingScrollView_->setShowsHorizontalScrollIndicator(false);
    pagingScrollView_->setShowsVerticalScrollIndicator(false);
    pagingScrollView_->setBackgroundColor(Color::white(1));
    pagingScrollView_->setContentSize(contentSizeForPagingScrollView());
    view()->addSubview(pagingScrollView_);

    captionView_ = WDXMediaCaptionView::make(std::nullopt);
    view()->addSubview(captionView_);

    // Has to come last: it goes through updateControls and tilePages, which use the bar buttons,
    // the caption view and the pager made above. It also applies an index set before the view
    // loaded, and does nothing when that index is no longer below the count.
    jumpToPageAtIndex(currentPageIndex_);
}

void WDXMediaBrowser::setupNavigationItems() {
    // The handlers hold the browser weakly because it owns the buttons that hold them.
    std::weak_ptr<WDXMediaBrowser> weak = std::static_pointer_cast<WDXMediaBrowser>(shared_from_this());
    navigationItem().setLeftBarButtonItem(
        BarButtonItem::withTitle(closeButtonText, BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->closeButtonPressed();
        }));
    nextBarButton_ =
        BarButtonItem::withImage(Image::named(kNextButtonImage), BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->gotoNextPage();
        });
    previousBarButton_ =
        BarButtonItem::withImage(Image::named(kPreviousButtonImage), BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->gotoPreviousPage();
        });
    navigationItem().setRightBarButtonItems({nextBarButton_, previousBarButton_});
}

void WDXMediaBrowser::setupToolbarItems() {
    std::weak_ptr<WDXMediaBrowser> weak = std::static_pointer_cast<WDXMediaBrowser>(shared_from_this());
    actionBarButton_ = BarButtonItem::withSystemItem(BarButtonSystemItem::Action, [weak](BarButtonItem& sender) {
        if (auto self = weak.lock()) self->actionButtonPressed(&sender);
    });
    actionBarButton_->setStyle(BarButtonItemStyle::Plain);
    auto reply = Button::make(ButtonType::System, {0, 0, 170, 30});
    reply->setTitle(replyWithDoodleButtonText);
    reply->titleLabel()->setFont(Font::withName("HelveticaNeue-Light", 17));
    reply->setImage(Image::named(kReplyButtonImage));
    reply->setTitleEdgeInsets({0, 4, 0, 0});
    reply->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        if (auto self = weak.lock()) self->replyWithDoodleButtonPressed();
    });
    // The flexible space takes up the spare width between the two buttons and so pushes them to
    // opposite ends of the toolbar.
    setToolbarItems({actionBarButton_, BarButtonItem::flexibleSpace(), BarButtonItem::withCustomView(reply)});
}

// --- geometry

Rect WDXMediaBrowser::frameForPagingScrollView() const {
    // The pager is wider than the view by one padding on each side, so that the gaps between pages
    // fall outside the screen when a page is at rest. A view 320 wide gives x = -10 and a width of
    // 340, which is also the paging step. Before the view loads an empty rectangle stands in, so
    // asking does not load it.
    Rect b = viewIfLoaded() ? viewIfLoaded()->bounds() : Rect{};
    return {b.origin.x - kPagePadding, b.origin.y, b.size.width + 2 * kPagePadding, b.size.height};
}

Size WDXMediaBrowser::contentSizeForPagingScrollView() const {
    Rect b = pagingScrollView_->bounds();
    // The cast is needed because count() passes the browser to the data source as a mutable
    // reference.
    auto* self = const_cast<WDXMediaBrowser*>(this);
    return {b.size.width * static_cast<double>(self->count()), b.size.height};
}

// Takes the padding back off, so a page is as wide as the view. With a pager 340 wide, page 2
// starts at 2 * 340 + 10 = 690 and is 320 wide.
Rect WDXMediaBrowser::frameForPageAtIndex(std::size_t index) const {
    Rect b = pagingScrollView_->bounds();
    return {b.size.width * static_cast<double>(index) + kPagePadding, b.origin.y, b.size.width - 2 * kPagePadding,
            b.size.height};
}

Point WDXMediaBrowser::contentOffsetForPageAtIndex(std::size_t index) const {
    return {pagingScrollView_->bounds().size.width * static_cast<double>(index), 0};
}

// Undoes the tag set in configurePage: tag 1002 is page 2. Valid just for pages that have been
// configured.
std::size_t WDXMediaBrowser::pageIndexForPage(const WDXZoomableImageView& page) {
    return static_cast<std::size_t>(page.tag() - kPageTagBase);
}

// --- paging

void WDXMediaBrowser::setInitialPageIndex(std::size_t index) {
    // The data source has to be set first: without one the count is 0 and no index passes.
    if (!PLATFORM_ASSERT(index < count(), "")) return;
    currentPageIndex_ = index;
    if (isViewLoaded()) jumpToPageAtIndex(index);
}

void WDXMediaBrowser::jumpToPageAtIndex(std::size_t index) {
    if (index >= count()) return;
    // Removing the padding from the page's x gives a multiple of the pager's width: 690 - 10 = 680
    // for page 2 of a pager 340 wide.
    pagingScrollView_->setContentOffset({frameForPageAtIndex(index).origin.x - kPagePadding, 0});
    // The index is read back from the new offset instead of being assigned, so jumps and swipes
    // share one rule. updateView has to follow, as it works from that index.
    updateCurrentPageIndex();
    updateView();
}

// At index 0 the unsigned subtraction wraps to the largest value, which the range check in
// jumpToPageAtIndex turns away.
void WDXMediaBrowser::gotoPreviousPage() { jumpToPageAtIndex(currentPageIndex_ - 1); }

void WDXMediaBrowser::gotoNextPage() { jumpToPageAtIndex(currentPageIndex_ + 1); }

// The index and the tiles change once a swipe has come to rest, not during the drag; the
// neighbours tiled earlier are what slides into view meanwhile.
void WDXMediaBrowser::scrollViewDidEndDecelerating(ScrollView&) {
    updateCurrentPageIndex();
    updateView();
}

void WDXMediaBrowser::updateView() {
    if (!isViewLoaded()) return;
    updateControls();
    tilePages();
}

void WDXMediaBrowser::replaceViewForIndex(std::size_t index) {
    // Tiling first makes sure that the pages on screen match the current count before they are
    // looked up.
    updateView();
    if (!isDisplayingPageForIndex(index)) return;
    for (auto& page : visiblePages_) {
        std::size_t i = pageIndexForPage(*page);
        // When there is no data the page keeps the picture it has; the activity indicator is
        // updated either way.
        if (auto data = imageDataAtIndex(i)) page->setImageData(data);
        page->showActivityIndicator(dataSource_->shouldShowActivityIndicatorForIndex(i));
    }
}

void WDXMediaBrowser::updateCurrentPageIndex() {
    std::size_t n = count();
    // No items: nothing to point at (the index stays in range for a later
    // item rather than wrapping).
    if (n == 0) {
        currentPageIndex_ = 0;
        return;
    }
    Rect b = pagingScrollView_->bounds();
    double w = b.size.width;
    // Without a width there is no page to derive, so the index is kept and the division is
    // avoided.
    if (!(w > 0)) return;
    // The page under the pager's midpoint wins. With a width of 340, offset 680 gives 850 / 340 =
    // 2.5 and so page 2, while offset 850 gives exactly 3 and so page 3.
    float page = std::floor(static_cast<float>((b.origin.x + b.size.width / 2) / w));
    std::size_t index = page > 0 ? static_cast<std::size_t>(page) : 0;
    // The upper clamp covers a scroll past the end and a count that has shrunk; a negative result
    // has already become 0 above.
    currentPageIndex_ = std::min(index, n - 1);
}

std::string WDXMediaBrowser::titleForCount(std::size_t n) const {
    if (n < 2) return controllerTitle;
    return wdx_fillIndexFormat(imageIndexFormat, std::to_string(currentPageIndex_ + 1), std::to_string(n));
}

void WDXMediaBrowser::updateControls() {
    std::size_t n = count();
    setTitle(titleForCount(n));
    previousBarButton_->setEnabled(currentPageIndex_ != 0);
    // Written as an addition because n - 1 would wrap when there are no items.
    nextBarButton_->setEnabled(currentPageIndex_ + 1 < n);
    if (n > 0 && dataSource_) {
        // The outer optional says whether the source answered; an answered but empty caption still
        // reaches the strip.
        if (auto caption = dataSource_->mediaBrowserCaptionAtIndex(*this, currentPageIndex_))
            captionView_->setCaption(*caption);
    }
}

void WDXMediaBrowser::recyclePagesWhere(const std::function<bool(std::size_t)>& leaves) {
    std::vector<std::shared_ptr<WDXZoomableImageView>> stay;
    for (auto& page : visiblePages_) {
        if (leaves(pageIndexForPage(*page))) {
            // The reuse list takes its own reference before the page leaves its superview and,
            // further down, the visible list.
            recycledPages_.push_back(page);
            page->prepareForReuse();
            page->removeFromSuperview();
        } else {
            stay.push_back(page);
        }
    }
    visiblePages_ = std::move(stay);
    while (recycledPages_.size() > kMaxRecycledPages) recycledPages_.pop_back();
}

void WDXMediaBrowser::tilePages() {
    std::size_t n = count();
    if (n == 0) {
        // Every item has gone: the pages go too, and nothing is tiled.
        recyclePagesWhere([](std::size_t) { return true; });
        return;
    }
    Rect b = pagingScrollView_->bounds();
    double w = b.size.width;
    if (!(w > 0)) return;
    // Reaches one page to the left of the offset, while the right edge below reaches one to the
    // right. At rest on page 2 with a width of 340 and offset 680, first is floor(2 - 1) = 1 and
    // last is floor(1020 / 340) = 3.
    float firstF = std::floor(static_cast<float>(b.origin.x / w - 1));
    float lastF = std::floor(static_cast<float>((b.origin.x + b.size.width) / w));
    std::size_t first = firstF > 0 ? static_cast<std::size_t>(firstF) : 0;
    std::size_t last = lastF > 0 ? static_cast<std::size_t>(lastF) : 0;
    // n is at least 1 here, so n - 1 cannot wrap. Clamping both ends also keeps first <= last when
    // the offset lies beyond the last item.
    first = std::min(first, n - 1);
    last = std::min(last, n - 1);

    // Recycling before the loop lets pages that have just left be used again for the indexes that
    // come in.
    recyclePagesWhere([&](std::size_t index) { return index < first || index > last; });

    for (std::size_t i = first; i <= last; ++i) {
        if (isDisplayingPageForIndex(i)) continue;
        auto page = dequeueRecycledPage();
        if (!page) page = newPage();
        configurePage(*page, i);
        visiblePages_.push_back(page);
        pagingScrollView_->addSubview(page);
    }
    // Neighbours get their zoom limits worked out again; the current page is skipped, so this pass
    // does not touch the zoom the user is looking at.
    for (auto& page : visiblePages_)
        if (pageIndexForPage(*page) != currentPageIndex_) page->setMaxMinZoomScalesForCurrentBounds();
}

std::shared_ptr<WDXZoomableImageView> WDXMediaBrowser::dequeueRecycledPage() {
    if (recycledPages_.empty()) return nullptr;
    // Takes the page that has waited longest; recyclePagesWhere adds at the back and trims there
    // too.
    auto page = recycledPages_.front();
    recycledPages_.erase(recycledPages_.begin());
    return page;
}

std::shared_ptr<WDXZoomableImageView> WDXMediaBrowser::newPage() {
    auto page = WDXZoomableImageView::make({});
    // The browser owns the page, the page its recognizers and they this handler, so the browser is
    // captured weakly.
    std::weak_ptr<WDXMediaBrowser> weak = std::static_pointer_cast<WDXMediaBrowser>(shared_from_this());
    auto singleTap = TapGestureRecognizer::make([weak](GestureRecognizer& recognizer) {
        if (recognizer.state() != GestureRecognizer::Recognized) return;
        if (auto self = weak.lock()) self->toggleControlsAnimated(true);
    });
    singleTap->setNumberOfTapsRequired(1);
    // A double tap zooms the page and never toggles the controls.
    auto doubleTap = TapGestureRecognizer::make();
    doubleTap->setNumberOfTapsRequired(2);
    // The single tap waits until a second tap is ruled out; otherwise the first half of a double
    // tap would toggle the bars.
    singleTap->requireGestureRecognizerToFail(doubleTap);
    page->addGestureRecognizer(singleTap);
    page->addGestureRecognizer(doubleTap);
    ++pagesCreated_;
    return page;
}

void WDXMediaBrowser::configurePage(WDXZoomableImageView& page, std::size_t index) {
    page.setFrame(frameForPageAtIndex(index));
    // The tag is the sole record of which item a page shows: recycling, layout and lookup read the
    // index from it, so it must be set whenever a page gets a new index.
    page.setTag(kPageTagBase + static_cast<long>(index));
    page.setImageData(imageDataAtIndex(index));
    // The source is set here, because tilePages configures pages only when the count is above 0.
    page.showActivityIndicator(dataSource_->shouldShowActivityIndicatorForIndex(index));
}

std::shared_ptr<WDXZoomableImageView> WDXMediaBrowser::pageDisplayedAtIndex(std::size_t index) const {
    for (const auto& page : visiblePages_)
        if (pageIndexForPage(*page) == index) return page;
    return nullptr;
}

WDXImageData WDXMediaBrowser::imageDataAtIndex(std::size_t index) {
    if (!PLATFORM_ASSERT(index < count(), "Index more than media items")) return nullptr;
    auto answer = dataSource_->mediaBrowserMediaItemDataAtIndex(*this, index);
    // "Not answered" and "no data yet" both become nullptr, so callers have one case to test.
    return answer ? *answer : nullptr;
}

// Decodes on each call and keeps no image.
ImagePtr WDXMediaBrowser::photoAtIndex(std::size_t index) {
    auto data = imageDataAtIndex(index);
    return data ? Image::withData(*data) : nullptr;
}

// --- layout and controls

void WDXMediaBrowser::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    // setControlsHidden raises this flag, and one layout pass is then skipped and the flag
    // lowered, so showing or hiding the bars does not lay the pages out again or reset their zoom
    // limits and offset.
    if (togglingControls_) {
        togglingControls_ = false;
        return;
    }
    if (!pagingScrollView_) return;
    // The content size comes first, then the frames, then the offset, as each depends on the
    // pager's new width. Taking the offset from the index keeps the same page in view after a
    // rotation: if the pager goes from 340 to 588 wide, page 2 moves from offset 680 to 1176.
    pagingScrollView_->setContentSize(contentSizeForPagingScrollView());
    for (auto& page : visiblePages_) {
        page->setFrame(frameForPageAtIndex(pageIndexForPage(*page)));
        page->setMaxMinZoomScalesForCurrentBounds();
    }
    pagingScrollView_->setContentOffset(contentOffsetForPageAtIndex(currentPageIndex_));
    setAppropriateCaptionViewFrame();
}

void WDXMediaBrowser::setAppropriateCaptionViewFrame() {
    Rect b = view()->bounds();
    double g = bottomLayoutGuideLength();
    // Measured at the full width with no height limit, so a long caption grows upwards from the
    // bottom guide. With a view 568 high, a guide of 44 and a caption of 30, the strip starts at y
    // = 494.
    Size s = captionView_->sizeThatFits({b.size.width, std::numeric_limits<double>::max()});
    captionView_->setFrame({0, b.size.height - g - s.height, s.width, s.height});
}

void WDXMediaBrowser::setControlsHidden(bool hidden, bool animated) {
    // Has to be set before the bars change, since that change can bring on the layout pass that
    // reads it.
    togglingControls_ = true;
    statusBarHidden_ = hidden;
    if (auto nav = navigationController()) {
        nav->setNavigationBarHidden(hidden, animated);
        nav->setToolbarHidden(hidden, animated);
    }
    // Placed here directly, because the layout pass that would do it is skipped.
    setAppropriateCaptionViewFrame();
    std::weak_ptr<WDXMediaBrowser> weak = std::static_pointer_cast<WDXMediaBrowser>(shared_from_this());
    auto changes = [weak, hidden] {
        auto self = weak.lock();
        if (!self) return;
        // The strip has to be visible before it can fade in. When hiding, the flag is set in the
        // completion instead, so that the fade out can be seen.
        if (!hidden) self->captionView_->setHidden(false);
        self->captionView_->setAlpha(hidden ? 0 : 1);
        self->pagingScrollView_->setBackgroundColor(hidden ? Color::black() : Color::white(1));
    };
    auto completion = [weak, hidden](bool finished) {
        // An interrupted animation leaves the hidden flag alone, so a toggle that was overtaken by
        // a newer one does not hide the caption again.
        if (auto self = weak.lock())
            if (finished) self->captionView_->setHidden(hidden);
    };
    if (animated) {
        Animation::animate(NavigationController::kHideShowBarDuration, changes, completion);
    } else {
        // Without animation the same two steps run at once and in the same order, so both paths
        // end in the same state.
        changes();
        completion(true);
    }
}

void WDXMediaBrowser::didReceiveMemoryWarning() { recycledPages_.clear(); }

// --- actions

void WDXMediaBrowser::closeButtonPressed() {
    if (auto d = delegate()) d->mediaBrowserDidTapCloseButton(*this);
}

void WDXMediaBrowser::replyWithDoodleButtonPressed() {
    auto d = delegate();
    if (!d) return;
    // The count is tested first because imageDataAtIndex reports an index out of range, and with
    // no items index 0 is one.
    d->mediaBrowserPresentDoodleViewControllerWithBackgroundImage(
        *this, count() > 0 ? photoAtIndex(currentPageIndex_) : nullptr);
}

void WDXMediaBrowser::actionButtonPressed(BarButtonItem*) {
    WDXImageData data = count() > 0 ? imageDataAtIndex(currentPageIndex_) : nullptr;
    // A share sheet needs something to share.
    if (!data) return;
    auto sheet = std::make_shared<ActivityViewController>(std::vector<platform::Value>{platform::Value(*data)});
    sheet->setCompletionWithItemsHandler([](std::optional<std::string> type, bool completed, platform::ErrorPtr) {
        WDXLogInfo("completed dialog - activity: %@ - finished flag: %d", type.value_or("(null)"),
                   static_cast<int>(completed));
    });
    // The toolkit's sheet is no popover: it has no anchor to set.
    sheet->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    presentViewController(sheet, true);
}
