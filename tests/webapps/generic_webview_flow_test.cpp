// The flow of a plain hosted page on the deterministic engine: the page
// from the builder with the flow as its delegate and plug-in source, every
// plug-in the factory offers, back, cancel and window.close dismissing it,
// and the line the flow leaves when it goes.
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
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.5);
    }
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
    EXPECT_EQ(page->delegate().get(), static_cast<ORVOGenericWebViewControllerDelegate*>(flow.get()));
    page->loadViewIfNeeded();
    ASSERT_TRUE(page->JSPluginManager());
    std::vector<std::string> services;
    for (const auto& plugin : page->JSPluginManager()->allRegisteredPlugins())
        services.push_back(plugin->pluginServiceName());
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

TEST_F(GenericWebviewFlowTest, BackCancelAndWindowCloseDismissThePage) {
    cstest::LogCapture logs;
    auto flow = ORVOGenericWebviewFlowManager::initWithBuilder(builder(), factory_, root_);
    struct Step {
        const char* what;
        std::function<void(ORVOGenericWebViewController&)> act;
    };
    const std::vector<Step> steps = {
        {"back without history", [](ORVOGenericWebViewController& p) { p.back(); }},
        {"cancel button", [](ORVOGenericWebViewController& p) { p.cancelButtonTapped(); }},
        {"window.close", [this](ORVOGenericWebViewController&) { engines_.back()->closeFromScript(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        flow->start();
        settle();
        auto page = shownPage();
        ASSERT_TRUE(page);
        step.act(*page);
        settle();
        EXPECT_FALSE(root_->presentedViewController());
    }
    // The flow's own line (its pages leave theirs as they go).
    auto flowLines = [&] {
        int n = 0;
        for (const auto& line : logs.lines())
            n += line.find("GenericWebviewFlowManager") != std::string::npos &&
                 line.find("Deallocated") != std::string::npos;
        return n;
    };
    EXPECT_EQ(flowLines(), 0);
    flow.reset();
    EXPECT_EQ(flowLines(), 1);
}

}  // namespace

}  // namespace generic_webview_flow_test
