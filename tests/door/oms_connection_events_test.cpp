// The request manager's connection side, driven by played connection
// events: the five notifications under the host's prefix, the refused
// authentication's codes, the authenticated signal, the push-message
// delegate, "DoorError" analytics and the answers the connection object
// asks for.
#include <gtest/gtest.h>

#include <mutex>

#include "door/support/OMSTestSupport.h"
#include "foundation/WDXAgentInfo.h"
#include "location/ORVOLocationBundle.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"

namespace oms_connection_events_test {

using doortest::ManagerFixture;
using platform::Value;

namespace {

// Every notification of the manager, by name, with its user info.
struct Heard {
    // Guards the list, which the observers fill and the test reads, possibly from different
    // threads. Both readers return copies, so nothing refers into the list once the lock is
    // released.
    std::mutex mutex;
    std::vector<std::pair<std::string, Value>> list;
    // Declared last and therefore destroyed first, while the list and mutex that the observers use
    // still exist.
    std::vector<platform::ObservationToken> tokens;

    // The observers capture this, so the object has to stay where it was built. Each name is
    // dereferenced unchecked, which relies on types 0 to 4 all having one.
    explicit Heard(ORVODoorStreamManager& manager) {
        for (std::uint64_t type = 0; type <= 4; ++type) {
            std::string name = *manager.notificationNameForType(type);
            tokens.push_back(platform::NotificationCenter::defaultCenter()
                                 .addObserver(name, &manager, nullptr,
                                              [this](const platform::Notification& n) {
                                                  std::lock_guard lock(mutex);
                                                  list.emplace_back(n.name, n.userInfo);
                                              })
                                 .scoped());
        }
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [n, _] : list) out.push_back(n);
        return out;
    }
    // The index is the order of arrival. at() throws when fewer notifications came, so a missing
    // one fails the test instead of reading past the end.
    Value userInfo(std::size_t i) {
        std::lock_guard lock(mutex);
        return list.at(i).second;
    }
};

struct PushRecorder : ORVODoorPushMessageDelegate {
    std::mutex mutex;
    std::vector<Value> messages;
    void doorStreamManagerDidReadPushMessage(ORVODoorStreamManager&, const Value& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
    }
};

}  // namespace

TEST(OMSConnectionEvents, NotificationNamesUnderThePrefix) {
    ManagerFixture f;
    // The position in the array is the numeric type. Types 2 and 3 lack the "Notification" ending,
    // so the names cannot be built from one common pattern.
    const char* expected[] = {"TestStreamManagerDidAuthenticateNotification", "TestStreamManagerDidConnectNotification",
                              "TestStreamManagerDidFailToAuthenticate", "TestStreamManagerDidReceiveServerTime",
                              "TestStreamManagerDidDisconnectNotification"};
    for (std::uint64_t type = 0; type <= 4; ++type)
        EXPECT_EQ(f.manager->notificationNameForType(type), std::optional<std::string>(expected[type]));
    platform::ScopedAssertionRecorder assertions;
    // 5 is the first value past the known types. It yields no name, one assertion and two error
    // log lines.
    EXPECT_FALSE(f.manager->notificationNameForType(5));
    EXPECT_EQ(assertions.descriptions(), std::vector<std::string>{"Failed to generate door notification name"});
    EXPECT_TRUE(f.logs.hasMessage("ERROR", "Notification name not defined for notification type: 5"));
    EXPECT_TRUE(f.logs.hasMessage("ERROR", "Failed to generate door notification name"));
}

TEST(OMSConnectionEvents, ConnectAuthenticateFailAndDisconnect) {
    ManagerFixture f;
    // Listening starts before the connection, so the connect notification takes index 0 and the
    // authentication index 1; the indexes used below depend on this.
    Heard heard(*f.manager);
    std::vector<bool> signal;
    std::mutex signalMutex;
    auto token = f.manager->doorStreamAuthenticatedSignal([&](bool v) {
        std::lock_guard lock(signalMutex);
        signal.push_back(v);
    });
    // Observers of the connected notification see the flag set already.
    bool connectedWhenPosted = false;
    auto seen = platform::NotificationCenter::defaultCenter()
                    .addObserver("TestStreamManagerDidConnectNotification", f.manager.get(), nullptr,
                                 [&](const platform::Notification&) { connectedWhenPosted = f.manager->isConnected(); })
                    .scoped();
    f.connect();
    EXPECT_TRUE(connectedWhenPosted);
    f.authenticate();
    EXPECT_TRUE(f.manager->isAuthenticated());
    EXPECT_EQ(heard.userInfo(1), platform::json::parse(R"({"sessionJID":"a@b"})"));

    // Matching is exact: "invalidNonceException" with a small first letter gets 5, the same code
    // as an unknown type or none at all, while the capitalised spelling gets 7.
    struct Case {
        std::optional<std::string> type;
        long code;
    } cases[] = {{"InvalidUserException", 3},
                 {"InvalidAuthTokenException", 4},
                 {"InvalidAuthDataException", 6},
                 {"InvalidNonceException", 7},
                 {"BackingSessionExpiredException", 8},
                 {"invalidNonceException", 5},
                 {"Whatever", 5},
                 {std::nullopt, 5}};
    // Every refusal posts its own notification, even once the authenticated flag is already down.
    // Case i is thus found at index 2 + i; "BackingSessionExpiredException", case 4, is at 6.
    for (const auto& c : cases) f.manager->knockDidFailToAuthenticateDoorSessionWithError(*f.knock, c.type);
    f.drain();
    EXPECT_FALSE(f.manager->isAuthenticated());
    // A refused authentication clears only the authenticated flag; the connection stays up until
    // the disconnect below.
    EXPECT_TRUE(f.manager->isConnected());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto error = heard.userInfo(2 + i)[ORVOStreamManagerNotificationsUserInfoKeyError].objectAs<platform::Error>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), ORVOStreamManagerErrorDomain);
        EXPECT_EQ(error->code(), cases[i].code) << cases[i].type.value_or("(none)");
        // The error carries no user info even for an unrecognised type, so the original type
        // string cannot be read from there.
        EXPECT_TRUE(error->userInfo().isNil());
    }
    f.disconnect();
    EXPECT_FALSE(f.manager->isConnected());
    auto names = heard.names();
    EXPECT_EQ(names.front(), "TestStreamManagerDidConnectNotification");
    EXPECT_EQ(names[1], "TestStreamManagerDidAuthenticateNotification");
    EXPECT_EQ(names[2], "TestStreamManagerDidFailToAuthenticate");
    EXPECT_EQ(names.back(), "TestStreamManagerDidDisconnectNotification");
    std::lock_guard lock(signalMutex);
    // The signal gives false, then true on authentication, and ends on false. Only a minimum is
    // required, because the later refusals and the disconnect may repeat false.
    ASSERT_GE(signal.size(), 3u);
    EXPECT_FALSE(signal.front());
    EXPECT_TRUE(signal[1]);
    EXPECT_FALSE(signal.back());
}

