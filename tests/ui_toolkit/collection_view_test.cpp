/*
 * Runs a collection view with a flow layout inside a real window, fed by one object that is both
 * data source and delegate. Each test sets the layout and the items first, then calls attach,
 * which connects that object and reloads. From there the tests compare layout frames with
 * worked-out numbers, and compare the cells on screen with the items' names. Scrolling, batch
 * updates and taps go through the same view, to show that cells are reused, keep their identity
 * across moves and report selection.
 */
#include "platform/ui/CollectionView.h"

#include "platform/core/AssertionHandler.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Window.h"
#include "support/UITestFixture.h"

namespace collection_view_test {

using namespace platform::ui;
using platform::IndexPath;

namespace {
// Named items in sections; each cell carries its item's name as its
// accessibility identifier. Sizes per name through the flow delegate.
struct Items : CollectionViewDataSource, CollectionViewDelegateFlowLayout {
    std::vector<std::vector<std::string>> sections;
    // Keyed by name alone, so items with the same name in different sections would share a size.
    std::map<std::string, Size> sizes;
    std::optional<Size> headerSize;
    // Counts cells made by the registered factory, not cells handed out; a reused cell leaves it
    // unchanged, which is how the tests measure reuse.
    int built = 0;
    std::vector<std::string> log;

    std::optional<std::size_t> numberOfSectionsInCollectionView(CollectionView&) override { return sections.size(); }
    std::size_t numberOfItemsInSection(CollectionView&, std::size_t s) override { return sections[s].size(); }
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView& cv, const IndexPath& ip) override {
        auto cell = cv.dequeueReusableCell("item", ip);
        // A reused cell still carries the name of its former item, so the identifier is set on
        // each request. The indexes are not checked: sections must match what the view was last
        // told.
        cell->setAccessibilityIdentifier(sections[ip.section][ip.row]);
        return cell;
    }
    std::shared_ptr<CollectionReusableView> viewForSupplementaryElementOfKind(CollectionView& cv,
                                                                              const std::string& kind,
                                                                              const IndexPath& ip) override {
        auto v = cv.dequeueReusableSupplementaryView(kind, "label", ip);
        v->setAccessibilityIdentifier(kind == kCollectionElementKindSectionHeader ? "header" : "footer");
        return v;
    }
    std::optional<Size> sizeForItemAtIndexPath(CollectionView&, CollectionViewLayout&, const IndexPath& ip) override {
        auto it = sizes.find(sections[ip.section][ip.row]);
        // An empty result makes the layout use its own item size, so a test lists just the items
        // that differ.
        if (it == sizes.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Size> referenceSizeForHeaderInSection(CollectionView&, CollectionViewLayout&, std::size_t) override {
        return headerSize;
    }
    void didSelectItemAtIndexPath(CollectionView&, const IndexPath& ip) override {
        // Logs the row alone, which is enough while the tap test has a single section.
        log.push_back("select " + std::to_string(ip.row));
    }
    void didDeselectItemAtIndexPath(CollectionView&, const IndexPath& ip) override {
        log.push_back("deselect " + std::to_string(ip.row));
    }
};

std::vector<std::string> names(int n, const std::string& prefix = "i") {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}
}  // namespace

class CollectionViewTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // The base SetUp has to run first, because the injector below is built with the fixture's
        // clock.
        window = Window::make(Rect(0, 0, 375, 600));
        window->makeKeyAndVisible();
        flow = std::make_shared<CollectionViewFlowLayout>();
        cv = CollectionView::make(Rect(0, 0, 375, 600), flow);
        items = std::make_shared<Items>();
        cv->registerCell("item", [this](const std::string& id) {
            ++items->built;
            return std::make_shared<CollectionViewCell>(id);
        });
        cv->registerSupplementaryView(kCollectionElementKindSectionHeader, "label", [](const std::string& id) {
            return std::make_shared<CollectionReusableView>(id);
        });
        cv->registerSupplementaryView(kCollectionElementKindSectionFooter, "label", [](const std::string& id) {
            return std::make_shared<CollectionReusableView>(id);
        });
        window->addSubview(cv);
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    // Called by each test after it has filled in the layout and the sections, so the first load
    // already sees the final setup.
    void attach() {
        cv->setDataSource(items);
        cv->setDelegate(items);
        cv->reloadData();
    }
    Rect frameOf(std::size_t s, std::size_t i) { return cv->layoutAttributesForItemAtIndexPath({s, i})->frame; }
    // Returns the names of the visible cells in index path order, and on the way checks that each
    // cell sits where the layout puts it. Batch tests call it before the clock moves, so cells
    // must hold their final frames even while they animate.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (auto& ip : cv->indexPathsForVisibleItems()) {
            auto cell = cv->cellForItemAtIndexPath(ip);
            EXPECT_EQ(cell->frame(), frameOf(ip.section, ip.row));
            out.push_back(cell->accessibilityIdentifier());
        }
        return out;
    }
    // Works out the visible items the slow way, by testing each item's frame against the bounds.
    // It goes by section and then by item, so comparing with it checks the order of the view's
    // answer as well as its content.
    std::vector<IndexPath> expectedVisible() {
        std::vector<IndexPath> out;
        for (std::size_t s = 0; s < cv->numberOfSections(); ++s)
            for (std::size_t i = 0; i < cv->numberOfItemsInSection(s); ++i)
                if (intersects(frameOf(s, i), cv->bounds())) out.push_back({s, i});
        return out;
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<CollectionViewFlowLayout> flow;
    std::shared_ptr<CollectionView> cv;
    std::shared_ptr<Items> items;
    std::unique_ptr<EventInjector> inject;
};

