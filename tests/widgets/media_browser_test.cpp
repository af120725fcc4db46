// The media browser over a data source of up to 20 items on the virtual
// clock: tiling and page reuse while paging by drags and jumping, the
// titles and buttons, the caption strip, showing and hiding the controls
// by taps, refreshes, the share sheet and the reply, and an empty source.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "support/LogCapture.h"
#include "support/WidgetTestImages.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/media/WDXMediaBrowser.h"

namespace media_browser_test {

using namespace platform::ui;

namespace {

// Drives a media browser through its public calls and injected touches, then checks its pages,
// title, bars and caption. The source hands out twenty distinct pictures, the delegate records
// what it is told, and the fixture joins both to a browser that enters a window when a test calls
// show(). Tests may change the source before or after that; the browser picks up a new count on
// its next jump or refresh. Gestures need settle() after them, since animations move with the
// virtual clock.
class Source : public WDXMediaBrowserDataSource {
public:
    // May be lowered to shorten the list, but not raised above 20, because data and captions hold
    // twenty entries and at() throws beyond them.
    std::size_t items = 20;
    bool answersData = true;
    bool answersCaption = true;
    std::set<std::size_t> loading;
    std::vector<std::size_t> dataAsked;
    std::vector<WDXImageData> data;
    std::vector<std::optional<std::string>> captions;

