// The hosted page screen and the sign-on login screen as a user sees them.
// Headless, on the deterministic engine and the manual clock, in the
// default theme: golden pictures (golden/*.png, scale 1) checked at chosen
// points. Then each screen once in the GTK window host under a private
// Xvfb with the real WebKitGTK engine against a loopback HTTPS page, driven
// by real clicks of the xdotool command: a link in the page, the back arrow
// and the cancel cross of the navigation bar, the login page's link to the
// sign-on callback, the example host's mini-app page, whose "Ping" asks
// the "EchoService" plug-in through the bridge, and pages that their flows
// pushed or presented, left by clicks on what the window shows.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "../ui_toolkit/support/GoldenGrid.h"
#include "../ui_toolkit/support/XvfbServer.h"
#include "MiniAppScreen.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ProgressHUD.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/web/TestWebEngine.h"
#include "platform/ui/web/WebKitEngine.h"
#include "platform/ui/window/WindowHost.h"
#include "support/BridgeFixtures.h"
#include "support/LeakSuppressions.h"
#include "support/Skip.h"
#include "support/TempDir.h"
#include "support/ThemeTestSupport.h"
#include "support/WebPageServer.h"
#include "ui/controls/ORVOButton.h"
#include "ui/theme/ThemedBackgrounds.h"
#include "webapps/launch/ORVOVonkLaunchFlowManager.h"
#include "webapps/page/ORVOGenericWebViewController.h"
#include "webapps/page/ORVOGenericWebviewFlowManager.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/page/detail/PageFailureView.h"
#include "webapps/sso/ORVOLoginWebViewController.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform;
using namespace platform::ui;
using namespace platform::ui::web;

namespace {

constexpr std::uint32_t kPrimary = 0x633EA5;  // the default theme's primary colour and bar
std::uint32_t rgbOf(const Pixel& p) { return (p.r << 16) | (p.g << 8) | p.b; }
bool isWhite(const Pixel& p) { return p.r > 0xF0 && p.g > 0xF0 && p.b > 0xF0; }

Rect inWindow(const View& v) { return v.convertRectTo(v.bounds(), nullptr); }
Point centreOf(const View& v) {
    Rect r = inWindow(v);
    return Point(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
}
// White pixels of the picture inside the rectangle (window points, scale 1).
int whiteIn(const Bitmap& b, const Rect& r) {
    int n = 0;
    for (int y = int(r.origin.y); y < int(r.origin.y + r.size.height); ++y)
        for (int x = int(r.origin.x); x < int(r.origin.x + r.size.width); ++x) n += isWhite(b.pixelAt(x, y));
    return n;
}

// The bar item views left and right of the title (the bar's own subviews).
std::shared_ptr<View> barItem(const NavigationBar& bar, bool left) {
    std::shared_ptr<View> found;
    for (const auto& v : bar.subviews()) {
        if (v->isHidden() || v == bar.titleViewShown() || v->frame().size.width > 120) continue;
        const Rect f = v->frame();
        if (left ? f.origin.x < 60 : f.origin.x + f.size.width > bar.bounds().size.width - 60) found = v;
    }
    return found;
}

struct Owner : ORVOGenericWebViewControllerDelegate {
    std::vector<std::string> calls;
    void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) override { calls.push_back("close"); }
    void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) override { calls.push_back("back"); }
};

struct LoginOwner : ORVOLoginWebViewControllerDelegate {
    int invoked = 0;
    std::vector<std::string> callbacks;
    void loginWebViewControllerDidInvokeSSO(ORVOLoginWebViewController&) override { ++invoked; }
    void loginWebViewControllerDidFinishWithCallback(ORVOLoginWebViewController&, const Url& url) override {
        callbacks.push_back(url.text);
    }
};

ORVOShophookMetaDataPtr recordFor(const std::string& launchURL) {
    return orvo_modelFromJSONDictionary<ORVOShophookMetaData>(
        json::parse(R"({"shopHookId":"m1","launchUrl":")" + launchURL + R"(","attributes":{}})"));
}

// A phone-sized key window holding the screen (in a navigation controller
// for the hosted page), in the default theme's bar. The window tests' X
// screen is 640 pixels tall: their windows are 600 points.
std::shared_ptr<Window> windowWith(const std::shared_ptr<ViewController>& screen, bool inNavigation,
                                   double height = 667) {
    Screen phone;
    phone.size = Size(375, height);
    phone.scale = 1;
    phone.safeAreaInsets = EdgeInsets(20, 0, 0, 0);
    Application::shared().setScreen(phone);
    auto window = Window::make(phone.bounds());
    window->setBackgroundColor(Color::white(1));
    if (inNavigation) {
        auto nav = NavigationController::make(screen);
        orvo_configureNavigationBarAppearance(*nav);
        window->setRootController(nav);
    } else {
        window->setRootController(screen);
    }
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    return window;
}

