/*
 * Drives a real TableView inside a window and checks its geometry, cell reuse, batch updates,
 * selection, scrolling and drawing. A test fills the shared model first and then calls attach(),
 * which hands the model to the table as both data source and delegate and reloads. From then on
 * the table pulls counts, cells and heights from the model, while the model counts and logs the
 * calls it gets. Results are read back in two independent ways, from the cells on screen and from
 * row rectangles alone, and the two must agree. Time moves only as a test advances the clock or
 * waits through the injector, so animations can be examined halfway.
 */
#include "platform/ui/TableView.h"

#include <cmath>
#include <random>
#include <set>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Control.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "support/UITestFixture.h"

namespace table_view_test {

using namespace platform::ui;
using platform::IndexPath;

namespace {
// A table model of named rows in sections; each cell carries its row's name
// as its accessibility identifier. Records delegate traffic.
struct Model : TableViewDataSource, TableViewDelegate {
    // The table reads this live, so a test that edits it must announce the same change to the
    // table or reload. Heights and estimates are looked up by name, so they follow a row when it
    // moves; rows that share a name share them too.
    std::vector<std::vector<std::string>> sections;
    std::map<std::string, double> heights;  // by name; rowHeight otherwise
    std::optional<double> estimate;
    std::map<std::string, double> estimates;  // by name; `estimate` otherwise
    double headerHeight = 0, footerHeight = 0;
    // The model raises all of these itself except built, which the cell factory registered in
    // SetUp raises each time a new cell has to be made.
    int heightQueries = 0, built = 0, displayed = 0, ended = 0;
    std::vector<std::string> log;
    std::function<std::optional<IndexPath>(const IndexPath&)> willSelect;
    bool nullCells = false;
    // Runs inside the height query, before the answer is given, so a test can call back into the
    // table while it is measuring.
    std::function<void(TableView&, const IndexPath&)> onHeight;

    std::optional<std::size_t> numberOfSectionsInTableView(TableView&) override { return sections.size(); }
    std::size_t numberOfRowsInSection(TableView&, std::size_t s) override { return sections[s].size(); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
        if (nullCells) return nullptr;
        // A recycled cell still carries the name of its former row, so the identifier is set on
        // each call. That makes a cell shown at the wrong row visible to shown().
        auto cell = t.dequeueReusableCell("row", ip);
        cell->setAccessibilityIdentifier(sections[ip.section][ip.row]);
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
        ++heightQueries;
        if (onHeight) onHeight(t, ip);
        auto it = heights.find(sections[ip.section][ip.row]);
        // No answer makes the table fall back to its own row height, which the tests expect to be
        // 44.
        if (it == heights.end()) return std::nullopt;
        return it->second;
    }
    std::optional<double> estimatedHeightForRowAtIndexPath(TableView&, const IndexPath& ip) override {
        auto it = estimates.find(sections[ip.section][ip.row]);
        // With no entry by name and no common estimate the result is empty, and the table then
        // asks for real heights at reload instead.
        return it != estimates.end() ? std::optional<double>(it->second) : estimate;
    }
    std::optional<double> heightForHeaderInSection(TableView&, std::size_t) override { return headerHeight; }
    std::optional<double> heightForFooterInSection(TableView&, std::size_t) override { return footerHeight; }
    std::shared_ptr<View> viewForHeaderInSection(TableView&, std::size_t s) override {
        auto v = View::make();
        v->setAccessibilityIdentifier("header" + std::to_string(s));
        return v;
    }
    void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) override { ++displayed; }
    void didEndDisplayingCell(TableView&, TableViewCell&, const IndexPath&) override { ++ended; }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        // An empty willSelect accepts the row as it is. Otherwise its result decides: another path
        // redirects the selection and nullopt refuses it.
        return willSelect ? willSelect(ip) : ip;
    }
    void didSelectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        log.push_back("select " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    }
    void didDeselectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        log.push_back("deselect " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    }
};

// Numbers from zero, so names(3, "a") gives a0, a1, a2 and a default name's number equals its row.
std::vector<std::string> names(int n, const std::string& prefix = "r") {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}
}  // namespace

