// Vizlet screens: the builder's defaults, deep links to a screen (plain and
// "type=jsonString"), the layout between the safe area's margins or in a
// scroll view, also after a live update changes the Vizlet's height, the
// host's injected data, the internal "dismiss" action and
// the capture blur, which looks at every template ID the screen shows, and
// server screens, whose data is a stored VizletAppData item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/URLAdditions.h"
#include "platform/core/ErrorReporter.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/controls/BlurView.h"
#include "platform/ui/controls/Label.h"
#include "support/LogCapture.h"
#include "support/ScreensTestSupport.h"
#include "ui/navigation/ORVOCustomPresentationAnimationDelegate.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui_toolkit/support/GoldenGrid.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletAdditionalDataProvider.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/screens/ORVOVizletRegistration.h"
#include "vizlets/screens/ORVOVizletScreenFlowManager.h"
#include "vizlets/screens/ORVOVizletScreenViewController.h"

namespace vizlet_screens_test {

using namespace platform::ui;

namespace {

// One object plays both host roles of a screen: it answers actions with takes and supplies extra
// as injected data. A test sets these fields before or between calls and reads asked afterwards.
class ScreenHost : public ORVOVizletScreenViewControllerDelegate, public ORVOVizletScreenViewControllerDataSource {
public:
    bool vizletScreenViewControllerHandleAction(ORVOVizletScreenViewController&,
                                                const ORVOVizletActionPtr& action) override {
        // Recorded before the answer, with an empty string for an action without a URL, so the
        // size of asked is the number of times the host was consulted, whether or not it took the
        // action.
        asked.push_back(action->URL ? action->URL->text : "");
        return takes;
    }
    std::optional<platform::Value> injectedDataForVizletScreenViewController(ORVOVizletScreenViewController&) override {
        return extra;
    }
    bool takes = false;
    std::vector<std::string> asked;
    std::optional<platform::Value> extra;
};

// The host's common values of every Vizlet's data.
class HostValues : public ORVOVizletAdditionalDataProviderDataSource {
public:
    std::optional<platform::Value> vizletDataProviderDidRequestAdditionalData(
        ORVOVizletAdditionalDataProvider&) override {
        return values;
    }
    // Returned as it stands at each request, so a test changes the host's data by assigning here.
    // It starts as an empty dictionary, not as a null value.
    platform::Value values{platform::Dictionary()};
};

// Runs each test with a template resolver, a screen layout and three templates in place. Tests ask
// for a short ID such as "offer", which the screen resolves to the stored "offer_EN_UIVIEW". The
// resolver and the layouts are shared objects, so TearDown has to undo what SetUp installs.
class VizletScreensTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        ORVOVizletRegisterElementKindsAndScreens();
        ORVOTemplateResolver::setupSharedResolverWithMainMOC(f->backgroundMOC, f->userStore);
        // The host's layout resource of the screen: a plain root view.
        LayoutResources::shared().registerLayout(ORVOVizletScreenViewController::kLayoutName, [](LayoutBuildContext&) {
            return std::vector<std::shared_ptr<View>>{View::make()};
        });
        // Screens stretch a Vizlet shorter than the screen: those templates
        // leave their height to it.
        screenstest::storeStretchingScreenTemplate(*f, "offer_EN_UIVIEW");
        // At 900 points this is taller than the 647 points of the safe area, so a screen has to
        // put it in the scroll view.
        screenstest::storeScreenTemplate(*f, "tall_EN_UIVIEW", 900);
        screenstest::storeStretchingScreenTemplate(*f, "rewards_EN_UIVIEW");
    }
    void TearDown() override {
        // A test may end with its screen still up. It is closed without animation and given a
        // second of clock time before the shared layouts and resolver are reset and the base class
        // releases the window.
        if (root->presentedViewController()) root->dismissViewController(false);
        advance(1);
        LayoutResources::shared().reset();
        ORVOTemplateResolver::reset();
        ScreensTest::TearDown();
    }
    // Uses the same context and user store that the shared resolver was set up with, so the screen
    // finds the templates stored through f. The other fields keep the builder's defaults until a
    // test changes them.
    ORVOVizletScreenBuilder builder(const std::string& templateID) const {
        ORVOVizletScreenBuilder b;
        b.templateID = templateID;
        b.readingMOC = f->backgroundMOC;
        b.vantorUserStore = f->userStore;
        return b;
    }
    // Presents the screen (in a navigation controller) and lets it load.
    void show(const std::shared_ptr<ViewController>& screen) {
        root->presentViewController(ORVONavigationController::make(screen), false);
        // Two rounds of work and layout: the first loads and places the Vizlet, the second runs
        // anything that layout queued, so that a test measures a settled result.
        pump();
        window->layoutIfNeeded();
        pump();
        window->layoutIfNeeded();
    }
    static Rect inWindow(const std::shared_ptr<View>& view) { return view->convertRectTo(view->bounds(), nullptr); }
    // The Vizlet must already have a view, so tests assert that first. "(none)" stands for an
    // element that is missing or is not a label, which keeps that case apart from an empty title.
    static std::string titleOf(const ORVOVizlet& vizlet) {
        auto label = std::dynamic_pointer_cast<Label>(vizlet.view()->elementViewForItemID("title"));
        return label ? label->text() : "(none)";
    }
    void restrict(std::vector<std::string> ids) {
        auto config = std::make_shared<ORVOAppConfig>();
        config->screenCaptureRestrictedTemplateIDs = std::move(ids);
        f->userStore->setAppConfig(config);
    }
    // All three conditions must hold: a blur view exists, it sits directly on the screen's view,
    // and it is dark. A blur that has been taken off the view no longer counts.
    static bool blurred(ORVOVizletScreenViewController& screen) {
        auto blur = screen.blurView();
        return blur && blur->superview() == screen.view() && blur->style() == BlurView::Style::Dark;
    }
};