TEST_F(CollectionViewTest, VerticalFlowWrapsLinesWithInsetsSpacingsHeadersAndFooters) {
    flow->setItemSize({100, 50});
    flow->setSectionInset({10, 15, 20, 15});
    flow->setMinimumInteritemSpacing(5);
    flow->setMinimumLineSpacing(8);
    flow->setHeaderReferenceSize({0, 30});
    flow->setFooterReferenceSize({0, 12});
    items->sections = {names(7), names(1, "b")};
    items->sizes = {{"i4", {100, 70}}};
    attach();
    // 345 points across: three items of 100 with 5 between fit, a fourth does not.
    struct Case {
        IndexPath ip;
        Rect frame;
    };
    // Section 0 starts with its 30 high header and the inset of 10, so the first line is at y =
    // 40. The next is at 40 + 50 + 8 = 98 and is 70 thick, which puts a 50 high item at 98 + 10 =
    // 108. The third is at 98 + 70 + 8 = 176 and ends at 226. The inset of 20 and the footer of 12
    // bring the section to 258, where section 1 begins. Across, items keep the gap of 5 and the
    // space left over stays on the right.
    const Case cases[] = {
        {{0, 0}, Rect(15, 40, 100, 50)},
        {{0, 2}, Rect(225, 40, 100, 50)},
        // The second line is as thick as its tallest item; the others are centred on it.
        {{0, 3}, Rect(15, 108, 100, 50)},
        {{0, 4}, Rect(120, 98, 100, 70)},
        {{0, 5}, Rect(225, 108, 100, 50)},
        {{0, 6}, Rect(15, 176, 100, 50)},
        {{1, 0}, Rect(15, 298, 100, 50)},
    };
    for (const auto& c : cases) EXPECT_EQ(frameOf(c.ip.section, c.ip.row), c.frame) << c.ip.row;
    auto header = flow->layoutAttributesForSupplementaryViewOfKind(kCollectionElementKindSectionHeader, {1, 0});
    ASSERT_TRUE(header);
    // The reference size gave a width of 0; in a vertical flow the header takes the view's full
    // width and uses just the height.
    EXPECT_EQ(header->frame, Rect(0, 258, 375, 30));
    EXPECT_EQ(cv->contentSize(), (Size{375, 258 + 30 + 10 + 50 + 20 + 12}));
    cv->layoutIfNeeded();
    auto views = cv->visibleSupplementaryViewsOfKind(kCollectionElementKindSectionHeader);
    EXPECT_EQ(views.size(), 2u);
    EXPECT_EQ(cv->supplementaryViewForElementKind(kCollectionElementKindSectionFooter, {0, 0})->frame(),
              Rect(0, 246, 375, 12));
    // The content is 380 high in a 600 high view, so all eight items show without scrolling.
    EXPECT_EQ(shown(), (std::vector<std::string>{"i0", "i1", "i2", "i3", "i4", "i5", "i6", "b0"}));
}