// Holds one 320 by 480 window filled by one table. With rows of 44 points, 10.9 rows fit, so 11
// are on screen at offset 0.
class TableViewTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 320, 480));
        window->makeKeyAndVisible();
        table = TableView::make(Rect(0, 0, 320, 480));
        // The factory captures the fixture rather than the model, so it reads the model pointer
        // when a cell is made. This lets the model be created below, and lets a test swap in a new
        // one and have cells counted there.
        table->registerCell("row", [this](const std::string& id) {
            ++model->built;
            return std::make_shared<TableViewCell>(id);
        });
        model = std::make_shared<Model>();
        window->addSubview(table);
        // The injector shares the fixture's clock, so waiting through it and advancing the test's
        // time act on the same timeline.
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    // Call this after the model's sections are filled. It is also how a test that replaces the
    // model connects the new one.
    void attach() {
        table->setDataSource(model);
        table->setDelegate(model);
        table->reloadData();
    }
    // The names shown by the visible cells, top to bottom, checked against
    // the rows their frames cover.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (auto& ip : table->indexPathsForVisibleRows()) {
            auto cell = table->cellForRowAtIndexPath(ip);
            // The frame must equal the row's computed rectangle, which catches a cell that has the
            // right name but was left at an old position.
            EXPECT_EQ(cell->frame(), table->rectForRowAtIndexPath(ip));
            EXPECT_EQ(cell->superview(), table);
            out.push_back(cell->accessibilityIdentifier());
        }
        return out;
    }
    // The rows that intersect the bounds, from the geometry alone.
    std::vector<IndexPath> expectedVisible() {
        std::vector<IndexPath> out;
        Rect b = table->bounds();
        for (std::size_t s = 0; s < table->numberOfSections(); ++s)
            for (std::size_t r = 0; r < table->numberOfRowsInSection(s); ++r) {
                Rect f = table->rectForRowAtIndexPath({s, r});
                // Both comparisons are strict, so a row that merely touches an edge does not
                // count. At offset 0, row 10 (440 to 484) is visible and row 11, starting at 484,
                // is not.
                if (maxY(f) > minY(b) && minY(f) < maxY(b)) out.push_back({s, r});
            }
        return out;
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Model> model;
    std::unique_ptr<EventInjector> inject;
};

TEST_F(TableViewTest, OnlyRowsOnScreenHaveCellsAndCellsAreReused) {
    model->sections = {names(100)};
    attach();
    // 100 rows of 44 points make 4400.
    EXPECT_EQ(table->contentSize(), (Size{320, 4400}));
    EXPECT_EQ(shown(), names(11));  // 480 / 44: rows 0 to 10
    EXPECT_EQ(model->built, 11);
    table->setContentOffset({0, 1000});
    EXPECT_EQ(table->indexPathsForVisibleRows(), expectedVisible());
    // The bounds now run from 1000 to 1480. Row 22 covers 968 to 1012 and row 33 covers 1452 to
    // 1496, so 12 rows show, one more than before.
    EXPECT_EQ(shown().front(), "r22");
    EXPECT_LE(model->built, 13);  // the cells that left came back
    // 3920 is 4400 - 480, the last offset at which the content still fills the view.
    table->setContentOffset({0, 3920});
    EXPECT_EQ(shown().back(), "r99");
    EXPECT_LE(model->built, 13);
    // Each display must be paired with an end of display once the cell leaves, so the difference
    // is the number of cells still showing.
    EXPECT_EQ(model->displayed - model->ended, static_cast<int>(table->visibleCells().size()));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);  // off screen
}

