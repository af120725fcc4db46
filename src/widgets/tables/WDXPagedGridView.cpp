/*
 * Lays buttons from a data source out in a grid split into pages that scroll sideways, and makes
 * page views only for the current page and its neighbours as they are needed. layoutSubviews
 * starts over: it counts the pages, sizes the scroll view around the page indicator and rebuilds.
 * A scroll updates the indicator and adds missing pages, while a touch on the indicator scrolls to
 * its page. Each button carries its item's index as its tag, which is how a tap reaches the
 * delegate as an index.
 */
#include "widgets/tables/WDXPagedGridView.h"

#include <cmath>

#include "platform/core/AssertionHandler.h"

using namespace platform::ui;

std::shared_ptr<WDXPagedGridView> WDXPagedGridView::make(const Rect& frame, Size itemSize, EdgeInsets edgeInsets,
                                                         double minHorizontalSpacing, double minVerticalSpacing,
                                                         double pageControlHeight) {
    // Written as a negated test so that NaN is refused too. Callers must be ready for null.
    if (!(itemSize.width > 0 && itemSize.height > 0)) {
        PLATFORM_ASSERT_FAILURE("Item Size can not have zero dimension.");
        return nullptr;
    }
    auto grid = makeView<WDXPagedGridView>(frame);
    grid->itemSize_ = itemSize;
    grid->edgeInsets_ = edgeInsets;
    grid->minHorizontalSpacing_ = minHorizontalSpacing;
    grid->minVerticalSpacing_ = minVerticalSpacing;
    grid->pageControlHeight_ = pageControlHeight;
    grid->addSubview(grid->pageControl());
    grid->addSubview(grid->scrollView());
    return grid;
}

std::shared_ptr<PageControl> WDXPagedGridView::pageControl() {
    if (!pageControl_) {
        pageControl_ = makeView<PageControl>();
        pageControl_->setPageIndicatorTintColor(Color::white(2.0 / 3));         // light grey
        pageControl_->setCurrentPageIndicatorTintColor(Color::white(1.0 / 3));  // dark grey
        pageControl_->setHidesForSinglePage(true);
        pageControl_->setCurrentPage(0);
        pageControl_->setBackgroundColor(Color::clear());
        // Weak, because the grid owns the indicator and the handler lives in it. shared_from_this
        // needs a shared owner already in place, which make provides.
        std::weak_ptr<WDXPagedGridView> weak = std::static_pointer_cast<WDXPagedGridView>(shared_from_this());
        pageControl_->addTarget(ValueChanged, [weak](Control&, unsigned) {
            if (auto self = weak.lock()) self->pageControlTouched();
        });
    }
    return pageControl_;
}

std::shared_ptr<ScrollView> WDXPagedGridView::scrollView() {
    if (!scrollView_) {
        Rect b = bounds();
        double indicatorHeight = pageControl_ ? pageControl_->bounds().size.height : 0;
        scrollView_ = makeView<ScrollView>(Rect(0, 0, b.size.width, b.size.height - indicatorHeight));
        scrollView_->setPagingEnabled(true);
        scrollView_->setShowsHorizontalScrollIndicator(false);
        scrollView_->setShowsVerticalScrollIndicator(false);
        scrollView_->setDelegate(std::static_pointer_cast<WDXPagedGridView>(shared_from_this()));
    }
    return scrollView_;
}

// Every column is charged one spacing, the last one included: width 320, items of 70 and spacing
// 10 give 320 / 80 = 4, while width 310 gives 3.
long WDXPagedGridView::numberOfColumnsForFrameSize(Size size) const {
    double step = itemSize_.width + minHorizontalSpacing_;
    if (!(step > 0) || !(size.width > 0)) return 0;
    return static_cast<long>(std::floor(size.width / step));
}

long WDXPagedGridView::numberOfRowsForFrameSize(Size size) const {
    double step = itemSize_.height + minVerticalSpacing_;
    if (!(step > 0) || !(size.height > 0)) return 0;
    return static_cast<long>(std::floor(size.height / step));
}

long WDXPagedGridView::numberOfPagesForFrameSize(Size size) {
    auto source = dataSource();
    unsigned long items = source ? source->numberOfItemsInPagedGridView(*this) : 0;
    long perPage = numberOfColumnsForFrameSize(size) * numberOfRowsForFrameSize(size);
    // No column or row fits: nothing can be tiled, so no pages at all.
    if (items == 0 || perPage <= 0) return 0;
    // Rounded up so that a part-filled last page counts: 25 items at 12 a page make 3 pages.
    return static_cast<long>(std::ceil(static_cast<float>(items) / static_cast<float>(perPage)));
}

// Spreads the leftover width evenly between the columns: 320 wide, insets of 10 and 10 and four
// items of 60 leave 60 for three gaps, so column 2 starts at 10 + 2 * 80 = 170. A single column
// has no gap to divide and sits at the left inset.
double WDXPagedGridView::xMarginForButtonInColumn(long column, long columns) {
    double width = scrollView()->bounds().size.width;
    double gap =
        columns > 1 ? (width - (edgeInsets_.left + edgeInsets_.right + columns * itemSize_.width)) / (columns - 1) : 0;
    return edgeInsets_.left + column * (gap + itemSize_.width);
}

double WDXPagedGridView::yMarginForButtonInRow(long row, long rows) {
    double height = scrollView()->bounds().size.height;
    double gap =
        rows > 1 ? (height - (edgeInsets_.top + edgeInsets_.bottom + rows * itemSize_.height)) / (rows - 1) : 0;
    return edgeInsets_.top + row * (gap + itemSize_.height);
}

