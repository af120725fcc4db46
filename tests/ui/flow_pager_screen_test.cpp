// The example's second page: a pushed flow opening the segmented pager.
// Headless, driven by injected touches on the virtual clock and checked at
// chosen points and against the golden picture (golden/flow_pager.png,
// scale 2); then shown in the GTK window host under Xvfb, driven by real
// clicks sent by xdotool, where it looks as it does headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FlowPagerScreen.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/PictureChecks.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "ui_toolkit/support/XvfbServer.h"

// Last: Xlib's macros (None, True, KeyPress...) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "ui_toolkit/support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;
using ui_test::near;
using ui_test::rgb;
using ui_test::show;

namespace {

// Window points of the pager (a 72-point control below the 68-point bar).
constexpr double kControlTop = 68;
constexpr std::uint32_t kPrimary = 0x633EA5, kAccent = 0xCFBEEF, kPositive = 0x00B898, kSecondary = 0xFFBC00;

struct Expected {
    const char* what;
    double x, y;
    Pixel colour;
};

// Chosen points with page `shown` (0, 1 or 2) on screen, at `scale`.
void expectPoints(const Bitmap& picture, double scale, int shown, int tolerance) {
    const std::uint32_t pages[] = {kPrimary, kAccent, kPositive};
    const double segment = 120;
    const Expected points[] = {
        {"navigation bar", 300, 40, rgb(kPrimary)},
        {"control background", 300, kControlTop + 10, rgb(0xFFFFFF)},
        {"indicator under the selected tab", segment * shown + 60, kControlTop + 70, rgb(kSecondary)},
        {"no indicator under another tab", segment * ((shown + 1) % 3) + 60, kControlTop + 70, rgb(0xFFFFFF)},
        {"line under the control", 300, kControlTop + 72.5, rgb(0xD9D9D9)},
        {"page", 40, 400, rgb(pages[shown])},
        {"page bottom", 350, 639, rgb(pages[shown])},
    };
    for (const auto& p : points) {
        Pixel got = picture.pixelAt(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale));
        EXPECT_TRUE(near(got, p.colour, tolerance)) << p.what << ": " << show(got) << " for " << show(p.colour);
    }
}

class FlowPagerScreenTest : public UITest {
protected:
    void TearDown() override {
        page = {};
        UITest::TearDown();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.5);
        page.window->layoutIfNeeded();
    }
    theme_example::FlowPagerPage page;
};

TEST_F(FlowPagerScreenTest, FlowAndPagerDrivenByTouches) {
    page = theme_example::buildFlowPagerPage(2);
    EventInjector inject(page.window, clock_);
    auto button = page.openButton;
    Rect b = button->convertRectTo(button->bounds(), nullptr);
    EXPECT_EQ(b, Rect(20, 160, 320, 48));
    inject.tap({b.origin.x + 100, b.origin.y + 20});
    settle();
    auto pager = page.flow->pager();
    ASSERT_TRUE(pager);
    ASSERT_EQ(page.navigation->topViewController(), pager);
    EXPECT_EQ(pager->segmentedControl()->convertRectTo(pager->segmentedControl()->bounds(), nullptr),
              Rect(0, kControlTop, 360, 72));

    RenderOptions options;
    options.scale = 2;
    auto picture = Renderer::render(*page.window, options);
    ASSERT_TRUE(picture);
    picture->writePNG(::testing::TempDir() + "flow_pager.png");
    expectPoints(*picture, 2, 0, 0);
    // Text: the page's white name in the middle, the tab titles in the control.
    int white = 0, tabInk = 0;
    for (int y = 370; y < 410; ++y)
        for (int x = 130; x < 230; ++x) white += picture->pixelAt(x * 2, y * 2) == rgb(0xFFFFFF);
    for (int y = 90; y < 120; ++y)
        for (int x = 140; x < 220; ++x) tabInk += picture->pixelAt(x * 2, y * 2).r < 0x90;
    EXPECT_GT(white, 100);
    EXPECT_GT(tabInk, 20);

    ui_test::expectMatchesGolden(*picture, "flow_pager.png");

    // A tap on the third tab, then a swipe back to the second page: control and pages move together.
    inject.tap({300, kControlTop + 36});
    settle();
    expectPoints(*Renderer::render(*page.window, options), 2, 2, 0);
    inject.pan({100, 400}, {300, 400}, 10);
    settle();
    EXPECT_EQ(pager->segmentedControl()->selectedSegmentIndex(), 1);
    expectPoints(*Renderer::render(*page.window, options), 2, 1, 0);

    // Back leaves the flow: cancelFlow once the pop has finished.
    inject.tap({30, 46});
    advance(0.1);
    EXPECT_EQ(page.flow->cancelled(), 0);
    settle();
    EXPECT_EQ(page.flow->cancelled(), 1);
    EXPECT_EQ(page.navigation->viewControllers().size(), 1u);
}

using FlowPagerWindowTest = ui_test::XvfbTest;

TEST_F(FlowPagerWindowTest, WindowShowsTheSamePageAndTakesClicks) {
    auto page = theme_example::buildFlowPagerPage(1);
    const std::string title = "flow pager window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(page.window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));

    controls_test::ServerWindow input(server.display());
    CS_FIND_SERVER_WINDOW(input, *host, title);
    auto click = [&](double x, double y) { input.click(x, y); };

    // A click on the button opens the pager through the flow.
    click(180, 184);
    ASSERT_TRUE(host->runUntil(
        [&] {
            auto pager = page.flow->pager();
            return pager && page.navigation->topViewController() == pager && !page.navigation->isTransitioning();
        },
        20));
    host->runUntil(nullptr, 0.8);
    auto compare = [&](int shown) {
        auto shot = host->screenshot(&error);
        ASSERT_TRUE(shot) << (error ? error->description() : "");
        ui_test::expectSamePicture(*shot, *Renderer::render(*page.window));
        expectPoints(*shot, 1, shown, 2);
    };
    compare(0);

    // A click on the third tab shows the third page.
    click(300, kControlTop + 36);
    auto pager = page.flow->pager();
    ASSERT_TRUE(host->runUntil([&] { return pager->lastSelectedSegmentedIndex() == 2; }, 10));
    host->runUntil(nullptr, 0.8);
    compare(2);
}

}  // namespace
