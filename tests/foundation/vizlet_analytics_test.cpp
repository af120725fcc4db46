/*
 * Checks that an ORVOVizletAnalytics model is built from JSON with each event it lacks left empty,
 * and that an analytics event posted through VantorUtils reaches a NotificationCenter observer,
 * its name and parameters under separate userInfo keys.
 */
#include <gtest/gtest.h>

#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/ORVOVizletAnalytics.h"
#include "foundation/VantorUtils.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/NotificationCenter.h"

namespace vizlet_analytics_test {

using platform::Value;

namespace {

TEST(ORVOVizletAnalytics, ReadsTheThreeEventsFromVizletData) {
    Value json = platform::json::parse(
        R"({"display": {"eventName": 42, "eventAttributes": {"k": "v"}}, "click": {"eventName": "tap"}})");
    auto analytics = orvo_modelFromJSONDictionary<ORVOVizletAnalytics>(json);
    ASSERT_TRUE(analytics && analytics->display && analytics->click);
    EXPECT_EQ(analytics->display->eventName, "42");  // through the string transformer
    EXPECT_EQ(analytics->display->eventAttributes, platform::json::parse(R"({"k": "v"})"));
    EXPECT_EQ(analytics->click->eventName, "tap");
    EXPECT_FALSE(analytics->dismiss);
    // An event given as an array instead of an object fails the whole model, whereas an absent
    // one, like dismiss above, leaves the rest intact.
    EXPECT_FALSE(orvo_modelFromJSONDictionary<ORVOVizletAnalytics>(platform::json::parse(R"({"click": [1]})")));
}

TEST(VantorUtils, PostsAnalyticsEventsAsNotifications) {
    Value received;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ORVOAnalyticsNotification, nullptr, nullptr, [&](const platform::Notification& n) { received = n.userInfo; });
    VantorUtils::postNotificationForAnalyticsEventWithName("Templating_Error", Value(platform::Dictionary{{"id", 7}}));
    // The lambda refers to the local variable received, so the observer has to go before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(received[ORVOAnalyticsEventName], Value("Templating_Error"));
    EXPECT_EQ(received[ORVOAnalyticsEventParams], Value(platform::Dictionary{{"id", 7}}));
}

}  // namespace

}  // namespace vizlet_analytics_test
