// Vizlet screens whose height comes from what they show, in the GTK window
// under a private Xvfb, clicked and scrolled by real input (xdotool): a
// text of 300 words that sets the Vizlet's height is measured as shown, so
// the screen puts it in its scroll view and its last word can be scrolled
// to and is drawn; a 700-point template in a 375 × 600 window (smaller than
// the device's screen) scrolls there too instead of being squeezed into the
// window with a constraint conflict; and a Vizlet whose text grows to 300
// words after a click on its "More" button, stretched or scrolling before,
// can then be scrolled to its last word and the line under it, and is
// stretched or scrolls as before after a click on "Less". Read from the
// window's pixels.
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

using screenstest::words;

// Where the last occurrence of `word` in the label is drawn, in the window.
Rect wordInWindow(const Label& label, const std::string& word) {
    const std::string text = label.text();
    const auto at = text.rfind(word);
    if (at == std::string::npos) return {};
    TextContainer container;
    container.width = label.bounds().size.width;
    return label.convertRectTo(TextLayout(label.attributedText(), container).boundingRectForRange({at, word.size()}),
                               nullptr);
}

Rect inWindow(const std::shared_ptr<View>& view) { return view->convertRectTo(view->bounds(), nullptr); }

// The pixels of `rect` near `colour`.
int inked(const Bitmap& picture, const Rect& rect, std::uint32_t colour) {
    int ink = 0;
    for (int y = int(rect.origin.y); y < int(rect.origin.y + rect.size.height); ++y)
        for (int x = int(rect.origin.x); x < int(rect.origin.x + rect.size.width); ++x)
            ink += ui_test::near(picture.pixelAt(x, y), ui_test::rgb(colour), 60);
    return ink;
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
        // Pixels of a window part off the server's screen are not kept:
        // read there, they show whatever was drawn first.
        Display* display = xserver->display();
        ASSERT_LE(size.height, DisplayHeight(display, DefaultScreen(display)));
        ASSERT_LE(size.width, DisplayWidth(display, DefaultScreen(display)));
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
    // The part of the window the screen shows its Vizlet in: its safe area.
    static Rect shownArea(ORVOVizletScreenViewController& screen) {
        auto view = screen.view();
        return view->convertRectTo(view->safeAreaLayoutGuide()->layoutFrame(), nullptr);
    }
    // Turns the wheel down over the middle of the screen until its scroll
    // view scrolls no further; its offset then.
    double scrollToTheEnd(ORVOVizletScreenViewController& screen) {
        auto scroll = screen.scrollView();
        const Rect shown = shownArea(screen);
        double offset = -1;
        for (int turn = 0; turn < 20 && scroll->contentOffset().y != offset; ++turn) {
            offset = scroll->contentOffset().y;
            xserver->wheel(shown.origin.x + shown.size.width / 2, shown.origin.y + shown.size.height / 2, 10);
            host->runUntil(nullptr, 0.5);  // the turns' movement settles
        }
        return scroll->contentOffset().y;
    }
    // A click in the middle of `view`, then the Vizlet in `state`.
    void clickTo(const std::shared_ptr<View>& view, ORVOVizlet& vizlet, const std::string& state) {
        const Rect r = view->convertRectTo(view->bounds(), nullptr);
        ASSERT_TRUE(xserver->click(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2));
        ASSERT_TRUE(host->runUntil([&] { return vizlet.currentState() == state; }, 5)) << state;
        host->runUntil(nullptr, 0.3);  // laid out and drawn
    }
    // The "More" screen, its text `shortWords` long, clicked to 300 words
    // and back; its pictures are written as "<name>_1_before.png" (scrolled
    // to its end), "<name>_2_more.png" (just after the click),
    // "<name>_3_more_end.png" and "<name>_4_less.png".
    void readMoreAndLess(int shortWords, const std::string& name);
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
    ASSERT_NO_FATAL_FAILURE(open(Size(375, 600), "vizlet screen words window test"));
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
    ASSERT_EQ(text.rfind("word300"), text.size() - 7);
    const Rect word = wordInWindow(*body, "word300");
    EXPECT_GE(word.origin.y, shown.origin.y);
    EXPECT_LE(word.origin.y + word.size.height, shown.origin.y + shown.size.height);
    auto picture = shot("screen_words_scrolled_to_end.png");
    ASSERT_TRUE(picture);
    EXPECT_GT(inked(*picture, word, 0x000000), 40) << toString(word);
}