std::filesystem::path pageBundle() { return std::filesystem::path(CS_TEST_DIR) / "resources" / "PageBundle"; }

// The picture against golden/<name> on a grid (1 in 100 points may differ);
// CS_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const Bitmap& picture, const std::string& name) {
    const std::string golden = std::string(CS_TEST_DIR) + "/golden/" + name;
    picture.writePNG(::testing::TempDir() + name);
    if (std::getenv("CS_UPDATE_GOLDEN")) picture.writePNG(golden);
    auto expected = Image::withContentsOfFile(golden);
    ASSERT_TRUE(expected && expected->bitmap()) << golden;
    ASSERT_EQ(expected->bitmap()->pixelWidth(), picture.pixelWidth());
    ASSERT_EQ(expected->bitmap()->pixelHeight(), picture.pixelHeight());
    const auto grid = controls_test::compareOnGrid(*expected->bitmap(), picture);
    EXPECT_LE(grid.off * 100, grid.points) << grid.off << " of " << grid.points << " points differ from " << name;
}

const NavigationError kOffline{"NSURLErrorDomain", -1009, "offline", "https://shop.example.com/app", false};

class PageScreenPictures : public ui_test::ThemeTest {
protected:
    void SetUp() override {
        ThemeTest::SetUp();
        clock_ = std::make_shared<ManualClock>();
        previousClock_ = Clock::setShared(clock_);
        Application::shared().reset();
        setUpManager();  // the delegate does not answer: the default theme
        previousBundle_ = Bundle::mainBundle();
        Bundle::setMainBundle(Bundle::bundleWithPath(pageBundle()));
        ORVOWebViewUtil::resetSharedProvider();
    }
    void TearDown() override {
        window.reset();
        pump();
        Bundle::setMainBundle(previousBundle_);
        Image::clearNamedImageCache();
        ORVOWebViewUtil::resetSharedProvider();
        Clock::setShared(previousClock_);
        Application::shared().reset();
        ThemeTest::TearDown();
    }
    void pump() { MainLoop::main()->runUntilIdle(); }
    void advance(double seconds) {
        clock_->advance(seconds);
        pump();
    }
    std::shared_ptr<Bitmap> render(Window& w) {
        w.layoutIfNeeded();
        RenderOptions options;
        options.scale = 1;
        return Renderer::render(w, options);
    }
    std::function<WebEnginePtr()> engineFactory() {
        return [this] { return engine = TestWebEngine::make(); };
    }
    // Shows the screen in the window, fails its first load (offline) and
    // draws it.
    std::shared_ptr<Bitmap> showFailed(const std::shared_ptr<ViewController>& screen, bool inNavigation) {
        window = windowWith(screen, inNavigation);
        pump();
        EXPECT_TRUE(engine);
        if (engine) engine->failProvisionalLoad(kOffline);
        advance(1);
        return render(*window);
    }

    std::shared_ptr<TestWebEngine> engine;
    std::shared_ptr<Window> window;

    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<Clock> previousClock_;
    std::shared_ptr<Bundle> previousBundle_;
};

