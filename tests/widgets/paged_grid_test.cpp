// The paged grid on the example grid of 320 × 250 points with 60-point
// items: columns, rows and pages, button places, the page switch at half a
// page, lazily built neighbours, the single-page and empty cases, frames in
// which nothing fits, and taps reaching the delegate.
#include <gtest/gtest.h>

#include <set>

#include "platform/core/AssertionHandler.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/tables/WDXPagedGridView.h"

namespace paged_grid_test {

using namespace platform::ui;

namespace {

// Runs the paged grid against one recording helper that is both its data source and its delegate.
// A test sets the item count, builds a grid and lays it out; the grid then asks for buttons, and
// the tests read pages, tags and frames back from the view tree. The fixture shares one helper
// among the grids a test makes, so its records carry over from one grid to the next unless
// cleared. Pages are found by their x origin, which ties that lookup to grids 320 points wide.
struct Items : WDXPagedGridViewDataSource, WDXPagedGridViewDelegate {
    unsigned long count = 0;
    std::vector<long> asked, selected;
    unsigned long numberOfItemsInPagedGridView(WDXPagedGridView&) override { return count; }
    // The button is handed over with no tag or frame set here, so the tags and frames the tests
    // read come from the grid. The index is noted first, so asked shows whether the grid requested
    // items at all.
    std::shared_ptr<Button> pagedGridViewButtonForItemAtIndex(WDXPagedGridView&, long index) override {
        asked.push_back(index);
        return makeView<Button>();
    }
    void pagedGridViewDidSelectItemAtIndex(WDXPagedGridView&, long index) override { selected.push_back(index); }
};

class PagedGridTest : public UITest {
protected:
    // Changing the count here also changes it for an earlier grid of the same test, since both use
    // the same items object.
    std::shared_ptr<WDXPagedGridView> grid(unsigned long count, Rect frame = Rect(0, 0, 320, 250)) {
        items->count = count;
        auto g = WDXPagedGridView::make(frame, Size{60, 60}, EdgeInsets{10, 10, 10, 10}, 10, 10, 30);
        g->setDataSource(items);
        g->setDelegate(items);
        return g;
    }
    // A set ignores button order and folds equal tags into one, so a repeated tag shows only as a
    // missing one.
    static std::set<long> tags(const std::shared_ptr<View>& page) {
        std::set<long> out;
        for (auto& b : page->subviews()) out.insert(b->tag());
        return out;
    }
    // Returns null when no page lies at that offset, which the tests use as the sign of a page not
    // built. Exact comparison of doubles works because small multiples of 320 have no rounding
    // error.
    std::shared_ptr<View> pageAt(WDXPagedGridView& g, long index) {
        for (auto& p : g.pageViews())
            if (p->frame().origin.x == index * 320.0) return p;
        return nullptr;
    }
    std::shared_ptr<Items> items = std::make_shared<Items>();
};

// Four columns need 4 × 60 + 3 × 10 + 20 = 290 of 320 points and a fifth would need 360; three
// rows need exactly 3 × 60 + 2 × 10 + 20 = 220. A page thus holds 12 items, and 30 items need
// three pages.
TEST_F(PagedGridTest, ExampleGridHasFourColumnsThreeRowsAndThreePagesWithSpreadPositions) {
    auto g = grid(30);
    g->layoutIfNeeded();
    auto scroll = g->scrollView();
    EXPECT_EQ(g->numberOfColumnsForFrameSize(Size{320, 220}), 4);
    EXPECT_EQ(g->numberOfRowsForFrameSize(Size{320, 220}), 3);
    EXPECT_EQ(g->pageControl()->numberOfPages(), 3);
    // The indicator takes 30 of the 250 points, which leaves 220 for the pages.
    EXPECT_EQ(scroll->frame(), Rect(0, 0, 320, 220));
    EXPECT_EQ(scroll->contentSize(), (Size{960, 220}));
    EXPECT_EQ(g->pageControl()->frame().origin.y, 220);
    EXPECT_EQ(g->pageControl()->frame().size.height, 30);
    // The scroll view lies above the indicator.
    EXPECT_EQ(g->subviews().at(0), g->pageControl());
    EXPECT_EQ(g->subviews().at(1), scroll);

    // Pages 0 and 1 are built (current and its right neighbour), not page 2.
    ASSERT_EQ(g->pageViews().size(), 2u);
    auto first = pageAt(*g, 0);
    ASSERT_TRUE(first);
    // Sets reduce the twelve buttons to the distinct column and row origins.
    std::set<double> xs, ys;
    for (auto& b : first->subviews()) {
        xs.insert(b->frame().origin.x);
        ys.insert(b->frame().origin.y);
        EXPECT_EQ(b->frame().size, (Size{60, 60}));
    }
    // The spare width, 320 - 20 - 240 = 60, is shared by three gaps of 20, so columns step by 80.
    // In height 220 - 20 - 180 = 20 gives two gaps of 10 and a step of 70.
    EXPECT_EQ(xs, (std::set<double>{10, 90, 170, 250}));
    EXPECT_EQ(ys, (std::set<double>{10, 80, 150}));
    // Index 5 is row 1, column 1 (5 = 1 × 4 + 1), hence x = 10 + 80 and y = 10 + 70.
    EXPECT_EQ(first->subviews().at(5)->frame(), Rect(90, 80, 60, 60));
    EXPECT_FALSE(pageAt(*g, 2));

    // Half a page decides the switch; the third page then appears and holds
    // items 24 to 29: a full first row and two items of the second.
    struct Case {
        double offset;
        int page;
    };
    // 160 / 320 is exactly half and already counts as page 1, while 479 / 320 is just under one
    // and a half and stays there. The last case leaves page 2 current for the checks that follow.
    for (Case c : {Case{160, 1}, Case{159, 0}, Case{479, 1}, Case{480, 2}}) {
        scroll->setContentOffset(Point{c.offset, 0});
        EXPECT_EQ(g->pageControl()->currentPage(), c.page) << "offset " << c.offset;
    }
    auto third = pageAt(*g, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(tags(third), (std::set<long>{24, 25, 26, 27, 28, 29}));
    // Item 28 is the fifth on its page and starts the second row. A page that is only partly
    // filled keeps the spacing of a full one.
    EXPECT_EQ(third->subviews().at(4)->frame(), Rect(10, 80, 60, 60));
    EXPECT_EQ(third->subviews().at(5)->frame(), Rect(90, 80, 60, 60));
    // Scrolling back keeps the pages built so far.
    scroll->setContentOffset(Point{0, 0});
    EXPECT_EQ(g->pageViews().size(), 3u);

    // A layout pass starts again from the current page, dropping the rest.
    scroll->setContentOffset(Point{640, 0});
    g->setNeedsLayout();
    g->layoutIfNeeded();
    EXPECT_EQ(scroll->contentOffset().x, 640);
    // Page 2 is the last page and has only a left neighbour, so two pages remain.
    EXPECT_EQ(g->pageViews().size(), 2u);
    EXPECT_TRUE(pageAt(*g, 1));
    EXPECT_TRUE(pageAt(*g, 2));
}

// Twelve items fill exactly one page of four columns by three rows, so no indicator is needed and
// its 30 points go back to the scroll view.
TEST_F(PagedGridTest, SinglePageIndicatorTakesNoRoomAndRowsAreCountedOnTheFullHeight) {
    auto g = grid(12);
    g->layoutIfNeeded();
    EXPECT_EQ(g->pageControl()->numberOfPages(), 1);
    EXPECT_EQ(g->pageControl()->frame(), Rect(0, 0, 0, 0));
    EXPECT_EQ(g->scrollView()->frame(), Rect(0, 0, 320, 250));
    ASSERT_EQ(g->pageViews().size(), 1u);
    auto page = g->pageViews()[0];
    EXPECT_EQ(page->subviews().size(), 12u);
    // Rows spread over 250 points: gap (250 - 200) / 2 = 25.
    EXPECT_EQ(page->subviews().at(4)->frame().origin.y, 95);
    // Each row steps by 60 + 25 = 85, so the third starts at 10 + 2 × 85 = 180.
    EXPECT_EQ(page->subviews().at(8)->frame().origin.y, 180);
}

// The width left inside the insets is 100 - 18 = 82 and the height 110 - 30 - 14 = 66, room for
// one item each way, so five items make five pages. With one column and one row there is no gap to
// share the spare room, and the item must stay at left 9, top 7.
TEST_F(PagedGridTest, SingleColumnAndRowSitAtTheInsets) {
    items->count = 5;
    auto g = WDXPagedGridView::make(Rect(0, 0, 100, 110), Size{60, 60}, EdgeInsets{7, 9, 7, 9}, 10, 10, 30);
    g->setDataSource(items);
    g->layoutIfNeeded();
    EXPECT_EQ(g->pageControl()->numberOfPages(), 5);
    auto page = g->pageViews().at(0);
    ASSERT_EQ(page->subviews().size(), 1u);
    EXPECT_EQ(page->subviews()[0]->frame(), Rect(9, 7, 60, 60));
}

TEST_F(PagedGridTest, NoItemsOrNothingFittingGivesNoPagesAndTilesNothing) {
    struct Case {
        unsigned long count;
        Rect frame;
    };
    // No items; zero width; too narrow for one column; too low for one row.
    for (Case c : {Case{0, Rect(0, 0, 320, 250)}, Case{30, Rect(0, 0, 0, 250)}, Case{30, Rect(0, 0, 50, 250)},
                   Case{30, Rect(0, 0, 320, 90)}}) {
        // The helper is shared by the cases, so requests from an earlier grid would spoil the
        // check below.
        items->asked.clear();
        auto g = grid(c.count, c.frame);
        g->layoutIfNeeded();
        // The 90-point frame would fit a row at full height (90 - 20 = 70), but with the
        // indicator's 30 points taken off only 40 remain for a 60-point item.
        EXPECT_EQ(g->numberOfPagesForFrameSize(Size{c.frame.size.width, c.frame.size.height - 30}), 0);
        EXPECT_EQ(g->pageControl()->numberOfPages(), 0) << toString(c.frame);
        EXPECT_TRUE(g->pageViews().empty());
        EXPECT_TRUE(items->asked.empty());
        EXPECT_EQ(g->scrollView()->contentSize().width, 0);
        // No expectation follows: the call itself has to cope with a scroll on a grid without
        // pages, in one case with a page width of zero.
        g->scrollView()->setContentOffset(Point{200, 0});
    }
}

// A negative size is refused like a zero one: make returns null and reports one assertion. The
// recorder lives for one pass of the loop, so each size is checked against its own report.
TEST_F(PagedGridTest, ZeroItemDimensionIsRefused) {
    for (Size s : {Size{0, 60}, Size{60, 0}, Size{-1, 60}}) {
        platform::ScopedAssertionRecorder recorder;
        EXPECT_FALSE(WDXPagedGridView::make(Rect(0, 0, 320, 250), s, EdgeInsets{}, 10, 10, 30));
        EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"Item Size can not have zero dimension."});
    }
}

TEST_F(PagedGridTest, TappingAnItemTellsTheDelegateItsIndex) {
    auto g = grid(30);
    g->layoutIfNeeded();
    g->scrollView()->setContentOffset(Point{320, 0});
    auto page = pageAt(*g, 1);
    ASSERT_TRUE(page);
    // The cast holds because the data source hands out only Button objects. Position 5 on page 1
    // is item 12 + 5 = 17, so a delegate told the position within the page would fail here.
    auto button = std::static_pointer_cast<Button>(page->subviews().at(5));
    EXPECT_EQ(button->tag(), 17);
    button->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(items->selected, std::vector<long>{17});
}

TEST_F(PagedGridTest, IndicatorTapScrollsToItsPage) {
    auto g = grid(30);
    g->layoutIfNeeded();
    g->pageControl()->setCurrentPage(2);
    // Setting the page from code stands in for the first half of a tap; the event sent by hand is
    // what tells the grid about it.
    g->pageControl()->sendActionsForControlEvents(ValueChanged);
    // Moves the clock on by a second so that an animated scroll has ended before the offset is
    // read.
    advance(1.0);
    EXPECT_EQ(g->scrollView()->contentOffset().x, 640);
    EXPECT_TRUE(pageAt(*g, 2));
}

}  // namespace

}  // namespace paged_grid_test