TEST_F(TableViewTest, SectionsHeadersFootersAndAccessoryViewsShareTheGeometry) {
    // The third section is empty on purpose: it still takes up its header and footer, 30 points in
    // all.
    model->sections = {names(3, "a"), names(2, "b"), {}};
    model->headerHeight = 20;
    model->footerHeight = 10;
    model->heights = {{"a1", 60}};
    auto header = View::make(Rect(0, 0, 100, 50));
    // The view's width of 100 is not kept. The table stretches it to 320 at layout and uses just
    // its height of 50, which pushes section 0 down to y 50.
    table->setTableHeaderView(header);
    auto footer = View::make(Rect(0, 0, 100, 30));
    table->setTableFooterView(footer);
    attach();
    EXPECT_EQ(table->numberOfSections(), 3u);
    EXPECT_EQ(table->rectForHeaderInSection(0), Rect(0, 50, 320, 20));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), Rect(0, 70, 320, 44));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), Rect(0, 114, 320, 60));
    // Section 0 adds up as 50 + 20 for the header, then rows of 44, 60 and 44, which puts its
    // footer at 218.
    EXPECT_EQ(table->rectForFooterInSection(0), Rect(0, 218, 320, 10));
    EXPECT_EQ(table->rectForSection(1), Rect(0, 228, 320, 20 + 88 + 10));
    EXPECT_EQ(table->rectForSection(2), Rect(0, 346, 320, 30));
    // The sections end at 346 + 30 = 376, and the table's footer view adds its 30 below them.
    EXPECT_EQ(table->contentSize().height, 376 + 30);
    table->layoutIfNeeded();
    EXPECT_EQ(header->frame(), Rect(0, 0, 320, 50));
    EXPECT_EQ(footer->frame(), Rect(0, 376, 320, 30));
    ASSERT_TRUE(table->headerViewForSection(1));
    EXPECT_EQ(table->headerViewForSection(1)->accessibilityIdentifier(), "header1");
    EXPECT_EQ(table->headerViewForSection(1)->frame(), Rect(0, 228, 320, 20));
    struct Case {
        Point p;
        std::optional<IndexPath> row;
    };
    // The points at 113.9 and 114 pin the shared edge of two rows: a row owns its top edge but not
    // its bottom one, so no point belongs to two rows.
    for (const auto& c : std::vector<Case>{{{10, 70}, IndexPath{0, 0}},
                                           {{10, 113.9}, IndexPath{0, 0}},
                                           {{10, 114}, IndexPath{0, 1}},
                                           {{10, 60}, std::nullopt},   // a header
                                           {{10, 222}, std::nullopt},  // a footer
                                           {{10, 250}, IndexPath{1, 0}},
                                           {{400, 250}, std::nullopt},   // beside the table
                                           {{10, 1000}, std::nullopt}})  // below everything
        EXPECT_EQ(table->indexPathForRowAtPoint(c.p), c.row) << toString(c.p);
    // The rectangle spans y 100 to 250. Row 0.0 ends at 114 and row 1.0 starts at 248, so both are
    // just touched, and the footer and header between them add no paths.
    EXPECT_EQ(table->indexPathsForRowsInRect(Rect(0, 100, 10, 150)),
              (std::vector<IndexPath>{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
}

TEST_F(TableViewTest, EstimatesStandInUntilARowShows) {
    model->sections = {names(1000)};
    model->estimate = 100;
    // Real heights are half the estimate, so the first layout has to bring in more rows than the
    // estimate suggests: 5 rows of 100 would fill 480, but 10 rows of 50 are needed.
    for (auto& n : model->sections[0]) model->heights[n] = 50;
    attach();
    EXPECT_EQ(model->heightQueries, 0);  // nothing asked before layout
    EXPECT_EQ(table->contentSize().height, 100000);
    table->layoutIfNeeded();
    // The rows on screen are measured and the content shrinks by their difference.
    EXPECT_EQ(shown().size(), 10u);
    // Ten queries for ten rows means each visible row was measured once and none beyond the screen
    // was touched.
    EXPECT_EQ(model->heightQueries, 10);
    EXPECT_EQ(table->contentSize().height, 100000 - 10 * 50);
    // Row 10 is the first one off screen. Its position already follows the measured rows (10 *
    // 50), while its height is still the estimate.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 10}), Rect(0, 500, 320, 100));
    // Without estimates every height is asked at each reload.
    model->estimate.reset();
    model->heightQueries = 0;
    table->reloadData();
    EXPECT_EQ(model->heightQueries, 1000);
    EXPECT_EQ(table->contentSize().height, 50000);
}

TEST_F(TableViewTest, DequeueNeedsARegistrationAndMissingCellsAreReported) {
    platform::ScopedAssertionRecorder asserts;
    // The form without an index path returns null quietly for an unknown identifier; the form with
    // one also reports an assertion.
    EXPECT_EQ(table->dequeueReusableCell("other"), nullptr);
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_EQ(table->dequeueReusableCell("other", {0, 0}), nullptr);
    EXPECT_EQ(asserts.count(), 1u);
    auto cell = table->dequeueReusableCell("row");
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "row");
    // A data source that gives no cell leaves an empty row, reported.
    model->sections = {names(2)};
    model->nullCells = true;
    attach();
    EXPECT_EQ(table->visibleCells().size(), 2u);
    // One report came from the dequeue above, and one more from each of the two rows without a
    // cell.
    EXPECT_EQ(asserts.count(), 3u);
}

TEST_F(TableViewTest, BatchUpdatesKeepTheCellsOfRowsThatStay) {
    model->sections = {{"a", "b", "c", "d", "e"}, {"x", "y"}};
    attach();
    auto cellOf = [&](const std::string& name) {
        for (auto& c : table->visibleCells())
            if (c->accessibilityIdentifier() == name) return c;
        return std::shared_ptr<TableViewCell>();
    };
    // Holding the cells keeps them alive, so the later pointer comparisons show that the very same
    // cell was kept and not an equal one rebuilt.
    auto a = cellOf("a"), c = cellOf("c"), e = cellOf("e"), b = cellOf("b");
    int completions = 0;
    bool finishedFlag = false;
    table->performBatchUpdates(
        [&] {
            // The data changes inside the block, together with the calls that describe it, since
            // the table compares the two when the batch ends.
            model->sections[0] = {"new", "a", "e", "c", "d"};
            // Deletions and the source of a move use positions from before the batch; insertions
            // and the target of a move use positions after it. Here b leaves from 1, new arrives
            // at 0 and e goes from 4 to 2. Rows a, c and d are not mentioned and get their places
            // from what is left.
            table->deleteRowsAtIndexPaths({{0, 1}}, TableViewRowAnimation::Fade);
            table->insertRowsAtIndexPaths({{0, 0}}, TableViewRowAnimation::Fade);
            table->moveRowAtIndexPath({0, 4}, {0, 2});
        },
        [&](bool finished) {
            ++completions;
            finishedFlag = finished;
        });
    EXPECT_EQ(shown(), (std::vector<std::string>{"new", "a", "e", "c", "d", "x", "y"}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1}), a);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2}), e);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 3}), c);
    // The deleted row's cell fades out, then leaves.
    EXPECT_EQ(b->superview(), table);
    // The alpha reads as its final value at once, while the view stays in the table until the
    // animation's time has passed.
    EXPECT_EQ(b->alpha(), 0);
    EXPECT_EQ(completions, 0);
    advance(0.5);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finishedFlag);
    EXPECT_FALSE(b->superview());
    EXPECT_EQ(table->contentSize().height, 7 * 44);
    // More time must not run the completion again.
    advance(1);
    EXPECT_EQ(completions, 1);

    // Sections: delete the first, insert one after the second.
    table->beginUpdates();
    model->sections = {{"x", "y"}, {"p", "q", "s"}};
    // The same rule holds for sections: 0 is the old index of the deleted one and 1 is the new
    // index of the inserted one. The old section 1 becomes section 0 without being mentioned.
    table->deleteSections({0}, TableViewRowAnimation::None);
    table->insertSections({1}, TableViewRowAnimation::None);
    table->endUpdates();
    EXPECT_EQ(shown(), (std::vector<std::string>{"x", "y", "p", "q", "s"}));
    EXPECT_EQ(table->contentSize().height, 5 * 44);

    // A reloaded row gets a fresh cell from the data source.
    auto old = table->cellForRowAtIndexPath({1, 1});
    // The name changes before the reload, because the reload asks the data source for the cell
    // again.
    model->sections[1][1] = "q2";
    table->reloadRowsAtIndexPaths({{1, 1}}, TableViewRowAnimation::None);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 1})->accessibilityIdentifier(), "q2");
    EXPECT_EQ(shown(), (std::vector<std::string>{"x", "y", "p", "q2", "s"}));
    (void)old;
}

