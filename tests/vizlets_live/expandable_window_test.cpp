// The expandable screen drawn: headless against a golden PNG (chosen points
// and a grid) once expanded, and in the GTK window under Xvfb, where a real
// click (XTEST) on a Vizlet's button opens the screen through the action
// road and a click on the expanded button's inline transition to the
// collapsed state closes it again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/window/WindowHost.h"
#include "support/DefaultTheme.h"
#include "support/LiveTestSupport.h"
#include "support/TemplateStoreSupport.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/live/ORVOFullScreenExpandableViewController.h"

// X11 last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/LeakSuppressions.h"
#include "support/Skip.h"
#include "ui_toolkit/support/GoldenGrid.h"
#include "ui_toolkit/support/XServerInput.h"
#include "ui_toolkit/support/XvfbServer.h"

using namespace platform::ui;

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace {

// A purple card with a green button near its bottom (below the navigation
// bar once expanded): "Open" expands it, "Close" collapses it.
const char* const kCardPresentation =
    R"({"container":{"type":"composite","id":"card","layout":{"height":120},"style":{"backgroundColor":"#633EA5"}},"elements":[
        {"type":"button","id":"toggle","layout":{"width":120,"height":40,"centerHorizontal":true,"alignParentBottom":true,"marginBottom":10},
         "style":{"backgroundColor":"#00B898","textColor":"#FFFFFF","textSize":14}}]})";
const char* const kCardData =
    R"({"version":"v2","defaultState":"closed","states":{)"
    R"("closed":{"toggle":{"label":"Open","actions":[{"type":"tap","transition":{"type":"fullScreen","toState":"open"}}]}},)"
    R"("open":{"toggle":{"label":"Close","actions":[{"type":"tap","transition":{"type":"inline","toState":"closed"}}]}}}})";

constexpr std::uint32_t kPurple = 0x633EA5, kGreen = 0x00B898, kOrange = 0xF5A623, kBlue = 0x3366CC;
const Rect kWindow(0, 0, 390, 600);
const Rect kCardFrame(0, 200, 390, 120);

std::uint32_t rgbOf(const Pixel& p) { return (p.r << 16) | (p.g << 8) | p.b; }

struct Scene {
    livetest::LiveFixture fixture;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<ViewController> root;
    ORVOVizletPtr vizlet;

    Scene() {
        platform::Dictionary item = vizlettest::templateItemData("card", kCardData).dictionaryRef();
        item.set("presentation", platform::Value(kCardPresentation));
        vizlettest::storeTemplate(fixture.f, ORVOTemplateCollectionIDV2, "card", platform::Value(item));
        window = platform::ui::Window::make(kWindow);
        root = std::make_shared<ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        // An orange band above the card and a blue one below it: what the
        // screen's pictures of the window show.
        auto above = platform::ui::View::make(Rect(0, 100, 390, 80));
        above->setBackgroundColor(Color::fromRGB(kOrange));
        auto below = platform::ui::View::make(Rect(0, 340, 390, 60));
        below->setBackgroundColor(Color::fromRGB(kBlue));
        root->view()->addSubview(above);
        root->view()->addSubview(below);
        vizlet = fixture.make("card", "{}", root);
        vizlet->view()->setTranslatesAutoresizingMaskIntoConstraints(true);
        vizlet->view()->setFrame(kCardFrame);
        root->view()->addSubview(vizlet->view());
        window->layoutIfNeeded();
    }
    std::shared_ptr<ORVOFullScreenExpandableViewController> screen() const {
        auto nav = std::dynamic_pointer_cast<ORVONavigationController>(root->presentedViewController());
        return nav ? std::dynamic_pointer_cast<ORVOFullScreenExpandableViewController>(nav->topViewController())
                   : nullptr;
    }
    // The centre of the expanded Vizlet's button in window coordinates.
    Point expandedButtonCentre() const {
        auto s = screen();
        auto button = s->expandingVizlet()->view()->elementViewForItemID("toggle");
        Rect r = button->superview()->convertRectTo(button->frame(), nullptr);
        return Point(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
    }
};

}  // namespace

class ExpandableDrawn : public UITest {};

