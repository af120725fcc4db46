#include "platform/core/ThreadAnnotations.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace synchronized_test {

namespace {

// Read-modify-writes from several threads through withLock lose no update.
TEST(Synchronized, WithLockSerialisesUpdatesAcrossThreads) {
    platform::Synchronized<std::vector<int>> values;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&values, t] {
            for (int i = 0; i < 2000; ++i) values.withLock([&](std::vector<int>& v) { v.push_back(t); });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(values.get().size(), 8000u);
}

TEST(Synchronized, ExchangeHandsBackThePreviousValue) {
    platform::Synchronized<std::string> value{"first"};
    EXPECT_EQ(value.exchange("second"), "first");
    value.set("third");
    EXPECT_EQ(value.exchange(""), "third");
    EXPECT_EQ(value.withLock([](const std::string& s) { return s.size(); }), 0u);
}

// A waiter woken through UniqueLock sees the state set under the same lock,
// and a waiter can let the lock go and take it again.
TEST(UniqueLock, WaitsForAStateSetUnderTheLock) {
    platform::Mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::thread setter([&] {
        platform::MutexLock lock(mutex);
        ready = true;
        changed.notify_all();
    });
    platform::UniqueLock lock(mutex);
    while (!ready) lock.wait(changed);
    lock.unlock();
    setter.join();
    lock.lock();
    EXPECT_TRUE(ready);
}

}  // namespace

}  // namespace synchronized_test