// Random batches of deletions, insertions, reloads and moves (within and
// across sections), some with a section inserted as well, at random scroll
// offsets: after each, the cells show their rows, the cells of rows that
// stay stay with them, each row keeps its own height (or its estimate until
// it shows), and the selection follows its row.
TEST_F(TableViewTest, RandomBatchesKeepCellsHeightsAndSelectionWithTheirRows) {
    struct Case {
        unsigned seed;
        bool estimates;
        bool sectionInserts;
    };
    for (const Case& c : {Case{1, false, false}, Case{2, true, false}, Case{3, false, true}, Case{4, true, true}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        // A fixed seed gives the same sequence on each run, so a failing seed and batch from the
        // trace can be repeated.
        std::mt19937 rng(c.seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        int fresh = 0;
        // Real heights fall in 20 to 59 and estimates in 100 to 139. The ranges do not overlap, so
        // a row's height alone tells whether it has been measured. Names are never repeated within
        // a case, which lets rows be found by name later.
        auto newName = [&] {
            std::string name = "n" + std::to_string(fresh++);
            model->heights[name] = 20 + static_cast<double>(pick(40));
            if (c.estimates) model->estimates[name] = 100 + static_cast<double>(pick(40));
            return name;
        };
        // This must come before the first newName(), which writes into whichever model is current.
        model = std::make_shared<Model>();
        model->sections = {{}, {}};
        for (auto& section : model->sections)
            for (int i = 0; i < 25; ++i) section.push_back(newName());
        attach();

        for (int batch = 0; batch < 30; ++batch) {
            SCOPED_TRACE("batch " + std::to_string(batch));
            const double height = table->contentSize().height;
            // Picks a whole-point offset within the scrollable range. With a height of 2000 and a
            // pick of 500 it gives 0.5 * 1520 = 760. Content shorter than the view gives 0.
            table->setContentOffset(
                {0, std::floor(static_cast<double>(pick(1000)) / 1000 * std::max(0.0, height - 480))});
            // Laying out first settles the visible cells, and with estimates their measured
            // heights, before they are recorded below.
            table->layoutIfNeeded();
            std::map<std::string, std::shared_ptr<TableViewCell>> cellsBefore;
            for (auto& ip : table->indexPathsForVisibleRows())
                cellsBefore[model->sections[ip.section][ip.row]] = table->cellForRowAtIndexPath(ip);
            std::string selected;
            std::size_t total = 0;
            for (auto& section : model->sections) total += section.size();
            // An empty table is skipped, as picking from zero rows would divide by zero.
            if (total > 0) {
                // Turns a position among all rows into a section and row. With two sections of 25,
                // k = 30 skips the first and becomes row 5 of section 1; empty sections are passed
                // over.
                std::size_t k = pick(total), s = 0;
                while (k >= model->sections[s].size()) k -= model->sections[s++].size();
                table->selectRowAtIndexPath(IndexPath{s, k}, false, TableViewScrollPosition::None);
                selected = model->sections[s][k];
            }

            // Each old row stays, leaves, moves or is reloaded (renamed).
            const auto old = model->sections;
            // In about a third of the batches a section goes in at any place from the front to the
            // end. SIZE_MAX means none, and since each index is below it, newSection then changes
            // nothing.
            const std::size_t inserted = c.sectionInserts && pick(3) == 0 ? pick(old.size() + 1) : SIZE_MAX;
            // Maps an old section index to its new one. With a section inserted at 1, old 0 stays
            // 0 and old 1 becomes 2.
            auto newSection = [&](std::size_t s) { return s < inserted ? s : s + 1; };
            std::vector<std::vector<std::string>> stay(old.size());
            std::vector<std::pair<std::string, std::optional<IndexPath>>> arriving;  // name, old index path if moved
            table->beginUpdates();
            for (std::size_t s = 0; s < old.size(); ++s) {
                for (std::size_t r = 0; r < old[s].size(); ++r) {
                    // Out of twelve values, one deletes, one moves, one reloads and the other nine
                    // leave the row alone, so most rows test that unmentioned rows keep their
                    // cells.
                    switch (pick(12)) {
                        case 0:
                            table->deleteRowsAtIndexPaths({{s, r}}, TableViewRowAnimation::None);
                            break;
                        case 1:
                            // A move is just noted here, because its target is not known until all
                            // arrivals have been placed.
                            arriving.emplace_back(old[s][r], IndexPath{s, r});
                            break;
                        case 2:
                            table->reloadRowsAtIndexPaths({{s, r}}, TableViewRowAnimation::None);
                            // The new name takes the old one's place. Since the old name is gone,
                            // the checks below expect no kept cell for this row, and no selection
                            // if it was the selected one.
                            stay[s].push_back(newName());
                            break;
                        default:
                            stay[s].push_back(old[s][r]);
                    }
                }
            }
            for (std::size_t n = pick(6); n > 0; --n) arriving.emplace_back(newName(), std::nullopt);
            // Arrivals land at random places among the rows that stay.
            std::vector<std::vector<std::string>> now(old.size());
            std::vector<std::size_t> landing(arriving.size());
            // Landing places are old section indexes; newSection converts them when the paths are
            // built.
            for (std::size_t i = 0; i < arriving.size(); ++i) landing[i] = pick(old.size());
            for (std::size_t s = 0; s < old.size(); ++s) {
                now[s] = stay[s];
                for (std::size_t i = 0; i < arriving.size(); ++i)
                    if (landing[i] == s)
                        now[s].insert(now[s].begin() + static_cast<std::ptrdiff_t>(pick(now[s].size() + 1)),
                                      arriving[i].first);
            }
            // Target rows are looked up only after everything is placed, since a later arrival may
            // push an earlier one down. The lookup by name is exact because names are unique.
            for (std::size_t i = 0; i < arriving.size(); ++i) {
                const auto& rows = now[landing[i]];
                const IndexPath to{
                    newSection(landing[i]),
                    static_cast<std::size_t>(std::find(rows.begin(), rows.end(), arriving[i].first) - rows.begin())};
                if (arriving[i].second) {
                    table->moveRowAtIndexPath(*arriving[i].second, to);
                } else {
                    table->insertRowsAtIndexPaths({to}, TableViewRowAnimation::None);
                }
            }
            if (inserted != SIZE_MAX) {
                // The new section goes in after the row paths were computed, as they already allow
                // for it. Its two rows come with the section and are not announced one by one.
                now.insert(now.begin() + static_cast<std::ptrdiff_t>(inserted), {newName(), newName()});
                table->insertSections({inserted}, TableViewRowAnimation::None);
            }
            // The new data must be in place before endUpdates, where the table reads the new
            // counts and checks them against the announced changes.
            model->sections = now;
            table->endUpdates();
            table->layoutIfNeeded();

            std::vector<std::string> expected;
            for (auto& ip : table->indexPathsForVisibleRows()) {
                const std::string& name = model->sections[ip.section][ip.row];
                expected.push_back(name);
                auto before = cellsBefore.find(name);
                // Rows that were visible before and still are, moved ones included, must have the
                // same cell object. Deleted and reloaded names do not occur any more, so they are
                // not found here.
                if (before != cellsBefore.end()) {
                    EXPECT_EQ(table->cellForRowAtIndexPath(ip), before->second) << name;
                }
            }
            ASSERT_EQ(shown(), expected);
            EXPECT_EQ(table->indexPathsForVisibleRows(), expectedVisible());
            double y = 0;
            for (std::size_t s = 0; s < model->sections.size(); ++s) {
                for (std::size_t r = 0; r < model->sections[s].size(); ++r) {
                    const std::string& name = model->sections[s][r];
                    const Rect rect = table->rectForRowAtIndexPath({s, r});
                    // Headers and footers have no height here, so each row starts exactly where
                    // the one before ended. The assertion stops at the first gap, as later rows
                    // would be off too.
                    ASSERT_EQ(rect.origin.y, y) << name;
                    // With estimates, a row that has not shown yet keeps its own.
                    if (!c.estimates || rect.size.height != model->estimates[name]) {
                        // Without estimates each row must have its real height. With them, a
                        // height other than the row's own estimate must be its own real height and
                        // not that of a neighbour.
                        EXPECT_EQ(rect.size.height, model->heights[name]) << name;
                    }
                    y += rect.size.height;
                }
            }
            EXPECT_EQ(table->contentSize().height, y);
            // Stays empty if the selected row was deleted or reloaded, and the table must then
            // report no selection either.
            std::optional<IndexPath> selection;
            for (std::size_t s = 0; s < model->sections.size() && !selected.empty(); ++s) {
                auto it = std::find(model->sections[s].begin(), model->sections[s].end(), selected);
                if (it != model->sections[s].end())
                    selection = IndexPath{s, static_cast<std::size_t>(it - model->sections[s].begin())};
            }
            EXPECT_EQ(table->indexPathForSelectedRow(), selection) << selected;
            // Clears the selection so that the next batch starts without one.
            if (selection) table->deselectRowAtIndexPath(*selection, false);
        }
    }
}

TEST_F(TableViewTest, AnUpdateThatDoesNotAddUpIsReportedAndReloads) {
    model->sections = {names(3)};
    attach();
    platform::ScopedAssertionRecorder asserts;
    model->sections[0].push_back("extra");
    model->sections[0].push_back("extra2");
    // The table knew 3 rows and is told of 1 more, but the data holds 5. It reports the mismatch
    // and falls back to reading everything again, so the rows still end up right.
    table->insertRowsAtIndexPaths({{0, 3}}, TableViewRowAnimation::None);  // one announced, two added
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.descriptions()[0].find("invalid number of rows in section 0"), std::string::npos);
    EXPECT_EQ(shown(), (std::vector<std::string>{"r0", "r1", "r2", "extra", "extra2"}));
    // Positions that do not exist are reported too.
    table->deleteRowsAtIndexPaths({{0, 9}}, TableViewRowAnimation::None);
    EXPECT_EQ(asserts.count(), 2u);
    // The rejected deletion leaves the table's count as it was.
    EXPECT_EQ(table->numberOfRowsInSection(0), 5u);
}

TEST_F(TableViewTest, AnEmptyBatchReadsTheHeightsAgain) {
    model->sections = {names(3)};
    attach();
    model->heights["r0"] = 100;
    int done = 0;
    // An empty update function is allowed. The batch still re-reads the heights, so r1 moves from
    // 44 to 100, and the completion still runs.
    table->performBatchUpdates({}, [&](bool) { ++done; });
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), Rect(0, 100, 320, 44));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->frame(), Rect(0, 100, 320, 44));
    advance(0.5);
    EXPECT_EQ(done, 1);
}