TEST_F(VizletScreensTest, BuilderDefaultsAndTheDimmedStyle) {
    ORVOVizletScreenBuilder b;
    auto screen = b.build();
    EXPECT_TRUE(screen->showBack());
    EXPECT_TRUE(screen->showNavigationBar());
    EXPECT_EQ(screen->titleString(), "");
    EXPECT_EQ(screen->backgroundOpacity(), 1.0);
    EXPECT_EQ(screen->viewMargins(), EdgeInsets());
    EXPECT_FALSE(screen->scrollView()->showsVerticalScrollIndicator());
    // This style makes the screen's own background clear, although the builder's backgroundOpacity
    // is still at the default that gave 1 above.
    b.presentationAnimationStyle = 1;
    EXPECT_EQ(b.build()->backgroundOpacity(), 0.0);
}

TEST_F(VizletScreensTest, ADeepLinkWithoutConfigOpensABareScreen) {
    // The flow is built but not started, so the controllers are inspected without being presented.
    // Without a config the link gives no back button and no navigation bar, the reverse of the
    // builder's defaults.
    auto flow = ORVOVizletScreenFlowManager::initWithURL(
        platform::Url{"orvo://vizletScreen?templateID=offer&title=Offers"}, {}, f->userStore, f->backgroundMOC);
    auto navigation = std::dynamic_pointer_cast<ORVONavigationController>(flow->startViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->modalPresentationStyle(), ModalPresentationStyle::Custom);
    EXPECT_EQ(navigation->modalTransitionStyle(), ModalTransitionStyle::CoverVertical);
    auto animation =
        std::dynamic_pointer_cast<ORVOCustomPresentationAnimationDelegate>(navigation->transitioningDelegate());
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->backgroundOpacity(), 0.0);
    auto screen = std::dynamic_pointer_cast<ORVOVizletScreenViewController>(navigation->topViewController());
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->showBack());
    EXPECT_FALSE(screen->showNavigationBar());
    EXPECT_EQ(screen->backgroundOpacity(), 1.0);
    EXPECT_EQ(screen->templateID(), "offer_EN_UIVIEW");
    EXPECT_EQ(screen->titleString(), "Offers");
}

