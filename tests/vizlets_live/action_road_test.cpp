// The live Vizlet's action road over stored templates and the real template
// executor: parent hand-off of a row's taps, JavaScript actions and their
// output, the owner's delegate, inline state transitions, the depth bound of
// script-produced scripts, API responses merged into the injected data, and
// app-data subscriptions.
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "platform/core/JSON.h"
#include "platform/dispatch/NotificationCenter.h"
#include "support/LiveTestSupport.h"
#include "support/LogCapture.h"
#include "vizlets/live/ORVOBaseAPIActionHandler.h"
#include "vizlets/live/ORVOVizlet.h"

namespace action_road_test {

using livetest::action;
using platform::Value;

// A Vizlet is made by its initialisers only, always in a std::shared_ptr
// (its handlers and views reach it through weak_from_this).
static_assert(!std::is_default_constructible_v<ORVOVizlet>);
static_assert(!std::is_copy_constructible_v<ORVOVizlet>);

namespace {

struct RoadCase {
    std::string name;
    std::string actionJSON;
    bool fromRow;                        // raised in the nested row (else in the parent)
    std::vector<std::string> parentSaw;  // "type url" the parent's owner was asked
    std::vector<std::string> rowSaw;     // the same for the row's owner
    std::vector<std::string> errors;     // ERROR lines
    std::vector<std::string> warnings;   // WARN lines
    std::string rowState;                // the row's state afterwards
    std::vector<std::string> analytics;  // events posted
};

const std::vector<RoadCase>& roadCases() {
    static const std::vector<RoadCase> cases = {
        {"row tap reaches the parent",
         R"J({"type":"tap","url":"https://x.test/a","eventName":"rowTap"})J",
         true,
         {"tap https://x.test/a"},
         {},
         {},
         {},
         "closed",
         {"rowTap"}},
        {"row inline link stays in the row",
         R"J({"type":"inlineLinkTap","url":"https://x.test/b","eventName":"link"})J",
         true,
         {},
         {"inlineLinkTap https://x.test/b"},
         {},
         {},
         "closed",
         {"link"}},
        {"row swipe reaches the parent",
         R"J({"type":"swipe","url":"https://x.test/s"})J",
         true,
         {"swipe https://x.test/s"},
         {},
         {},
         {},
         "closed",
         {}},
        {"js printing two actions runs both in order",
         R"J({"type":"callback","js":"print(JSON.stringify([{type:'callback',url:'https://x.test/1'},{type:'inlineLinkTap',url:'https://x.test/2'}]))"})J",
         true,
         {},
         {"callback https://x.test/1", "inlineLinkTap https://x.test/2"},
         {},
         {},
         "closed",
         {}},
        {"js printing [] does nothing",
         R"J({"type":"callback","js":"print('[]')"})J",
         true,
         {},
         {},
         {},
         {},
         "closed",
         {}},
        {"js printing nothing logs the ERROR",
         R"J({"type":"callback","js":"var quiet = 1;"})J",
         true,
         {},
         {},
         {"Generated templated string for action js was empty."},
         {},
         "closed",
         {}},
        {"js element that is not an action is skipped",
         R"J({"type":"callback","js":"print(JSON.stringify([7,{type:'callback',url:'https://x.test/ok'}]))"})J",
         true,
         {},
         {"callback https://x.test/ok"},
         {"Received JSON is not valid type - <number>",
          "Generated vizlet action object was nil. js action received: number"},
         {},
         "closed",
         {}},
        {"js and a transition run only the script",
         R"J({"type":"callback","js":"print('[]')","transition":{"type":"inline","toState":"open"}})J",
         true,
         {},
         {},
         {},
         {},
         "closed",
         {}},
        {"inline transition to a known state",
         R"J({"type":"callback","transition":{"type":"inline","toState":"open"}})J",
         true,
         {},
         {"callback -"},
         {},
         {},
         "open",
         {}},
        {"inline transition to an unknown state shows default",
         R"J({"type":"callback","transition":{"type":"inline","toState":"nowhere"}})J",
         true,
         {},
         {"callback -"},
         {},
         {},
         "default",
         {}},
        {"inline transition without a state warns first",
         R"J({"type":"callback","transition":{"type":"inline","toState":""}})J",
         true,
         {},
         {"callback -"},
         {},
         {"State Change action to nil state for template ID row"},
         "default",
         {}},
        {"parent tap is the parent's own",
         R"J({"type":"tap","url":"https://x.test/p"})J",
         false,
         {"tap https://x.test/p"},
         {},
         {},
         {},
         "closed",
         {}},
    };
    return cases;
}

}  // namespace

TEST(ActionRoad, TableOfCases) {
    for (const auto& c : roadCases()) {
        SCOPED_TRACE(c.name);
        livetest::LiveFixture fixture;
        auto parent = fixture.make("list");
        auto row = fixture.make("row");
        ASSERT_TRUE(parent && parent->view() && row && row->view());
        // The owner of transitions must not take them: the row's owner takes
        // nothing, so transitions reach the Vizlet's own handling.
        auto parentOwner = std::make_shared<livetest::RecordingOwner>(true);
        auto rowOwner = std::make_shared<livetest::RecordingOwner>(false);
        parent->setDelegate(parentOwner);
        row->setDelegate(rowOwner);
        row->setActionsReceiver(parent->view()->asActionsReceiver());
        ORVOVizlet* target = c.fromRow ? row.get() : parent.get();

        cstest::LogCapture log;
        livetest::AnalyticsRecorder analytics;
        auto a = action(c.actionJSON);
        ASSERT_TRUE(a);
        target->handleActionIfNeeded(a, target->view());
        livetest::pumpMain();

        EXPECT_EQ(parentOwner->summary(), c.parentSaw);
        // A transition that reached the row's own handling was asked about first.
        std::vector<std::string> rowSaw;
        for (const auto& s : rowOwner->summary()) rowSaw.push_back(s);
        EXPECT_EQ(rowSaw, c.rowSaw);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
        EXPECT_EQ(log.messages("WARN"), c.warnings);
        EXPECT_EQ(row->currentState().value_or(""), c.rowState);
        EXPECT_EQ(analytics.names(), c.analytics);
    }
}

TEST(ActionRoad, InlineTransitionReconfiguresTheViewAndTellsTheOwner) {
    livetest::LiveFixture fixture;
    auto row = fixture.make("row");
    auto owner = std::make_shared<livetest::RecordingOwner>(false);
    row->setDelegate(owner);
    EXPECT_EQ(livetest::titleOf(*row), "Ann");
    row->handleActionIfNeeded(action(R"({"transition":{"type":"inline","toState":"open"}})"), row->view());
    EXPECT_EQ(livetest::titleOf(*row), "Open Ann");
    EXPECT_EQ(owner->updates, 1);
    row->handleActionIfNeeded(action(R"({"transition":{"type":"inline","toState":"gone-missing"}})"), row->view());
    EXPECT_EQ(livetest::titleOf(*row), "Default");
}

TEST(ActionRoad, PerformActionBypassesParentAndDelegate) {
    livetest::LiveFixture fixture;
    auto parent = fixture.make("list");
    auto row = fixture.make("row");
    auto parentOwner = std::make_shared<livetest::RecordingOwner>(true);
    auto rowOwner = std::make_shared<livetest::RecordingOwner>(true);
    parent->setDelegate(parentOwner);
    row->setDelegate(rowOwner);
    row->setActionsReceiver(parent->view()->asActionsReceiver());
    cstest::LogCapture log;
    row->performAction(action(R"({"type":"tap","transition":{"type":"inline","toState":"open"}})"));
    EXPECT_TRUE(parentOwner->actions.empty());
    EXPECT_TRUE(rowOwner->actions.empty());
    EXPECT_EQ(row->currentState(), "open");
    // No log line of the road either.
    for (const auto& line : log.messages("INFO")) EXPECT_EQ(line.find("received action"), std::string::npos) << line;
}

TEST(ActionRoad, ScriptsProducingScriptsStopAtTheDepthBound) {
    livetest::LiveFixture fixture;
    // The script prints an action that carries the same script again.
    const std::string loop = "print(JSON.stringify([{type:'callback', js: loop}]))";
    platform::Dictionary injected{{"name", Value("Ann")}, {"loop", Value(loop)}};
    auto row = fixture.make("row", *platform::json::write(Value(injected)));
    cstest::LogCapture log;
    auto a = std::make_shared<ORVOVizletAction>();
    a->type = ORVOVizletActionTypeCallback;
    a->js = loop;
    row->handleActionIfNeeded(a, row->view());
    const auto errors = log.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("nest deeper than 8"), std::string::npos) << errors[0];
    int roads = 0;
    for (const auto& line : log.messages("INFO")) roads += line.find("received action") != std::string::npos;
    EXPECT_EQ(roads, ORVOVizlet::kMaxJSActionDepth + 1);
}