TEST_F(TableViewTest, TapsSelectRowsThroughTheDelegate) {
    model->sections = {names(5)};
    attach();
    table->layoutIfNeeded();
    // Row 2 covers 88 to 132, so y 98 falls 10 points inside it. The other taps are aimed the same
    // way.
    inject->tap({100, 2 * 44 + 10});
    EXPECT_EQ(model->log, (std::vector<std::string>{"select 0.2"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());
    inject->wait(1);
    inject->tap({100, 3 * 44 + 10});
    // In single selection the old row is deselected before the new one is selected.
    EXPECT_EQ(model->log, (std::vector<std::string>{"select 0.2", "deselect 0.2", "select 0.3"}));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 2})->isSelected());
    // The delegate may redirect or refuse.
    model->log.clear();
    model->willSelect = [](const IndexPath& ip) -> std::optional<IndexPath> {
        if (ip.row == 4) return std::nullopt;
        return IndexPath{0, 0};
    };
    inject->wait(1);
    inject->tap({100, 4 * 44 + 10});
    // A refusal leaves the earlier selection alone: no deselect is logged, and row 3 is still
    // there to be deselected by the next tap.
    EXPECT_TRUE(model->log.empty());
    inject->wait(1);
    inject->tap({100, 1 * 44 + 10});
    // The tap lands on row 1 but the delegate answers row 0, so the log names row 0.
    EXPECT_EQ(model->log, (std::vector<std::string>{"deselect 0.3", "select 0.0"}));
    // A control inside a row takes its own taps.
    model->log.clear();
    model->willSelect = {};
    auto button = std::make_shared<Control>(Rect(0, 0, 50, 44));
    int pressed = 0;
    button->addTarget(TouchUpInside, [&](Control&, unsigned) { ++pressed; });
    table->cellForRowAtIndexPath({0, 1})->contentView()->addSubview(button);
    inject->wait(1);
    // The button covers the left 50 points of row 1, so a tap at x 10 goes to it and the row is
    // neither selected nor logged.
    inject->tap({10, 44 + 10});
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(model->log.empty());
    // Multiple selection toggles.
    table->setAllowsMultipleSelection(true);
    inject->wait(1);
    inject->tap({100, 3 * 44 + 10});
    inject->wait(1);
    inject->tap({100, 3 * 44 + 10});
    EXPECT_EQ(model->log, (std::vector<std::string>{"select 0.3", "deselect 0.3"}));
    // Row 0 was selected before multiple selection was switched on. It survives, and the two taps
    // on row 3 cancel out.
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 0}}));
}