    Source() {
        for (int i = 0; i < 20; ++i) {
            // The widths run from 40 to 59, so a picture's size names its item: item 4 is 44 by
            // 30.
            data.push_back(widgets_test::pngOfSize(40 + i, 30));
            captions.push_back("Caption " + std::to_string(i));
        }
    }
    std::size_t numberOfMediaItemsInMediaBrowser(WDXMediaBrowser&) override { return items; }
    std::optional<WDXImageData> mediaBrowserMediaItemDataAtIndex(WDXMediaBrowser&, std::size_t i) override {
        if (!answersData) return std::nullopt;
        dataAsked.push_back(i);
        return data.at(i);
    }
    // The outer optional says whether the source answers at all, the inner one whether the item
    // has a caption.
    std::optional<std::optional<std::string>> mediaBrowserCaptionAtIndex(WDXMediaBrowser&, std::size_t i) override {
        if (!answersCaption) return std::nullopt;
        return captions.at(i);
    }
    bool shouldShowActivityIndicatorForIndex(std::size_t i) override { return loading.count(i) > 0; }
};

class Delegate : public WDXMediaBrowserDelegate {
public:
    int closes = 0;
    std::vector<ImagePtr> replies;
    void mediaBrowserDidTapCloseButton(WDXMediaBrowser&) override { ++closes; }
    void mediaBrowserPresentDoodleViewControllerWithBackgroundImage(WDXMediaBrowser&, ImagePtr image) override {
        replies.push_back(image);
    }
};

class MediaBrowserTest : public UITest {
protected:
    // Fixes the screen before the browser is made: 320 by 480 points without safe area insets,
    // which the positions in the tests rely on. The browser is not put in a window yet, so a test
    // can still shorten the source or choose the initial page before show().
    void SetUp() override {
        UITest::SetUp();
        Screen screen = Application::shared().screen();
        screen.size = {320, 480};
        screen.scale = 2;
        screen.safeAreaInsets = {};
        Application::shared().setScreen(screen);
        source = std::make_shared<Source>();
        delegate = std::make_shared<Delegate>();
        browser = WDXMediaBrowser::make();
        browser->setDataSource(source);
        browser->setDelegate(delegate);
        browser->closeButtonText = "Close";
        browser->replyWithDoodleButtonText = "Reply";
        browser->controllerTitle = "Photo";
        browser->imageIndexFormat = "%@ of %@";
    }
    void show() {
        window = Window::make({0, 0, 320, 480});
        navigation = NavigationController::make(browser);
        window->setRootController(navigation);
        window->makeKeyAndVisible();
        settle();
    }
    // Lets animations end while the window is still there, then releases the window, its
    // controller and the browser before the base fixture is torn down.
    void TearDown() override {
        settle();
        window.reset();
        navigation.reset();
        browser.reset();
        UITest::TearDown();
    }
    // Moves the clock in steps of 0.02 seconds, about fifty for the default second, so that
    // animations pass through their intermediate states instead of one large leap. The window is
    // tested because a test that skips show() still gets here from TearDown.
    void settle(double seconds = 1.0) {
        for (double t = 0; t < seconds; t += 0.02) advance(0.02);
        if (window) window->layoutIfNeeded();
    }
    double W() const { return browser->pagingScrollView()->bounds().size.width; }
    std::vector<std::size_t> shownIndices() const {
        std::vector<std::size_t> out;
        // A page's tag is its item index plus 1000, so tag 1003 means item 3. Sorting keeps the
        // checks independent of the order of visiblePages().
        for (auto& p : browser->visiblePages()) out.push_back(static_cast<std::size_t>(p->tag() - 1000));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Drags the pager one page forward with the finger, as a user does.
    void swipeForward() {
        EventInjector inject(window, clock_);
        // The finger travels 200 points, more than half of the 340-point page step, and the pager
        // comes to rest one page on.
        inject.pan({260, 240}, {60, 240}, 8);
        settle();
    }
    void swipeBack() {
        EventInjector inject(window, clock_);
        inject.pan({60, 240}, {260, 240}, 8);
        settle();
    }
    // Checks that the pager stands exactly on a page and that the tiles around it are in place.
    // For index 3 the offset is 1020, and the page of item 3 starts at 1030 with a width of 320.
    // Use it once the pager has stopped, not during a drag.
    void expectAtRest(std::size_t index) {
        EXPECT_EQ(browser->currentPageIndex(), index);
        EXPECT_EQ(browser->pagingScrollView()->contentOffset(), Point(W() * index, 0));
        for (auto& p : browser->visiblePages()) {
            std::size_t i = static_cast<std::size_t>(p->tag() - 1000);
            EXPECT_EQ(p->frame(), Rect(W() * i + 10, 0, W() - 20, browser->pagingScrollView()->bounds().size.height));
            EXPECT_EQ(p->superview(), browser->pagingScrollView());
        }
        // Pages waiting for reuse are capped at two, however many a jump releases.
        EXPECT_LE(browser->recycledPages().size(), 2u);
    }

    std::shared_ptr<Source> source;
    std::shared_ptr<Delegate> delegate;
    std::shared_ptr<WDXMediaBrowser> browser;
    std::shared_ptr<NavigationController> navigation;
    std::shared_ptr<Window> window;
};

// Follows the pages through a slow walk, where the current item and its neighbours are tiled.
// Moving to item 1 releases nothing, so a third page is made; moving to item 2 frees the page of
// item 0, which then serves item 3. From there three objects are enough in both directions.
TEST_F(MediaBrowserTest, PagingByDragsReusesTheFirstPage) {
    show();
    EXPECT_EQ(W(), 340);
    // The pager sticks out 10 points on both sides of the screen, which gives neighbouring pages a
    // gap of 20 while a page at rest fills the screen's width.
    EXPECT_EQ(browser->pagingScrollView()->frame(), Rect(-10, 0, 340, 480));
    EXPECT_EQ(browser->pagingScrollView()->contentSize(), Size(340 * 20, 480));
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(browser->pagesCreated(), 2u);
    auto page0 = browser->pageDisplayedAtIndex(0);

    swipeForward();
    expectAtRest(1);
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(browser->pagesCreated(), 3u);

    swipeForward();
    expectAtRest(2);
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(browser->pageDisplayedAtIndex(3), page0);  // the same object, reused
    EXPECT_EQ(page0->imageData(), source->data[3]);
    EXPECT_EQ(browser->pagesCreated(), 3u);
    EXPECT_TRUE(browser->recycledPages().empty());

    swipeForward();
    expectAtRest(3);
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_EQ(browser->pagesCreated(), 3u);
    EXPECT_EQ(browser->title(), "4 of 20");

    swipeBack();
    expectAtRest(2);
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(browser->pagesCreated(), 3u);
}

// Counts pages over long jumps, where none of the old tiles stay. The first jump frees two pages
// and needs three, so one is made and the total is 3.
TEST_F(MediaBrowserTest, JumpsRecycleAndReuseAsTheTableSays) {
    show();
    auto page0 = browser->pageDisplayedAtIndex(0), page1 = browser->pageDisplayedAtIndex(1);
    browser->jumpToPageAtIndex(9);
    expectAtRest(9);
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{8, 9, 10}));
    // Compared as a set, since it does not matter which of the two old pages serves item 8 and
    // which item 9.
    std::set<WDXZoomableImageView*> reused{browser->pageDisplayedAtIndex(8).get(),
                                           browser->pageDisplayedAtIndex(9).get()};
    EXPECT_EQ(reused, (std::set<WDXZoomableImageView*>{page0.get(), page1.get()}));
    EXPECT_EQ(browser->pagesCreated(), 3u);  // item 10's page is new
    EXPECT_TRUE(browser->recycledPages().empty());
    EXPECT_EQ(browser->title(), "10 of 20");

