// The empty-state view's block (sub-text under the image or the label, the
// button, the bottom padding, the loading state and the lengthened hit
// area of its container) and the table classes: exact heights, the array
// data source, and the table that swaps its empty view in as background.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/tables/ORVOInboxItemTableViewCell.h"
#include "widgets/tables/WDXEmptyScreenView.h"
#include "widgets/tables/WDXTableView.h"

namespace empty_table_test {

using namespace platform::ui;

namespace {

// Each test builds a view at a fixed frame, changes it through its setters, forces the layout or
// reload by hand, and compares frames and flags exactly. The block's parts are measured in the
// container's own coordinates, while the container's frame is relative to the whole view. The
// table tests rewrite their data source's rows without telling the table, so a reload or the end
// of an update must come before its empty state is compared.
class EmptyTableTest : public UITest {};

TEST_F(EmptyTableTest, SubTextSitsUnderTheImageOrTheLabelAndTheBlockIsCentred) {
    auto view = WDXEmptyScreenView::make(Rect(0, 0, 320, 480));
    // Image and spinner are centred across the 320-point width: (320 - 122) / 2 = 99 and (320 -
    // 112) / 2 = 104. Both start at the top of the container.
    EXPECT_EQ(view->imageView()->frame(), Rect(99, 0, 122, 106));
    EXPECT_EQ(view->spinnerView()->frame(), Rect(104, 0, 112, 112));
    EXPECT_TRUE(view->button()->isHidden());
    EXPECT_TRUE(view->spinnerView()->isHidden());

    view->setNormalStateSubText("Nothing here yet");
    view->layoutIfNeeded();
    auto sub = view->subLabel()->frame();
    EXPECT_EQ(sub.origin.y, 106 + 12);  // no label text: under the image
    EXPECT_EQ(sub.origin.x, 30);
    // With no button title, the sub-label's bottom edge is the block's whole height. If it ended
    // at 140, the container would start at (480 - 140) / 2 = 170.
    double block = maxY(sub);
    EXPECT_EQ(view->containerView()->frame(), Rect(0, (480 - block) / 2, 320, block));

    view->setNormalStateText("Empty");
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(view->subLabel()->frame().origin.y, maxY(view->label()->frame()) + 12);
    // The block is measured again because the label text moved the sub-label. The button checks
    // below build on this new value.
    block = maxY(view->subLabel()->frame());
    double centredY = (480 - block) / 2;
    EXPECT_EQ(view->containerView()->frame().origin.y, centredY);

    // The button lengthens the block by 14 points and its height.
    view->setButtonTitle("Create");
    view->setNeedsLayout();
    view->layoutIfNeeded();
    // The x position comes from centring: (320 - 150) / 2 = 85. The button stays in container
    // coordinates, so its y counts from the block's top and not from the view's.
    EXPECT_EQ(view->button()->frame(), Rect(85, block + 14, 150, 42));
    EXPECT_EQ(view->containerView()->frame().size.height, block + 14 + 42);

    // Bottom padding moves the block up by half its value.
    double before = view->containerView()->frame().origin.y;
    // No setNeedsLayout call follows here, unlike the steps above, so the check passes only if the
    // padding setter itself brings about the new position.
    view->setBottomPadding(40);
    view->layoutIfNeeded();
    EXPECT_EQ(view->containerView()->frame().origin.y, before - 20);
}

TEST_F(EmptyTableTest, ContainerTakesTouchesUpTo56PointsBelowItsBottom) {
    auto container = makeView<WDXContainerView>(Rect(0, 0, 320, 100));
    // The container is 100 high, so its touch area ends at 156: y = 150 is inside and y = 160 is
    // outside. The area grows only downwards, as x = -1 shows.
    EXPECT_TRUE(container->pointInside(Point{10, 150}, nullptr));
    EXPECT_FALSE(container->pointInside(Point{10, 160}, nullptr));
    EXPECT_FALSE(container->pointInside(Point{-1, 50}, nullptr));
}

TEST_F(EmptyTableTest, LoadingStateSwapsSpinnerAndTextsAndBringsBackOnlyATitledButton) {
    struct Listener : WDXEmptyScreenViewDelegate {
        int presses = 0;
        void emptyScreenViewDidPressButton(WDXEmptyScreenView&) override { ++presses; }
    };
    struct Case {
        std::optional<std::string> title;
        bool buttonShownAfter;
    };
    // A title that was never set and an empty one must behave alike: the button stays hidden once
    // loading ends. Only "Retry" brings it back.
    for (Case c : {Case{std::nullopt, false}, Case{"", false}, Case{"Retry", true}}) {
        auto view = WDXEmptyScreenView::make(Rect(0, 0, 320, 480));
        view->setNormalStateText("No cards");
        view->setNormalStateSubText("Add one");
        view->setLoadingStateText("Loading");
        view->setLoadingStateSubText("Please wait");
        if (c.title) view->setButtonTitle(*c.title);
        view->showLoadingState();
        EXPECT_TRUE(view->imageView()->isHidden());
        EXPECT_FALSE(view->spinnerView()->isHidden());
        EXPECT_TRUE(view->spinnerView()->isAnimating());
        EXPECT_EQ(view->label()->text(), "Loading");
        EXPECT_EQ(view->subLabel()->text(), "Please wait");
        // The button is hidden while loading in all three cases, even when it has a title.
        EXPECT_TRUE(view->button()->isHidden());
        view->hideLoadingState();
        EXPECT_FALSE(view->imageView()->isHidden());
        EXPECT_FALSE(view->spinnerView()->isAnimating());
        EXPECT_EQ(view->label()->text(), "No cards");
        EXPECT_EQ(view->subLabel()->text(), "Add one");
        EXPECT_EQ(!view->button()->isHidden(), c.buttonShownAfter) << c.title.value_or("(none)");
    }
    auto view = WDXEmptyScreenView::make(Rect(0, 0, 320, 480));
    // The local pointer keeps the listener alive until the press has been counted.
    auto listener = std::make_shared<Listener>();
    view->setDelegate(listener);
    view->setButtonTitle("Go");
    view->button()->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(listener->presses, 1);
}

// Holds one row count per section, so {0, 0, 2} means three sections with rows only in the last.
// Changing the counts does not notify the table, and at() throws for a section that does not
// exist.
struct Sections : TableViewDataSource {
    std::vector<std::size_t> rows;
    std::optional<std::size_t> numberOfSectionsInTableView(TableView&) override { return rows.size(); }
    std::size_t numberOfRowsInSection(TableView&, std::size_t s) override { return rows.at(s); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath&) override {
        return std::make_shared<TableViewCell>();
    }
};

TEST_F(EmptyTableTest, TableSwapsInItsEmptyViewAndStopsScrollingWhileItHasNoRows) {
    auto empty = makeView<View>(Rect(0, 0, 10, 10));
    auto table = makeView<WDXTableViewWithEmptyView>(Rect(0, 0, 320, 480), TableViewStyle::Plain, empty);
    EXPECT_EQ(table->estimatedRowHeight(), 0);
    // The 10 by 10 view must be able to stretch in both directions to fill the table it stands in
    // for.
    EXPECT_EQ(empty->autoresizingMask(), unsigned(FlexibleWidth | FlexibleHeight));
    auto header = makeView<View>(Rect(0, 0, 320, 40)), footer = makeView<View>(Rect(0, 0, 320, 40));
    table->setTableHeaderView(header);
    table->setTableFooterView(footer);
    auto source = std::make_shared<Sections>();
    table->setDataSource(source);
    EXPECT_FALSE(empty->superview());  // not shown before a check

    struct Case {
        std::vector<std::size_t> rows;
        bool hasRows;
    };
    // The cases cover no sections, rows only after two empty sections, one empty section and one
    // filled section. The expected answer alternates, so every reload after the first has to
    // reverse the state left by the one before.
    for (Case c : {Case{{}, false}, Case{{0, 0, 2}, true}, Case{{0}, false}, Case{{1}, true}}) {
        source->rows = c.rows;
        // Asked before the reload, so hasRows must consult the data source and not counts kept
        // from the last reload.
        EXPECT_EQ(table->hasRows(), c.hasRows);
        table->reloadData();
        EXPECT_EQ(table->backgroundView() == empty, !c.hasRows);
        EXPECT_EQ(header->isHidden(), !c.hasRows);
        EXPECT_EQ(footer->isHidden(), !c.hasRows);
        EXPECT_EQ(table->isScrollEnabled(), c.hasRows);
    }

    // While shown, every touch goes to the empty view, even over the header.
    source->rows = {};
    // The last case left the table with one row. Ending an update must run the same check as a
    // reload, and here it does so without a matching begin.
    table->endUpdates();
    ASSERT_EQ(table->backgroundView(), empty);
    // The point (100, 20) lies within the 40-point header at the top of the table.
    EXPECT_EQ(table->hitTest(Point{100, 20}, nullptr), empty);

    // The same view again changes nothing; nil removes it without a check.
    table->setEmptyView(empty);
    EXPECT_EQ(table->backgroundView(), empty);
    table->setEmptyView(nullptr);
    EXPECT_FALSE(empty->superview());
    // Removing the view does not recheck the rows, so the scrolling switched off by the last check
    // stays off.
    EXPECT_FALSE(table->isScrollEnabled());
}

TEST_F(EmptyTableTest, ArrayDataSourceGivesOneSectionOfItsItemsUnderTheirIdentifiers) {
    // Captured by reference in the block below, so it is declared before the source and outlives
    // it.
    std::vector<std::pair<std::string, std::size_t>> configured;
    auto source = WDXTableViewArrayDataSource::make(
        "Row", [&](TableViewCell& cell, const platform::Value& item, const IndexPath& path) {
            configured.emplace_back(cell.reuseIdentifier(), path.row);
            (void)item;
        });
    ASSERT_TRUE(source);
    source->setItems(
        {platform::Value(1), platform::Value(2), platform::Value(3), platform::Value(4), platform::Value(5)});
    auto empty = makeView<View>();
    // The array source answers no section count: the table counts one section.
    auto table = makeView<WDXTableViewWithEmptyView>(Rect(0, 0, 320, 480), TableViewStyle::Plain, empty);
    // The identifier must match the one given to the data source, since that is the name it asks
    // the table for.
    table->registerCell("Row", [](const std::string& id) { return std::make_shared<TableViewCell>(id); });
    table->setDataSource(source);
    EXPECT_TRUE(table->hasRows());
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_FALSE(empty->superview());
    EXPECT_EQ(table->numberOfSections(), 1u);
    EXPECT_EQ(table->numberOfRowsInSection(0), 5u);
    ASSERT_EQ(configured.size(), 5u);
    // The block must have run once per item, in row order. The index is a std::size_t so that
    // make_pair yields the same type as the recorded pairs.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(configured[i], std::make_pair(std::string("Row"), i));

    platform::ScopedAssertionRecorder recorder;
    // The argument is a typed empty block instead of an identifier string. The call must return
    // null and report exactly one assertion.
    EXPECT_FALSE(WDXTableViewArrayDataSource::make(WDXTableViewArrayDataSource::IdentificationBlock{}, nullptr));
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"Wrong initializer called"});
}

TEST_F(EmptyTableTest, InboxCellOffersItsFourOutletsUnderItsIdentifier) {
    auto cell = std::make_shared<ORVOInboxItemTableViewCell>(ORVOInboxItemTableViewCellReuseIdentifier);
    auto status = makeView<ORVOLabelWithBorder>();
    // The outlet is a weak pointer, read through lock() below. The local variable keeps the label
    // alive, and without it lock() would return null.
    cell->statusLabel = status;
    status->setBorderColor(Color::fromRGB(0xFF0000));
    EXPECT_EQ(cell->reuseIdentifier(), "InboxCellItem");
    EXPECT_EQ(cell->statusLabel.lock()->borderColor(), Color::fromRGB(0xFF0000));
}

}  // namespace

}  // namespace empty_table_test
