// The media browser in the GTK window host under Xvfb, paged once by a
// real drag of the pointer (xdotool): the second item's picture is on screen
// afterwards, as in the headless model. Real clock here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/PictureChecks.h"
#include "support/WidgetTestImages.h"
#include "ui_toolkit/support/XvfbServer.h"
#include "widgets/media/WDXMediaBrowser.h"
// Last: Xlib's macros (None, True, KeyPress...) must not reach the headers above.
#include "support/Skip.h"
#include "ui_toolkit/support/XServerInput.h"

// Opens the browser in a real window on a virtual X display and pages it once with the server's
// pointer. The order matters: the server runs and GTK is pointed at it before the host opens, and
// the screen is set before the browser is built. The four pictures differ in colour, so one pixel
// of a screenshot tells which item is shown. The test runs the host for a while, or until a
// condition holds, before it checks.
CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {

const std::uint32_t kColours[] = {0xD03030, 0x30A040, 0x3050D0, 0xE0B020};

class Colours : public WDXMediaBrowserDataSource {
public:
    std::size_t numberOfMediaItemsInMediaBrowser(WDXMediaBrowser&) override { return 4; }
    std::optional<WDXImageData> mediaBrowserMediaItemDataAtIndex(WDXMediaBrowser&, std::size_t i) override {
        return widgets_test::pngOfSize(300, 300, kColours[i]);
    }
    std::optional<std::optional<std::string>> mediaBrowserCaptionAtIndex(WDXMediaBrowser&, std::size_t i) override {
        return "Picture " + std::to_string(i + 1);
    }
    bool shouldShowActivityIndicatorForIndex(std::size_t) override { return false; }
};

// Compares the channels one by one and ignores alpha. 0xD03030 splits into 208, 48 and 48, so with
// a tolerance of 2 a red value from 206 to 210 passes.
bool near(Pixel p, std::uint32_t rgb, int tolerance) {
    auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    return close(p.r, (rgb >> 16) & 0xFF) && close(p.g, (rgb >> 8) & 0xFF) && close(p.b, rgb & 0xFF);
}

TEST(MediaBrowserWindowTest, PagedByARealDrag) {
    std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = ui_test::programXvfb();  // one per program: GTK opens its display once
    // The server is shared by the program, so it is started here just when it has no display yet.
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    controls_test::useDisplayForGtk(server);
    Application::shared().reset();
    platform::ui::Screen screen = Application::shared().screen();
    screen.size = {320, 480};
    // At scale 1 a screenshot pixel is one point, so pixel (160, 240) is the centre of the window.
    screen.scale = 1;
    screen.safeAreaInsets = {};
    Application::shared().setScreen(screen);

    auto source = std::make_shared<Colours>();
    auto browser = WDXMediaBrowser::make();
    browser->setDataSource(source);
    browser->closeButtonText = "Close";
    browser->replyWithDoodleButtonText = "Reply";
    browser->controllerTitle = "Photo";
    browser->imageIndexFormat = "%@ of %@";
    auto window = platform::ui::Window::make({0, 0, 320, 480});
    window->setRootController(NavigationController::make(browser));
    window->makeKeyAndVisible();

    const std::string title = "media browser window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    host->runUntil(nullptr, 0.5);

    auto centreIs = [&](std::uint32_t rgb) {
        auto shot = host->screenshot(&error);
        EXPECT_TRUE(shot) << (error ? error->description() : "");
        // A failed screenshot has been reported by now; returning avoids reading from a null
        // picture.
        if (!shot) return false;
        Pixel p = shot->pixelAt(160, 240);
        return near(p, rgb, 2);
    };
    EXPECT_TRUE(centreIs(kColours[0]));
    EXPECT_EQ(browser->title(), "1 of 4");

    controls_test::ServerWindow pointer(server.display());
    CS_FIND_SERVER_WINDOW(pointer, *host, title);
    auto step = [&](double seconds) { host->runUntil(nullptr, seconds); };

    // Press on the page, drag left in steps, let go: one page forward.
    pointer.moveTo(270, 240);
    step(0.02);
    pointer.button(true);
    step(0.05);
    // Nine moves from 250 to 50, with a pause after each so the host can take them in as a drag
    // and not one leap. With the start at 270 the pointer covers 220 points, more than half a page
    // step of 340.
    for (int x = 250; x >= 50; x -= 25) {
        pointer.moveTo(x, 240);
        step(0.02);
    }
    pointer.button(false);
    step(0.05);

    // The index can change while the pager is still moving, so both conditions must hold before
    // the offset is compared exactly.
    ASSERT_TRUE(host->runUntil(
        [&] { return browser->currentPageIndex() == 1 && !browser->pagingScrollView()->isDecelerating(); }, 20));
    host->runUntil(nullptr, 0.5);
    EXPECT_EQ(browser->title(), "2 of 4");
    EXPECT_EQ(browser->pagingScrollView()->contentOffset(), Point(340, 0));
    EXPECT_TRUE(centreIs(kColours[1]));
    // The host was opened on this window, so it is closed first.
    host.reset();
    window.reset();
}

}  // namespace