    browser->jumpToPageAtIndex(5);  // three out, one dropped, two reused, one new
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{4, 5, 6}));
    EXPECT_EQ(browser->pagesCreated(), 4u);
    auto before = browser->visiblePages();
    browser->jumpToPageAtIndex(0);
    expectAtRest(0);
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(browser->recycledPages().empty());  // three left, one dropped, two reused
    EXPECT_EQ(browser->pagesCreated(), 4u);
    for (auto& p : browser->visiblePages()) EXPECT_NE(std::find(before.begin(), before.end(), p), before.end());
    // At the last page one page waits, without data and off the pager.
    browser->jumpToPageAtIndex(18);
    // Item 18 has the tiles 17, 18 and 19. On the last item 17 is released and no new tile needs
    // its page, so it stays waiting.
    browser->gotoNextPage();
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{18, 19}));
    ASSERT_EQ(browser->recycledPages().size(), 1u);
    EXPECT_FALSE(browser->recycledPages()[0]->imageData());
    EXPECT_FALSE(browser->recycledPages()[0]->superview());
    browser->didReceiveMemoryWarning();
    EXPECT_TRUE(browser->recycledPages().empty());
    // Out of range: nothing moves.
    browser->jumpToPageAtIndex(20);
    EXPECT_EQ(browser->currentPageIndex(), 19u);
}

TEST_F(MediaBrowserTest, InitialIndexTitlesAndButtons) {
    source->items = 10;
    browser->setInitialPageIndex(5);
    show();
    expectAtRest(5);
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{4, 5, 6}));
    EXPECT_EQ(browser->title(), "6 of 10");
    EXPECT_EQ(browser->captionView()->caption(), "Caption 5");
    EXPECT_TRUE(browser->previousBarButton()->isEnabled());
    EXPECT_TRUE(browser->nextBarButton()->isEnabled());
    browser->jumpToPageAtIndex(9);
    browser->gotoNextPage();
    EXPECT_EQ(browser->currentPageIndex(), 9u);
    EXPECT_FALSE(browser->nextBarButton()->isEnabled());
    browser->gotoPreviousPage();
    EXPECT_EQ(browser->currentPageIndex(), 8u);

    struct Case {
        std::size_t items;
        const char* title;
        bool previous, next;
    } cases[] = {{1, "Photo", false, false}, {2, "1 of 2", false, true}};
    for (const auto& c : cases) {
        // The source shrinks under a browser already on screen; the jump reads the new count and
        // brings title, buttons and tiles in line with it.
        source->items = c.items;
        browser->jumpToPageAtIndex(0);
        EXPECT_EQ(browser->title(), c.title);
        EXPECT_EQ(browser->previousBarButton()->isEnabled(), c.previous) << c.items;
        EXPECT_EQ(browser->nextBarButton()->isEnabled(), c.next) << c.items;
        browser->gotoPreviousPage();
        EXPECT_EQ(browser->currentPageIndex(), 0u);
    }
    EXPECT_EQ(shownIndices(), (std::vector<std::size_t>{0, 1}));

    // The host's format is filled, never read as a printf format.
    EXPECT_EQ(wdx_fillIndexFormat("%2$@ / %1$@ %s %d 100%%", "3", "7"), "7 / 3 %s %d 100%");
    EXPECT_EQ(wdx_fillIndexFormat("Bild %@ von %@ %@", "1", "2"), "Bild 1 von 2 %@");

    platform::ScopedAssertionRecorder recorder;
    // The source still has 2 items from the last case, so index 2 is the first one out of range.
    // The recorder collects the assertion for the checks below.
    browser->setInitialPageIndex(2);
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_FALSE(browser->imageDataAtIndex(2));
    EXPECT_EQ(recorder.descriptions().back(), "Index more than media items");
}