TEST_F(VizletScreensTest, AJsonStringDeepLinkOpensTheScreenItCarries) {
    auto described = platform::json::parse(
        R"({"templateID":"offer","title":"From JSON","templateData":{"name":"Ann"},)"
        R"("config":{"showBack":true,"showNavigationBar":true,"backgroundOpacity":0.5,"presentationAnimationStyle":"dimBackground"}})");
    // The link's plain parameters say "tall" and "Plain" while the JSON says "offer" and "From
    // JSON"; the checks below hold only if the JSON wins.
    auto url =
        orvo_URLBySerializingQueryParams(platform::Url{"orvo://vizletScreen?templateID=tall&title=Plain"}, described);
    ASSERT_TRUE(url);
    auto flow = ORVOVizletScreenFlowManager::initWithURL(*url, {}, f->userStore, f->backgroundMOC);
    flow->start();
    pump();
    auto navigation = std::dynamic_pointer_cast<ORVONavigationController>(root->presentedViewController());
    ASSERT_TRUE(navigation);
    auto screen = std::dynamic_pointer_cast<ORVOVizletScreenViewController>(navigation->topViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->titleString(), "From JSON");
    EXPECT_TRUE(screen->showBack());
    EXPECT_EQ(screen->backgroundOpacity(), 0.0);  // the dimmed style
    auto animation =
        std::dynamic_pointer_cast<ORVOCustomPresentationAnimationDelegate>(navigation->transitioningDelegate());
    // The configured 0.5 goes to the animation delegate while the screen itself stays at 0, so the
    // dimming is applied in one place.
    EXPECT_EQ(animation->backgroundOpacity(), 0.5);
    advance(1);
    window->layoutIfNeeded();
    ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
    EXPECT_EQ(screen->vizlet()->templateID(), "offer_EN_UIVIEW");
    EXPECT_EQ(titleOf(*screen->vizlet()), "Ann");
}

TEST_F(VizletScreensTest, AShortVizletStretchesBetweenTheMarginsAndTheHostsDataWins) {
    auto host = std::make_shared<ScreenHost>();
    host->extra = platform::json::parse(R"({"name":"Host"})");
    auto b = builder("offer");
    b.dictionaryObject = platform::json::parse(R"({"name":"Model"})");
    b.viewMargins = EdgeInsets(16, 16, 16, 16);
    b.showNavigationBar = false;
    auto screen = b.build();
    screen->setDataSource(host);
    show(screen);
    ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
    EXPECT_EQ(titleOf(*screen->vizlet()), "Host");
    EXPECT_FALSE(screen->scrollView()->superview());
    // The width is 375 less 16 on both sides, 343. The height is the 647 points of safe area less
    // 16 above and below, 615, and the top is 20 plus 16.
    EXPECT_EQ(inWindow(screen->vizlet()->view()), Rect(16, 36, 343, 615));  // safe area from 20
}