TEST_F(CollectionViewTest, HorizontalCarouselKeepsOneRowAndScrollsSideways) {
    flow->setScrollDirection(CollectionViewScrollDirection::Horizontal);
    flow->setMinimumLineSpacing(1);
    flow->setMinimumInteritemSpacing(1);
    cv->setFrame(Rect(0, 0, 375, 160));
    items->sections = {names(10)};
    // 375 / 2.5 - 1 = 149, so with the spacing of 1 an item starts every 150 points and two and a
    // half fit in the width. At 150 high in a 160 high view, a second row has no room.
    for (auto& n : items->sections[0]) items->sizes[n] = {375 / 2.5 - 1, 150};
    attach();
    EXPECT_EQ(frameOf(0, 0), Rect(0, 0, 149, 150));
    EXPECT_EQ(frameOf(0, 3), Rect(450, 0, 149, 150));
    EXPECT_EQ(cv->contentSize(), (Size{10 * 149 + 9, 160}));
    // The third item spans 300 to 449 and crosses the edge at 375; the fourth starts at 450 and
    // stays out.
    EXPECT_EQ(shown(), (std::vector<std::string>{"i0", "i1", "i2"}));  // a share of the third shows
    cv->scrollToItemAtIndexPath({0, 9}, CollectionViewScrollPosition::Right, false);
    EXPECT_EQ(cv->contentOffset(), (Point{10 * 149 + 9 - 375, 0}));
    EXPECT_EQ(shown().back(), "i9");
    // Ten items exist, but the jump to the end should build few new cells, as those that left the
    // screen are reused.
    EXPECT_LE(items->built, 6);
    // A narrower view lays out again.
    flow->setScrollDirection(CollectionViewScrollDirection::Vertical);
    cv->setFrame(Rect(0, 0, 300, 600));
    // The sideways scroll left an offset of 1124, so it is cleared before the vertical layout is
    // checked. Two items take 149 + 1 + 149 = 299 of the 300 points, so the third wraps to y = 150
    // + 1 = 151.
    cv->setContentOffset({0, 0});
    cv->layoutIfNeeded();
    EXPECT_EQ(frameOf(0, 1), Rect(150, 0, 149, 150));
    EXPECT_EQ(frameOf(0, 2), Rect(0, 151, 149, 150));
}

TEST_F(CollectionViewTest, ScrollingThroughManyItemsReusesCells) {
    flow->setItemSize({120, 100});
    flow->setMinimumLineSpacing(0);
    flow->setMinimumInteritemSpacing(0);
    items->sections = {names(300)};
    attach();
    EXPECT_EQ(cv->indexPathsForVisibleItems(), expectedVisible());
    // Three items of 120 fit in a row, giving 100 rows and 10000 points of content, far more than
    // five drags of 400 can cover. The check in each round may catch the view still moving; the
    // one after the 3 s wait sees it at rest.
    for (int round = 0; round < 5; ++round) {
        inject->pan({200, 500}, {200, 100}, 8);
        advance(0.3);
        auto got = cv->indexPathsForVisibleItems();
        EXPECT_EQ(got, expectedVisible());
    }
    advance(3);
    auto got = cv->indexPathsForVisibleItems();
    EXPECT_EQ(got, expectedVisible());
    // At most 21 items touch the 600 high view, so an allowance of 9 spare cells, three rows,
    // still fails if cells are not reused.
    EXPECT_LE(items->built, static_cast<int>(got.size()) + 9);
    std::size_t cellsInView = 0;
    // Counts the cells among the subviews, so a cell that scrolled away but was left in the view
    // is noticed. The cast skips subviews of other kinds.
    for (auto& v : cv->subviews()) cellsInView += dynamic_cast<CollectionViewCell*>(v.get()) != nullptr;
    EXPECT_EQ(cellsInView, got.size());
}

