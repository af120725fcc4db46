// Swipeable rows on the virtual clock: the open threshold (past -130, not
// at it), fast last steps, the limits of the drag, the three-phase close
// with its bounce, the closing triggers (scroll, select, disappear, resign
// active) with swipeViewDidClose a second later, interrupted closes, plain
// and non-swipable cells, and the button strip's layout.
#include <gtest/gtest.h>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/tables/WDXSwipeController.h"

namespace swipe_rows_test {

using namespace platform::ui;
using platform::IndexPath;
using State = GestureRecognizer::State;

namespace {

// A one-section table of three swipe rows that counts the swipeViewDidClose calls. Each swipe cell
// has a customView that slides over a strip of three buttons.
class Rows : public WDXSwipeController {
public:
    int closes = 0;
    bool plainSecondRow = false;
    std::optional<std::size_t> numberOfSectionsInTableView(TableView&) override { return 1; }
    std::size_t numberOfRowsInSection(TableView&, std::size_t) override { return 3; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath& path) override {
        // Takes effect only when the table asks for its cells again, so a test that sets the flag
        // must reload.
        if (plainSecondRow && path.row == 1) return std::make_shared<TableViewCell>("plain");
        auto cell = std::make_shared<WDXSwipeCell>("swipe");
        cell->customView = makeView<View>(cell->contentView()->bounds());
        cell->contentView()->addSubview(cell->customView);
        std::vector<std::shared_ptr<Button>> buttons{makeView<Button>(), makeView<Button>(), makeView<Button>()};
        cell->setMenuView(viewForSwipeWithButtons(buttons));
        return cell;
    }
    void swipeViewDidClose() override { ++closes; }
};

class SwipeRowsTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 320, 480));
        rows = std::make_shared<Rows>();
        window->setRootController(rows);
        window->makeKeyAndVisible();
        rows->tableView()->setFrame(Rect(0, 0, 320, 480));
        window->layoutIfNeeded();
    }
    // Gives null for a plain cell, so x() may be used on swipe rows only.
    std::shared_ptr<WDXSwipeCell> cell(std::size_t row) {
        return std::dynamic_pointer_cast<WDXSwipeCell>(rows->tableView()->cellForRowAtIndexPath(IndexPath{0, row}));
    }
    // Lets `seconds` pass in steps, so chained animation phases each get their time.
    void settle(double seconds = 1.0) {
        // The 1e-9 keeps a sum of steps that rounds to just under `seconds` from causing one step
        // too many.
        for (double t = 0; t < seconds - 1e-9; t += 0.05) advance(0.05);
    }
    double x(std::size_t row) { return cell(row)->customView->frame().origin.x; }
    // A pan on `row` through the given translations, then released.
    void pan(std::size_t row, std::vector<double> steps, bool release = true) {
        // Rows are 44 points high: row 2 is touched at y = 108, between its edges at 88 and 132.
        Point at{200, 44.0 * row + 20};
        // The direction is judged from the velocity given at Began, so it must point sideways for
        // the row to move at all.
        rows->draggedToSwipe(State::Began, at, Point{0, 0}, Point{-1, 0});
        // Translations are totals since the start of the pan, not differences: -50 then -100 means
        // 100 points to the left.
        for (double t : steps) rows->draggedToSwipe(State::Changed, at, Point{t, 0}, Point{-1, 0});
        if (release) rows->draggedToSwipe(State::Ended, at, Point{steps.empty() ? 0 : steps.back(), 0}, Point{});
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Rows> rows;
};

TEST_F(SwipeRowsTest, OpensOnlyPastTheThresholdAndAFastRightStepCloses) {
    struct Case {
        std::vector<double> steps;
        bool opens;
    };
    // Steady moves to -131 and -130; a release at -200 after a last step of
    // 15 right, 15 left, or 5 right.
    for (Case c : {Case{{-50, -100, -125, -131}, true}, Case{{-50, -100, -125, -130}, false},
                   Case{{-100, -215, -200}, false}, Case{{-100, -185, -200}, true}, Case{{-100, -205, -200}, true}}) {
        // The last two translations decide how a release counts. From -215 to -200 is 15 to the
        // right, which closes the row although -200 is past the threshold; from -205 to -200 is
        // only 5 and leaves it open.
        pan(0, c.steps);
        // The flag is settled at the release, while the row's position is checked only after the
        // animation has had its time.
        EXPECT_EQ(rows->isSwipeViewVisible, c.opens) << c.steps.back();
        EXPECT_TRUE(rows->tableView()->isScrollEnabled());
        EXPECT_FALSE(rows->isSwiping);
        settle(1.0);
        EXPECT_EQ(x(0), c.opens ? -320 : 0);
        EXPECT_FALSE(cell(0)->isAnimating);
        // Puts the row back for the next case; two seconds also cover the close callback that
        // comes a second later.
        rows->hideSwipeView(false);
        settle(2.0);
    }
}