// The screen as drawn: the Vizlet (blue, 40 points in from the safe area)
// in front of the theme gradient, which fills the margins at the default
// opacity and tints the window's white there at 0.5.
TEST_F(VizletScreensTest, TheVizletIsDrawnInFrontOfTheThemeGradient) {
    struct Case {
        double opacity;
        const char* golden;
    } cases[] = {{1.0, "screen_opacity_1.png"}, {0.5, "screen_opacity_half.png"}};
    Pixel margin[2];
    for (int i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.golden);
        auto b = builder("offer");
        b.dictionaryObject = platform::json::parse(R"({"name":"Offer of the week"})");
        b.backgroundOpacity = c.opacity;
        b.viewMargins = EdgeInsets(40, 40, 40, 40);
        b.showNavigationBar = false;
        auto screen = b.build();
        show(screen);
        ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
        ASSERT_EQ(inWindow(screen->vizlet()->view()), Rect(40, 60, 295, 567));
        auto picture = Renderer::render(*window);
        ASSERT_TRUE(picture);
        const std::string golden = std::string(CS_TEST_DIR) + "/golden/" + c.golden;
        // The picture is written to the temporary directory on each run, where it can be looked at
        // after a failure. With CS_UPDATE_GOLDEN set the golden is overwritten before it is read,
        // so the comparison below then sets the picture against itself.
        picture->writePNG(::testing::TempDir() + c.golden);
        if (std::getenv("CS_UPDATE_GOLDEN")) picture->writePNG(golden);
        // The Vizlet's own blue at its middle and near its corners.
        for (auto [x, y] : {std::pair{187, 340}, std::pair{50, 600}, std::pair{325, 70}})
            EXPECT_EQ(screenstest::rgbOf(picture->pixelAt(x, y)), 0x3366CCu) << x << "," << y;
        // The point lies in the left margin, which is 40 wide. A colour that is neither the
        // Vizlet's blue nor the window's white shows that a background was drawn there, at half
        // opacity too.
        margin[i] = picture->pixelAt(20, 340);
        EXPECT_NE(screenstest::rgbOf(margin[i]), 0x3366CCu);
        EXPECT_NE(screenstest::rgbOf(margin[i]), 0xFFFFFFu);
        platform::ErrorPtr error;
        auto expected = Bitmap::readPNG(golden, &error);
        ASSERT_TRUE(expected) << (error ? error->description() : "");
        ASSERT_EQ(expected->pixelWidth(), picture->pixelWidth());
        ASSERT_EQ(expected->pixelHeight(), picture->pixelHeight());
        const auto grid = controls_test::compareOnGrid(*expected, *picture);
        // At most one grid point in a hundred may differ, and multiplying avoids the rounding of a
        // division. Of 500 points, 5 may be off; with 6, 600 exceeds 500 and the check fails.
        EXPECT_LE(grid.off * 100, grid.points) << grid.off << " of " << grid.points;
        root->dismissViewController(false);
        advance(1);
    }
    // Half the gradient over white is lighter in every channel.
    EXPECT_GT(margin[1].r, margin[0].r);
    EXPECT_GT(margin[1].g, margin[0].g);
    EXPECT_GT(margin[1].b, margin[0].b);
}

// A screen built as a host builds one (builder defaults, a template that
// leaves its height to the screen, in a navigation controller) lays its
// Vizlet out without a constraint conflict: stretched when short, in the
// scroll view when tall. A template whose container has a fixed height
// cannot also be stretched, and says so.
TEST_F(VizletScreensTest, AScreenBuiltAsTheGuideSaysLaysOutWithoutAnError) {
    // The layout engine's lines (the library sends them to the log).
    static std::vector<std::string> layoutErrors;
    // The list is static so that the reporter, a lambda without captures, can fill it. It
    // therefore keeps its lines if the test runs again in the same process, and is emptied first.
    layoutErrors.clear();
    // The earlier reporter is kept so that it can be put back once the layout messages have been
    // checked.
    auto previous = platform::setErrorReporter(
        [](const char*, int, const std::string& message) { layoutErrors.push_back(message); });
    for (const char* id : {"offer", "tall"}) {
        SCOPED_TRACE(id);
        cstest::LogCapture log;
        auto screen = builder(id).build();
        show(screen);
        ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
        // The stretched "offer" gets the 603 points below the navigation bar and "tall" keeps its
        // own 900, so one bound serves both.
        EXPECT_GE(inWindow(screen->vizlet()->view()).size.height, 600);
        EXPECT_EQ(log.errors(), std::vector<std::string>{});
        EXPECT_EQ(layoutErrors, std::vector<std::string>{});
        root->dismissViewController(false);
        advance(1);
    }
    // This template asks for 200 points while the screen pulls it to the full 603, two heights the
    // layout engine cannot satisfy together.
    screenstest::storeScreenTemplate(*f, "fixed_EN_UIVIEW", 200);
    show(builder("fixed").build());
    EXPECT_TRUE(std::any_of(layoutErrors.begin(), layoutErrors.end(), [](const std::string& e) {
        return e.find("Unable to simultaneously satisfy constraints: ORVOVizletView(root).height == 200") == 0;
    }));
    platform::setErrorReporter(previous);
}