TEST_F(CollectionViewTest, BatchUpdatesWithMovesKeepCellsAndCompleteOnce) {
    flow->setItemSize({100, 100});
    items->sections = {{"a", "b", "c", "d", "e"}, {"x"}};
    attach();
    auto cellOf = [&](const std::string& n) {
        for (auto& c : cv->visibleCells())
            if (c->accessibilityIdentifier() == n) return c;
        return std::shared_ptr<CollectionViewCell>();
    };
    // Holding the cells themselves lets the checks below compare identity, so a new cell showing
    // the same name would not pass.
    auto a = cellOf("a"), d = cellOf("d"), x = cellOf("x"), b = cellOf("b");
    int completions = 0;
    cv->performBatchUpdates(
        [&] {
            // The data must change inside the block, together with the calls that describe it.
            // Deletes and the source of a move use the old indexes: {0, 1} is b and {0, 3} is d.
            // Inserts and the target of a move use the new ones. The counts must agree: section 0
            // goes 5 - 1 + 1 = 5 and section 1 goes 1 + 1 = 2.
            items->sections = {{"d", "a", "c", "new", "e"}, {"x", "b2"}};
            cv->deleteItemsAtIndexPaths({{0, 1}});
            cv->moveItemAtIndexPath({0, 3}, {0, 0});
            cv->insertItemsAtIndexPaths({{0, 3}, {1, 1}});
        },
        [&](bool) { ++completions; });
    EXPECT_EQ(shown(), (std::vector<std::string>{"d", "a", "c", "new", "e", "x", "b2"}));
    EXPECT_EQ(cv->cellForItemAtIndexPath({0, 0}), d);
    // No call names a, yet its cell must follow it from index 0 to 1, since d now stands before
    // it.
    EXPECT_EQ(cv->cellForItemAtIndexPath({0, 1}), a);
    EXPECT_EQ(cv->cellForItemAtIndexPath({1, 0}), x);
    EXPECT_EQ(b->alpha(), 0);  // leaving
    advance(0.5);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(b->superview());
    advance(1);
    // The extra second would expose a completion that fires a second time.
    EXPECT_EQ(completions, 1);
    // Section moves carry their items.
    cv->performBatchUpdates([&] {
        std::swap(items->sections[0], items->sections[1]);
        cv->moveSection(1, 0);
    });
    EXPECT_EQ(shown(), (std::vector<std::string>{"x", "b2", "d", "a", "c", "new", "e"}));
    EXPECT_EQ(cv->cellForItemAtIndexPath({1, 0}), d);
    // Counts that do not add up are reported and the view reloads.
    platform::ScopedAssertionRecorder asserts;
    // One item is added but a delete is announced: 2 - 1 = 1 is expected, while the data source
    // now says 3. After the reload the screen follows the data source, so y shows and x is still
    // there.
    items->sections[0].push_back("y");
    cv->deleteItemsAtIndexPaths({{0, 0}});
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_EQ(shown(), (std::vector<std::string>{"x", "b2", "y", "d", "a", "c", "new", "e"}));
}

TEST_F(CollectionViewTest, TapsSelectItems) {
    flow->setItemSize({100, 100});
    items->sections = {names(6)};
    attach();
    cv->layoutIfNeeded();
    inject->tap({50, 50});
    inject->wait(1);
    inject->tap({160, 50});
    // With single selection, the old item is deselected before the new one is reported.
    EXPECT_EQ(items->log, (std::vector<std::string>{"select 0", "deselect 0", "select 1"}));
    EXPECT_TRUE(cv->cellForItemAtIndexPath({0, 1})->isSelected());
    EXPECT_FALSE(cv->cellForItemAtIndexPath({0, 0})->isSelected());
    inject->wait(1);
    inject->tap({370, 50});  // between items: nothing
    // The tap in the gap also leaves the current selection in place.
    EXPECT_EQ(items->log.size(), 3u);
    EXPECT_EQ(cv->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 1}}));
    // An unregistered identifier is reported.
    platform::ScopedAssertionRecorder asserts;
    EXPECT_FALSE(cv->dequeueReusableCell("nothing", {0, 0}));
    EXPECT_EQ(asserts.count(), 1u);
}

}  // namespace collection_view_test
