// The example's PIN page in the GTK window host under Xvfb: the set-PIN
// screen, driven by real pointer clicks on its pad sent by xdotool, hands the
// PIN to the master-key manager, which stores its wrapping.
#include <gtest/gtest.h>

#include "PinScreen.h"
#include "platform/ui/Application.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/PictureChecks.h"
#include "support/PinTestSupport.h"
#include "support/TempDir.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui_toolkit/support/XvfbServer.h"

// Last: Xlib's macros (None, True, KeyPress...) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "ui_toolkit/support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {

using PinWindowTest = ui_test::XvfbTest;

TEST_F(PinWindowTest, PadClickedInTheWindowSetsThePin) {
    auto alerts = std::make_shared<pintest::ClosingAlerts>();
    ORVOAlertPresenting::setShared(alerts);

    cstest::TempDir dir;
    auto page = theme_example::PinPage::build(dir / "Keychains");
    const std::string title = "pin page window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(page->window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));

    controls_test::ServerWindow input(server.display());
    CS_FIND_SERVER_WINDOW(input, *host, title);
    auto click = [&](Point p) {
        input.click(p.x, p.y);
        host->runUntil(nullptr, 0.15);
    };

    // "Set a PIN" makes the master key and presents the set screen.
    Rect b = page->setPinButton->convertRectTo(page->setPinButton->bounds(), nullptr);
    click({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
    std::shared_ptr<widgets::ORVOSetPinViewController> screen;
    ASSERT_TRUE(host->runUntil(
        [&] {
            screen = std::dynamic_pointer_cast<widgets::ORVOSetPinViewController>(
                orvo_topPresentViewController(orvo_topViewController(*page->window)));
            return screen && screen->pinView()->pinTextField()->isFirstResponder();
        },
        20));
    host->runUntil(nullptr, 0.8);  // the presentation slides in

    // The PIN typed twice on the pad.
    for (char digit : std::string("97319731"))
        click(pintest::keyCentre(*screen->keyboardView(), std::string(1, digit)));
    ASSERT_TRUE(host->runUntil([&] { return page->pinsSet() == 1; }, 30)) << page->status();
    EXPECT_EQ(page->status(), "PIN set");
    ORVOAlertPresenting::setShared(nullptr);
}

}  // namespace