TEST_F(VizletScreensTest, ATallVizletScrollsInTheScrollView) {
    auto b = builder("tall");
    b.viewMargins = EdgeInsets(0, 16, 0, 16);
    b.showNavigationBar = false;
    auto screen = b.build();
    show(screen);
    ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
    EXPECT_EQ(screen->vizlet()->view()->superview(), screen->scrollView());
    // The scroll view takes the space between the margins: 375 less 16 on both sides is 343 wide,
    // and it is 647 tall from y 20. The Vizlet inside keeps its 900, so 253 points lie below the
    // visible part.
    EXPECT_EQ(inWindow(screen->scrollView()), Rect(16, 20, 343, 647));
    EXPECT_EQ(screen->scrollView()->contentSize(), Size(343, 900));
    EXPECT_EQ(inWindow(screen->vizlet()->view()), Rect(16, 20, 343, 900));
}

// A live update (the host's app data changed) gives the Vizlet a new text
// and height: the screen follows at its next layout pass. Content that
// outgrows the space scrolls, whole; content that fits again is stretched.
TEST_F(VizletScreensTest, AScreenFollowsALiveUpdateThatChangesTheVizletsHeight) {
    screenstest::storeMoreScreenTemplate(*f, "news_EN_UIVIEW");
    auto values = std::make_shared<HostValues>();
    ORVOVizletAdditionalDataProvider::sharedProvider()->setDataSource(values);
    const Rect space(0, 64, 375, 603);  // the safe area under the status and navigation bars
    struct Case {
        int from, to;
    } cases[] = {{5, 300}, {300, 5}, {130, 300}, {300, 130}};
    // Each pair of lengths is run in both directions. The measured text height, not the word
    // count, decides below which layout is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " words");
        values->values = platform::Value(platform::Dictionary{{"short", platform::Value(screenstest::words(c.from))}});
        auto screen = builder("news").build();
        show(screen);
        ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
        auto vizletView = screen->vizlet()->view();
        auto body = std::dynamic_pointer_cast<Label>(vizletView->elementViewForItemID("body"));
        ASSERT_TRUE(body);
        const double before = vizletView->bounds().size.height;

        // The values change before the notification goes out, so the Vizlet reads the new text
        // when it reacts. The posted modifiedKey is "short", the key that the template lists under
        // its appData subscribers.
        values->values = platform::Value(platform::Dictionary{{"short", platform::Value(screenstest::words(c.to))}});
        platform::NotificationCenter::defaultCenter().post(
            VantorShellDataDidUpdateNotification, nullptr,
            platform::Value(platform::Dictionary{{"modifiedKey", platform::Value("short")}}));
        pump();
        window->layoutIfNeeded();
        EXPECT_EQ(body->text(), screenstest::words(c.to));
        // The whole text is laid out, the line 8 points under the button
        // and 8 above the Vizlet's bottom.
        const double textHeight = body->sizeThatFits({body->bounds().size.width, 0}).height;
        // The check is for at least this height because the body is the one element without a
        // fixed height: in a stretched Vizlet it takes up all the spare room. The half point is a
        // tolerance.
        EXPECT_GE(body->bounds().size.height, textHeight - 0.5);
        auto rule = vizletView->elementViewForItemID("rule");
        EXPECT_EQ(rule->frame().origin.y + 6 + 8, vizletView->bounds().size.height);
        // The 78 is the sum of the template's fixed heights and gaps around the text. A text of
        // 500 points makes 578 and is stretched to the 603 available; one of 530 makes 608 and has
        // to scroll.
        if (textHeight + 78 < space.size.height) {
            EXPECT_EQ(vizletView->superview(), screen->view());
            EXPECT_FALSE(screen->scrollView()->superview());
            EXPECT_EQ(inWindow(vizletView), space);
        } else {
            EXPECT_EQ(vizletView->superview(), screen->scrollView());
            EXPECT_EQ(inWindow(screen->scrollView()), space);
            // In the scroll view the Vizlet keeps its natural height and the content size follows
            // it. The comparison with before catches a Vizlet that stayed as tall as it was ahead
            // of the update.
            EXPECT_EQ(screen->scrollView()->contentSize(), Size(375, vizletView->bounds().size.height));
            EXPECT_NE(vizletView->bounds().size.height, before);
        }
        root->dismissViewController(false);
        advance(1);
    }
    // The provider is shared, so it must not go on asking for this test's values in later tests.
    ORVOVizletAdditionalDataProvider::sharedProvider()->setDataSource(nullptr);
}

