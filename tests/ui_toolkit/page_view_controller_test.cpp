/*
 * Drives a PageViewController over a row of four pages, by injected touches and by direct calls,
 * and checks which page lands on screen and what the delegate hears. Book serves as both data
 * source and delegate: it answers neighbour queries from its page list and logs delegate calls as
 * short strings, so a whole exchange compares as one vector. The fixture hosts the controller in a
 * 320 x 480 window, and its injector shares the fixture's clock. Each test sets a first page and
 * pumps before it touches or measures.
 */
#include "platform/ui/PageViewController.h"

#include "platform/core/AssertionHandler.h"
#include "platform/ui/EventInjector.h"
#include "support/UITestFixture.h"

namespace page_view_controller_test {

using namespace platform::ui;

namespace {
struct Page : RootController {
    std::shared_ptr<View> view = View::make();
    std::shared_ptr<View> rootView() override { return view; }
};

// Pages in a row, no wrapping; records the delegate's calls.
struct Book : PageViewControllerDataSource, PageViewControllerDelegate {
    std::vector<std::shared_ptr<Page>> pages;
    std::vector<std::string> log;
    // Matches by address, giving 0 to 3 for the fixture's pages and -1 for a controller that is
    // not in the book.
    int index(RootController& p) const {
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i].get() == &p) return static_cast<int>(i);
        return -1;
    }
    std::shared_ptr<RootController> viewControllerBeforeViewController(PageViewController&,
                                                                       RootController& p) override {
        int i = index(p);
        // Page 0 and an unknown page (-1) both fail i > 0 and get null.
        return i > 0 ? pages[i - 1] : nullptr;
    }
    std::shared_ptr<RootController> viewControllerAfterViewController(PageViewController&, RootController& p) override {
        int i = index(p);
        // Without i >= 0 an unknown page would pass the size check, since -1 + 1 = 0 is below 4,
        // and page 0 would come back as its neighbour.
        return i >= 0 && i + 1 < static_cast<int>(pages.size()) ? pages[i + 1] : nullptr;
    }
    void willTransitionToViewControllers(PageViewController&, const PageList& pending) override {
        log.push_back("will " + std::to_string(index(*pending.at(0))));
    }
    void didFinishAnimating(PageViewController&, bool finished, const PageList& previous, bool completed) override {
        // The index is that of the page being left: going from page 0 to page 1 logs "did finished
        // 0 completed".
        log.push_back(std::string("did ") + (finished ? "finished " : "") + std::to_string(index(*previous.at(0))) +
                      (completed ? " completed" : " abandoned"));
    }
};
}  // namespace

class PageViewControllerTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 320, 480));
        window->makeKeyAndVisible();
        book = std::make_shared<Book>();
        for (int i = 0; i < 4; ++i) book->pages.push_back(std::make_shared<Page>());
        pvc = PageViewController::make();
        pvc->setDataSource(book);
        pvc->setDelegate(book);
        window->setRootController(pvc);
        window->layoutIfNeeded();
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    int shown() { return pvc->viewControllers().empty() ? -1 : book->index(*pvc->viewControllers()[0]); }
    // The page on screen: its view sits at the scroll view's offset.
    bool onScreen(int i) {
        auto v = book->pages[i]->view;
        // The superview alone proves little, because a neighbour waiting beside the page shares
        // it; only the current page has its origin at the window's (0, 0).
        return v->superview() == pvc->scrollView() && v->convertPointTo({0, 0}, window.get()) == (Point{0, 0});
    }
    // Moves level at half the window's height. A falling x, such as 250 to 150, pulls in the next
    // page. The second added afterwards lets the pager settle before anything is checked.
    void swipe(double from, double to, int steps) {
        inject->pan({from, 240}, {to, 240}, steps);
        advance(1);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Book> book;
    std::shared_ptr<PageViewController> pvc;
    std::unique_ptr<EventInjector> inject;
};

