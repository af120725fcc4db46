/*
 * Tests a relay that takes events from direct calls and from notifications, cuts their names and
 * texts to length, merges in default parameters and passes the result to an analytics sink. The
 * fixture builds it around a recording sink, a notification center of its own and a temporary
 * bundle holding the options, so a test can compare exactly what came out. The length limits are
 * shared by the whole process, so a test that changes them has to put them back. Notifications
 * posted on other threads reach the sink only once the main loop has run.
 */
#include "foundation/ORVOAnalyticsManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/PropertyList.h"
#include "support/TempDir.h"

namespace analytics_test {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

// Records what reaches the analytics sink.
class RecordingSink : public platform::AnalyticsSink {
public:
    struct Event {
        std::string name;
        Dictionary parameters;
    };

    void configure(const Dictionary& options) override {
        std::lock_guard lock(mutex_);
        configurations_.push_back(options);
    }
    void logEvent(const std::string& name, const Dictionary& parameters) override {
        std::lock_guard lock(mutex_);
        events_.push_back({name, parameters});
    }
    void setUserProperty(const std::optional<std::string>& value, const std::string& name) override {
        std::lock_guard lock(mutex_);
        // Stored name first, the reverse of the argument order, so "first" in the tests is the
        // name.
        properties_.emplace_back(name, value);
    }

    // The getters return copies made under the lock, so a test can look through them while other
    // threads go on recording.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Dictionary> configurations() const {
        std::lock_guard lock(mutex_);
        return configurations_;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> properties() const {
        std::lock_guard lock(mutex_);
        return properties_;
    }

private:
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<Dictionary> configurations_;
    std::vector<std::pair<std::string, std::optional<std::string>>> properties_;
};

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file has to exist and its bundle be installed before makeRelay, since the relay
        // looks up "Analytics" in the main bundle while it is being created.
        ASSERT_TRUE(platform::PropertyList::writeFile(
            dir / "Analytics.plist", Value(Dictionary{{"API_KEY", Value("k")}, {"IS_ENABLED", Value(true)}}),
            platform::PropertyList::Format::XML));
        platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(dir.path()));
    }
    void TearDown() override { platform::Bundle::setMainBundle(nullptr); }

    std::unique_ptr<ORVOAnalyticsManager> makeRelay() {
        return std::make_unique<ORVOAnalyticsManager>("Analytics", sink, &center);
    }

    cstest::TempDir dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // The relay keeps using this center through a pointer. Relays are locals of the test bodies,
    // so they are gone before the fixture and its center are destroyed.
    platform::NotificationCenter center;
};

TEST_F(AnalyticsTest, CreationConfiguresTheSinkFromTheBundlesPropertyList) {
    auto relay = makeRelay();
    const Dictionary options{{"API_KEY", Value("k")}, {"IS_ENABLED", Value(true)}};
    // One configuration, made by the constructor alone: no further call is needed before logging.
    EXPECT_EQ(sink->configurations(), std::vector<Dictionary>{options});
    EXPECT_EQ(relay->defaultParams(), Dictionary{});
    // A missing file is no error: the sink is still configured, with an empty dictionary.
    ORVOAnalyticsManager missing("NoSuchFile", sink, &center);
    EXPECT_EQ(sink->configurations().back(), Dictionary{}) << "the sink decides what no options mean";
}

TEST_F(AnalyticsTest, DefaultLimits) {
    // Other tests build their texts around 40, 40 and 100, and TheHostMayChangeTheLimits writes
    // these numbers back.
    EXPECT_EQ(AnalyticsEventNameMaxLength.load(), 40);
    EXPECT_EQ(AnalyticsParamNameMaxLength.load(), 40);
    EXPECT_EQ(AnalyticsParamValueMaxLength.load(), 100);
}

TEST_F(AnalyticsTest, NamesAndTextValuesAreCutToTheLimits) {
    auto relay = makeRelay();
    const std::string name41(41, 'n');
    // One unit too long, with a different last letter, so the result shows that the end is cut and
    // not the start.
    const std::string param41 = std::string(40, 'p') + "X";
    const Dictionary nested{{"deep", Value(std::string(150, 'd'))}};
    relay->logEventWithName(name41, Dictionary{{param41, Value(std::string(150, 'v'))},
                                               {"short", Value("ok")},
                                               {"number", Value(123456789012345LL)},
                                               {"nested", Value(nested)},
                                               {"list", Value(platform::Array{Value(std::string(150, 'l'))})}});
    // Exactly at the limit, so it must pass whole; a comparison off by one would leave 39 letters.
    relay->logEventWithName(std::string(40, 'e'));

    const auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, std::string(40, 'n'));
    // Cutting a name must not move its entry: the shortened key is still first.
    EXPECT_EQ(events[0].parameters.keys(),
              (std::vector<std::string>{std::string(40, 'p'), "short", "number", "nested", "list"}));
    EXPECT_EQ(events[0].parameters.get(std::string(40, 'p')), Value(std::string(100, 'v')));
    EXPECT_EQ(events[0].parameters.get("short"), Value("ok"));
    EXPECT_EQ(events[0].parameters.get("number"), Value(123456789012345LL));
    EXPECT_EQ(events[0].parameters.get("nested"), Value(nested)) << "only top-level texts are cut";
    EXPECT_EQ(events[0].parameters.get("list")[0], Value(std::string(150, 'l')));
    EXPECT_EQ(events[1].name, std::string(40, 'e'));
}