TEST_F(MediaBrowserTest, NoItemsClearsThePagesAndSharesNothing) {
    show();
    source->items = 0;
    platform::ScopedAssertionRecorder recorder;
    // Refreshing is what makes the browser notice the new count; index 0 itself no longer exists.
    browser->replaceViewForIndex(0);
    EXPECT_TRUE(browser->visiblePages().empty());
    EXPECT_EQ(browser->currentPageIndex(), 0u);
    EXPECT_EQ(browser->title(), "Photo");
    EXPECT_FALSE(browser->previousBarButton()->isEnabled());
    EXPECT_FALSE(browser->nextBarButton()->isEnabled());  // no wrap of count - 1
    browser->actionButtonPressed(nullptr);
    browser->replyWithDoodleButtonPressed();
    settle();
    EXPECT_FALSE(browser->presentedViewController());
    // Replying still reaches the delegate, with a null image, whereas sharing presents nothing.
    ASSERT_EQ(delegate->replies.size(), 1u);
    EXPECT_FALSE(delegate->replies[0]);
    EXPECT_EQ(recorder.count(), 0u);

    // A browser that opens on an empty source tiles nothing.
    auto empty = WDXMediaBrowser::make();
    auto none = std::make_shared<Source>();
    none->items = 0;
    empty->setDataSource(none);
    empty->loadViewIfNeeded();
    EXPECT_TRUE(empty->visiblePages().empty());
}