TEST(OMSConnectionEvents, ServerTimePushesAndDoorErrors) {
    ManagerFixture f;
    Heard heard(*f.manager);
    // Without a delegate a push is dropped.
    f.manager->knockDidReadOMSMessage(*f.knock, platform::json::parse(R"({"n":0})"));
    // Draining before the delegate is set makes sure the first push is handled without one.
    // Otherwise it might still reach the recorder, and the count of one below would fail.
    f.drain();
    auto push = std::make_shared<PushRecorder>();
    f.manager->setPushMessageDelegate(push);
    f.manager->knockDidReadOMSMessage(*f.knock, platform::json::parse(R"({"messageType":"CollectionItemDiff"})"));
    f.manager->knockDidReceiveServerTime(*f.knock, platform::Date{1700000000.5});
    f.manager->knockDidReceiveErrorFromDoor(*f.knock, "malformed-json");
    // An empty error text still produces an analytics event, but one without the "errorMessage"
    // key.
    f.manager->knockDidReceiveErrorFromDoor(*f.knock, "");
    f.drain();
    ASSERT_EQ(push->messages.size(), 1u);
    EXPECT_EQ(push->messages[0]["messageType"], Value("CollectionItemDiff"));
    // Pushes and door errors post none of the five notifications; only the server time does.
    ASSERT_EQ(heard.names(), std::vector<std::string>{"TestStreamManagerDidReceiveServerTime"});
    auto time = heard.userInfo(0)[ORVOStreamManagerNotificationsUserInfoKeyServerTime].asDate();
    ASSERT_TRUE(time);
    // Exact comparison works because a half second has an exact binary form, and it shows that the
    // fraction of the time is kept.
    EXPECT_EQ(time->secondsSince1970, 1700000000.5);
    // The main loop is run before the sink is read, so that events queued there have arrived.
    platform::MainLoop::main()->runUntilIdle();
    std::lock_guard lock(f.sink->mutex);
    ASSERT_EQ(f.sink->events.size(), 2u);
    EXPECT_EQ(f.sink->events[0].first, "DoorError");
    EXPECT_EQ(f.sink->events[0].second.get("errorMessage"), Value("malformed-json"));
    EXPECT_FALSE(f.sink->events[1].second.find("errorMessage"));
}

TEST(OMSConnectionEvents, WhatTheConnectionAsksFor) {
    ManagerFixture f;
    // Before any authentication call the manager has nothing to hand over: no agent string, and
    // nil for the location.
    EXPECT_FALSE(f.manager->knockUAInfoString(*f.knock));
    EXPECT_TRUE(f.manager->knockLocationBundle(*f.knock).isNil());
    auto location = std::make_shared<ORVOLocationBundle>(52.5, 13.4, 5.0, std::nullopt, 0, std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt);
    // Kept while disconnected, and nothing is sent.
    f.manager->authenticateStreamWithAuthData("data", std::nullopt, WDXAgentInfo::defaultAgentInfo(), location);
    f.manager->fetchServerTime();
    f.drain();
    auto ua = f.manager->knockUAInfoString(*f.knock);
    ASSERT_TRUE(ua);
    // The agent string is the JSON form of the agent info's dictionary, so it is parsed back and
    // compared as a value.
    EXPECT_EQ(platform::json::parse(*ua), Value(orvo_dictionaryRepresentation(*WDXAgentInfo::defaultAgentInfo())));
    EXPECT_EQ(f.manager->knockLocationBundle(*f.knock)["latitude"], Value(52.5));
    // Events from another connection object are caller errors and change nothing.
    auto other = doortest::RecordingKnock::make();
    // The recorder starts only now, so the single assertion counted below belongs to the foreign
    // connection's event and not to the calls made while disconnected.
    platform::ScopedAssertionRecorder assertions;
    f.manager->knockDidConnectTCPSocketWithDoor(*other);
    f.drain();
    EXPECT_FALSE(f.manager->isConnected());
    EXPECT_EQ(assertions.records().size(), 1u);
}

}  // namespace oms_connection_events_test
