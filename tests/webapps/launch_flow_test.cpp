// The mini-app launch flow on the deterministic engine: launch URLs, the
// page built from a record, a missing record, a record that arrives late,
// the page's plug-ins, and how the page's end reaches the host.
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/JSON.h"
#include "platform/device/AnalyticsSink.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/web/TestWebEngine.h"
#include "security/AlertPresenting.h"
#include "support/BridgeFixtures.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "webapps/launch/ORVOVonkLaunchFlowManager.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"

namespace launch_flow_test {

using namespace platform;
using namespace platform::ui::web;

namespace {

// Pastes both arguments into JSON text unescaped: the URL must hold no quotes or backslashes, and
// the attributes must be a whole JSON object. The record's own ID is "m1" whatever key a test
// later stores it under.
ORVOShophookMetaDataPtr record(const std::string& launchURL, const std::string& attributes = "{}") {
    return orvo_modelFromJSONDictionary<ORVOShophookMetaData>(
        json::parse(R"({"shopHookId":"m1","displayName":"Shop","launchUrl":")" + launchURL + R"(","attributes":)" +
                    attributes + "}"));
}

// A registry whose records and change notifications the test controls;
// changes are announced from another thread, as the registry's queue does.
struct FakeRegistry : ORVOShophookProviding {
    // Replaced as a whole by store() and never edited in place, so whoever holds an earlier map
    // keeps an unchanged snapshot.
    std::shared_ptr<const ShophookMap> current = std::make_shared<ShophookMap>();
    std::vector<std::function<void(const std::shared_ptr<const ShophookMap>&)>> observers;
    int reads = 0;
    // Hands out a copy, so that changes a caller makes to the record do not reach the stored one.
    // An unknown ID gives null.
    ORVOShophookMetaDataPtr shophookWithID(const std::string& id) override {
        ++reads;
        auto it = current->find(id);
        return it == current->end() ? nullptr : it->second->copy();
    }
    std::shared_ptr<const ShophookMap> shophooks() const override { return current; }
    platform::ObservationToken observeShophooks(
        std::function<void(const std::shared_ptr<const ShophookMap>&)> observer) override {
        observers.push_back(std::move(observer));
        const std::size_t index = observers.size() - 1;
        // Clears the slot instead of erasing it, because erasing would shift the indexes that
        // other tokens hold. The action keeps a bare pointer to the registry, which must still
        // exist when it runs.
        return platform::ObservationToken([this, index] { observers[index] = nullptr; });
    }
    // The map is swapped before the thread starts, so observers and readers see the same records.
    // Joining means that each live observer has been called when this returns, while anything it
    // posted to the main queue still waits for pump(). An observer that blocked on the main thread
    // would hang here.
    void store(ShophookMap map) {
        current = std::make_shared<ShophookMap>(std::move(map));
        std::thread([this] {
            for (auto& o : observers)
                if (o) o(current);
        }).join();
    }
};

using webtest::RecordingSink;

// Keeps the message and drops the callback without running it, so nothing that depends on the
// alert being answered happens in these tests.
struct HeldAlerts : ORVOAlertPresenting {
    std::vector<std::string> messages;
    void showAlertViewWithTitle(const std::string&, const std::string& message, std::function<void()>) override {
        messages.push_back(message);
    }
};

// Writes each delegate call down as text in order of arrival, so a test can compare the whole
// sequence and notice an extra call as well as a missing one.
struct Host : ORVOVonkLaunchFlowManagerDelegate {
    std::vector<std::string> calls;
    void vonkLaunchFlowManagerDidCompleteFlow(ORVOVonkLaunchFlowManager&) override { calls.push_back("complete"); }
    void vonkLaunchFlowManagerDidCancelFlow(ORVOVonkLaunchFlowManager&) override { calls.push_back("cancel"); }
    void vonkLaunchFlowManagerDidFinishWithCallback(ORVOVonkLaunchFlowManager&, const Url& url) override {
        calls.push_back("callback " + url.text);
    }
};

struct Plugins : ORVOPluginFactoryDelegate {
    ORVOJSPluginPtr pluginFactory(ORVOPluginFactory&, const std::string& name) override {
        return name == "EchoService" ? std::make_shared<ORVOEchoPlugin>() : nullptr;
    }
};

class LaunchFlowTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window_ = ui::Window::make(ui::Rect(0, 0, 390, 844));
        root_ = std::make_shared<ui::ViewController>();
        window_->setRootController(root_);
        window_->makeKeyAndVisible();
        factory_->setDelegate(pluginsDelegate_);
        // The presenter is shared by the whole process, so TearDown takes it out again; otherwise
        // later tests would reach this fixture's alerts.
        ORVOAlertPresenting::setShared(alerts_);
        pump();
    }
    void TearDown() override {
        ORVOAlertPresenting::setShared(nullptr);
        UITest::TearDown();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.5);
    }

    // The short form for the record "m1" presented from root_. Tests that need a callback URL or
    // another presenting controller make the flow themselves and call prepare().
    std::shared_ptr<ORVOVonkLaunchFlowManager> flow(std::optional<Dictionary> params) {
        auto f =
            ORVOVonkLaunchFlowManager::make("m1", std::move(params), registry_, factory_, root_, analytics_, nullptr);
        prepare(f);
        return f;
    }
    // Has to run before the flow builds its page, which takes its file source and engine from
    // here. Each engine is kept in engines_, so the tests can count pages and drive them from the
    // web side.
    void prepare(const std::shared_ptr<ORVOVonkLaunchFlowManager>& f) {
        f->setDelegate(host_);
        f->setPageFileSource(files_);
        f->setPageEngineFactory([this] {
            auto engine = TestWebEngine::make();
            engines_.push_back(engine);
            return engine;
        });
    }

    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<ui::ViewController> root_;
    std::shared_ptr<FakeRegistry> registry_ = std::make_shared<FakeRegistry>();
    std::shared_ptr<Plugins> pluginsDelegate_ = std::make_shared<Plugins>();
    std::shared_ptr<ORVOPluginFactory> factory_ = std::make_shared<ORVOPluginFactory>(
        std::vector<std::string>{"EchoService"}, std::vector<std::string>{"EchoService"});
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<ORVOAnalyticsManager> analytics_ = std::make_shared<ORVOAnalyticsManager>("none", sink_);
    std::shared_ptr<HeldAlerts> alerts_ = std::make_shared<HeldAlerts>();
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
    std::shared_ptr<webtest::FakeFileSource> files_ = std::make_shared<webtest::FakeFileSource>();
    std::vector<std::shared_ptr<TestWebEngine>> engines_;
};