TEST_F(VizletScreensTest, DismissActionClosesTheScreenOtherInternalActionsAreSwallowedAndTheHostGoesFirst) {
    auto host = std::make_shared<ScreenHost>();
    auto screen = builder("offer").build();
    screen->setDelegate(host);
    show(screen);
    ASSERT_TRUE(screen->vizlet());
    auto& vizlet = *screen->vizlet();
    auto internal = [](const std::string& id) {
        return ORVOVizletAction::initWithURL(platform::Url{"orvo://internalVizletAction?id=" + id});
    };
    // With the host declining, an ordinary web address is reported as not handled, which leaves it
    // to the caller.
    EXPECT_FALSE(screen->vizletHandleAction(vizlet, ORVOVizletAction::initWithURL(platform::Url{"https://a.example"})));
    // An internal ID the screen does not act on still counts as handled, and the screen stays up.
    EXPECT_TRUE(screen->vizletHandleAction(vizlet, internal("other")));
    EXPECT_TRUE(root->presentedViewController());
    host->takes = true;
    // Even "dismiss" goes to the host first: when the host takes it, the action is reported as
    // handled and the screen stays open.
    EXPECT_TRUE(screen->vizletHandleAction(vizlet, internal("dismiss")));
    advance(1);
    EXPECT_TRUE(root->presentedViewController());  // the host took it
    host->takes = false;
    EXPECT_TRUE(screen->vizletHandleAction(vizlet, internal("dismiss")));
    advance(1);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(host->asked.size(), 4u);
}

TEST_F(VizletScreensTest, AScreenActionOfAVizletOpensAVizletScreen) {
    auto screen = builder("offer").build();
    show(screen);
    ASSERT_TRUE(screen->vizlet());
    auto action = orvo_modelFromJSONDictionary<ORVOVizletAction>(platform::json::parse(
        R"({"type":"tap","screen":{"templateID":"rewards","title":"Rewards","templateData":{"name":"Di"},)"
        R"("config":{"navigationType":"push","showBack":true}}})"));
    screen->vizlet()->performAction(action);
    advance(1);
    // The config says "push", yet the new screen arrives in a navigation controller that the first
    // screen presents, so it is looked up through presentedViewController.
    auto navigation = std::dynamic_pointer_cast<NavigationController>(screen->presentedViewController());
    ASSERT_TRUE(navigation);
    auto opened = std::dynamic_pointer_cast<ORVOVizletScreenViewController>(navigation->topViewController());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->titleString(), "Rewards");
    EXPECT_TRUE(opened->showBack());
    window->layoutIfNeeded();
    ASSERT_TRUE(opened->vizlet() && opened->vizlet()->view());
    EXPECT_EQ(opened->vizlet()->templateID(), "rewards_EN_UIVIEW");
    EXPECT_EQ(titleOf(*opened->vizlet()), "Di");
}