TEST_F(TableViewTest, ScrollToRowPlacesItWhereAsked) {
    model->sections = {names(100)};
    attach();
    struct Case {
        IndexPath row;
        TableViewScrollPosition position;
        double y;
    };
    // Row 50 covers 2200 to 2244 with its middle at 2222. The clamped cases would otherwise ask
    // for 44 - 480 = -436 and for 4356, outside the range 0 to 3920.
    const Case cases[] = {
        {{0, 50}, TableViewScrollPosition::Top, 2200},
        {{0, 50}, TableViewScrollPosition::Bottom, 2244 - 480},
        {{0, 50}, TableViewScrollPosition::Middle, 2222 - 240},
        {{0, 0}, TableViewScrollPosition::Bottom, 0},   // clamped at the top
        {{0, 99}, TableViewScrollPosition::Top, 3920},  // clamped at the bottom
    };
    for (const auto& c : cases) {
        table->scrollToRowAtIndexPath(c.row, c.position, false);
        EXPECT_EQ(table->contentOffset().y, c.y) << c.row.row;
        EXPECT_TRUE(table->cellForRowAtIndexPath(c.row));
    }
    table->setContentOffset({0, 0});
    table->scrollToRowAtIndexPath({0, 20}, TableViewScrollPosition::None, true);
    advance(0.5);
    // Without a position the table scrolls just far enough to show the row. Row 20 ends at 924, so
    // its bottom meets the view's at 924 - 480 = 444.
    EXPECT_EQ(table->contentOffset().y, 21 * 44 - 480);
    platform::ScopedAssertionRecorder asserts;
    // Row 100 is one past the last row, which is reported.
    table->scrollToRowAtIndexPath({0, 100}, TableViewScrollPosition::Top, false);
    EXPECT_EQ(asserts.count(), 1u);
}