TEST_F(PageViewControllerTest, SwipesMoveBetweenNeighboursAndTellTheDelegate) {
    int done = 0;
    // Adding the flag counts only calls that pass true, so a done of 1 means exactly one
    // successful completion.
    pvc->setViewControllers({book->pages[0]}, PageViewControllerNavigationDirection::Forward, false,
                            [&](bool finished) { done += finished; });
    EXPECT_EQ(done, 0);  // on the next turn
    pump();
    EXPECT_EQ(done, 1);
    window->layoutIfNeeded();
    EXPECT_TRUE(onScreen(0));
    EXPECT_EQ(book->pages[1]->view->superview(), pvc->scrollView());  // waiting beside it
    // Page 2 is two steps away, so it stays out of the tree until the swipe makes page 1 current.
    EXPECT_FALSE(book->pages[2]->view->superview());
    swipe(250, 150, 5);
    EXPECT_EQ(shown(), 1);
    EXPECT_TRUE(onScreen(1));
    EXPECT_EQ(book->log, (std::vector<std::string>{"will 1", "did finished 0 completed"}));
    EXPECT_EQ(book->pages[2]->view->superview(), pvc->scrollView());
    // Back again.
    swipe(100, 200, 5);
    EXPECT_EQ(shown(), 0);
    EXPECT_TRUE(onScreen(0));
    // No page before the first: the pager springs back and nobody is told.
    book->log.clear();
    swipe(100, 250, 5);
    EXPECT_EQ(shown(), 0);
    EXPECT_TRUE(book->log.empty());
}

TEST_F(PageViewControllerTest, AnAbandonedSwipeKeepsThePage) {
    pvc->setViewControllers({book->pages[2]}, PageViewControllerNavigationDirection::Forward, false);
    pump();
    // Done by hand because pace matters: ten moves of 6 points, 50 ms apart, drag from x = 200 to
    // 140. That is 60 of 320 points, well short of half a page.
    inject->touchDown({200, 240});
    for (int i = 1; i <= 10; ++i) {
        inject->wait(0.05);
        inject->touchMove({200.0 - 6 * i, 240});
    }
    // Resting before the lift leaves no speed at release that could carry the page over.
    inject->wait(0.2);
    inject->touchUp({140, 240});
    advance(1);
    EXPECT_EQ(shown(), 2);
    EXPECT_TRUE(onScreen(2));
    EXPECT_EQ(book->log, (std::vector<std::string>{"will 3", "did finished 2 abandoned"}));
}

TEST_F(PageViewControllerTest, AnimatedSetsSlideAndCompleteOnceEach) {
    pvc->setViewControllers({book->pages[0]}, PageViewControllerNavigationDirection::Forward, false);
    pump();
    std::vector<std::string> calls;
    pvc->setViewControllers({book->pages[3]}, PageViewControllerNavigationDirection::Forward, true,
                            [&](bool f) { calls.push_back(f ? "first finished" : "first interrupted"); });
    advance(0.1);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(pvc->scrollView()->isUserInteractionEnabled());  // no swipes meanwhile
    // Comes 0.1 s into the first slide, so the two overlap and the first completion has to report
    // an interruption.
    pvc->setViewControllers({book->pages[1]}, PageViewControllerNavigationDirection::Reverse, true,
                            [&](bool f) { calls.push_back(f ? "second finished" : "second interrupted"); });
    pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"first interrupted"}));
    advance(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first interrupted", "second finished"}));
    EXPECT_EQ(shown(), 1);
    EXPECT_TRUE(onScreen(1));
    EXPECT_TRUE(pvc->scrollView()->isUserInteractionEnabled());
    EXPECT_TRUE(book->log.empty());  // calls are not swipes
    // A further second would expose a completion that ran twice.
    advance(1);
    EXPECT_EQ(calls.size(), 2u);
    // Anything but one page is refused.
    platform::ScopedAssertionRecorder asserts;
    // Starts as true so that the check below passes only if the refused call really ran its
    // completion with false.
    bool finished = true;
    pvc->setViewControllers({}, PageViewControllerNavigationDirection::Forward, false, [&](bool f) { finished = f; });
    pump();
    EXPECT_EQ(asserts.count(), 1u);
    EXPECT_FALSE(finished);
    EXPECT_EQ(shown(), 1);
}

}  // namespace page_view_controller_test