// Asks the flow for the URL directly, without starting it, so the registry can stay empty. The
// record is passed in by hand.
TEST_F(LaunchFlowTest, LaunchURLs) {
    Dictionary a;
    a.set("a", Value("1"));
    Dictionary q;
    q.set("q", Value("1"));
    Dictionary spaced;
    spaced.set("b", Value("x y"));
    struct Case {
        const char* launchURL;
        // Decides where params end up: true puts them in the fragment, false puts them in the
        // query, with the fragment given separately.
        bool first;  // the initialiser with fragment parameters
        std::optional<Dictionary> params;
        std::optional<std::string> fragment;
        const char* expected;
    };
    // Without a query, a slash goes in before the fragment: /app becomes /app/#a=1. With a query,
    // none is added: ?userID=u&authToken=t#a=1. An empty dictionary leaves the URL as it was. In
    // the escaped case "x y" first becomes x%20y, then its percent sign becomes %25, giving
    // x%2520y. In the query case q=1 goes ahead of the record's own parameters and f=2 replaces
    // the fragment "old".
    const std::vector<Case> cases = {
        {"https://m.example/app", true, a, std::nullopt, "https://m.example/app/#a=1"},
        {"https://m.example/app?userID=u&authToken=t", true, a, std::nullopt,
         "https://m.example/app?userID=u&authToken=t#a=1"},
        {"https://m.example/app", true, Dictionary(), std::nullopt, "https://m.example/app"},
        // The fragment parameters' escapes, escaped again: the form the pages read.
        {"https://m.example/app/", true, spaced, std::nullopt, "https://m.example/app/#b=x%2520y"},
        {"https://m.example/app?userID=u&authToken=t&authorization=z#old", false, q, std::string("f=2"),
         "https://m.example/app?q=1&userID=u&authToken=t&authorization=z#f=2"},
        {"https://m.example/app#old", false, std::nullopt, std::string(""), "https://m.example/app#old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launchURL);
        auto f = c.first
                     ? ORVOVonkLaunchFlowManager::make("m1", c.params, registry_, factory_, root_, analytics_, nullptr)
                     : ORVOVonkLaunchFlowManager::make("m1", c.params, c.fragment, std::nullopt, registry_, factory_,
                                                       root_, analytics_, nullptr);
        auto url = f->launchURLForShophookData(*record(c.launchURL));
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text, c.expected);
    }
}