TEST_F(AnalyticsTest, TwoNamesThatAgreeInTheirFirstFortyUnitsBecomeOneParameter) {
    auto relay = makeRelay();
    const std::string stem(40, 's');
    // Both names shrink to the same 40 letters. The entry with B comes second, so its 2 replaces
    // the 1.
    relay->logEventWithName("e", Dictionary{{stem + "A", Value(1)}, {stem + "B", Value(2)}});
    EXPECT_EQ(sink->events().at(0).parameters, (Dictionary{{stem, Value(2)}})) << "the entry visited last wins";
}

TEST_F(AnalyticsTest, LimitsCountUTF16CodeUnitsAsPythonDoes) {
    // Each text is cut by us and by Python (UTF-16 code units, a surrogate pair
    // that would be split is dropped whole) at several limits.
    const std::vector<std::string> texts = {
        std::string(45, 'a'),
        "\xE4\xB8\xAD\xE6\x96\x87" + std::string(50, 'b'),   // two BMP characters of three bytes
        std::string(39, 'x') + "\xF0\x9F\x98\x80" + "tail",  // a pair across unit 40
        std::string(38, 'x') + "\xF0\x9F\x98\x80" + "tail",  // a pair that just fits
        "\xC3\xA9\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xC3\xA9",  // flag of two pairs
        "",
    };
    // 39 to 41 surround the pair. After 39 letters, limit 40 would keep half of it, so 39 letters
    // remain; limit 41 takes the pair whole. In the flag text, limit 2 leaves only the first
    // letter and limit 3 adds the first pair.
    const std::vector<int> limits = {0, 1, 2, 3, 39, 40, 41, 100};
    platform::Array cases;
    // Six texts at eight limits make 48 cases.
    for (const auto& t : texts)
        for (int n : limits) cases.push_back(Value(platform::Array{Value(t), Value(n)}));
    const auto input = platform::json::write(Value(cases));
    ASSERT_TRUE(input);
    const fs::path inputFile = dir / "cases.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(inputFile) << *input;

    int status = 0;
    // Each UTF-16 unit takes two bytes, so the slice of 2*n bytes keeps n units. Decoding with
    // "ignore" drops half a pair left at the end.
    const std::string out = cstest::runCommand(
        "/usr/bin/python3 -c 'import json,sys\n"
        "cases = json.load(open(sys.argv[1]))\n"
        "print(json.dumps([t.encode(\"utf-16-le\")[:2*n].decode(\"utf-16-le\", \"ignore\") for t, n in cases]))' '" +
            inputFile.string() + "'",
        &status);
    ASSERT_EQ(status, 0) << out;
    const Value expected = platform::json::parse(out);
    // Stops here if the counts differ, since the loop below matches cases and answers by index.
    ASSERT_EQ(expected.count(), cases.size()) << out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string& text = cases[i][0].stringRef();
        const std::int64_t n = cases[i][1].int64Value();
        EXPECT_EQ(Value(ORVOAnalyticsManager::limitLength(text, n)), expected[i]) << "limit " << n << " of " << text;
    }
}

TEST_F(AnalyticsTest, TheHostMayChangeTheLimits) {
    auto relay = makeRelay();
    // Changed after the relay was made, so the limits have to be read when an event is logged and
    // not kept from creation.
    AnalyticsEventNameMaxLength = 5;
    AnalyticsParamNameMaxLength = 2;
    AnalyticsParamValueMaxLength = 3;
    relay->logEventWithName("Templating_Error", Dictionary{{"templateID", Value("abcdef")}});
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and later
    // tests would then run with the short limits.
    AnalyticsEventNameMaxLength = 40;
    AnalyticsParamNameMaxLength = 40;
    AnalyticsParamValueMaxLength = 100;
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(sink->events()[0].name, "Templ");
    EXPECT_EQ(sink->events()[0].parameters, (Dictionary{{"te", Value("abc")}}));
}

