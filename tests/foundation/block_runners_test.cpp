// The block runners: where and when each one runs its block, with time
// under a ManualClock and the main loop pumped by the test (the test's
// thread is the main thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/WDXBlockRunners.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/RunLoopThread.h"
#include "platform/dispatch/SerialQueue.h"

namespace block_runners_test {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Puts a ManualClock in place of the shared clock, so that delays pass only when a test advances
// it. The main loop is shared between tests, so TearDown drains it before the old clock returns,
// and no block is left over for the next test.
class BlockRunnersTest : public ::testing::Test {
protected:
    // setShared hands back the clock it replaces, which is kept for TearDown.
    void SetUp() override { previous_ = Clock::setShared(clock_); }
    void TearDown() override {
        MainLoop::main()->runUntilIdle();
        Clock::setShared(previous_);
    }
    // GoogleTest builds a new fixture object per test, so each test starts with its own clock and
    // no timers from an earlier one.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<Clock> previous_;
};

}  // namespace

TEST_F(BlockRunnersTest, InBackgroundRunsOnANewThread) {
    std::promise<std::thread::id> ranOn;
    WDXRunInBackground([&] { ranOn.set_value(std::this_thread::get_id()); });
    // The promise keeps its value in shared state, so it makes no difference whether the block
    // sets it before or after this call.
    auto future = ranOn.get_future();
    // These ten seconds are real time, not the ManualClock's. They only bound the wait if the
    // block does not run.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST_F(BlockRunnersTest, OnMainThreadWithWaitOnTheMainThreadRunsBeforeReturning) {
    std::vector<std::string> order;
    // Queuing the block and then waiting would deadlock, since the waiting thread is the one that
    // has to run it. It runs in place instead, and the queue stays empty.
    WDXRunOnMainThread(true, [&] { order.push_back("block"); });
    order.push_back("returned");
    EXPECT_EQ(order, (std::vector<std::string>{"block", "returned"}));
    EXPECT_EQ(MainLoop::main()->pendingCount(), 0u);
}

TEST_F(BlockRunnersTest, OnMainThreadWithoutWaitRunsOnALaterPassEvenOnTheMainThread) {
    std::vector<std::string> order;
    WDXRunOnMainThread(false, [&] { order.push_back("block"); });
    order.push_back("returned");
    EXPECT_EQ(order, std::vector<std::string>{"returned"});
    MainLoop::main()->runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"returned", "block"}));

    // Inside a pass, too: the block waits for the next one.
    order.clear();
    MainLoop::main()->async([&] {
        WDXRunOnMainThread(false, [&] { order.push_back("inner"); });
        order.push_back("outer");
    });
    // The first pass runs the outer task, which queues the inner block while the pass is under
    // way. That block must stay out of this pass and appear only after the second runOnce.
    MainLoop::main()->runOnce();
    EXPECT_EQ(order, std::vector<std::string>{"outer"});
    MainLoop::main()->runOnce();
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(BlockRunnersTest, OnMainThreadFromAnotherThreadRunsOnTheMainThreadAndWaitsWhenAsked) {
    std::atomic<bool> returned = false;
    std::thread::id ranOn;
    std::thread worker([&] {
        WDXRunOnMainThread(true, [&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // The worker is blocked until the main loop runs its block, so the loop has to be pumped
    // before join. Joining first would leave both threads waiting for each other.
    EXPECT_TRUE(MainLoop::main()->runUntil([&] { return returned.load(); }, 10));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(BlockRunnersTest, OnThreadRunsOnTheGivenRunLoopThread) {
    auto thread = RunLoopThread::create("runner");
    std::thread::id ranOn;
    // Waiting makes it valid to read ranOn straight afterwards without a lock.
    WDXRunOnThread(thread, true, [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, thread->threadId());

    // Called on that thread: with wait at once, without wait after the current task.
    std::vector<std::string> order;
    // The block without wait is requested first but has to queue behind the running task. The one
    // with wait runs inside the task, as waiting for its own thread would hang, so "at once" comes
    // first.
    thread->sync([&] {
        WDXRunOnThread(thread, false, [&] { order.push_back("later"); });
        WDXRunOnThread(thread, true, [&] { order.push_back("at once"); });
        order.push_back("end of task");
    });
    // An empty sync works as a barrier: "later" was queued before it, so it has run by the time
    // this returns.
    thread->sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"at once", "end of task", "later"}));
}

TEST_F(BlockRunnersTest, OnThreadThatHasStoppedNeverRunsAndDoesNotHang) {
    auto thread = RunLoopThread::create("stopped");
    thread->stop();
    bool ran = false;
    // The calls with wait are the critical ones: no thread will run the block, so they have to
    // return without it. A null thread is treated the same way.
    WDXRunOnThread(thread, true, [&] { ran = true; });
    WDXRunOnThread(thread, false, [&] { ran = true; });
    WDXRunOnThread(nullptr, true, [&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST_F(BlockRunnersTest, AfterDelayRunsOnTheCallingThreadsQueueOnceTheDelayHasPassed) {
    auto main = MainLoop::main();
    int ran = 0;
    WDXRunAfterDelay(10, [&] { ++ran; });
    // This stops one thousandth short of the delay, and the next advance completes the 10.
    clock_->advance(9.999);
    main->runUntilIdle();
    EXPECT_EQ(ran, 0);
    clock_->advance(0.001);
    EXPECT_EQ(ran, 0);  // due, but it runs on the main loop, not in the clock
    main->runUntilIdle();
    EXPECT_EQ(ran, 1);

    auto thread = RunLoopThread::create("delayed");
    std::thread::id ranOn;
    // Scheduled from inside the thread, because the block comes back to the queue of whichever
    // thread asked for the delay.
    thread->sync([&] { WDXRunAfterDelay(0.25, [&] { ranOn = std::this_thread::get_id(); }); });
    clock_->advance(0.25);
    // The advance makes the block due on the other thread, and this sync waits until that thread
    // has worked through it.
    thread->sync([] {});
    EXPECT_EQ(ranOn, thread->threadId());
}

TEST_F(BlockRunnersTest, AfterDelayOnAThreadWithoutALoopNeverRuns) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::thread([ran] { WDXRunAfterDelay(0, [ran] { *ran = true; }); }).join();
    EXPECT_EQ(clock_->pendingCount(), 0u);  // nothing was even scheduled
    clock_->advance(1);
    MainLoop::main()->runUntilIdle();
    EXPECT_FALSE(*ran);
    // Both lambdas hold a copy of the pointer, so a count of 1 shows that the block was destroyed
    // and is not still stored somewhere.
    EXPECT_EQ(ran.use_count(), 1);
}

TEST_F(BlockRunnersTest, EmptyBlocksDoNothing) {
    // An empty block is dropped before anything is queued or scheduled, which is why both pending
    // counts stay at 0. With wait on the main thread it must not be called in place either.
    WDXRunInBackground(nullptr);
    WDXRunOnMainThread(true, nullptr);
    WDXRunOnMainThread(false, nullptr);
    WDXRunOnThread(MainLoop::main(), true, nullptr);
    WDXRunAfterDelay(1, nullptr);
    EXPECT_EQ(MainLoop::main()->pendingCount(), 0u);
    EXPECT_EQ(clock_->pendingCount(), 0u);
}

}  // namespace block_runners_test