TEST_F(ExpandableDrawn, ExpandedScreenMatchesTheGoldenPicture) {
    Scene scene;
    pump();
    scene.vizlet->handleActionIfNeeded(livetest::action(R"({"transition":{"type":"fullScreen","toState":"open"}})"),
                                       scene.vizlet->view());
    for (int i = 0; i < 6; ++i) advance(0.25);
    auto s = scene.screen();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->expandingVizlet()->currentState(), "open");
    scene.window->layoutIfNeeded();
    auto picture = Renderer::render(*scene.window);
    ASSERT_TRUE(picture);
    const std::string golden = std::string(CS_TEST_DIR) + "/golden/expanded.png";
    picture->writePNG(::testing::TempDir() + "expanded.png");
    if (std::getenv("CS_UPDATE_GOLDEN")) picture->writePNG(golden);
    // Chosen points: the card's purple beside the button, the button's green.
    const Point button = scene.expandedButtonCentre();
    EXPECT_EQ(rgbOf(picture->pixelAt(static_cast<int>(button.x), static_cast<int>(button.y))), kGreen);
    EXPECT_EQ(rgbOf(picture->pixelAt(20, static_cast<int>(button.y))), kPurple);
    // The card moved up from y 200: nothing of it is left at its old place below.
    EXPECT_NE(rgbOf(picture->pixelAt(20, 310)), kPurple);
    auto expected = Image::withContentsOfFile(golden);
    ASSERT_TRUE(expected && expected->bitmap());
    const Bitmap& g = *expected->bitmap();
    ASSERT_EQ(g.pixelWidth(), picture->pixelWidth());
    ASSERT_EQ(g.pixelHeight(), picture->pixelHeight());
    const auto grid = controls_test::compareOnGrid(g, *picture);
    EXPECT_LE(grid.off * 100, grid.points) << grid.off << " of " << grid.points;
}

// Opened through the action road from the card at window y 200 to 320: the
// screen's pictures of the window above and below the card are in place
// when it opens, the Vizlet starts where the card was, sits 10 points below
// the navigation bar once expanded, and collapses back onto the card's
// place.
TEST_F(ExpandableDrawn, TheScreenStartsOnTheCardBetweenPicturesOfTheWindowAndEndsThere) {
    Scene scene;
    pump();
    scene.vizlet->handleActionIfNeeded(livetest::action(R"({"transition":{"type":"fullScreen","toState":"open"}})"),
                                       scene.vizlet->view());
    pump();
    auto s = scene.screen();
    ASSERT_TRUE(s);
    const auto& card = s->expandingVizlet()->view();
    auto inWindow = [](const std::shared_ptr<View>& v) { return v->convertRectTo(v->bounds(), nullptr); };
    EXPECT_DOUBLE_EQ(s->collapsedStateTopConstraintConstant(), 200);
    // The pictures: the window's upper 200 points, and the window from 320 down.
    for (const auto& [view, frame] : {std::pair{s->topSlidingView(), Rect(0, 0, 390, 200)},
                                      std::pair{s->bottomSlidingView(), Rect(0, 320, 390, 280)}}) {
        ASSERT_TRUE(view->layer().contents()) << frame.origin.y;
        EXPECT_EQ(view->layer().contents()->size(), frame.size);
    }
    EXPECT_EQ(rgbOf(s->topSlidingView()->layer().contents()->pixelAt(20, 140)), kOrange);
    EXPECT_EQ(rgbOf(s->bottomSlidingView()->layer().contents()->pixelAt(20, 40)), kBlue);
    // As the user sees it when the slide starts: the bands and the card in their places.
    RenderOptions start;
    start.presentationTime = clock_->monotonicNow();
    auto first = Renderer::render(*scene.window, start);
    ASSERT_TRUE(first);
    EXPECT_EQ(rgbOf(first->pixelAt(20, 140)), kOrange);
    EXPECT_EQ(rgbOf(first->pixelAt(20, 370)), kBlue);
    EXPECT_EQ(rgbOf(first->pixelAt(20, 205)), kPurple);

    for (int i = 0; i < 6; ++i) advance(0.25);
    ASSERT_EQ(s->expandingVizlet()->currentState(), "open");
    scene.window->layoutIfNeeded();
    const Rect bar = inWindow(s->navigationController()->navigationBarPtr());
    EXPECT_DOUBLE_EQ(inWindow(card).origin.y, bar.origin.y + bar.size.height + ExpandedViewTopOffset);
    auto expanded = Renderer::render(*scene.window);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(rgbOf(expanded->pixelAt(20, static_cast<int>(inWindow(card).origin.y) + 2)), kPurple);
    EXPECT_NE(rgbOf(expanded->pixelAt(20, 140)), kOrange);  // the pictures slid away

    s->transitionToCollapsedStateWithAnimation(true);
    scene.window->layoutIfNeeded();
    EXPECT_EQ(inWindow(card), kCardFrame);
    advance(1);
    EXPECT_FALSE(scene.root->presentedViewController());
}

