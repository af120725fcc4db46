// Vizlet screens whose height comes from what they show, in the GTK window
// under a private Xvfb, scrolled by real wheel turns (xdotool): a text of
// 300 words that sets the Vizlet's height is measured as shown, so the
// screen puts it in its scroll view and its last word can be scrolled to
// and is drawn; and a 700-point template in a 375 × 667 window (smaller
// than the device's screen) scrolls there too instead of being squeezed
// into the window with a constraint conflict. Read from the window's
// pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/ErrorReporter.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/TextLayout.h"
#include "platform/ui/window/WindowHost.h"
#include "support/CollectionSyncFixture.h"
#include "support/DefaultTheme.h"
#include "support/LogCapture.h"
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

// Last: Xlib's macros (None, True, KeyPress...) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/LeakSuppressions.h"
#include "ui_toolkit/support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace screen_height_window_test {

using namespace platform::ui;

namespace {

constexpr std::uint32_t kBlue = 0x3366CC, kOrange = 0xF5A623;

void storeTemplate(synctest::SyncFixture& f, const std::string& templateID, const std::string& presentation,
                   const std::string& dataTemplate) {
    orvo_registerUIValueTransformers();
    platform::Dictionary d;
    d.set("templateID", platform::Value(templateID));
    d.set("presentation", platform::Value(presentation));
    d.set("dataTemplate", platform::Value(dataTemplate));
    vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, templateID, platform::Value(std::move(d)));
}

// The words "word1" to "word<count>", one space apart.
std::string words(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += (i > 1 ? " word" : "word") + std::to_string(i);
    return out;
}

// A window of `size` shown by the GTK host, with a plain root controller
// and the Vizlet screen's layout resource; the screen of a test is
// presented in a themed navigation controller.
class ScreenHeightWindow : public ui_test::XvfbTest {
protected:
    void open(Size size, const std::string& title) {
        vizlettest::useTestBundle();
        ORVOVizletRegisterElementKindsAndScreens();
        ORVOTemplateResolver::setupSharedResolverWithMainMOC(f.backgroundMOC, f.userStore);
        LayoutResources::shared().registerLayout(ORVOVizletScreenViewController::kLayoutName, [](LayoutBuildContext&) {
            return std::vector<std::shared_ptr<View>>{View::make()};
        });
        window = platform::ui::Window::make(Rect({0, 0}, size));
        window->setBackgroundColor(Color::white(1));
        root = std::make_shared<ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        platform::ErrorPtr error;
        host = WindowHost::open(window, title, &error);
        ASSERT_TRUE(host) << (error ? error->description() : "");
        ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
        xserver = std::make_unique<controls_test::ServerWindow>(server.display());
        CS_FIND_SERVER_WINDOW(*xserver, *host, title);
    }
    std::shared_ptr<ORVOVizletScreenViewController> present(const std::string& templateID,
                                                            const platform::Value& data) {
        ORVOVizletScreenBuilder builder;  // the defaults: back button and navigation bar shown
        builder.templateID = templateID;
        builder.dictionaryObject = data;
        builder.readingMOC = f.backgroundMOC;
        builder.vantorUserStore = f.userStore;
        auto screen = builder.build();
        root->presentViewController(ORVONavigationController::make(screen), false);
        host->runUntil([&] { return screen->vizlet() && screen->vizlet()->view(); }, 20);
        host->runUntil(nullptr, 0.2);
        return screen;
    }
    // Turns the wheel down over the middle of the screen's scroll view until
    // it scrolls no further; its offset then.
    double scrollToTheEnd(ORVOVizletScreenViewController& screen) {
        auto scroll = screen.scrollView();
        const Rect shown = scroll->convertRectTo(scroll->bounds(), nullptr);
        double offset = -1;
        for (int turn = 0; turn < 20 && scroll->contentOffset().y != offset; ++turn) {
            offset = scroll->contentOffset().y;
            xserver->wheel(shown.origin.x + shown.size.width / 2, shown.origin.y + shown.size.height / 2, 10);
            host->runUntil(nullptr, 0.5);  // the turns' movement settles
        }
        return scroll->contentOffset().y;
    }
    std::shared_ptr<Bitmap> shot(const std::string& name) {
        platform::ErrorPtr error;
        auto picture = host->screenshot(&error);
        EXPECT_TRUE(picture) << (error ? error->description() : "");
        if (picture) picture->writePNG(::testing::TempDir() + name);
        return picture;
    }
    void TearDown() override {
        if (root && root->presentedViewController()) {
            root->dismissViewController(false);
            if (host) host->runUntil([&] { return !root->presentedViewController(); }, 5);
        }
        xserver.reset();
        host.reset();
        platform::MainLoop::main()->runUntilIdle();
        LayoutResources::shared().reset();
        ORVOTemplateResolver::reset();
        Application::shared().reset();
        ui_test::XvfbTest::TearDown();
    }

    synctest::SyncFixture f;
    vizlettest::DefaultTheme theme;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<ViewController> root;
    std::unique_ptr<WindowHost> host;
    std::unique_ptr<controls_test::ServerWindow> xserver;
};