TEST_F(PageScreenPictures, HostedPageFailedThenLoadingAgain) {
    ORVOWebViewBuilder b;
    b.URL = Url{"https://shop.example.com/app"};
    b.shophookData = recordFor("https://shop.example.com/app");  // a record: the cancel cross
    b.cancelButtonNeeded = false;                                // the back arrow
    b.fileSource = std::make_shared<webtest::FakeFileSource>();
    b.engineFactory = engineFactory();
    auto page = b.build();
    auto owner = std::make_shared<Owner>();
    page->setDelegate(owner);
    auto picture = showFailed(page, true);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->pixelWidth(), 375);
    auto failure = std::dynamic_pointer_cast<webapps::detail::PageFailureView>(page->failureView());
    ASSERT_TRUE(failure && !failure->isHidden());
    EXPECT_TRUE(engine->hostView() && engine->hostView()->isHidden());
    const NavigationBar& bar = page->navigationController()->navigationBar();
    auto left = barItem(bar, true), right = barItem(bar, false);
    ASSERT_TRUE(left && right);
    // The bar in the theme's colour with the white arrow on the left and the
    // white cross on the right.
    EXPECT_EQ(rgbOf(picture->pixelAt(187, 22)), kPrimary);
    EXPECT_GT(whiteIn(*picture, inWindow(*left)), 15);
    EXPECT_GT(whiteIn(*picture, inWindow(*right)), 15);
    // The gradient under the bar, the picture, the white message, the filled
    // "Try again" and the white "Cancel" title on the gradient.
    const Rect content = inWindow(*page->view());
    EXPECT_EQ(content.origin.y, 64);  // below the bar
    Pixel under = picture->pixelAt(5, 80);
    EXPECT_FALSE(isWhite(under));
    EXPECT_GT(under.b, under.g);  // purple
    EXPECT_GT(whiteIn(*picture, inWindow(*failure->imageView())), 800);
    EXPECT_GT(whiteIn(*picture, inWindow(*failure->messageLabel())), 100);
    const Rect tryAgain = inWindow(*failure->tryAgainButton());
    EXPECT_EQ(rgbOf(picture->pixelAt(int(tryAgain.origin.x + 30), int(tryAgain.origin.y + 24))), kPrimary);
    EXPECT_GT(whiteIn(*picture, tryAgain), 60);  // its title
    ASSERT_TRUE(failure->cancelButton());
    EXPECT_GT(whiteIn(*picture, inWindow(*failure->cancelButton())), 40);
    EXPECT_LT(inWindow(*failure->imageView()).origin.y, inWindow(*failure->messageLabel()).origin.y);
    EXPECT_LT(tryAgain.origin.y, inWindow(*failure->cancelButton()).origin.y);
    expectGolden(*picture, "page_failed.png");

    // "Try again", tapped: loading again, the toast over the page and no
    // failure view.
    EventInjector inject(window, clock_);
    inject.tap(centreOf(*failure->tryAgainButton()));
    advance(1);
    EXPECT_TRUE(failure->isHidden());
    EXPECT_TRUE(page->isLoadingToastShown());
    EXPECT_FALSE(engine->hostView()->isHidden());
    auto loading = render(*window);
    ASSERT_TRUE(loading);
    Pixel hud = loading->pixelAt(int(content.origin.x + content.size.width / 2) - 30,
                                 int(content.origin.y + content.size.height / 2));
    EXPECT_LT(hud.r, 0x60) << "the toast's dark box in the middle";
    EXPECT_NE(rgbOf(loading->pixelAt(int(tryAgain.origin.x + 30), int(tryAgain.origin.y + 24))), kPrimary);
    expectGolden(*loading, "page_loading.png");

    // The failure view's "Cancel" and the bar's cross both end the page.
    engine->failProvisionalLoad(kOffline);
    advance(1);
    inject.tap(centreOf(*failure->cancelButton()));
    inject.tap(centreOf(*right));
    advance(1);
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"back", "back"}));
}

TEST_F(PageScreenPictures, LoginScreenFailed) {
    auto login = ORVOLoginWebViewController::make(Url{"https://login.example.com/sso"}, Url{"orvohost://loginCallback"},
                                                  engineFactory());
    auto owner = std::make_shared<LoginOwner>();
    login->setDelegate(owner);
    auto picture = showFailed(login, false);
    ASSERT_TRUE(picture);
    auto failure = std::dynamic_pointer_cast<webapps::detail::PageFailureView>(login->failureView());
    ASSERT_TRUE(failure && !failure->isHidden());
    EXPECT_FALSE(failure->cancelButton());  // the login screen has "Try again" only
    EXPECT_GT(whiteIn(*picture, inWindow(*failure->messageLabel())), 100);
    const Rect tryAgain = inWindow(*failure->tryAgainButton());
    EXPECT_EQ(rgbOf(picture->pixelAt(int(tryAgain.origin.x + 30), int(tryAgain.origin.y + 24))), kPrimary);
    Pixel top = picture->pixelAt(5, 5), bottom = picture->pixelAt(5, 660);
    EXPECT_NE(rgbOf(top), rgbOf(bottom)) << "the theme gradient behind the screen";
    expectGolden(*picture, "login_failed.png");

    EventInjector inject(window, clock_);
    inject.tap(centreOf(*failure->tryAgainButton()));
    advance(1);
    EXPECT_EQ(owner->invoked, 2);
    EXPECT_EQ(login->state(), ORVOLoginWebViewController::State::Loading);
    EXPECT_TRUE(failure->isHidden());
}

// ---------------------------------------------------------------------------
// In the window, with WebKitGTK

// Clicks through the xdotool command at (x, y) of the window named `title`.
bool xdotoolClick(const std::string& display, const std::string& title, double x, double y) {
    int status = 1;
    cstest::runCommand("DISPLAY='" + display + "' xdotool search --sync --name '^" + title +
                           "$' mousemove --window %1 " + std::to_string(int(x)) + " " + std::to_string(int(y)) +
                           " click 1",
                       &status);
    return status == 0;
}

