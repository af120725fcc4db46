// The flow of a plain hosted page on the deterministic engine: the page
// from the builder with the flow as its delegate and plug-in source, every
// plug-in the factory offers, back, cancel and window.close taking it away
// (popped when pushed, dismissed when presented), and the line the flow
// leaves when it goes.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/JSON.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/web/TestWebEngine.h"
#include "support/BridgeFixtures.h"
#include "support/LogCapture.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "webapps/page/ORVOGenericWebviewFlowManager.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"

namespace generic_webview_flow_test {

using namespace platform;
using namespace platform::ui::web;

namespace {

// Answers the factory by service name. Any other name gets null, so the "Unknown" entry in
// factory_ yields no plug-in and the three configured names give a page two services.
struct Plugins : ORVOPluginFactoryDelegate {
    ORVOJSPluginPtr pluginFactory(ORVOPluginFactory&, const std::string& name) override {
        if (name == "EchoService") return std::make_shared<ORVOEchoPlugin>();
        if (name == "Clipboard") return std::make_shared<ORVOClipboardPlugin>();
        return nullptr;
    }
};

class GenericWebviewFlowTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window_ = ui::Window::make(ui::Rect(0, 0, 390, 844));
        root_ = std::make_shared<ui::ViewController>();
        window_->setRootController(root_);
        window_->makeKeyAndVisible();
        factory_->setDelegate(pluginsDelegate_);
        pump();
    }
    // Advances in four steps of 0.5 instead of one jump of 2.0, so that work started by one step
    // can still run in a later one.
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.5);
    }
    // Each call gives a fresh builder whose engines are recorded in engines_ in the order they are
    // made, so engines_.back() belongs to the newest page. The engine factory captures the
    // fixture, so the builder must not be used after the test ends.
    ORVOWebViewBuilder builder() {
        ORVOWebViewBuilder b = ORVOWebViewBuilder::fromJSON(
            json::parse(R"({"URL":"https://pages.example/terms","injectJSPlugins":true,"title":"Terms"})"));
        b.fileSource = std::make_shared<webtest::FakeFileSource>();
        b.engineFactory = [this] {
            auto engine = TestWebEngine::make();
            engines_.push_back(engine);
            return engine;
        };
        return b;
    }
    // Null when nothing is presented, when the presented controller is not a navigation
    // controller, or when its top screen is another type. Casting a null pointer gives null, so
    // the first case needs no check of its own.
    std::shared_ptr<ORVOGenericWebViewController> shownPage() const {
        auto nav = std::dynamic_pointer_cast<ui::NavigationController>(root_->presentedViewController());
        return nav ? std::dynamic_pointer_cast<ORVOGenericWebViewController>(nav->topViewController()) : nullptr;
    }

    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<ui::ViewController> root_;
    std::shared_ptr<Plugins> pluginsDelegate_ = std::make_shared<Plugins>();
    std::shared_ptr<ORVOPluginFactory> factory_ = std::make_shared<ORVOPluginFactory>(
        std::vector<std::string>{"EchoService", "Clipboard", "Unknown"}, std::vector<std::string>{"EchoService"});
    std::vector<std::shared_ptr<TestWebEngine>> engines_;
};

TEST_F(GenericWebviewFlowTest, ThePageGetsEveryPluginOfTheFactory) {
    auto flow = ORVOGenericWebviewFlowManager::initWithBuilder(builder(), factory_, root_);
    auto page = std::dynamic_pointer_cast<ORVOGenericWebViewController>(flow->startViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "Terms");
    // The cast compares addresses of the same base: the delegate part of the flow need not lie at
    // the address of the flow object itself.
    EXPECT_EQ(page->delegate().get(), static_cast<ORVOGenericWebViewControllerDelegate*>(flow.get()));
    // The page is never shown in this test, so its view is loaded by hand before the plug-in
    // manager and the engine are looked at.
    page->loadViewIfNeeded();
    ASSERT_TRUE(page->JSPluginManager());
    std::vector<std::string> services;
    for (const auto& plugin : page->JSPluginManager()->allRegisteredPlugins())
        services.push_back(plugin->pluginServiceName());
    // Sorted because the test is about which plug-ins are registered, not about their order.
    std::sort(services.begin(), services.end());
    EXPECT_EQ(services, (std::vector<std::string>{"Clipboard", "EchoService"}));
    ASSERT_EQ(engines_.size(), 1u);
    EXPECT_EQ(engines_[0]->loadedURLs().back(), "https://pages.example/terms");

    // Without a factory the data source does not answer: no plug-ins.
    auto bare = ORVOGenericWebviewFlowManager::initWithBuilder(builder(), nullptr, root_);
    auto barePage = std::dynamic_pointer_cast<ORVOGenericWebViewController>(bare->startViewController());
    ASSERT_TRUE(barePage);
    barePage->loadViewIfNeeded();
    ASSERT_TRUE(barePage->JSPluginManager());
    EXPECT_TRUE(barePage->JSPluginManager()->allRegisteredPlugins().empty());
}

// Where the flow shows its page: presented from a plain screen, pushed onto
// the window's navigation controller, or pushed onto a navigation
// controller the host presented itself (which stays when the page goes).
enum class Shown { Presented, PushedOnRoot, PushedOnPresented };

// Runs every step for every way of showing, twelve rounds in all. One flow serves the four steps
// of a way, so each later step also checks that the flow can start again after its page has gone.
TEST_F(GenericWebviewFlowTest, BackCancelAndWindowCloseTakeThePageAwayTheWayItWasShown) {
    struct Step {
        const char* what;
        std::function<void(ORVOGenericWebViewController&)> act;
    };
    const std::vector<Step> steps = {
        {"back without history", [](ORVOGenericWebViewController& p) { p.back(); }},
        {"cancel button", [](ORVOGenericWebViewController& p) { p.cancelButtonTapped(); }},
        {"failure view's cancel",
         [this](ORVOGenericWebViewController& p) {
             // The load has to fail first, since the cancel under test belongs to the failure
             // view. The assertion returns only from this lambda; the checks after the step still
             // run.
             engines_.back()->failProvisionalLoad(
                 {"SoupNetworkError", 2, "Could not resolve host", "https://pages.example/terms", false});
             ASSERT_FALSE(p.isFailureViewHidden());
             p.onEmptyStateCancelButtonTapped();
         }},
        {"window.close", [this](ORVOGenericWebViewController&) { engines_.back()->closeFromScript(); }},
    };
    for (Shown shown : {Shown::Presented, Shown::PushedOnRoot, Shown::PushedOnPresented}) {
        SCOPED_TRACE(static_cast<int>(shown));
        // The only other screen on the host's stack. A count of one with this controller on top
        // therefore means that the page was popped and nothing else was.
        auto home = std::make_shared<ui::ViewController>();
        auto hostNav = ui::NavigationController::make(home);
        std::shared_ptr<ui::ViewController> presenting = root_;
        // Here the navigation controller replaces root_ in the window, so root_ presents nothing
        // and the last check of the round expects null. When the controller is presented from
        // root_, the same check expects it to be still there.
        if (shown == Shown::PushedOnRoot) {
            window_->setRootController(hostNav);
            presenting = hostNav;
        } else if (shown == Shown::PushedOnPresented) {
            root_->presentViewController(hostNav, false);
            presenting = hostNav;
        }
        pump();
        auto flow = ORVOGenericWebviewFlowManager::initWithBuilder(builder(), factory_, presenting);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            flow->start();
            settle();
            auto page = std::dynamic_pointer_cast<ORVOGenericWebViewController>(
                shown == Shown::Presented ? shownPage() : hostNav->topViewController());
            ASSERT_TRUE(page);
            step.act(*page);
            settle();
            if (shown == Shown::Presented) {
                EXPECT_FALSE(root_->presentedViewController());
            } else {
                EXPECT_EQ(hostNav->viewControllers().size(), 1u);
                EXPECT_EQ(hostNav->topViewController().get(), home.get());
                EXPECT_FALSE(hostNav->presentedViewController());
                EXPECT_EQ(root_->presentedViewController().get(),
                          shown == Shown::PushedOnPresented ? hostNav.get() : nullptr);
            }
        }
        // Puts the window back for the next round: a root_ that still presented the host's
        // controller, or was out of the window, would not be the plain starting screen the next
        // way relies on.
        if (shown == Shown::PushedOnPresented) root_->dismissViewController(false);
        window_->setRootController(root_);
        pump();
    }
}

TEST_F(GenericWebviewFlowTest, TheFlowLeavesItsLineWhenItGoes) {
    // Capture starts before the flow exists, so the count covers its whole life.
    cstest::LogCapture logs;
    auto flow = ORVOGenericWebviewFlowManager::initWithBuilder(builder(), factory_, root_);
    flow->start();
    settle();
    ASSERT_TRUE(shownPage());
    shownPage()->cancelButtonTapped();
    settle();
    // The flow's own line (its pages leave theirs as they go).
    auto flowLines = [&] {
        // Adds one for each line that holds both texts; a line with just one of them counts as
        // zero.
        int n = 0;
        for (const auto& line : logs.lines())
            n += line.find("GenericWebviewFlowManager") != std::string::npos &&
                 line.find("Deallocated") != std::string::npos;
        return n;
    };
    // The page is gone but the test still holds the flow, so its line must not be there yet.
    EXPECT_EQ(flowLines(), 0);
    // Drops the test's reference. The line appearing at once, and once only, shows that neither
    // the closed page nor pending work keeps the flow alive.
    flow.reset();
    EXPECT_EQ(flowLines(), 1);
}

}  // namespace

}  // namespace generic_webview_flow_test