TEST_F(LaunchFlowTest, PageFromTheRecord) {
    // Stored before the flow is asked for its page, so the page is built from the record at once
    // and no change notification is involved.
    registry_->current = std::make_shared<FakeRegistry::ShophookMap>(FakeRegistry::ShophookMap{
        {"m1", record("https://m.example/app?authToken=T0K",
                      R"({"common":{"loadInBackground":true,"removeNavigationBar":true,"useBasicPlugins":true}})")}});
    auto f = flow(std::nullopt);
    auto page = std::dynamic_pointer_cast<ORVOGenericWebViewController>(f->startViewController());
    ASSERT_TRUE(page);
    // The flow keeps the page it returned; both calls must give the same object, not a second
    // page.
    EXPECT_EQ(page, f->webviewViewController());
    EXPECT_EQ(page->title(), "Shop");
    EXPECT_FALSE(page->cancelButtonNeeded());
    EXPECT_FALSE(page->shouldDisplayNavigationBar());
    EXPECT_TRUE(page->injectJSPlugins());
    // Loaded in the background: the page started before it is shown, token kept.
    ASSERT_EQ(engines_.size(), 1u);
    EXPECT_EQ(engines_[0]->loadedURLs(), std::vector<std::string>{"https://m.example/app?authToken=T0K"});
    // The plug-ins the record's attributes ask for, for that record.
    ASSERT_TRUE(page->JSPluginManager());
    EXPECT_EQ(page->JSPluginManager()->allRegisteredPlugins().size(), 1u);
    EXPECT_EQ(factory_->shophookID(), "m1");
}

// With no record, start() presents nothing, shows one alert and logs one event carrying the ID
// that was asked for. The host hears nothing, not even a cancel.
TEST_F(LaunchFlowTest, MissingRecordAtStart) {
    auto f = flow(std::nullopt);
    f->start();
    settle();
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(alerts_->messages.size(), 1u);
    // Fatal if the count is wrong, because the next lines index the first event.
    ASSERT_EQ(sink_->events.size(), 1u);
    EXPECT_EQ(sink_->events[0].first, "Shophook_NotAvailable");
    EXPECT_EQ(*sink_->events[0].second.find("item_name")->asString(), "m1");
    EXPECT_TRUE(host_->calls.empty());
}

TEST_F(LaunchFlowTest, LateRecordFillsTheEmptyPageOnce) {
    auto f = flow(std::nullopt);
    // Unlike start(), asking for the view controller with an empty registry still gives a page,
    // one that has nothing to load yet.
    auto page = std::dynamic_pointer_cast<ORVOGenericWebViewController>(f->startViewController());
    ASSERT_TRUE(page);
    page->loadViewIfNeeded();
    ASSERT_EQ(engines_.size(), 1u);
    EXPECT_TRUE(engines_[0]->loadedURLs().empty());

    // A change that lacks the flow's own ID must leave the page waiting. The lookup goes by the
    // map's key, since this record also calls itself "m1".
    registry_->store({{"other", record("https://o.example/")}});
    pump();
    EXPECT_TRUE(engines_[0]->loadedURLs().empty());

    registry_->store({{"m1", record("https://m.example/app?authToken=T0K")}});
    EXPECT_TRUE(engines_[0]->loadedURLs().empty()) << "delivered on the main queue";
    pump();
    EXPECT_EQ(engines_[0]->loadedURLs(), std::vector<std::string>{"https://m.example/app?authToken=T0K"});
    EXPECT_EQ(page->getShophookMetaData()->shophookID, "m1");
    // The late record brings its URL and data to the page but not its title: the record's display
    // name is "Shop", and the title stays empty.
    EXPECT_EQ(page->title(), "");

    // Once filled, the page ignores further changes: the list still holds one URL, and /v2 is not
    // loaded over a page in use.
    registry_->store({{"m1", record("https://m.example/v2")}});
    pump();
    EXPECT_EQ(engines_[0]->loadedURLs().size(), 1u);
}