// A white Vizlet whose only element, a black text pinned to its top and
// bottom, gives it its height: 300 words need far more than the window.
TEST_F(ScreenHeightWindow, AVizletAsTallAsItsTextScrollsToItsLastWord) {
    screenstest::usePhoneScreenAndTestBundle();
    storeTemplate(
        f, "words_EN_UIVIEW",
        R"({"container":{"type":"composite","id":"root","style":{"backgroundColor":"#FFFFFF"}},"elements":[)"
        R"({"type":"text","id":"body","layout":{"alignParentTop":true,"alignParentBottom":true,"alignParentLeft":true,)"
        R"("alignParentRight":true,"marginLeft":16,"marginRight":16},)"
        R"("style":{"textSize":16,"numberOfLines":0,"textColor":"#000000"}}]})",
        R"({"version":"v2","defaultState":"default","states":{"default":{"body":{"label":"<%= obj.words %>"}}}})");
    ASSERT_NO_FATAL_FAILURE(open(Size(375, 667), "vizlet screen words window test"));
    platform::Dictionary data;
    data.set("words", platform::Value(words(300)));
    auto screen = present("words", platform::Value(std::move(data)));
    ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
    auto vizletView = screen->vizlet()->view();
    auto body = std::dynamic_pointer_cast<Label>(vizletView->elementViewForItemID("body"));
    ASSERT_TRUE(body);

    // The Vizlet is as tall as its whole text and sits in the scroll view,
    // whose content it is.
    const double textHeight = body->sizeThatFits({body->bounds().size.width, 0}).height;
    EXPECT_GT(textHeight, 1500);
    EXPECT_GE(body->bounds().size.height, textHeight - 0.5);
    ASSERT_EQ(vizletView->superview().get(), screen->scrollView().get());
    EXPECT_EQ(screen->scrollView()->contentSize().height, vizletView->bounds().size.height);
    EXPECT_GE(vizletView->bounds().size.height, textHeight);

    // Scrolled by the wheel to its end, the last word is drawn in the
    // window, in black on the Vizlet's white, above the bottom of the
    // scroll view.
    const double end = scrollToTheEnd(*screen);
    const Rect shown = screen->scrollView()->convertRectTo(screen->scrollView()->bounds(), nullptr);
    EXPECT_NEAR(end, screen->scrollView()->contentSize().height - shown.size.height, 1);
    const std::string text = body->text();
    const auto last = text.rfind("word300");
    ASSERT_EQ(last, text.size() - 7);
    TextContainer container;
    container.width = body->bounds().size.width;
    const Rect word =
        body->convertRectTo(TextLayout(body->attributedText(), container).boundingRectForRange({last, 7}), nullptr);
    EXPECT_GE(word.origin.y, shown.origin.y);
    EXPECT_LE(word.origin.y + word.size.height, shown.origin.y + shown.size.height);
    auto picture = shot("screen_words_scrolled_to_end.png");
    ASSERT_TRUE(picture);
    int ink = 0;
    for (int y = int(word.origin.y); y < int(word.origin.y + word.size.height); ++y)
        for (int x = int(word.origin.x); x < int(word.origin.x + word.size.width); ++x)
            ink += ui_test::near(picture->pixelAt(x, y), ui_test::rgb(0x000000), 60);
    EXPECT_GT(ink, 40) << toString(word);
}

// The host's window is smaller than the device's screen (the application's
// default, 390 × 844): the screen decides from the space it has in the
// window, so a 700-point Vizlet scrolls there, whole, to its orange last
// row, and the layout meets no constraint conflict.
TEST_F(ScreenHeightWindow, ATallVizletScrollsInAWindowSmallerThanTheScreen) {
    static std::vector<std::string> layoutErrors;
    layoutErrors.clear();
    auto previous = platform::setErrorReporter(
        [](const char*, int, const std::string& message) { layoutErrors.push_back(message); });
    cstest::LogCapture log;
    storeTemplate(f, "long_EN_UIVIEW",
                  R"({"container":{"type":"composite","id":"root","layout":{"height":700},)"
                  R"("style":{"backgroundColor":"#3366CC"}},"elements":[)"
                  R"({"type":"line","id":"last","layout":{"alignParentBottom":true,"alignParentLeft":true,)"
                  R"("alignParentRight":true,"height":40},"style":{"backgroundColor":"#F5A623"}}]})",
                  R"({"version":"v2","defaultState":"default","states":{"default":{}}}})");
    ASSERT_EQ(Application::shared().screen().size, Size(390, 844));
    ASSERT_NO_FATAL_FAILURE(open(Size(375, 667), "vizlet screen small window test"));
    auto screen = present("long", platform::Value(platform::Dictionary()));
    ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
    auto vizletView = screen->vizlet()->view();
    ASSERT_EQ(vizletView->superview().get(), screen->scrollView().get());
    EXPECT_EQ(vizletView->bounds().size, Size(375, 700));
    auto lastRow = vizletView->elementViewForItemID("last");
    ASSERT_TRUE(lastRow);
    EXPECT_EQ(lastRow->bounds().size.height, 40);

    const double end = scrollToTheEnd(*screen);
    const Rect shown = screen->scrollView()->convertRectTo(screen->scrollView()->bounds(), nullptr);
    EXPECT_NEAR(end, 700 - shown.size.height, 1);
    auto picture = shot("screen_small_window_scrolled_to_end.png");
    ASSERT_TRUE(picture);
    const int bottom = int(shown.origin.y + shown.size.height);
    // The whole orange row just above the scroll view's bottom, blue above it.
    for (int y : {bottom - 2, bottom - 20, bottom - 39})
        EXPECT_EQ(screenstest::rgbOf(picture->pixelAt(187, y)), kOrange) << y;
    EXPECT_EQ(screenstest::rgbOf(picture->pixelAt(187, bottom - 45)), kBlue);
    EXPECT_EQ(layoutErrors, std::vector<std::string>{});
    for (const auto& line : log.errors()) EXPECT_EQ(line.find("constraint"), std::string::npos) << line;
    platform::setErrorReporter(previous);
}

}  // namespace

}  // namespace screen_height_window_test