TEST_F(VizletScreensTest, CaptureBlurFollowsTheCaptureStateForEveryTemplateIDTheScreenShows) {
    // This data carries its own template ID and is given to the builder in place of one, so in
    // that case the restriction has to match through the data.
    auto rewards = ORVOVizletData::initWithTemplateID(
        "rewards", "v2", platform::json::parse(R"({"default":{}})").dictionaryRef(), "default");
    struct Case {
        const char* name;
        std::vector<std::string> restricted;
        bool fromServerData;
        bool blurs;
    } cases[] = {
        {"the template group", {"offer"}, false, true},
        {"the resolved template ID", {"offer_EN_UIVIEW"}, false, true},
        {"the screen data's template ID", {"rewards"}, true, true},
        {"another template", {"other_EN_UIVIEW"}, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        restrict(c.restricted);
        // The builder() helper is not used because it sets a template ID, which the server data
        // case has to leave unset.
        ORVOVizletScreenBuilder b;
        if (c.fromServerData) {
            b.vizletData = rewards;
        } else {
            b.templateID = "offer";
        }
        b.readingMOC = f->backgroundMOC;
        b.vantorUserStore = f->userStore;
        auto screen = b.build();
        show(screen);
        screen->checkAndBlockScreenCapture();  // as when it appears
        EXPECT_FALSE(blurred(*screen));
        Application::shared().setScreenCaptured(true);
        pump();
        EXPECT_EQ(blurred(*screen), c.blurs);
        Application::shared().setScreenCaptured(false);
        pump();
        EXPECT_FALSE(blurred(*screen));
        Application::shared().setScreenCaptured(true);
        pump();
        EXPECT_EQ(blurred(*screen), c.blurs);  // a new blur each time
        // The capture state belongs to the shared application, so it is switched off here for the
        // next case to start from an uncaptured screen.
        Application::shared().setScreenCaptured(false);
        root->dismissViewController(false);
        advance(1);
    }
}

// A server screen reads its data from the stored VizletAppData item of
// collection `source` whose item ID is the screen's template ID; log lines
// name that item by its IDs only.
TEST_F(VizletScreensTest, AServerScreenShowsItsStoredItemOrStaysEmptyWithAnErrorLine) {
    // Stores one item in the collection "screens". templateData is pasted into the JSON as it
    // stands, so it must itself be valid JSON: an object for "offer", a quoted string for
    // "broken". A failed assertion in the inner lambda leaves only that lambda, not the test.
    auto store = [&](const std::string& itemID, const std::string& templateData) {
        f->backgroundMOC->performAndWait([&] {
            ORVOStringCollectionItem wire;
            wire.itemID = itemID;
            wire.updatedAt = "u1";
            auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(platform::json::parse(
                R"({"id":"m-)" + itemID +
                R"(","attributes":{"templateID":"offer"},"payloads":{"payload1":{"templateData":)" + templateData +
                "}}}"));
            ASSERT_TRUE(payload);
            ASSERT_TRUE(VizletAppDataClass::shared()->createOrUpdateCollectionID(
                "screens", wire, platform::Value(payload), std::nullopt, true, f->backgroundMOC, nullptr));
            ASSERT_TRUE(f->backgroundMOC->save());
        });
    };
    store("offer", R"({"title":{"label":"Stored"}})");
    store("broken", R"("secret-7731")");  // template data that is no Vizlet data

    struct Case {
        const char* name;
        const char* source;
        const char* itemID;
        const char* title;  // nullptr: the screen stays empty
        const char* error;
    } cases[] = {
        {"the stored item", "screens", "offer", "Stored", nullptr},
        {"another collection", "elsewhere", "offer", nullptr,
         "Item fetched from collection: elsewhere with item id: offer is not a valid vizlet data."},
        {"a missing item", "screens", "gone", nullptr,
         "Item fetched from collection: screens with item id: gone is not a valid vizlet data."},
        {"data that makes no Vizlet", "screens", "broken", nullptr,
         "Could not generate vizletData from item fetched from core data. Fetched item was: collection screens item "
         "broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::LogCapture log;
        // The template ID doubles as the ID of the item to look up, so "gone" names an item that
        // was not stored.
        auto b = builder(c.itemID);
        // With templateAt at 1 and a source given, the screen takes its data from the stored item
        // and not from the builder.
        b.templateAt = 1;
        b.source = c.source;
        auto screen = b.build();
        show(screen);
        if (c.title) {
            ASSERT_TRUE(screen->vizlet() && screen->vizlet()->view());
            EXPECT_EQ(titleOf(*screen->vizlet()), c.title);
            EXPECT_EQ(screen->vizlet()->view()->superview(), screen->view());
            EXPECT_TRUE(log.errors().empty());
        } else {
            EXPECT_FALSE(screen->vizlet());
            EXPECT_FALSE(screen->suppliedVizletData());
            EXPECT_TRUE(log.hasMessage("ERROR", c.error));
        }
        // Checked in each case: the marker text stored in "broken" must not reach the log, even
        // when an error line names that item.
        EXPECT_FALSE(log.anyLineContains("secret-7731"));
        root->dismissViewController(false);
        advance(1);
    }
}

}  // namespace

}  // namespace vizlet_screens_test