TEST_F(LaunchFlowTest, PageEndsReachTheHost) {
    registry_->current =
        std::make_shared<FakeRegistry::ShophookMap>(FakeRegistry::ShophookMap{{"m1", record("https://m.example/app")}});
    // This form also takes a callback URL, the address whose opening is reported to the host.
    auto f = ORVOVonkLaunchFlowManager::make("m1", std::nullopt, std::nullopt, Url{"https://m.example/done"}, registry_,
                                             factory_, root_, analytics_, nullptr);
    prepare(f);
    f->start();
    settle();
    ASSERT_TRUE(root_->presentedViewController());
    ASSERT_EQ(engines_.size(), 1u);
    // The mini-app's own document ends its page.
    engines_[0]->commit();
    // The callback URL has no query and still matches the address with ?ok=1. The host receives
    // the full address, so it can read what the page appended.
    engines_[0]->navigate({"https://m.example/done?ok=1", true, NavigationType::LinkActivated});
    EXPECT_EQ(host_->calls, std::vector<std::string>{"callback https://m.example/done?ok=1"});

    // The page's back on the flow's first screen cancels the flow.
    auto nav = root_->presentedViewController();
    auto page = std::dynamic_pointer_cast<ORVOGenericWebViewController>(
        std::dynamic_pointer_cast<ui::NavigationController>(nav)->topViewController());
    ASSERT_TRUE(page);
    page->back();
    settle();
    EXPECT_EQ(host_->calls.back(), "cancel");

    // Started again, window.close completes the flow once its screens are gone.
    f->start();
    settle();
    // Starting again builds a new page with its own engine, so the close has to go to the second
    // one; the first belongs to the page that was cancelled.
    ASSERT_EQ(engines_.size(), 2u);
    engines_[1]->closeFromScript();
    settle();
    EXPECT_EQ(host_->calls.back(), "complete");
    EXPECT_FALSE(root_->presentedViewController());
}