TEST_F(SwipeRowsTest, DragIsBoundedByTheClosedPlaceAndTheMenuWidth) {
    // The pan is left unreleased so that the position can be read in the middle of the drag.
    pan(0, {40, 90}, false);
    EXPECT_EQ(x(0), 0);  // to the right from closed: stays closed
    rows->draggedToSwipe(State::Ended, Point{200, 20}, Point{90, 0}, Point{});
    settle(1.0);
    pan(0, {-200, -400}, false);
    EXPECT_EQ(x(0), -320);
    EXPECT_FALSE(rows->tableView()->isScrollEnabled());
    // A cancelled pan is settled like a released one: -400 is past the threshold, so the row
    // opens.
    rows->draggedToSwipe(State::Cancelled, Point{200, 20}, Point{-400, 0}, Point{});
    EXPECT_TRUE(rows->isSwipeViewVisible);
}

TEST_F(SwipeRowsTest, CloseRunsThreePhasesWithABounceAndTellsTheSubclassASecondLater) {
    pan(0, {-100, -200, -300});
    settle(1.0);
    ASSERT_TRUE(rows->isSwipeViewVisible);
    auto c = cell(0);
    // The bounce is a tenth of the displacement at -320 and at 100, but 101 gives -10. The first
    // value is the one that phase 2 shows below, as an open row lies at -320.
    EXPECT_EQ(WDXSwipeCell::bounceLimitForDisplacement(-320), -32);
    EXPECT_EQ(WDXSwipeCell::bounceLimitForDisplacement(100), 10);
    EXPECT_EQ(WDXSwipeCell::bounceLimitForDisplacement(101), -10);

    rows->scrollViewWillBeginDragging(*rows->tableView());
    // The controller counts the row as closed from the start of the animation, while the cell
    // stays untouchable until the last phase ends.
    EXPECT_FALSE(rows->isSwipeViewVisible);
    EXPECT_TRUE(c->isAnimating);
    EXPECT_FALSE(c->isUserInteractionEnabled());
    EXPECT_EQ(c->customView->frame().origin.x, 0);  // phase 1's model value: the menu's x
    advance(0.2);
    EXPECT_EQ(c->customView->frame().origin.x, -32);  // phase 2: the bounce
    advance(0.2);
    EXPECT_EQ(c->customView->frame().origin.x, 0);  // phase 3
    advance(0.2);
    EXPECT_FALSE(c->isAnimating);
    EXPECT_TRUE(c->isUserInteractionEnabled());
    EXPECT_FALSE(c->isMenuViewVisible());
    EXPECT_EQ(rows->closes, 0);
    // The three steps of 0.2 make 0.6 s, so this reaches 0.99 s and the next step 1.01 s, one on
    // each side of the callback's time.
    advance(0.39);
    EXPECT_EQ(rows->closes, 0);
    advance(0.02);  // 1.0 s after the close
    EXPECT_EQ(rows->closes, 1);
}

TEST_F(SwipeRowsTest, AnInterruptedCloseStillEndsClosedAndTouchable) {
    pan(0, {-100, -200, -300});
    settle(1.0);
    auto c = cell(0);
    rows->scrollViewWillBeginDragging(*rows->tableView());
    advance(0.1);
    // A close that loses its animation must still run to its end state, or the cell would be left
    // with isAnimating set and touches off.
    c->customView->layer().removeAllAnimations();  // the first phase cut short
    settle(1.0);
    EXPECT_FALSE(c->isAnimating);
    EXPECT_TRUE(c->isUserInteractionEnabled());
    EXPECT_EQ(c->customView->frame().origin.x, 0);
}