class PageScreenWindow : public ui_test::ThemeTest {
protected:
    void SetUp() override {
        ThemeTest::SetUp();
        std::string xvfb = controls_test::findXvfb();
        if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
        int status = 1;
        cstest::runCommand("command -v xdotool", &status);
        if (status != 0) CS_SKIP_MISSING("xdotool is not installed");
        // GTK keeps the first display it opens for the life of the process.
        static controls_test::XvfbServer display;
        static bool started = display.start(xvfb);
        ASSERT_TRUE(started);
        display_ = display.display();
        controls_test::useDisplayForGtk(display);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        Application::shared().reset();
        setUpManager();  // the default theme
        ORVOWebViewUtil::resetSharedProvider();
        previousBundle_ = Bundle::mainBundle();
        Bundle::setMainBundle(Bundle::bundleWithPath(pageBundle()));
        server_ = std::make_unique<webtest::WebPageServer>(dir_ / "server");
        ASSERT_TRUE(server_->isRunning());
        // The page server's certificate, trusted as the host trusts its own servers.
        ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "127.0.0.1"));
    }
    void TearDown() override {
        host_.reset();
        MainLoop::main()->runUntilIdle();
        Bundle::setMainBundle(previousBundle_);
        Image::clearNamedImageCache();
        ORVOWebViewUtil::resetSharedProvider();
        Application::shared().reset();
        ThemeTest::TearDown();
    }

    void open(const std::shared_ptr<Window>& window, const std::string& title) {
        ErrorPtr error;
        host_ = WindowHost::open(window, title, &error);
        ASSERT_TRUE(host_) << (error ? error->description() : "");
        ASSERT_TRUE(host_->runUntil([&] { return host_->isDrawn(); }, 20));
    }

    cstest::TempDir dir_;
    std::string display_;
    std::unique_ptr<webtest::WebPageServer> server_;
    std::shared_ptr<Bundle> previousBundle_;
    std::unique_ptr<WindowHost> host_;
};

TEST_F(PageScreenWindow, HostedPageInTheWindowFollowsRealClicks) {
    ORVOWebViewBuilder b;
    b.URL = Url{server_->url("/page")};
    b.cancelButtonNeeded = false;
    b.shophookData = recordFor(server_->url("/page"));
    b.fileSource = std::make_shared<webtest::FakeFileSource>();
    auto page = b.build();
    auto owner = std::make_shared<Owner>();
    page->setDelegate(owner);
    auto window = windowWith(page, true, 600);
    const std::string title = "hosted page window test";
    open(window, title);
    ASSERT_TRUE(host_->runUntil([&] { return page->isFirstLoadDone() && page->title() == "Shop"; }, 60))
        << page->title();
    host_->runUntil(nullptr, 0.5);

    // The page shows in the screen's place, below the bar: its green link
    // block at the top of the web view area, the bar's colour above it.
    const Rect area = inWindow(*page->webViewContainer());
    EXPECT_EQ(area.origin.y, 64);
    ErrorPtr error;
    auto shot = host_->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    shot->writePNG(::testing::TempDir() + "page_window.png");
    EXPECT_EQ(rgbOf(shot->pixelAt(187, int(area.origin.y) + 100)), 0x00B898u);
    EXPECT_EQ(rgbOf(shot->pixelAt(187, int(area.origin.y) + 400)), 0xFFFFFFu);
    EXPECT_EQ(rgbOf(shot->pixelAt(187, 599)), 0xFFFFFFu);  // down to the window's lower edge
    EXPECT_EQ(rgbOf(shot->pixelAt(187, 22)), kPrimary);

    // A click on the link inside the page.
    ASSERT_TRUE(xdotoolClick(display_, title, 187, area.origin.y + 100));
    ASSERT_TRUE(host_->runUntil(
        [&] {
            return page->mainFrameWebView()->url() == server_->url("/second") && page->isFirstLoadDone() &&
                   !page->mainFrameWebView()->isLoading();
        },
        60));
    host_->runUntil(nullptr, 0.5);
    shot = host_->screenshot(&error);
    ASSERT_TRUE(shot);
    EXPECT_EQ(rgbOf(shot->pixelAt(187, int(area.origin.y) + 100)), 0xDB4436u);

    // The back arrow goes back in the page; with no history left it ends it.
    const NavigationBar& bar = page->navigationController()->navigationBar();
    auto left = barItem(bar, true), right = barItem(bar, false);
    ASSERT_TRUE(left && right);
    const Point back = centreOf(*left);
    ASSERT_TRUE(xdotoolClick(display_, title, back.x, back.y));
    ASSERT_TRUE(host_->runUntil([&] { return page->mainFrameWebView()->url() == server_->url("/page"); }, 60));
    EXPECT_TRUE(owner->calls.empty());
    // The cancel cross ends the page.
    const Point cross = centreOf(*right);
    ASSERT_TRUE(xdotoolClick(display_, title, cross.x, cross.y));
    ASSERT_TRUE(host_->runUntil([&] { return !owner->calls.empty(); }, 20));
    EXPECT_EQ(owner->calls, std::vector<std::string>{"back"});
}