// The page's ends on a flow pushed onto a navigation controller (the
// window's own, or one the host presented, which stays): the page is
// popped back to the screen the flow started from and the host hears the
// same as when the flow presents its page.
TEST_F(LaunchFlowTest, PushedPageLeavesByPopping) {
    registry_->current =
        std::make_shared<FakeRegistry::ShophookMap>(FakeRegistry::ShophookMap{{"m1", record("https://m.example/app")}});
    struct Step {
        const char* what;
        std::function<void(ORVOGenericWebViewController&)> act;
        // The one call the host should receive for this step: both cancels report "cancel", while
        // a close from the script reports "complete".
        const char* heard;
    };
    const std::vector<Step> steps = {
        {"cancel button", [](ORVOGenericWebViewController& p) { p.cancelButtonTapped(); }, "cancel"},
        {"failure view's cancel",
         [this](ORVOGenericWebViewController& p) {
             // Uses the newest engine, because every start in the loop makes another page. The
             // failure must come first, as it is what brings up the view whose cancel is tapped.
             engines_.back()->failProvisionalLoad(
                 {"SoupNetworkError", 2, "Could not resolve host", "https://m.example/app", false});
             ASSERT_FALSE(p.isFailureViewHidden());
             p.onEmptyStateCancelButtonTapped();
         },
         "cancel"},
        {"window.close", [this](ORVOGenericWebViewController&) { engines_.back()->closeFromScript(); }, "complete"},
    };
    for (bool hostPresentsIt : {false, true}) {
        SCOPED_TRACE(hostPresentsIt ? "pushed onto a presented navigation controller" : "pushed onto the root");
        auto home = std::make_shared<ui::ViewController>();
        auto nav = ui::NavigationController::make(home);
        if (hostPresentsIt) {
            root_->presentViewController(nav, false);
        } else {
            window_->setRootController(nav);
        }
        pump();
        // The navigation controller itself is passed as the presenting one, which makes the flow
        // push its page instead of presenting it. The same flow is started again for each step.
        auto f = ORVOVonkLaunchFlowManager::make("m1", std::nullopt, registry_, factory_, nav, analytics_, nullptr);
        prepare(f);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            // Emptied so that the comparison below covers this step alone and fails on a second
            // call as well.
            host_->calls.clear();
            f->start();
            settle();
            // The starting screen and the page. Checked before the step, so that the later count
            // of one proves a pop and not a page that was never pushed.
            ASSERT_EQ(nav->viewControllers().size(), 2u);
            auto page = std::dynamic_pointer_cast<ORVOGenericWebViewController>(nav->topViewController());
            ASSERT_TRUE(page);
            step.act(*page);
            settle();
            EXPECT_EQ(nav->viewControllers().size(), 1u);
            EXPECT_EQ(nav->topViewController().get(), home.get());
            EXPECT_EQ(host_->calls, std::vector<std::string>{step.heard});
            // Popping the page must not dismiss the controller the host presented; when it is the
            // window's root, root_ presents nothing.
            EXPECT_EQ(root_->presentedViewController().get(), hostPresentsIt ? nav.get() : nullptr);
        }
        // Restores the plain window with root_ in it, whichever arrangement this round used.
        if (hostPresentsIt) root_->dismissViewController(false);
        window_->setRootController(root_);
        pump();
    }
}

// A page covered by another screen hears "webViewDidAppear" when that screen
// goes; the hook that listens for it goes with the page.
TEST_F(LaunchFlowTest, UncoveredPageHearsItAndItsHookGoesWithIt) {
    registry_->current =
        std::make_shared<FakeRegistry::ShophookMap>(FakeRegistry::ShophookMap{{"m1", record("https://m.example/app")}});
    // Hooks are counted for the whole process, so the test compares against the count before its
    // flow existed and not against fixed numbers.
    const std::size_t hooksBefore = ui::ViewController::globalHookCount();
    auto f = flow(std::nullopt);
    f->start();
    settle();
    ASSERT_EQ(engines_.size(), 1u);
    engines_[0]->completeLoad();
    EXPECT_EQ(ui::ViewController::globalHookCount(), hooksBefore + 1);

    auto nav = root_->presentedViewController();
    ASSERT_TRUE(nav);
    auto modal = std::make_shared<ui::ViewController>();
    // Presented from the navigation controller, because root_ is already presenting that one and
    // the new screen has to cover the page.
    nav->presentViewController(modal, false);
    settle();
    // Counts the evaluated scripts that mention the event, from the engine's start. The zero below
    // therefore also covers the page's first appearance: neither that nor being covered sends it.
    auto events = [&] {
        int n = 0;
        for (const auto& script : engines_[0]->evaluatedScripts())
            n += script.find("webViewDidAppear") != std::string::npos;
        return n;
    };
    EXPECT_EQ(events(), 0);
    modal->dismissViewController(false, {});
    settle();
    EXPECT_EQ(events(), 1);

    engines_[0]->closeFromScript();
    settle();
    // The test's own references go before the count. The navigation controller could otherwise
    // keep its screens alive, and with them the page's hook; the pump lets releases still waiting
    // on the queue happen.
    f.reset();
    nav.reset();
    modal.reset();
    pump();
    EXPECT_EQ(ui::ViewController::globalHookCount(), hooksBefore);
}

}  // namespace

}  // namespace launch_flow_test
