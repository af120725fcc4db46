// The hosted page's start loader through the Vizlet popup presenter, on the
// deterministic engine and the toolkit's manual clock: a full-screen popup
// of the record's start-loader template while the first load runs, which
// outlives the loaded state until its ten-second time-out, goes at once
// when the page fails or disappears, and whose timer the page stops when it
// goes away.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/web/TestWebEngine.h"
#include "support/BridgeFixtures.h"
#include "support/ScreensTestSupport.h"
#include "vizlets/screens/ORVOVizletPopupPresenter.h"
#include "webapps/page/ORVOVizletStartLoader.h"
#include "webapps/page/ORVOWebViewUtil.h"

namespace start_loader_test {

using namespace platform;
using namespace platform::ui;
using namespace platform::ui::web;

namespace {

class StartLoaderTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        ORVOWebViewUtil::resetSharedProvider();
        screenstest::storeScreenTemplate(*f, "loader", 150);
        presenter = ORVOVizletPopupPresenter::initWithReadingMOC(f->backgroundMOC, f->userStore, {});
    }
    void TearDown() override {
        ORVOWebViewUtil::resetSharedProvider();
        presenter.reset();
        ScreensTest::TearDown();
    }

    std::shared_ptr<ORVOGenericWebViewController> page(const std::string& startLoader) {
        ORVOWebViewBuilder b;
        b.URL = Url{"https://shop.example.com/app"};
        b.shophookData = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(json::parse(
            R"({"shopHookId":"m1","launchUrl":"https://shop.example.com/app","attributes":{"common":{"startLoader":)" +
            startLoader + "}}}"));
        b.popupPresenter = ORVOVizletStartLoader::withPopupPresenter(presenter);
        b.fileSource = std::make_shared<webtest::FakeFileSource>();
        b.engineFactory = [this] {
            engine = TestWebEngine::make();
            return engine;
        };
        return b.build();
    }

    // Presents the page over the root screen; its first load starts at once.
    std::shared_ptr<ORVOGenericWebViewController> show(const std::string& startLoader) {
        auto screen = page(startLoader);
        root->presentViewController(screen, false);
        settle();
        return screen;
    }

    std::string shownTitle() const {
        auto label = std::dynamic_pointer_cast<Label>(presenter->vizlet()->view()->elementViewForItemID("title"));
        return label ? label->text() : "(none)";
    }

    std::shared_ptr<ORVOVizletPopupPresenter> presenter;
    std::shared_ptr<TestWebEngine> engine;
};

const char* const kLoader = R"({"templateID":"loader","templateData":{"name":"Ann"}})";

TEST_F(StartLoaderTest, TheLoaderOutlivesTheFirstLoadUntilItsTimeOut) {
    auto screen = show(kLoader);
    ASSERT_EQ(presenter->popupViewTemplateID(), std::optional<std::string>("loader"));
    auto popup = presenter->alertPopup();
    ASSERT_TRUE(popup && popup->isShowing());
    EXPECT_EQ(shownTitle(), "Ann");  // the record's template data is the Vizlet's data
    EXPECT_FALSE(screen->isLoadingToastShown());
    EXPECT_TRUE(presenter->hasTimer());

    // Loaded: the toast stays away and the loader stays up...
    engine->completeLoad();
    pump();
    EXPECT_TRUE(screen->isFirstLoadDone());
    EXPECT_TRUE(popup->isShowing());
    // ...until ten seconds after it was presented.
    advance(8.9);
    EXPECT_TRUE(popup->isShowing());
    advance(0.1);
    EXPECT_FALSE(presenter->popupViewTemplateID());
    advance(1);
    EXPECT_FALSE(popup->superview());

    // A later navigation shows the toast, not the loader.
    engine->navigate({"https://shop.example.com/two", true, NavigationType::LinkActivated});
    pump();
    EXPECT_TRUE(screen->isLoadingToastShown());
    EXPECT_FALSE(presenter->popupViewTemplateID());
}

TEST_F(StartLoaderTest, FailureAndDisappearanceTakeTheLoaderDownAtOnce) {
    auto screen = show(kLoader);
    auto popup = presenter->alertPopup();
    ASSERT_TRUE(popup);
    engine->failProvisionalLoad(
        NavigationError{"NSURLErrorDomain", -1009, "offline", "https://shop.example.com/app", false});
    pump();
    EXPECT_FALSE(screen->isFailureViewHidden());
    EXPECT_FALSE(presenter->popupViewTemplateID());
    EXPECT_FALSE(presenter->hasTimer());
    advance(1);
    EXPECT_FALSE(popup->superview());

    // viewDidAppear presents the loader again only while nothing failed:
    // a second page that leaves the screen takes its loader with it.
    root->dismissViewController(false);
    settle();
    auto second = show(kLoader);
    popup = presenter->alertPopup();
    ASSERT_TRUE(popup && presenter->hasTimer());
    root->dismissViewController(false);
    settle();
    EXPECT_FALSE(presenter->popupViewTemplateID());
    EXPECT_FALSE(presenter->hasTimer());
    EXPECT_FALSE(popup->superview());
}

TEST_F(StartLoaderTest, APageLetGoStopsTheTimeOutAndAMissingTemplateShowsTheToast) {
    auto screen = page(kLoader);
    screen->loadViewIfNeeded();
    pump();
    ASSERT_TRUE(presenter->hasTimer());
    screen.reset();
    EXPECT_FALSE(presenter->hasTimer());
    presenter->dismiss(false);
    advance(1);

    // A start-loader template that makes no Vizlet: the toast stands in.
    auto other = show(R"({"templateID":"no-such-template"})");
    EXPECT_FALSE(presenter->popupViewTemplateID());
    EXPECT_TRUE(other->isLoadingToastShown());
}

}  // namespace

}  // namespace start_loader_test
