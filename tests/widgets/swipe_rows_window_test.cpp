// Swipeable rows in the GTK window under Xvfb: a real pointer drag through
// the X server (sent by xdotool) opens a row.
#include <gtest/gtest.h>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/PictureChecks.h"
#include "ui_toolkit/support/XvfbServer.h"
#include "widgets/tables/WDXSwipeController.h"

// Xlib last: its macros must not reach other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/Skip.h"
#include "ui_toolkit/support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {

class WindowRows : public WDXSwipeController {
public:
    std::optional<std::size_t> numberOfSectionsInTableView(TableView&) override { return 1; }
    std::size_t numberOfRowsInSection(TableView&, std::size_t) override { return 4; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const platform::IndexPath&) override {
        auto cell = std::make_shared<WDXSwipeCell>("swipe");
        cell->customView = makeView<View>(cell->contentView()->bounds());
        cell->customView->setBackgroundColor(Color::rgba(1, 1, 1));
        cell->contentView()->addSubview(cell->customView);
        cell->setMenuView(viewForSwipeWithButtons({makeView<Button>(), makeView<Button>()}));
        return cell;
    }
};

// Real windows, real clock: no fixture clock here.
TEST(SwipeRowsWindowTest, PointerDragInTheWindowOpensARow) {
    std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = ui_test::programXvfb();  // one per program: GTK opens its display once
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    ui_test::useXvfbDisplay(server);
    Application::shared().reset();

    auto window = platform::ui::Window::make(Rect(0, 0, 320, 480));
    auto rows = std::make_shared<WindowRows>();
    window->setRootController(rows);
    window->makeKeyAndVisible();
    const std::string title = "swipe rows window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));

    controls_test::ServerWindow xserver(server.display());
    CS_FIND_SERVER_WINDOW(xserver, *host, title);
    auto moveTo = [&](double px, double py) {
        xserver.moveTo(px, py);
        host->runUntil(nullptr, 0.03);
    };

    // Drag a row from the right edge to the left, steadily.
    const double y = 44 + 22;
    moveTo(300, y);
    xserver.button(true);
    host->runUntil(nullptr, 0.05);
    for (double x = 295; x >= 60; x -= 5) moveTo(x, y);
    host->runUntil(nullptr, 0.1);
    xserver.button(false);

    ASSERT_TRUE(host->runUntil([&] { return rows->isSwipeViewVisible; }, 10));
    auto cell = rows->lastSwipedCell.lock();
    ASSERT_TRUE(cell);
    ASSERT_TRUE(host->runUntil([&] { return !cell->isAnimating; }, 10));
    EXPECT_EQ(cell->customView->frame().origin.x, -320);
    EXPECT_TRUE(cell->isMenuViewVisible());
}

}  // namespace