// With the default theme's opaque navigation bar over a status area, the
// expanded card lands 10 points below the bar: the bar hides none of it, and
// its whole "Close" button shows (read from the window's pixels).
TEST(ExpandableBarWindow, TheExpandedCardShowsWholeBelowTheThemesOpaqueBar) {
    std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = controls_test::programXvfb();  // one per program: GTK opens its display once
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    controls_test::useDisplayForGtk(server);
    Application::shared().reset();
    platform::ui::Screen phone;
    phone.size = kWindow.size;
    phone.scale = 1;
    phone.safeAreaInsets = EdgeInsets(47, 0, 0, 0);
    Application::shared().setScreen(phone);
    {
        vizlettest::DefaultTheme theme;
        Scene scene;
        const std::string title = "expandable vizlet bar window test";
        platform::ErrorPtr error;
        auto host = WindowHost::open(scene.window, title, &error);
        ASSERT_TRUE(host) << (error ? error->description() : "");
        ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
        controls_test::ServerWindow xserver(server.display());
        CS_FIND_SERVER_WINDOW(xserver, *host, title);

        xserver.click(195, 290);  // the card's "Open" button
        ASSERT_TRUE(host->runUntil(
            [&] {
                auto s = scene.screen();
                return s && s->scrollView()->contentSize().height > 0;
            },
            20));
        auto s = scene.screen();
        const double barBottom = 47 + NavigationBar::kContentHeight;
        const auto& card = s->expandingVizlet()->view();
        auto button = card->elementViewForItemID("toggle");
        Rect close = button->convertRectTo(button->bounds(), nullptr);
        std::shared_ptr<Bitmap> shot;
        // The four corners of the Close button in the picture, once the
        // window has drawn the card at its place (a slow build draws the
        // slide's frames later).
        auto corners = [&] {
            const int left = int(close.origin.x) + 2, right = int(close.origin.x + close.size.width) - 3;
            const int top = int(close.origin.y) + 1, bottom = int(close.origin.y + close.size.height) - 2;
            return std::vector<std::pair<int, int>>{{left, top}, {right, top}, {left, bottom}, {right, bottom}};
        };
        host->runUntil(
            [&] {
                scene.window->layoutIfNeeded();
                close = button->convertRectTo(button->bounds(), nullptr);
                shot = host->screenshot(&error);
                if (!shot) return false;
                for (auto [x, y] : corners())
                    if (rgbOf(shot->pixelAt(x, y)) != kGreen) return false;
                return true;
            },
            20);
        ASSERT_TRUE(shot) << (error ? error->description() : "");
        EXPECT_DOUBLE_EQ(card->convertRectTo(card->bounds(), nullptr).origin.y, barBottom + ExpandedViewTopOffset);
        EXPECT_GE(close.origin.y, barBottom);
        // The bar in the theme's purple; the button's four corners green.
        EXPECT_EQ(rgbOf(shot->pixelAt(20, int(barBottom) - 2)), vizlettest::DefaultTheme::kNavigationBar);
        for (auto [x, y] : corners()) EXPECT_EQ(rgbOf(shot->pixelAt(x, y)), kGreen) << x << "," << y;
        host.reset();
        platform::MainLoop::main()->runUntilIdle();
    }
    Application::shared().reset();
}

TEST(ExpandableWindow, RealClicksOpenAndCloseTheScreen) {
    std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = controls_test::programXvfb();  // one per program: GTK opens its display once
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    controls_test::useDisplayForGtk(server);
    Application::shared().reset();
    {
        Scene scene;
        const std::string title = "expandable vizlet window test";
        platform::ErrorPtr error;
        auto host = WindowHost::open(scene.window, title, &error);
        ASSERT_TRUE(host) << (error ? error->description() : "");
        ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
        controls_test::ServerWindow xserver(server.display());
        CS_FIND_SERVER_WINDOW(xserver, *host, title);

        xserver.click(195, 290);  // the card's "Open" button
        ASSERT_TRUE(host->runUntil(
            [&] {
                auto s = scene.screen();
                return s && s->topSlidingView()->frame().origin.y == -200 &&
                       s->expandingVizlet()->currentState() == "open";
            },
            20));
        EXPECT_EQ(scene.vizlet->currentState(), "closed");
        // The model is at its end as soon as the slide starts; the window shows
        // the "Close" button only once the slide has been drawn to its end, which
        // on a loaded machine takes longer than the slide's own duration.
        auto s = scene.screen();
        std::uint32_t seen = 0;
        host->runUntil(
            [&] {
                if (s->scrollView()->contentSize().height <= 0) return false;  // set once the slide is over
                const Point close = scene.expandedButtonCentre();
                auto shot = host->screenshot(&error);
                if (!shot) return false;
                seen = rgbOf(shot->pixelAt(static_cast<int>(close.x), static_cast<int>(close.y)));
                return seen == kGreen;
            },
            20);
        ASSERT_EQ(seen, kGreen) << (error ? error->description() : "");
        const Point close = scene.expandedButtonCentre();

        xserver.click(close.x, close.y);  // "Close": an inline transition to the collapsed state
        ASSERT_TRUE(host->runUntil([&] { return !scene.root->presentedViewController(); }, 20));
        EXPECT_EQ(s->expandingVizlet()->currentState(), "closed");
        EXPECT_EQ(s->topSlidingView()->frame().origin.y, -1);
        host.reset();
        platform::MainLoop::main()->runUntilIdle();
    }
    Application::shared().reset();
}
