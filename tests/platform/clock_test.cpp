// The clocks: due order, work scheduled by fired work, cancellation, the
// shared clock, and the system clock's timer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SystemClock.h"

namespace clock_test {

using platform::Clock;
using platform::ManualClock;
using namespace std::chrono_literals;

TEST(ManualClockTest, RunsDueWorkInDueOrderWithTiesInSchedulingOrder) {
    ManualClock clock;
    std::vector<std::string> fired;
    clock.scheduleAfter(3, [&] { fired.push_back("c3"); });
    clock.scheduleAfter(1, [&] { fired.push_back("a1"); });
    clock.scheduleAfter(2, [&] { fired.push_back("b2-first"); });
    // Has the same due time as the entry before it, so only the order of scheduling can decide
    // which runs first.
    clock.scheduleAfter(2, [&] { fired.push_back("b2-second"); });
    clock.scheduleAfter(10, [&] { fired.push_back("late"); });

    clock.advance(0.999);
    EXPECT_TRUE(fired.empty());
    // 0.999 + 2.001 reaches the due time of "c3", which must run: work due exactly at the new time
    // is included.
    clock.advance(2.001);  // now at 3 s exactly
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "b2-first", "b2-second", "c3"}));
    EXPECT_EQ(clock.pendingCount(), 1u);
    ASSERT_TRUE(clock.secondsUntilNext());
    // The remaining entry is due at 10 s and the clock stands at 3 s, which leaves 7 s.
    EXPECT_NEAR(*clock.secondsUntilNext(), 7.0, 1e-9);
}

TEST(ManualClockTest, FiredWorkSeesItsDueTimeAndItsFollowUpsRunWhenStillDue) {
    ManualClock clock;
    const auto start = clock.monotonicNow();
    std::vector<double> firedAt;
    // Read from inside the fired work, this shows whether the clock stands at the due time of that
    // work or already at the end of the advance.
    auto elapsed = [&] { return std::chrono::duration<double>(clock.monotonicNow() - start).count(); };
    // A 10 s time-out that re-arms itself, as a retry loop would.
    std::function<void()> tick = [&] {
        firedAt.push_back(elapsed());
        // The limit of ten firings ends the chain, so the long advance below also checks that it
        // stops.
        if (firedAt.size() < 10) clock.scheduleAfter(10, tick);
    };
    clock.scheduleAfter(10, tick);

    clock.advance(35);
    // The follow-ups due at 20 and 30 run within the same advance, each seeing its own time and
    // not 35. The next one, due at 40, stays pending.
    EXPECT_EQ(firedAt, (std::vector<double>{10, 20, 30}));
    EXPECT_DOUBLE_EQ(elapsed(), 35);
    // Moves the clock to 1035 s, past the seven firings still to come at 40 to 100 s.
    clock.advance(1000);
    EXPECT_EQ(firedAt.size(), 10u);
}

TEST(ManualClockTest, DateAndMonotonicTimeMoveTogether) {
    ManualClock clock(platform::Date{1000.0});
    auto before = clock.now();
    clock.advance(2.5);
    auto after = clock.now();
    EXPECT_DOUBLE_EQ(after.date.secondsSince1970 - before.date.secondsSince1970, 2.5);
    EXPECT_EQ(after.monotonic - before.monotonic, Clock::toDuration(2.5));
    clock.advance(-4);  // time never goes back
    EXPECT_EQ(clock.now().monotonic, after.monotonic);
}

