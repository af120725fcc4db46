// A templated alert and a Vizlet popup in the GTK window host under a
// private Xvfb, each answered once by a real click through XTEST.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/window/WindowHost.h"
#include "support/CollectionSyncFixture.h"
#include "support/PictureChecks.h"
#include "support/ScreensTestSupport.h"
#include "support/VizletTestSupport.h"
#include "vizlets/screens/ORVOAlertProvider.h"
#include "vizlets/screens/ORVOVizletPopupPresenter.h"

// Last: Xlib's macros (None, True, KeyPress...) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/LeakSuppressions.h"
#include "ui_toolkit/support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {

class OptIn : public ORVOAlertProviderDelegate {
public:
    std::optional<bool> orvoAlertProviderShouldShowVizletAlerts(ORVOAlertProvider&) override { return true; }
};

// Takes the popup's button taps and closes the popup.
class PopupOwner : public ORVOVizletDelegate {
public:
    bool vizletHandleAction(ORVOVizlet&, const ORVOVizletActionPtr& action) override {
        taps.push_back(action->URL ? action->URL->text : "");
        if (auto p = presenter.lock()) p->dismiss(true);
        return true;
    }
    std::vector<std::string> taps;
    std::weak_ptr<ORVOVizletPopupPresenter> presenter;
};

// The middle of the element in window coordinates.
Point middleOf(const ORVOVizlet& vizlet, const std::string& itemID) {
    if (auto w = vizlet.view()->window()) w->layoutIfNeeded();
    auto view = vizlet.view()->elementViewForItemID(itemID);
    Rect r = view->convertRectTo(view->bounds(), nullptr);
    return Point(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
}

using AlertPopupWindow = ui_test::XvfbTest;

TEST_F(AlertPopupWindow, AnAlertAndAPopupAreEachAnsweredOnceByARealClick) {
    screenstest::usePhoneScreenAndTestBundle();
    synctest::SyncFixture f;
    screenstest::storeAlertTemplates(f, 1);
    auto window = platform::ui::Window::make(Rect(0, 0, 375, 667));
    window->setBackgroundColor(Color::white(1));
    auto root = std::make_shared<ViewController>();
    window->setRootController(root);
    window->makeKeyAndVisible();
    const std::string title = "vizlet alert window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    controls_test::ServerWindow xserver(server.display());
    CS_FIND_SERVER_WINDOW(xserver, *host, title);

    // The alert: the host opts in to templated alerts.
    ORVOAlertProvider::setupSharedProviderWithAuthManager({}, f.backgroundMOC, f.userStore);
    auto provider = ORVOAlertProvider::sharedProvider();
    auto optIn = std::make_shared<OptIn>();
    provider->setDelegate(optIn);
    int paid = 0;
    provider->showAlertWithTitle("Pay now?", "Coffee 4.20", {ORVOAlertButtonParams("Pay", [&] { ++paid; })});
    auto alert = provider->alertViewPresenter().alertPopup();
    ASSERT_TRUE(alert && provider->alertVizlet());
    ASSERT_TRUE(host->runUntil([&] { return alert->isShowing(); }, 10));
    host->runUntil(nullptr, 0.2);
    Point pay = middleOf(*provider->alertVizlet(), "b0");
    auto shot = host->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(int(pay.x), int(pay.y))), 0x00B898u);  // the green button
    EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(5, 5)), 0x7F7F7Fu);                    // white under the dimmed mask
    xserver.click(pay.x, pay.y);
    ASSERT_TRUE(host->runUntil([&] { return paid > 0; }, 10));
    EXPECT_FALSE(alert->superview());  // the handler runs once the popup has gone
    xserver.click(pay.x, pay.y);       // nothing there any more
    host->runUntil(nullptr, 0.5);
    EXPECT_EQ(paid, 1);

    // The popup: a centred Vizlet whose button tap goes to its owner.
    auto presenter = ORVOVizletPopupPresenter::initWithReadingMOC(f.backgroundMOC, f.userStore, {});
    auto owner = std::make_shared<PopupOwner>();
    owner->presenter = presenter;
    presenter->presentPopupWithTemplateID("ios-single-message-alert-1-button_EN_SPOTLIGHT", platform::Value(), nullptr,
                                          24, window, 0.5, root);
    presenter->setVizletDelegate(owner);
    presenter->configureCurrentVizletWithObject(
        platform::json::parse(R"({"message":"Saved","buttons":[{"buttonID":"close","title":"Close"}]})"));
    auto popup = presenter->alertPopup();
    ASSERT_TRUE(popup && presenter->vizlet());
    ASSERT_TRUE(host->runUntil([&] { return popup->isShowing(); }, 10));
    host->runUntil(nullptr, 0.2);
    Point close = middleOf(*presenter->vizlet(), "b0");
    xserver.click(close.x, close.y);
    ASSERT_TRUE(host->runUntil([&] { return !popup->superview(); }, 10));
    EXPECT_EQ(owner->taps, std::vector<std::string>{"orvo://internalVizletAction?id=close"});

    ORVOAlertProvider::resetSharedProvider();
    presenter.reset();
    host.reset();
    platform::MainLoop::main()->runUntilIdle();
    Application::shared().reset();
}

}  // namespace