TEST(ActionRoad, ApiResponsesMergeIntoInjectedDataWithoutNulls) {
    livetest::LiveFixture fixture;
    auto row = fixture.make("row", R"({"name":"Ann","stale":1,"keep":2})");
    auto owner = std::make_shared<livetest::RecordingOwner>(true);
    row->setDelegate(owner);
    auto response = platform::json::parse(
        R"({"stale":null,"name":"Bo","balance":{"status":"SUCCESS","response":{"amount":5,"note":null,"list":[1,null]}}})");
    row->handleApiActionResponse(response.dictionaryRef(),
                                 {action(R"({"type":"callback","url":"https://x.test/next"})")});
    // Applied later, on the main queue.
    EXPECT_EQ(owner->updates, 0);
    livetest::waitFor([&] { return owner->updates > 0; });
    EXPECT_EQ(row->injectedData(),
              platform::json::parse(
                  R"({"name":"Bo","keep":2,"balance":{"status":"SUCCESS","response":{"amount":5,"list":[1]}}})"));
    EXPECT_EQ(livetest::titleOf(*row), "Bo");
    EXPECT_EQ(owner->summary(), std::vector<std::string>{"callback https://x.test/next"});
}

TEST(ActionRoad, AppDataPostsRegenerateOnlyListedKeys) {
    livetest::LiveFixture fixture;
    auto row = fixture.make("row");
    auto owner = std::make_shared<livetest::RecordingOwner>();
    row->setDelegate(owner);
    ASSERT_TRUE(row->subscribersManager());
    auto post = [](const std::string& key) {
        platform::NotificationCenter::defaultCenter().post(
            VantorShellDataDidUpdateNotification, nullptr,
            Value(platform::Dictionary{{"modifiedKey", Value(key)}, {"modifiedData", Value(3)}}));
        livetest::pumpMain();
    };
    post("rewards");
    EXPECT_EQ(owner->updates, 0);
    post("balance");
    EXPECT_EQ(owner->updates, 1);
    // A post from another thread reaches the Vizlet on the main thread.
    std::thread([&] {
        platform::NotificationCenter::defaultCenter().post(
            VantorShellDataDidUpdateNotification, nullptr,
            Value(platform::Dictionary{{"modifiedKey", Value("balance")}}));
    }).join();
    livetest::waitFor([&] { return owner->updates == 2; });
    EXPECT_EQ(owner->updates, 2);
    row->subscribersManager()->removeAllSubscribers();
    post("balance");
    EXPECT_EQ(owner->updates, 2);
    // A released Vizlet hears nothing and nothing breaks.
    auto other = fixture.make("row");
    std::weak_ptr<ORVOVizlet> weak = other;
    other.reset();
    EXPECT_TRUE(weak.expired());
    post("balance");
}

TEST(ActionRoad, InternalVizletActionURLs) {
    EXPECT_TRUE(orvo_isInternalVizletAction(platform::Url{"orvo://internalVizletAction/close"}));
    EXPECT_FALSE(orvo_isInternalVizletAction(platform::Url{"orvo://InternalVizletAction/close"}));
    EXPECT_FALSE(orvo_isInternalVizletAction(platform::Url{"orvo://other/internalVizletAction"}));
}

TEST(ActionRoad, LogLinesCarryNoPayloadsScriptsOrQueries) {
    livetest::LiveFixture fixture;
    auto row = fixture.make("row");
    ORVOBaseAPIActionHandler::resetSharedInstance();
    cstest::LogCapture log;
    row->handleActionIfNeeded(action(R"J({"type":"callback","url":"https://x.test/p?token=s3cr3t","eventName":"pay",
                    "api":[{"channel":"door","endPoint":"wallet","payload":{"pan":"4111111111111111"}}]})J"),
                              row->view());
    row->handleActionIfNeeded(action(R"J({"type":"callback","js":"var pin = '9876'; print('[]')"})J"), row->view());
    row->handleActionIfNeeded(action(R"J({"url":"orvo://x?token=s3cr3t"})J"), row->view());
    livetest::pumpMain();
    EXPECT_TRUE(log.anyLineContains("received action"));
    for (const char* secret : {"4111111111111111", "s3cr3t", "9876"}) {
        EXPECT_FALSE(log.anyLineContains(secret)) << secret;
    }
}

}  // namespace action_road_test