TEST_F(PageScreenWindow, LoginScreenInTheWindowTakesTheCallbackOfARealClick) {
    auto login = ORVOLoginWebViewController::make(Url{server_->url("/signin")}, Url{"orvohost://loginCallback"});
    auto owner = std::make_shared<LoginOwner>();
    login->setDelegate(owner);
    auto window = windowWith(login, false, 600);
    const std::string title = "login screen window test";
    open(window, title);
    ASSERT_TRUE(host_->runUntil([&] { return login->state() == ORVOLoginWebViewController::State::Loaded; }, 60));
    host_->runUntil(nullptr, 0.5);
    ErrorPtr error;
    auto shot = host_->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    EXPECT_EQ(rgbOf(shot->pixelAt(187, 100)), 0x3366CCu);  // the page fills the screen

    ASSERT_TRUE(xdotoolClick(display_, title, 187, 100));
    ASSERT_TRUE(host_->runUntil([&] { return !owner->callbacks.empty(); }, 30));
    EXPECT_EQ(owner->callbacks, std::vector<std::string>{"orvohost://loginCallback?response=e30%3D"});
    EXPECT_EQ(login->state(), ORVOLoginWebViewController::State::Loaded);  // the page stays
}

// A start loader drawn by the toolkit over the lower half of the window, its
// taps counted.
struct CoverLoader : ORVOStartLoaderPresenting {
    std::shared_ptr<View> cover;
    int taps = 0;
    bool presentFullscreenPopupWithTemplateID(const std::string&, const std::optional<Dictionary>&, double) override {
        auto window = Application::shared().keyWindow();
        if (!window) return false;
        if (cover && cover->superview()) return true;
        cover = View::make(Rect(0, 332, 375, 268));
        cover->setBackgroundColor(Color::fromRGB(0x3366CC));
        cover->addGestureRecognizer(TapGestureRecognizer::make([this](auto&&...) { ++taps; }));
        window->addSubview(cover);
        return true;
    }
    void dismissPopup(bool) override {
        if (cover) cover->removeFromSuperview();
    }
    void invalidateTimer() override {}
};

bool animating(const Layer& layer) {
    if (layer.hasAnimations()) return true;
    for (const auto& sub : layer.sublayers())
        if (animating(*sub)) return true;
    return false;
}

std::shared_ptr<ProgressHUD> hudIn(const View& view) {
    for (const auto& sub : view.subviews()) {
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(sub)) return hud;
        if (auto hud = hudIn(*sub)) return hud;
    }
    return nullptr;
}