TEST_F(MediaBrowserTest, ShareSheetAndReplyUseTheCurrentItem) {
    show();
    browser->jumpToPageAtIndex(4);
    // Starts before the sheet is opened, so the message logged when it is cancelled is caught.
    cstest::LogCapture logs;
    browser->actionButtonPressed(browser->actionBarButton().get());
    settle();
    auto sheet = std::dynamic_pointer_cast<ActivityViewController>(browser->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 1u);
    EXPECT_TRUE(sheet->activityItems()[0].isData());
    EXPECT_EQ(sheet->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_TRUE(sheet->cancel());
    settle();
    ASSERT_FALSE(logs.messages("INFO").empty());
    EXPECT_NE(logs.messages("INFO").back().find("completed dialog - activity: "), std::string::npos);
    EXPECT_NE(logs.messages("INFO").back().find(" - finished flag: 0"), std::string::npos);

    // Without data from the source, nothing to share and the reply passes nil.
    source->answersData = false;
    browser->actionButtonPressed(nullptr);
    browser->replyWithDoodleButtonPressed();
    source->answersData = true;
    // One reply was made without data and one with it, so the delegate holds a null image and then
    // the picture of item 4.
    browser->replyWithDoodleButtonPressed();
    ASSERT_EQ(delegate->replies.size(), 2u);
    EXPECT_FALSE(delegate->replies[0]);
    ASSERT_TRUE(delegate->replies[1]);
    EXPECT_EQ(delegate->replies[1]->size(), Size(44, 30));
    browser->closeButtonPressed();
    EXPECT_EQ(delegate->closes, 1);
}

// A single tap hides or shows the controls, while a double tap must leave them alone. The settle()
// between the taps keeps two single taps from being taken as one double tap.
TEST_F(MediaBrowserTest, TapsToggleTheControlsAndDoubleTapsZoomOnly) {
    show();
    auto bg = [&] { return browser->pagingScrollView()->backgroundColor(); };
    EventInjector inject(window, clock_);
    inject.tap({160, 240}, 2);
    settle();
    EXPECT_FALSE(browser->areControlsHidden());
    inject.tap({160, 240});
    settle();
    EXPECT_TRUE(browser->areControlsHidden());
    EXPECT_TRUE(browser->prefersStatusBarHidden());
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    EXPECT_TRUE(navigation->isToolbarHidden());
    EXPECT_TRUE(browser->captionView()->isHidden());
    EXPECT_EQ(bg(), Color::black());
    inject.tap({160, 240});
    settle();
    EXPECT_FALSE(browser->areControlsHidden());
    EXPECT_FALSE(browser->captionView()->isHidden());
    EXPECT_EQ(bg(), Color::white(1));
    // The caption sits right above the toolbar, across the whole width.
    Rect caption = browser->captionView()->frame();
    EXPECT_EQ(caption.size.width, 320);
    EXPECT_EQ(caption.origin.y + caption.size.height, 480 - browser->bottomLayoutGuideLength());
}

TEST_F(MediaBrowserTest, RefreshesAndZoomResetOfNeighbours) {
    show();
    // Page 1 is already tiled beside item 0, and its spinner stays off until the page is
    // refreshed.
    source->loading.insert(1);
    source->dataAsked.clear();
    browser->replaceViewForIndex(7);  // not on screen: no page's data
    EXPECT_TRUE(source->dataAsked.empty());
    EXPECT_FALSE(browser->pageDisplayedAtIndex(1)->spinner()->isAnimating());
    source->data[1] = widgets_test::pngOfSize(900, 900);
    browser->replaceViewForIndex(1);
    EXPECT_EQ(browser->pageDisplayedAtIndex(1)->imageData(), source->data[1]);
    EXPECT_TRUE(browser->pageDisplayedAtIndex(1)->spinner()->isAnimating());
    // A zoomed page that scrolls away is whole again on return.
    browser->jumpToPageAtIndex(1);
    auto page = browser->pageDisplayedAtIndex(1);
    page->scrollView()->setZoomScale(1.0);
    browser->jumpToPageAtIndex(2);
    // Item 1 stays tiled as the neighbour of item 2, so the page held here is still its page, and
    // its zoom is back at the fit. The picture is 900 by 900 and the width sets the scale: 320 /
    // 900 is about 0.356, less than 480 / 900.
    EXPECT_NEAR(page->scrollView()->zoomScale(), 320.0 / 900, 1e-9);
}

TEST_F(MediaBrowserTest, CaptionStripHeight) {
    auto strip = WDXMediaCaptionView::make(std::nullopt);
    EXPECT_EQ(strip->frame(), Rect(0, 0, 320, 44));
    EXPECT_EQ(strip->label()->frame(), Rect(10, 0, 300, 44));
    // Without a caption just a height of 20 is left, and the checks below take it off to get the
    // height of the text.
    EXPECT_EQ(strip->sizeThatFits({320, 1}), Size(320, 20));
    strip->setCaption(std::string(
        "A caption long enough to run over many lines of the strip, so that its measured height is cut at "
        "three lines of the font however long the text goes on and on and on and on and on and on and on."));
    Size s = strip->sizeThatFits({320, 1});
    double line = strip->label()->font()->lineHeight();
    // The text may take up three lines, rounded up to a whole point; more than two shows that it
    // was not cut earlier.
    EXPECT_LE(s.height - 20, std::ceil(3 * line));
    EXPECT_GT(s.height - 20, 2 * line);
}

}  // namespace

}  // namespace media_browser_test