TEST(ManualClockTest, CancelRemovesOnlyWorkThatHasNotRun) {
    ManualClock clock;
    int a = 0, b = 0;
    auto ha = clock.scheduleAfter(1, [&] { ++a; });
    auto hb = clock.scheduleAfter(1, [&] { ++b; });
    // The other entry has the same due time and must survive, so cancelling goes by handle and not
    // by time. A second cancel of the same handle reports false.
    EXPECT_TRUE(clock.cancel(ha));
    EXPECT_FALSE(clock.cancel(ha));
    clock.advance(1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Work that has already run can no longer be cancelled, and the unknown handle below is
    // refused in the same way.
    EXPECT_FALSE(clock.cancel(hb));
    EXPECT_FALSE(clock.cancel(12345));
}

TEST(ManualClockTest, WorkDueAlreadyRunsOnTheNextAdvance) {
    ManualClock clock;
    int ran = 0;
    // Scheduling does not run the work on the spot, even when its time is a second past; it waits
    // for the clock to be driven.
    clock.schedule(clock.monotonicNow() - 1s, [&] { ++ran; });
    EXPECT_EQ(ran, 0);
    clock.runDue();
    EXPECT_EQ(ran, 1);
}

TEST(ClockTest, DurationsFromSecondsAreClamped) {
    // Negative and not-a-number inputs become zero, while huge and infinite ones must stay
    // positive, where a plain conversion to an integer count would overflow.
    EXPECT_EQ(Clock::toDuration(-1), Clock::Duration::zero());
    EXPECT_EQ(Clock::toDuration(std::nan("")), Clock::Duration::zero());
    EXPECT_EQ(Clock::toDuration(0.5), std::chrono::duration_cast<Clock::Duration>(500ms));
    EXPECT_GT(Clock::toDuration(1e300), Clock::toDuration(1e9));  // no overflow
    EXPECT_GT(Clock::toDuration(std::numeric_limits<double>::infinity()), Clock::Duration::zero());
}

TEST(ClockTest, SharedClockCanBeReplacedAndRestored) {
    auto original = Clock::shared();
    ASSERT_NE(dynamic_cast<platform::SystemClock*>(original.get()), nullptr);
    auto manual = std::make_shared<ManualClock>();
    EXPECT_EQ(Clock::setShared(manual), original);
    EXPECT_EQ(Clock::shared(), manual);
    // Passing null brings the original clock back. The test has to end this way, or later users of
    // the shared clock would get a manual one that stands still.
    EXPECT_EQ(Clock::setShared(nullptr), manual);
    EXPECT_EQ(Clock::shared(), original);
}

TEST(SystemClockTest, RunsWorkOnItsTimerThreadInDueOrder) {
    platform::SystemClock clock;
    // Hold the timer thread so that everything below is scheduled before it looks again.
    std::promise<void> gate, holding, done;
    auto opened = gate.get_future().share();
    clock.scheduleAfter(0, [&, opened] {
        // Tells the test thread that the timer thread is now inside this work and will stay there
        // until the gate opens.
        holding.set_value();
        opened.wait();
    });
    holding.get_future().wait();
    std::vector<int> order;  // written on the timer thread only
    std::thread::id workerThread;
    // All due times are taken from one reading, so delays between the calls below cannot change
    // their order.
    const auto base = clock.monotonicNow();
    // The later entry is scheduled first, so the expected {1, 2} can come only from the due times.
    clock.schedule(base + 2ms, [&] {
        order.push_back(2);
        workerThread = std::this_thread::get_id();
        done.set_value();
    });
    clock.schedule(base + 1ms, [&] { order.push_back(1); });
    // Due between the other two, so a failed cancel would show as 99 between 1 and 2. The closed
    // gate ensures that it has not run yet.
    auto cancelled = clock.schedule(base + 1500us, [&] { order.push_back(99); });
    EXPECT_TRUE(clock.cancel(cancelled));
    EXPECT_FALSE(clock.cancel(cancelled));
    gate.set_value();
    auto finished = done.get_future();
    // Besides limiting the wait, the promise makes the writes of the timer thread visible here, so
    // the vector and the thread id can be read without a lock.
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_NEAR(clock.now().date.secondsSince1970, platform::Date::now().secondsSince1970, 5.0);
}

TEST(SystemClockTest, DestroyingTheClockDropsWorkNotYetDue) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        platform::SystemClock clock;
        clock.scheduleAfter(3600, [ran] { ++*ran; });
    }
    // The scheduled lambda held a second reference. A count of 1 shows that it was destroyed with
    // the clock, without waiting out the hour.
    EXPECT_EQ(ran.use_count(), 1);  // the dropped work released what it held
    EXPECT_EQ(*ran, 0);
}

}  // namespace clock_test