void WDXPagedGridView::setAppropriateFrameForPageControl() {
    Rect b = bounds();
    long pages = numberOfPagesForFrameSize(Size{b.size.width, b.size.height - pageControlHeight_});
    auto indicator = pageControl();
    indicator->setNumberOfPages(static_cast<int>(pages));
    // A single page needs no indicator: its empty frame hands the whole height to the scroll view.
    // With zero pages the strip stays reserved.
    if (pages == 1) {
        indicator->setFrame(Rect(0, 0, 0, 0));
        return;
    }
    indicator->sizeToFit();
    double w = indicator->frame().size.width;
    indicator->setFrame(
        integral(Rect((b.size.width - w) / 2, b.size.height - pageControlHeight_, w, pageControlHeight_)));
}

void WDXPagedGridView::layoutSubviews() {
    // Comes first, since the scroll view's height and content size below depend on the indicator's
    // frame and page count.
    setAppropriateFrameForPageControl();
    long current = pageControl_->currentPage();
    Rect b = bounds();
    auto scroll = scrollView();
    scroll->setFrame(Rect(0, 0, b.size.width, b.size.height - pageControl_->bounds().size.height));
    auto old = scroll->subviews();
    for (auto& v : old) v->removeFromSuperview();
    double w = scroll->frame().size.width;
    // Lands on the current page, so scrollViewDidScroll works out the same number and changes
    // nothing.
    scroll->setContentOffset(Point{w * current, 0});
    scroll->setContentSize(Size{w * pageControl_->numberOfPages(), scroll->frame().size.height});
    setCurrentPage(current, true);
}

// Purging only empties the record of built pages; layoutSubviews has already taken the views out
// of the scroll view.
void WDXPagedGridView::setCurrentPage(long page, bool purgeCurrentPages) {
    if (purgeCurrentPages) pageViews_.clear();
    setPage(page);
}

void WDXPagedGridView::setPage(long page) {
    auto scroll = scrollView();
    setInputPageViewInScrollView(*scroll, page - 1);
    setInputPageViewInScrollView(*scroll, page);
    setInputPageViewInScrollView(*scroll, page + 1);
}

bool WDXPagedGridView::requireToSetPageViewForIndex(long index) {
    if (index < 0 || index >= pageControl()->numberOfPages()) return false;
    double width = scrollView()->bounds().size.width;
    // A built page is known by its position: x 640 at width 320 is page 2. This needs pages placed
    // at the present width, which the purge on each layout provides.
    for (const auto& v : pageViews_)
        if (v->frame().origin.x / width == static_cast<double>(index)) return false;
    return true;
}

void WDXPagedGridView::setInputPageViewInScrollView(ScrollView& s, long index) {
    if (!requireToSetPageViewForIndex(index)) return;
    Size size = s.bounds().size;
    long rows = numberOfRowsForFrameSize(size), columns = numberOfColumnsForFrameSize(size);
    auto page = synthesizeInputPageView(rows, columns, index);
    page->setFrame(Rect(index * size.width, 0, size.width, size.height));
    pageViews_.push_back(page);
    scrollView()->addSubview(page);
}

std::shared_ptr<View> WDXPagedGridView::synthesizeInputPageView(long rows, long columns, long pageNumber) {
    auto scroll = scrollView();
    auto page = makeView<View>(Rect(Point{}, scroll->frame().size));
    auto source = dataSource();
    if (!source) return page;
    // With 3 rows of 4, page 2 starts at item 24, and its row 1, column 2 holds 24 + 4 + 2 = 30.
    long first = pageNumber * rows * columns;
    std::weak_ptr<WDXPagedGridView> weak = std::static_pointer_cast<WDXPagedGridView>(shared_from_this());
    for (long i = 0; i < rows; ++i) {
        for (long j = 0; j < columns; ++j) {
            long index = first + i * columns + j;
            // Leaves this row only; each later row starts past the end as well and stops at its
            // first column.
            if (index >= static_cast<long>(source->numberOfItemsInPagedGridView(*this))) break;
            auto button = source->pagedGridViewButtonForItemAtIndex(*this, index);
            if (!button) continue;
            button->addTarget(TouchUpInside, [weak](Control& sender, unsigned) {
                if (auto self = weak.lock()) self->buttonPressed(static_cast<Button&>(sender));
            });
            button->setTag(index);
            button->setFrame(integral(Rect(xMarginForButtonInColumn(j, columns), yMarginForButtonInRow(i, rows),
                                           itemSize_.width, itemSize_.height)));
            page->addSubview(button);
        }
    }
    return page;
}

void WDXPagedGridView::scrollViewDidScroll(ScrollView& scroll) {
    double w = scroll.frame().size.width;
    if (!(w > 0)) return;
    // Switches halfway: at width 320, offset 150 gives floor(-0.03) + 1 = 0 and offset 170 gives
    // floor(0.03) + 1 = 1.
    long page = static_cast<long>(std::floor((scroll.contentOffset().x - w / 2) / w)) + 1;
    if (page == pageControl_->currentPage()) return;
    pageControl_->setCurrentPage(static_cast<int>(page));
    setCurrentPage(pageControl_->currentPage(), false);
}

void WDXPagedGridView::pageControlTouched() {
    auto scroll = scrollView();
    Size s = scroll->frame().size;
    scroll->scrollRectToVisible(Rect(s.width * pageControl_->currentPage(), 0, s.width, s.height), true);
}

// The tag set in synthesizeInputPageView is the item's index. Without a live delegate the tap is
// dropped.
void WDXPagedGridView::buttonPressed(Button& sender) {
    if (auto d = delegate()) d->pagedGridViewDidSelectItemAtIndex(*this, sender.tag());
}