TEST_F(TableViewTest, DraggingAndUpdatesTogetherKeepVisibleCellsRight) {
    model->sections = {names(200)};
    model->estimate = 60;
    // Every third row is 80 and the rest fall back to 44, so neither matches the estimate of 60
    // and each measured row shifts the ones below it.
    for (int i = 0; i < 200; i += 3) model->heights["r" + std::to_string(i)] = 80;
    attach();
    for (int round = 0; round < 4; ++round) {
        inject->pan({160, 400}, {160, 100}, 8);
        advance(0.4);  // mid-deceleration
        auto during = table->indexPathsForVisibleRows();
        EXPECT_EQ(during, expectedVisible());
        table->performBatchUpdates([&] {
            model->sections[0].erase(model->sections[0].begin() + 5);
            // The row is inserted after the erase, so 40 is already its final index, as the
            // announcement needs. The count stays at 200 in each round.
            model->sections[0].insert(model->sections[0].begin() + 40, "n" + std::to_string(round));
            table->deleteRowsAtIndexPaths({{0, 5}}, TableViewRowAnimation::Fade);
            table->insertRowsAtIndexPaths({{0, 40}}, TableViewRowAnimation::Fade);
        });
        // Leaves time for both the scrolling and the fades to finish, since a fading cell is still
        // a subview and would upset the count below.
        advance(3);
        auto got = table->indexPathsForVisibleRows();
        auto rows = expectedVisible();
        EXPECT_EQ(got, rows);
        auto names = shown();
        ASSERT_EQ(names.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(names[i], model->sections[0][rows[i].row]);
        // Each cell is in the table once; none of the cells that left still is.
        std::size_t cellsInTable = 0;
        // Only subviews that are cells are counted, as the table may hold other views too.
        for (auto& v : table->subviews()) cellsInTable += dynamic_cast<TableViewCell*>(v.get()) != nullptr;
        EXPECT_EQ(cellsInTable, rows.size());
    }
}

TEST_F(TableViewTest, ADelegateMayAskForOnScreenCellsWhileHeightsAreMeasured) {
    model->sections = {names(50)};
    model->estimate = 80;
    std::vector<bool> found;
    model->onHeight = [&](TableView& t, const IndexPath& ip) {
        // Asking for a cell could start another layout, which would ask for heights again. The
        // test passes only if the table breaks that circle.
        found.push_back(t.cellForRowAtIndexPath(ip) != nullptr);
    };
    attach();
    table->layoutIfNeeded();
    EXPECT_GE(found.size(), 11u);  // the rows on screen (and no endless recursion)
    EXPECT_EQ(shown().size(), 11u);
    table->setContentOffset({0, 200});
    table->layoutIfNeeded();
    // The bounds run from 200 to 680. Row 4 ends at 220 and row 15 starts at 660, so both ends are
    // partly visible.
    EXPECT_EQ(shown().size(), 12u);  // rows 4 to 15
}

TEST_F(TableViewTest, RendersTheScrolledRowsClippedToItsBounds) {
    model->sections = {names(100)};
    attach();
    // The table now covers just the upper half of the window, leaving room below to see whether
    // its rows are clipped.
    table->setFrame(Rect(0, 0, 320, 240));
    window->setBackgroundColor(Color::white(1));
    table->setContentOffset({0, 1000});
    for (auto& cell : table->visibleCells()) {
        // The row number is written into the colour, so a pixel tells which row was drawn there:
        // row 22 gives a green of about 56 and row 23 about 59. The tolerance of 1.5 allows for
        // rounding but still separates neighbours.
        auto ip = *table->indexPathForCell(*cell);
        cell->setBackgroundColor(Color::rgba(0, ip.row / 100.0, 1 - ip.row / 100.0));
    }
    auto bitmap = Renderer::render(*window);
    ASSERT_TRUE(bitmap);
    auto green = [&](int y) { return bitmap->pixelAt(160, y).g; };
    EXPECT_NEAR(green(5), 22 * 255 / 100.0, 1.5);    // y 1005: row 22
    EXPECT_NEAR(green(20), 23 * 255 / 100.0, 1.5);   // y 1020: row 23
    EXPECT_NEAR(green(235), 28 * 255 / 100.0, 1.5);  // y 1235: row 28
    auto below = bitmap->pixelAt(160, 300);          // outside the table: the window's white
    // The cells have no red at all, so full red here means that no row was drawn at this point.
    EXPECT_EQ(below.r, 255);
    EXPECT_EQ(below.b, 255);
}

}  // namespace table_view_test