TEST_F(SwipeRowsTest, SelectDisappearAndResignActiveCloseTheOpenRowAtOnce) {
    auto table = rows->tableView();
    // The open row itself refuses selection and stays open.
    pan(0, {-200, -300});
    settle(1.0);
    EXPECT_FALSE(rows->willSelectRowAtIndexPath(*table, IndexPath{0, 0}));
    EXPECT_TRUE(rows->isSwipeViewVisible);
    // A horizontal pan beginning on the open row closes it and moves nothing.
    pan(0, {-50});
    EXPECT_FALSE(rows->isSwipeViewVisible);
    // Lets the delayed swipeViewDidClose of this close arrive now; otherwise it would be counted
    // for the first trigger below.
    settle(2.0);
    EXPECT_EQ(x(0), 0);

    struct Trigger {
        const char* name;
        std::function<void()> fire;
    };
    // Resigning active stands last because nothing here sets the application state back
    // afterwards.
    std::vector<Trigger> triggers{
        {"select another",
         [&] {
             // Another row may be selected while one is open: its path comes back unchanged, and
             // the open row closes as a side effect.
             EXPECT_EQ(rows->willSelectRowAtIndexPath(*table, IndexPath{0, 2}), (IndexPath{0, 2}));
         }},
        {"scroll to top", [&] { EXPECT_EQ(rows->scrollViewShouldScrollToTop(*table), true); }},
        {"disappear", [&] { rows->viewDidDisappear(false); }},
        {"resign active", [&] { Application::shared().setApplicationState(ApplicationState::Inactive); }},
    };
    for (auto& t : triggers) {
        pan(0, {-200, -300});
        settle(1.0);
        ASSERT_TRUE(rows->isSwipeViewVisible) << t.name;
        // The counter runs on through the whole test, so each trigger is measured against its own
        // starting value.
        int before = rows->closes;
        t.fire();
        pump();
        EXPECT_FALSE(rows->isSwipeViewVisible) << t.name;
        EXPECT_EQ(x(0), 0) << t.name;  // at once, no animation
        EXPECT_FALSE(cell(0)->isMenuViewVisible()) << t.name;
        settle(1.0);
        EXPECT_EQ(rows->closes, before + 1) << t.name;
    }
}

TEST_F(SwipeRowsTest, APanOnAnotherRowClosesTheOpenOneAndVerticalPansMoveNothing) {
    pan(0, {-200, -300});
    settle(1.0);
    // At -50 row 2 stays short of the threshold, so this pan closes row 0 without opening another.
    pan(2, {-50});
    EXPECT_FALSE(rows->isSwipeViewVisible);
    settle(1.0);
    EXPECT_EQ(x(0), 0);

    // Equal speeds count as vertical. The pan is turned down at Began, so the -200 that follows is
    // ignored even though it would be enough to open the row.
    rows->draggedToSwipe(State::Began, Point{200, 20}, Point{}, Point{-1, -1});  // |vx| <= |vy|
    rows->draggedToSwipe(State::Changed, Point{200, 20}, Point{-200, 0}, Point{});
    EXPECT_EQ(x(0), 0);
    EXPECT_TRUE(rows->tableView()->isScrollEnabled());

    // Set on the cell that the table is showing; a reload would build a new cell without this
    // setting.
    cell(0)->isSwipable = false;
    pan(0, {-200});
    EXPECT_EQ(x(0), 0);
}

TEST_F(SwipeRowsTest, APanOnAPlainCellMovesNothingAndClearsSwiping) {
    rows->plainSecondRow = true;
    // Row 1 already has a swipe cell from SetUp, so the reload and layout are needed to replace it
    // with the plain one before the pan.
    rows->tableView()->reloadData();
    window->layoutIfNeeded();
    // y = 64 lies in row 1, which spans 44 to 88.
    rows->draggedToSwipe(State::Began, Point{200, 64}, Point{}, Point{-1, 0});
    // Swiping state left behind here would name a row that cannot swipe, and scrolling could stay
    // switched off.
    EXPECT_FALSE(rows->isSwiping);
    EXPECT_FALSE(rows->swipingOnIndexPath);
    EXPECT_TRUE(rows->tableView()->isScrollEnabled());
}

TEST_F(SwipeRowsTest, MenuButtonsAreCentredInEqualShares) {
    std::vector<std::shared_ptr<Button>> buttons{makeView<Button>(), makeView<Button>(), makeView<Button>()};
    auto menu = WDXSwipeMenuView::make(Rect(0, 0, 320, 60), buttons);
    menu->layoutIfNeeded();
    // x = 31.33, 138, 244.67 rounded outward.
    EXPECT_EQ(buttons[0]->frame(), Rect(31, 8, 45, 44));
    EXPECT_EQ(buttons[1]->frame(), Rect(138, 8, 44, 44));
    EXPECT_EQ(buttons[2]->frame(), Rect(244, 8, 45, 44));
}

}  // namespace

}  // namespace swipe_rows_test