void ScreenHeightWindow::readMoreAndLess(int shortWords, const std::string& name) {
    screenstest::usePhoneScreenAndTestBundle();
    screenstest::storeMoreScreenTemplate(f, "more_EN_UIVIEW");
    ASSERT_NO_FATAL_FAILURE(open(Size(375, 600), "vizlet screen " + name + " window test"));
    platform::Dictionary data;
    data.set("short", platform::Value(words(shortWords)));
    data.set("long", platform::Value(words(300)));
    auto screen = present("more", platform::Value(std::move(data)));
    ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
    auto vizlet = screen->vizlet();
    auto vizletView = vizlet->view();
    auto body = std::dynamic_pointer_cast<Label>(vizletView->elementViewForItemID("body"));
    auto more = vizletView->elementViewForItemID("more");
    auto rule = vizletView->elementViewForItemID("rule");
    ASSERT_TRUE(body && more && rule);
    const Rect area = shownArea(*screen);
    auto inSight = [&](const Rect& r) {
        return r.size.height > 0 && r.origin.y >= area.origin.y - 0.5 &&
               r.origin.y + r.size.height <= area.origin.y + area.size.height + 0.5;
    };
    const bool scrolledBefore = vizletView->superview() == screen->scrollView();
    const double heightBefore = vizletView->bounds().size.height;

    // Before: "More" (at the end, when the text scrolls) in sight, clicked.
    scrollToTheEnd(*screen);
    shot(name + "_1_before.png");
    ASSERT_TRUE(inSight(inWindow(more))) << toString(inWindow(more));
    const double offsetBefore = screen->scrollView()->contentOffset().y;
    ASSERT_NO_FATAL_FAILURE(clickTo(more, *vizlet, "more"));
    // Text that already scrolled stays where it was read; text that starts
    // to scroll starts at its top.
    EXPECT_EQ(screen->scrollView()->contentOffset().y,
              scrolledBefore ? offsetBefore : screen->scrollView()->minimumContentOffset().y);

    // The 300 words are laid out whole, in the scroll view, whose content
    // the Vizlet is; the wheel reaches their last word and the orange line,
    // drawn in sight.
    shot(name + "_2_more.png");
    const double textHeight = body->sizeThatFits({body->bounds().size.width, 0}).height;
    EXPECT_GT(textHeight, 1500);
    EXPECT_GE(body->bounds().size.height, textHeight - 0.5);
    EXPECT_EQ(vizletView->superview(), screen->scrollView());
    EXPECT_EQ(screen->scrollView()->contentSize().height, vizletView->bounds().size.height);
    scrollToTheEnd(*screen);
    auto picture = shot(name + "_3_more_end.png");
    ASSERT_TRUE(picture);
    const Rect last = wordInWindow(*body, "word300");
    EXPECT_TRUE(inSight(last)) << toString(last) << " in " << toString(area);
    EXPECT_GT(inked(*picture, last, 0x000000), 40) << toString(last);
    EXPECT_TRUE(inSight(inWindow(rule))) << toString(inWindow(rule));
    EXPECT_EQ(screenstest::rgbOf(picture->pixelAt(187, int(inWindow(rule).origin.y) + 3)), kOrange);

    // "Less" (under the last word): the short text again, stretched or
    // scrolling as at first, its line in sight.
    ASSERT_NO_FATAL_FAILURE(clickTo(more, *vizlet, "default"));
    picture = shot(name + "_4_less.png");
    ASSERT_TRUE(picture);
    if (scrolledBefore) {
        EXPECT_EQ(vizletView->superview(), screen->scrollView());
        EXPECT_EQ(screen->scrollView()->contentSize().height, heightBefore);
        EXPECT_EQ(screen->scrollView()->contentOffset().y, screen->scrollView()->maximumContentOffset().y);
    } else {
        EXPECT_EQ(vizletView->superview(), screen->view());
        EXPECT_FALSE(screen->scrollView()->superview());
        EXPECT_EQ(inWindow(vizletView), area);
    }
    EXPECT_TRUE(inSight(inWindow(rule))) << toString(inWindow(rule));
    EXPECT_EQ(screenstest::rgbOf(picture->pixelAt(187, int(inWindow(rule).origin.y) + 3)), kOrange);
}

// Twelve words fit: the Vizlet is stretched until "More" makes it scroll.
TEST_F(ScreenHeightWindow, AStretchedVizletThatGrowsScrollsToItsLastWordAndStretchesAgain) {
    readMoreAndLess(12, "more_stretched");
}

// 130 words already scroll: the content grows with the text and shrinks back.
TEST_F(ScreenHeightWindow, AScrollingVizletThatGrowsScrollsToItsLastWordAndShrinksBack) {
    readMoreAndLess(130, "more_scrolling");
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
                  R"({"version":"v2","defaultState":"default","states":{"default":{}}})");
    ASSERT_EQ(Application::shared().screen().size, Size(390, 844));
    ASSERT_NO_FATAL_FAILURE(open(Size(375, 600), "vizlet screen small window test"));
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