TEST_F(AnalyticsTest, DefaultParametersAreMergedAndWinOnAnEqualName) {
    auto relay = makeRelay();
    relay->addDefaultParams(Dictionary{{"source", Value("app")}});
    // The default "app" replaces the event's own "card", while id, which has no default, goes
    // through untouched.
    relay->logEventWithName("CardShown", Dictionary{{"source", Value("card")}, {"id", Value(7)}});
    relay->logEventWithName("Plain");

    // Empties the defaults so that the merging of defaults starts afresh: the second call
    // overwrites a with 2 and adds b instead of replacing the whole set.
    relay->setDefaultParams({});
    relay->addDefaultParams(Dictionary{{"a", Value(1)}});
    relay->addDefaultParams(Dictionary{{"a", Value(2)}, {"b", Value(3)}});
    EXPECT_EQ(relay->defaultParams(), (Dictionary{{"a", Value(2)}, {"b", Value(3)}}));

    const auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].parameters, (Dictionary{{"source", Value("app")}, {"id", Value(7)}}));
    EXPECT_EQ(events[1].parameters, (Dictionary{{"source", Value("app")}})) << "the defaults only";
}

TEST_F(AnalyticsTest, NotificationsBecomeEventsWhileTheRelayLives) {
    auto relay = makeRelay();
    relay->addDefaultParams(Dictionary{{"source", Value("app")}});
    center.post(ORVOAnalyticsNotification, nullptr,
                Value(Dictionary{{ORVOAnalyticsEventName, Value("Templating_Error")},
                                 {ORVOAnalyticsEventParams, Value(Dictionary{{"templateID", Value("x")}})}}));
    // Without a name there is nothing to log; without parameters the defaults go alone.
    center.post(ORVOAnalyticsNotification, nullptr, Value(Dictionary{{ORVOAnalyticsEventParams, Value(Dictionary{})}}));
    center.post(ORVOAnalyticsNotification, nullptr, Value(Dictionary{{ORVOAnalyticsEventName, Value("NoParams")}}));

    // Read without running the main loop: these posts come from the main thread, where the relay
    // was made, and are handled at once. Three posts give two events.
    auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "Templating_Error");
    EXPECT_EQ(events[0].parameters, (Dictionary{{"templateID", Value("x")}, {"source", Value("app")}}));
    EXPECT_EQ(events[1].name, "NoParams");
    EXPECT_EQ(events[1].parameters, (Dictionary{{"source", Value("app")}}));

    // The center outlives the relay, so destruction has to remove the observer; one left behind
    // would be called for an object that no longer exists.
    relay.reset();
    EXPECT_EQ(center.observerCount(), 0u);
    center.post(
        ORVOAnalyticsNotification, nullptr,
        Value(Dictionary{{ORVOAnalyticsEventName, Value("Late")}, {ORVOAnalyticsEventParams, Value(Dictionary{})}}));
    EXPECT_EQ(sink->events().size(), 2u) << "a destroyed relay logs nothing";
}

TEST_F(AnalyticsTest, NotificationsPostedOnOtherThreadsAreLoggedOnTheQueueOfTheRelaysCreation) {
    auto relay = makeRelay();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i)
                center.post(ORVOAnalyticsNotification, nullptr,
                            Value(Dictionary{{ORVOAnalyticsEventName, Value("E")},
                                             {ORVOAnalyticsEventParams, Value(Dictionary{{"i", Value(i)}})}}));
        });
    }
    // Changes the defaults while the threads may still be posting, so this call has to cope with
    // running next to them.
    relay->addDefaultParams(Dictionary{{"d", Value(1)}});
    for (auto& th : threads) th.join();
    // Made on the main thread, the relay hears on the main queue.
    EXPECT_EQ(sink->events().size(), 0u);
    // Works off what was queued while the relay is still alive. Four threads with 50 posts each
    // make 200 events, so none may be lost or doubled.
    platform::MainLoop::main()->runUntilIdle();
    EXPECT_EQ(sink->events().size(), 200u);
}

TEST_F(AnalyticsTest, UserPropertiesGoOutUnchangedAndUncut) {
    auto relay = makeRelay();
    const std::string longValue(150, 'u');
    // 60 and 150 units are above the limits of 40 and 100 for parameters, so a cut applied here by
    // mistake would show in both.
    relay->setUserPropertyForKey(std::string(60, 'k'), longValue);
    ASSERT_EQ(sink->properties().size(), 1u);
    EXPECT_EQ(sink->properties()[0].first, std::string(60, 'k'));
    EXPECT_EQ(sink->properties()[0].second, longValue);
}

}  // namespace

}  // namespace analytics_test