// The loading toast and a start loader are drawn over the web page in the
// window, take the clicks that land on them, and leave the page the clicks
// where nothing is drawn over it. The page keeps loading: its script is
// held back.
TEST_F(PageScreenWindow, TheToolkitDrawsAboveThePageAndTakesOnlyTheClicksOnItsDrawing) {
    struct Case {
        const char* name;
        bool loader;
    };
    for (const Case& c : {Case{"toast", false}, Case{"start loader", true}}) {
        SCOPED_TRACE(c.name);
        const std::string url = server_->url("/cover");
        std::string record = R"({"shopHookId":"m1","launchUrl":")" + url +
                             R"(","scriptBundleUrl":"https://cdn.example/app.js","attributes":{)";
        if (c.loader) record += R"("common":{"startLoader":{"templateID":"loader"}})";
        record += "}}";
        auto files = std::make_shared<webtest::FakeFileSource>();
        auto loader = std::make_shared<CoverLoader>();
        ORVOWebViewBuilder b;
        b.URL = Url{url};
        b.shophookData = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(json::parse(record));
        b.fileSource = files;
        if (c.loader) b.popupPresenter = loader;
        auto page = b.build();
        auto window = windowWith(page, true, 600);
        const std::string title = std::string("drawn above the page: ") + c.name;
        open(window, title);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(host_->runUntil([&] { return files->fetchedURLs.size() == 1 && !engine->isLoading(); }, 60));
        ASSERT_FALSE(page->isFirstLoadDone());
        ASSERT_EQ(page->isLoadingToastShown(), !c.loader);
        ASSERT_EQ(loader->cover != nullptr, c.loader);
        auto clicks = [&] {
            std::string count;
            bool answered = false;
            engine->evaluateJavaScript("String(clicks)", [&](const Value& v, const ErrorPtr&) {
                count = v.asString() ? *v.asString() : "";
                answered = true;
            });
            EXPECT_TRUE(host_->runUntil([&] { return answered; }, 10));
            return count;
        };
        // The page counted no clicks yet; the toast has faded in.
        ASSERT_EQ(clicks(), "0");
        auto hud = hudIn(*page->view());
        ASSERT_EQ(hud != nullptr, !c.loader);
        ASSERT_TRUE(host_->runUntil([&] { return (!hud || !animating(hud->layer())) && host_->isDrawn(); }, 10));

        // Over the page, in the place the toolkit gave it: the toast's dark
        // box, or the loader's colour; the page in its colour around it.
        Rect drawn = c.loader ? inWindow(*loader->cover) : inWindow(*hud->bezelView());
        const Point on(drawn.origin.x + 6, drawn.origin.y + drawn.size.height / 2);
        ErrorPtr error;
        // The web process paints the page in its own time, after its load
        // has ended, and the window shows the toast's last fade-in frame a
        // turn after its animation ends: the screen is read once both are on
        // it (the checks below say what it showed if they never are).
        const auto drawnAsExpected = [&](const Pixel& p) {
            if (c.loader) return rgbOf(p) == 0x3366CCu;
            return p.r <= 4 && std::abs(int(p.g) - 0xB8 / 5) <= 4 && std::abs(int(p.b) - 0x98 / 5) <= 4;
        };
        std::shared_ptr<Bitmap> shot;
        host_->runUntil(
            [&] {
                shot = host_->screenshot(&error);
                return shot && rgbOf(shot->pixelAt(187, 100)) == 0x00B898u &&
                       drawnAsExpected(shot->pixelAt(int(on.x), int(on.y)));
            },
            20);
        ASSERT_TRUE(shot) << (error ? error->description() : "");
        shot->writePNG(::testing::TempDir() + "drawn_above_" + std::string(c.loader ? "loader" : "toast") + ".png");
        const Pixel at = shot->pixelAt(int(on.x), int(on.y));
        if (c.loader) {
            EXPECT_EQ(rgbOf(at), 0x3366CCu);
        } else {
            // The toast's box, black at 0.8, over the page's 0x00B898.
            EXPECT_LE(at.r, 4);
            EXPECT_NEAR(at.g, 0xB8 / 5, 4);
            EXPECT_NEAR(at.b, 0x98 / 5, 4);
        }
        EXPECT_EQ(rgbOf(shot->pixelAt(187, 100)), 0x00B898u);

        // A click on the page where nothing lies over it reaches the page;
        // one on the drawing stays in the toolkit (the page has counted it by
        // the time it counts the next click on it).
        ASSERT_TRUE(xdotoolClick(display_, title, 187, 100));
        ASSERT_TRUE(host_->runUntil([&] { return clicks() == "1"; }, 20));
        ASSERT_TRUE(xdotoolClick(display_, title, on.x, on.y));
        if (c.loader) {
            ASSERT_TRUE(host_->runUntil([&] { return loader->taps == 1; }, 20));
        }
        ASSERT_TRUE(xdotoolClick(display_, title, 187, 100));
        ASSERT_TRUE(host_->runUntil([&] { return clicks() != "1"; }, 20));
        EXPECT_EQ(clicks(), "2");
        host_.reset();
        window.reset();
        MainLoop::main()->runUntilIdle();
    }
}

TEST_F(PageScreenWindow, ExampleMiniAppShowsTheEchoReplyAfterARealClick) {
    // The example's own bundle, as its host ships it (no test images).
    Image::clearNamedImageCache();
    Bundle::setMainBundle(Bundle::bundleWithPath(UI_THEME_BUNDLE_DIR));
    ErrorPtr error;
    auto app = theme_example::MiniAppPage::build(1, &error);
    ASSERT_TRUE(app) << (error ? error->description() : "");
    const std::string title = "mini-app window test";
    open(app->window, title);
    auto page = app->page;
    ASSERT_TRUE(host_->runUntil([&] { return page->isFirstLoadDone() && page->title() == "Echo"; }, 60))
        << page->title();
    host_->runUntil(nullptr, 0.5);
    const Rect area = inWindow(*page->webViewContainer());
    auto shot = host_->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    EXPECT_EQ(rgbOf(shot->pixelAt(300, int(area.origin.y) + 80)), 0x00B898u);   // "Ping"
    EXPECT_EQ(rgbOf(shot->pixelAt(300, int(area.origin.y) + 300)), 0xEEEEEEu);  // no answer yet

    ASSERT_TRUE(xdotoolClick(display_, title, 300, area.origin.y + 80));
    std::string reply;
    bool asking = false;
    auto engine = page->mainFrameWebView();
    ASSERT_TRUE(host_->runUntil(
        [&] {
            if (!asking) {
                asking = true;
                engine->evaluateJavaScript("document.getElementById('reply').textContent",
                                           [&](const Value& v, const ErrorPtr&) {
                                               reply = v.asString() ? *v.asString() : "";
                                               asking = false;
                                           });
            }
            return reply == R"({"ping":"pong"})";
        },
        30))
        << reply;
    host_->runUntil([&] { return !asking; }, 10);
    host_->runUntil(nullptr, 0.3);
    shot = host_->screenshot(&error);
    ASSERT_TRUE(shot);
    EXPECT_EQ(rgbOf(shot->pixelAt(300, int(area.origin.y) + 300)), 0x3366CCu);  // the answered block

    // The navigation bar's back arrow and cancel cross, drawn white on the
    // bar, and each ending the page when clicked (no history to go back to).
    const NavigationBar& bar = page->navigationController()->navigationBar();
    auto left = barItem(bar, true), right = barItem(bar, false);
    ASSERT_TRUE(left && right);
    EXPECT_GT(whiteIn(*shot, inWindow(*left)), 15);
    EXPECT_GT(whiteIn(*shot, inWindow(*right)), 15);
    int closed = 0;
    app->onClose = [&closed] { ++closed; };
    for (const auto& item : {left, right}) {
        const Point at = centreOf(*item);
        ASSERT_TRUE(xdotoolClick(display_, title, at.x, at.y));
        const int before = closed;
        ASSERT_TRUE(host_->runUntil([&] { return closed > before; }, 20));
    }
    EXPECT_EQ(closed, 2);
}

