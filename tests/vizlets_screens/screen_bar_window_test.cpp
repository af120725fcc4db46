// A Vizlet screen as a host builds one (the builder's defaults, in a
// navigation controller) in the GTK window under a private Xvfb, with the
// default theme's opaque navigation bar over a status area: the Vizlet is
// laid out in the safe area, so it starts below the bar and the bar hides
// none of it. Read from the window's pixels.
#include <gtest/gtest.h>

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/Window.h"
#include "platform/ui/window/WindowHost.h"
#include "support/CollectionSyncFixture.h"
#include "support/DefaultTheme.h"
#include "support/PictureChecks.h"
#include "support/ScreensTestSupport.h"
#include "support/TemplateStoreSupport.h"
#include "support/VizletTestSupport.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/screens/ORVOVizletRegistration.h"
#include "vizlets/screens/ORVOVizletScreenViewController.h"

#include "support/LeakSuppressions.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {

constexpr std::uint32_t kBlue = 0x3366CC, kOrange = 0xF5A623;

// A blue Vizlet that leaves its height to the screen, with an orange stripe
// 20 points tall along its top.
void storeStripedTemplate(synctest::SyncFixture& f, const std::string& templateID) {
    orvo_registerUIValueTransformers();
    platform::Dictionary d;
    d.set("templateID", platform::Value(templateID));
    d.set("presentation",
          platform::Value(
              R"({"container":{"type":"composite","id":"root","style":{"backgroundColor":"#3366CC"}},"elements":[)"
              R"({"type":"line","id":"stripe","layout":{"alignParentTop":true,"alignParentLeft":true,)"
              R"("alignParentRight":true,"height":20},"style":{"backgroundColor":"#F5A623"}}]})"));
    vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, templateID, platform::Value(std::move(d)));
}

using ScreenBarWindow = ui_test::XvfbTest;

TEST_F(ScreenBarWindow, TheVizletStartsBelowTheOpaqueNavigationBar) {
    platform::ui::Screen phone;
    phone.size = Size(375, 667);
    phone.scale = 1;
    phone.safeAreaInsets = EdgeInsets(47, 0, 0, 0);
    Application::shared().setScreen(phone);
    vizlettest::useTestBundle();
    synctest::SyncFixture f;
    storeStripedTemplate(f, "striped_EN_UIVIEW");
    ORVOVizletRegisterElementKindsAndScreens();
    ORVOTemplateResolver::setupSharedResolverWithMainMOC(f.backgroundMOC, f.userStore);
    LayoutResources::shared().registerLayout(ORVOVizletScreenViewController::kLayoutName, [](LayoutBuildContext&) {
        return std::vector<std::shared_ptr<View>>{View::make()};
    });
    vizlettest::DefaultTheme theme;

    auto window = platform::ui::Window::make(Rect(0, 0, 375, 667));
    window->setBackgroundColor(Color::white(1));
    auto root = std::make_shared<ViewController>();
    window->setRootController(root);
    window->makeKeyAndVisible();
    const std::string title = "vizlet screen bar window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));

    ORVOVizletScreenBuilder builder;  // the defaults: back button and navigation bar shown
    builder.templateID = "striped";
    builder.readingMOC = f.backgroundMOC;
    builder.vantorUserStore = f.userStore;
    auto screen = builder.build();
    auto navigation = ORVONavigationController::make(screen);
    root->presentViewController(navigation, false);
    ASSERT_TRUE(host->runUntil([&] { return screen->vizlet() && screen->vizlet()->view(); }, 20));

    // The bar: the status area and 44 points, in the theme's purple.
    const double barBottom = 47 + NavigationBar::kContentHeight;
    std::shared_ptr<Bitmap> shot;
    host->runUntil(
        [&] {
            shot = host->screenshot(&error);
            return shot && screenstest::rgbOf(shot->pixelAt(187, int(barBottom) + 10)) == kOrange;
        },
        20);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    auto vizletView = screen->vizlet()->view();
    EXPECT_EQ(vizletView->convertRectTo(vizletView->bounds(), nullptr), Rect(0, barBottom, 375, 667 - barBottom));
    for (int y : {50, int(barBottom) - 2})
        EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(300, y)), vizlettest::DefaultTheme::kNavigationBar) << y;
    // The whole stripe shows just below the bar, the Vizlet's blue below it.
    for (int y : {int(barBottom) + 1, int(barBottom) + 10, int(barBottom) + 19})
        EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(187, y)), kOrange) << y;
    EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(187, int(barBottom) + 30)), kBlue);
    EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(187, 630)), kBlue);  // the test server's screen is 640 high

    root->dismissViewController(false);
    host->runUntil([&] { return !root->presentedViewController(); }, 5);
    host.reset();
    platform::MainLoop::main()->runUntilIdle();
    LayoutResources::shared().reset();
    ORVOTemplateResolver::reset();
    Application::shared().reset();
}

}  // namespace
