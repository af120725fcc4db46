// The user state store as the Door authentication's server-time store: a
// server-time answer of the request manager ends up in the store file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "collections/state/ORVOVantorUserStore.h"
#include "door/requests/ORVOAuthManager.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/PropertyList.h"
#include "security/ORVOVantorUserCredentials.h"
#include "support/TempDir.h"

namespace user_store_time_sync_test {

TEST(UserStoreTimeSync, ServerTimeAnswerIsKeptInTheStoreFile) {
    cstest::TempDir dir;
    // The root is set before the store is made, so the property list read at the end lies under
    // the temporary directory.
    platform::AppFolders::setRoot(dir.path());
    // A manual clock moves only when told to, so the date read for the posted answer and the dates
    // read later are the same instant and the difference is exactly 90.
    auto clock = std::make_shared<platform::ManualClock>();
    auto previous = platform::Clock::setShared(clock);
    {
        // The store, the request manager and the auth manager live only in this block; the file is
        // read after they are gone.
        auto store = std::make_shared<ORVOVantorUserStore>();
        // A request manager that is never asked to connect.
        auto stream = ORVODoorStreamManager::create(WDXKnock::create("localhost", 1, false, false),
                                                    WDXAgentInfo::defaultAgentInfo(), nullptr, "Sync", "door.test");
        ASSERT_TRUE(stream);
        auto credentials = std::make_shared<ORVOVantorUserCredentials>("sync-test", platform::Keychain::inMemory());
        auto auth = ORVOAuthManager::create(stream, store, credentials, "", {}, "Sync");
        ASSERT_TRUE(auth);

        // Posting with the stream as sender plays the answer of a connected request manager,
        // without any connection.
        platform::NotificationCenter::defaultCenter().post(
            *stream->notificationNameForType(ORVOStreamManagerNotificationTypeDidReceiveServerTime), stream.get(),
            platform::Value(
                platform::Dictionary{{ORVOStreamManagerNotificationsUserInfoKeyServerTime,
                                      platform::Value(platform::Date{clock->date().secondsSince1970 + 90})}}));
        // The deadline runs on the steady clock, because the shared clock stands still in this
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Zero means "not stored yet" here, which works because the expected difference is not
        // zero.
        while (store->serverTimeDifference() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_DOUBLE_EQ(store->serverTimeDifference(), 90);
        EXPECT_DOUBLE_EQ(store->serverAdjustedCurrentDate().secondsSince1970, clock->date().secondsSince1970 + 90);
        stream->stop();
    }
    const auto file = platform::PropertyList::readFile(dir.path() / "Library/ORVOKVStore/VantorUserStoreName.plist");
    EXPECT_EQ(file["VantorUserStoreDataKey"]["ServerTimeDiff"], platform::Value(90.0));
    // A second store object has seen no notification, so its 90 can only come from what the first
    // one kept.
    EXPECT_DOUBLE_EQ(ORVOVantorUserStore().serverTimeDifference(), 90);
    // Clock and root are shared by the whole process and must be put back for the tests that
    // follow.
    platform::Clock::setShared(previous);
    platform::AppFolders::setRoot({});
}

}  // namespace user_store_time_sync_test