// One mini-app record, there from the start.
struct OneRecord : ORVOShophookProviding {
    ORVOShophookMetaDataPtr record;
    std::shared_ptr<ORVOShophookMetaData> shophookWithID(const std::string& id) override {
        return id == "m1" && record ? record->copy() : nullptr;
    }
    std::shared_ptr<const ShophookMap> shophooks() const override {
        return std::make_shared<const ShophookMap>(ShophookMap{{"m1", record}});
    }
    platform::ObservationToken observeShophooks(
        std::function<void(const std::shared_ptr<const ShophookMap>&)>) override {
        return {};
    }
};

struct LaunchHost : ORVOVonkLaunchFlowManagerDelegate {
    std::vector<std::string> calls;
    void vonkLaunchFlowManagerDidCompleteFlow(ORVOVonkLaunchFlowManager&) override { calls.push_back("complete"); }
    void vonkLaunchFlowManagerDidCancelFlow(ORVOVonkLaunchFlowManager&) override { calls.push_back("cancel"); }
};

// A page that a flow pushed onto the window's navigation controller, or
// presented over a plain screen, leaves the way it came when the user clicks
// the cancel cross, the failure view's "Cancel", or the page where it calls
// window.close (which WebKit reports to the page): the screen below is
// drawn in its place again, with the page's native view gone from the
// window. Both the plain page flow and the mini-app launch flow.
TEST_F(PageScreenWindow, APageLeavesTheWayItsFlowShowedItAfterRealClicks) {
    // GTK's complaints about widgets it no longer knows (a page's web view
    // asked about after it was freed) are counted.
    int gtkCriticals = 0;
    const guint criticalHandler = g_log_set_handler(
        "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &gtkCriticals);
    struct RemoveHandler {
        guint id;
        ~RemoveHandler() { g_log_remove_handler("Gtk", id); }
    } removeHandler{criticalHandler};
    constexpr std::uint32_t kHome = 0xF4B400;
    enum class Click { Cross, FailureCancel, PageClosingItsWindow };
    struct Case {
        const char* name;
        bool launchFlow;
        Click click;
        const char* heard;  // what the launch flow's host hears
    };
    const Case cases[] = {
        {"plain page, cancel cross", false, Click::Cross, ""},
        {"plain page, failure view's Cancel", false, Click::FailureCancel, ""},
        {"plain page, window.close", false, Click::PageClosingItsWindow, ""},
        {"mini-app, cancel cross", true, Click::Cross, "cancel"},
        {"mini-app, failure view's Cancel", true, Click::FailureCancel, "cancel"},
        {"mini-app, window.close", true, Click::PageClosingItsWindow, "complete"},
    };
    for (bool pushed : {true, false}) {
        SCOPED_TRACE(pushed ? "pushed" : "presented");
        auto home = std::make_shared<ViewController>();
        home->view()->setBackgroundColor(Color::fromRGB(kHome));
        auto window = windowWith(home, pushed, 600);
        auto presenting = std::dynamic_pointer_cast<ViewController>(window->rootController());
        const std::string title = std::string("page leaving its flow: ") + (pushed ? "pushed" : "presented");
        open(window, title);
        ErrorPtr error;
        auto shot = host_->screenshot(&error);
        ASSERT_TRUE(shot) << (error ? error->description() : "");
        ASSERT_EQ(rgbOf(shot->pixelAt(187, 300)), kHome);

        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string url =
                c.click == Click::FailureCancel ? std::string("https://127.0.0.1:1/") : server_->url("/closer");
            auto files = std::make_shared<webtest::FakeFileSource>();
            auto launchHost = std::make_shared<LaunchHost>();
            std::shared_ptr<ORVOBaseFlowManager> flow;
            if (c.launchFlow) {
                auto registry = std::make_shared<OneRecord>();
                registry->record = recordFor(url);
                auto launch = ORVOVonkLaunchFlowManager::make("m1", std::nullopt, registry, nullptr, presenting,
                                                              nullptr, nullptr);
                launch->setDelegate(launchHost);
                launch->setPageFileSource(files);
                flow = launch;
            } else {
                ORVOWebViewBuilder b;
                b.URL = Url{url};
                b.fileSource = files;
                flow = ORVOGenericWebviewFlowManager::initWithBuilder(b, nullptr, presenting);
            }
            flow->start();

            // The page on top, loaded (or failed), drawn over the home screen.
            std::shared_ptr<ORVOGenericWebViewController> page;
            auto nav = pushed ? std::dynamic_pointer_cast<NavigationController>(presenting)
                              : std::dynamic_pointer_cast<NavigationController>(home->presentedViewController());
            ASSERT_TRUE(host_->runUntil(
                [&] {
                    nav =
                        pushed ? nav : std::dynamic_pointer_cast<NavigationController>(home->presentedViewController());
                    page = nav ? std::dynamic_pointer_cast<ORVOGenericWebViewController>(nav->topViewController())
                               : nullptr;
                    if (!page || nav->isTransitioning() ||
                        (!pushed && home->presentedViewController()->isBeingPresented()))
                        return false;
                    return c.click == Click::FailureCancel ? !page->isFailureViewHidden() : page->isFirstLoadDone();
                },
                60));
            // The user clicks what the window shows once the loading toast,
            // which takes the clicks while it is up (at least a second), has
            // gone: the page, or the failure view's white "Cancel".
            auto failure = std::dynamic_pointer_cast<webapps::detail::PageFailureView>(page->failureView());
            ASSERT_TRUE(failure && failure->cancelButton());
            host_->runUntil(
                [&] {
                    auto hud = hudIn(*page->view());
                    if (hud && !hud->isHidden()) return false;
                    shot = host_->isDrawn() ? host_->screenshot(&error) : nullptr;
                    if (!shot) return false;
                    if (c.click == Click::FailureCancel) return whiteIn(*shot, inWindow(*failure->cancelButton())) > 40;
                    return rgbOf(shot->pixelAt(187, 300)) == 0x00B898u;
                },
                10);
            ASSERT_TRUE(shot) << (error ? error->description() : "");
            shot->writePNG(::testing::TempDir() + "leaving_" + std::to_string(&c - cases) +
                           (pushed ? "_pushed" : "_presented") + ".png");
            EXPECT_NE(rgbOf(shot->pixelAt(187, 300)), kHome);
            if (c.click == Click::FailureCancel) {
                EXPECT_GT(whiteIn(*shot, inWindow(*failure->cancelButton())), 40);
            } else {
                EXPECT_EQ(rgbOf(shot->pixelAt(187, 300)), 0x00B898u);
            }

            Point at(187, 300);
            if (c.click == Click::Cross) {
                auto cross = barItem(nav->navigationBar(), false);
                ASSERT_TRUE(cross);
                at = centreOf(*cross);
            } else if (c.click == Click::FailureCancel) {
                at = centreOf(*failure->cancelButton());
            }
            ASSERT_TRUE(xdotoolClick(display_, title, at.x, at.y));

            // Gone the way it came: popped off the window's navigation
            // controller, or dismissed with the one the flow presented.
            std::weak_ptr<ORVOGenericWebViewController> leaving = page;
            page.reset();
            failure.reset();
            ASSERT_TRUE(host_->runUntil(
                [&] {
                    if (pushed) return nav->viewControllers().size() == 1 && !nav->isTransitioning();
                    return !home->presentedViewController();
                },
                20));
            if (!pushed) nav.reset();
            host_->runUntil([&] { return leaving.expired(); }, 5);
            EXPECT_TRUE(leaving.expired());
            if (pushed) {
                EXPECT_EQ(nav->topViewController(), home);
            }
            if (c.launchFlow) {
                // The host hears of it once the transition has ended.
                host_->runUntil([&] { return !launchHost->calls.empty(); }, 5);
                EXPECT_EQ(launchHost->calls, std::vector<std::string>{c.heard});
            }
            host_->runUntil(nullptr, 0.5);
            std::shared_ptr<Bitmap> after;
            host_->runUntil(
                [&] {
                    after = host_->isDrawn() ? host_->screenshot(&error) : nullptr;
                    return after && rgbOf(after->pixelAt(187, 300)) == kHome;
                },
                10);
            ASSERT_TRUE(after) << (error ? error->description() : "");
            EXPECT_EQ(rgbOf(after->pixelAt(187, 300)), kHome);
            EXPECT_EQ(rgbOf(after->pixelAt(30, 560)), kHome);
            EXPECT_EQ(gtkCriticals, 0);
        }
        host_.reset();
        window.reset();
        MainLoop::main()->runUntilIdle();
    }
}

}  // namespace
