// The executors: serial queues, the main loop, run-loop threads, operation
// queues, delayed tasks and timers, with time under a ManualClock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/BindWeak.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoopThread.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"

namespace dispatch_test {

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr double kWait = 10.0;  // safety net for waits on other threads, never reached when all is well

// Installs a ManualClock as the shared clock and leaves the main loop empty.
class DispatchTest : public ::testing::Test {
protected:
    // setShared() hands back the clock it replaces, which is kept for TearDown. From here on,
    // delays on the shared clock pass when a test calls advance().
    void SetUp() override { previous_ = Clock::setShared(clock_); }
    void TearDown() override {
        // Leftover tasks run while this test's clock is still installed, so none is carried into
        // the next test or runs under the restored clock.
        MainLoop::main()->runUntilIdle();
        Clock::setShared(previous_);
    }
    // Runs main-loop tasks on the calling thread until the condition holds. The result tells
    // whether it did, so a lost wake-up gives a failed check instead of a hang.
    bool pumpUntil(const std::function<bool()>& done) { return MainLoop::main()->runUntil(done, kWait); }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<Clock> previous_;
};

// Thread-safe list of events.
class Log {
public:
    void add(std::string s) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so a test can compare it while other threads go on
    // adding.
    std::vector<std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
};

}  // namespace

// ---- serial queues ----

TEST_F(DispatchTest, SerialQueueRunsTasksInOrderOnOneThreadThatKnowsItsQueue) {
    auto queue = SerialQueue::create("test.serial");
    // No lock is needed for these locals: the tasks run one after another, and the test reads them
    // after sync() has returned.
    std::vector<int> order;
    std::set<std::thread::id> threads;
    bool currentWasQueue = true;
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            // Accumulates with &&, so a single task that sees the wrong queue leaves the flag
            // false for good.
            currentWasQueue = currentWasQueue && Queue::current() == queue && queue->isCurrent();
        });
    }
    EXPECT_TRUE(queue->sync([] {}));  // everything before it has run
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    // The one thread that ran the tasks is not the test's own.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(currentWasQueue);
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(queue->label(), "test.serial");
}

TEST_F(DispatchTest, SyncRunsInlineOnItsOwnQueueAndWaitsFromElsewhere) {
    auto a = SerialQueue::create("a");
    auto b = SerialQueue::create("b");
    std::vector<std::string> steps;
    a->sync([&] {
        steps.push_back("a");
        a->sync([&] { steps.push_back("a-inline"); });  // would deadlock if it were posted
        // Blocks a's thread until b's task is done. What b posts to a therefore has to wait until
        // the outer task ends, which puts "a-later" after "a-end".
        b->sync([&] {
            steps.push_back(b->isCurrent() && !a->isCurrent() ? "b-on-b" : "b-wrong");
            a->async([&] { steps.push_back("a-later"); });
        });
        steps.push_back("a-end");
    });
    // "a-later" was posted without waiting; this sync queues behind it, so it has run before the
    // steps are compared.
    a->sync([] {});
    EXPECT_EQ(steps, (std::vector<std::string>{"a", "a-inline", "b-on-b", "a-end", "a-later"}));
}

TEST_F(DispatchTest, CurrentQueueIsMainOnTheMainThreadAndNoneOnAPlainThread) {
    EXPECT_TRUE(MainLoop::isMainThread());
    EXPECT_EQ(Queue::current(), MainLoop::main());
    EXPECT_EQ(Queue::main(), MainLoop::main());
    // Both variables start with the opposite of what is expected, so the checks below cannot pass
    // on initial values.
    std::shared_ptr<Queue> onPlainThread = MainLoop::main();
    bool mainThere = true;
    std::thread([&] {
        onPlainThread = Queue::current();
        mainThere = MainLoop::isMainThread() || MainLoop::main()->isCurrent();
    }).join();
    // A thread that belongs to no queue gets null, not the main loop as a fallback.
    EXPECT_EQ(onPlainThread, nullptr);
    EXPECT_FALSE(mainThere);
}

TEST_F(DispatchTest, DestroyingASerialQueueDrainsItsPendingTasks) {
    // Captured by value in the tasks, so the counter stays alive for as long as a task may still
    // touch it.
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        auto queue = SerialQueue::create("drain");
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        // Holds the queue's thread while the 50 tasks pile up behind it, so that there is a
        // backlog.
        queue->async([opened] { opened.wait(); });
        for (int i = 0; i < 50; ++i) queue->async([ran] { ++*ran; });
        // Must come before the closing brace: the destructor waits for the pending tasks, and the
        // first of them waits for this gate.
        gate.set_value();
    }
    EXPECT_EQ(*ran, 50);
}

TEST_F(DispatchTest, ASerialQueueReleasedInsideItsOwnTaskStillDrains) {
    auto queue = SerialQueue::create("self-release");
    std::promise<int> result;
    auto counter = std::make_shared<int>(0);
    // A pointer to the owning pointer, so that a task can drop the queue's owner without being an
    // owner that lasts as long as the task.
    auto holder = std::make_shared<std::shared_ptr<SerialQueue>>(queue);
    std::promise<void> released;
    auto mainLetGo = released.get_future().share();
    queue->async([holder, mainLetGo] {
        // Waits until the test has given up its own pointer; otherwise the reset below would not
        // be the last release.
        mainLetGo.wait();
        holder->reset();  // drops the last owner on the queue's own thread
    });
    queue->async([counter] { ++*counter; });
    // Runs after the increment if the order is kept, so the value 1 shows both that the queue
    // drained and that it did so in order.
    queue->async([counter, &result] { result.set_value(*counter); });
    // Reset first, then signal. The other way round, the task could run while the test still owned
    // the queue, and the last release would happen on the test's thread.
    queue.reset();
    released.set_value();
    auto future = result.get_future();
    // A bounded wait, so a dropped task is reported as a failure instead of blocking in get().
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 1);
}

// ---- delayed tasks ----

TEST_F(DispatchTest, DelayedTasksRunThroughTheClockInDueOrder) {
    auto queue = SerialQueue::create("delays");
    Log log;
    queue->asyncAfter(10, [&] { log.add("10s"); });
    queue->asyncAfter(0.5, [&] { log.add("0.5s"); });
    queue->asyncAfter(10, [&] { log.add("10s-second"); });
    // Flushes the queue, to show that no delayed task was handed over before the clock moved.
    queue->sync([] {});
    EXPECT_EQ(log.size(), 0u);
    // Passes the 0.5 s mark and stops just short of 10 s; the next step of 0.001 completes it.
    clock_->advance(9.999);
    // advance() hands due tasks to the queue, whose thread runs them later. The sync waits for
    // them before the log is read.
    queue->sync([] {});
    EXPECT_EQ(log.items(), std::vector<std::string>{"0.5s"});
    clock_->advance(0.001);
    queue->sync([] {});
    // Two tasks due at the same moment keep the order in which they were submitted.
    EXPECT_EQ(log.items(), (std::vector<std::string>{"0.5s", "10s", "10s-second"}));
}

TEST_F(DispatchTest, CancelledDelayedTaskNeverRunsEvenWhenAlreadyHandedToTheQueue) {
    auto main = MainLoop::main();
    int ran = 0;
    // The three tasks add 1, 10 and 100, so the total tells which of them ran. A result of 100
    // means the kept one alone.
    auto early = main->asyncAfter(5, [&] { ++ran; });
    auto handedOver = main->asyncAfter(5, [&] { ran += 10; });
    auto kept = main->asyncAfter(5, [&] { ran += 100; });
    early.cancel();
    clock_->advance(5);  // the other two are now queued on the main loop
    // Being on the queue already is not too late: the task checks for cancellation when its turn
    // comes.
    handedOver.cancel();
    EXPECT_TRUE(handedOver.isCancelled());
    main->runUntilIdle();
    EXPECT_EQ(ran, 100);
    // Having run does not make a handle report itself as cancelled.
    EXPECT_FALSE(kept.isCancelled());
    // A handle made without a task tests false, and cancelling it has no effect.
    EXPECT_FALSE(TaskHandle());
    TaskHandle().cancel();  // harmless
}

TEST_F(DispatchTest, DelayedTaskOfAQueueThatIsGoneIsDropped) {
    auto ran = std::make_shared<int>(0);
    {
        auto queue = SerialQueue::create("gone");
        // A delayed task does not keep its queue alive. The drain on destruction covers tasks
        // already posted, not those still waiting for the clock.
        queue->asyncAfter(1, [ran] { ++*ran; });
    }
    clock_->advance(1);
    EXPECT_EQ(*ran, 0);
}

TEST_F(DispatchTest, AQueueMayUseItsOwnClock) {
    auto own = std::make_shared<ManualClock>();
    // The clock is given at creation and replaces the shared one for this queue's delays.
    auto queue = SerialQueue::create("own-clock", own);
    std::atomic<int> ran = 0;
    queue->asyncAfter(1, [&] { ++ran; });
    clock_->advance(10);  // the shared clock does not drive it
    queue->sync([] {});
    EXPECT_EQ(ran, 0);
    // One second on the queue's own clock is enough, although ten on the shared one did nothing.
    own->advance(1);
    queue->sync([] {});
    EXPECT_EQ(ran, 1);
}

// ---- main loop ----

TEST_F(DispatchTest, RunOnceRunsOnlyTheTasksQueuedWhenItStarts) {
    auto main = MainLoop::main();
    std::vector<int> order;
    main->async([&] {
        order.push_back(1);
        // Posted while the pass is under way, so it waits for the next one. A task that keeps
        // reposting itself therefore cannot trap runOnce().
        main->async([&] { order.push_back(3); });
    });
    main->async([&] { order.push_back(2); });
    // Returns the number of tasks run, here the two that were queued at the start.
    EXPECT_EQ(main->runOnce(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(main->pendingCount(), 1u);
    EXPECT_EQ(main->runUntilIdle(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(main->runOnce(), 0u);
}

TEST_F(DispatchTest, RunReturnsOnQuitFromATaskOrFromAnotherThread) {
    auto main = MainLoop::main();
    int after = 0;
    // Quitting inside a task ends run() before the next queued task, which stays in the queue and
    // is not lost.
    main->async([&] { main->quit(); });
    main->async([&] { ++after; });  // left for a later pass
    main->run();
    EXPECT_EQ(after, 0);
    main->runUntilIdle();
    EXPECT_EQ(after, 1);

    // This thread starts before run() is entered, so its quit() may come first. run() has to
    // return in that case as well.
    std::thread other([&] {
        main->async([] {});
        main->quit();
    });
    main->run();  // returns once the other thread quits it
    other.join();
    // The empty post may still be queued when quit() takes effect; it is cleared here.
    main->runUntilIdle();
}

TEST_F(DispatchTest, PlatformCallbackIsCalledForEveryPostSoAHostLoopCanPump) {
    auto main = MainLoop::main();
    // Atomic because the posts, and with them the wake-ups, come from another thread.
    std::atomic<int> wakes = 0;
    main->setPlatformCallback([&] { ++wakes; });
    std::atomic<int> ran = 0;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) main->async([&] { ++ran; });
    });
    poster.join();
    // Null removes the callback. The post further down checks this: the count stays at 3.
    main->setPlatformCallback(nullptr);
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(ran, 0);  // nothing runs until the host pumps
    main->runUntilIdle();
    EXPECT_EQ(ran, 3);
    main->async([] {});
    EXPECT_EQ(wakes, 3);
}

TEST_F(DispatchTest, SyncOntoTheMainLoopFromAnotherThreadWaitsForThePump) {
    auto main = MainLoop::main();
    std::atomic<bool> returned = false;
    std::thread::id ranOn;
    std::thread worker([&] {
        // Blocks the worker until the main loop has run the task.
        main->sync([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // Pumping has to come before the join. Joining first would deadlock, with the worker waiting
    // for a loop that nobody runs.
    EXPECT_TRUE(pumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A watched descriptor: its turn to readable runs `ready` on the main-loop
// thread once (edge-triggered, undrained), between the wait's own calls; posts
// and quit() still end the wait; removed, it calls nothing more.
TEST_F(DispatchTest, TheMainLoopWaitsOnAWatchedDescriptorAsWellAsOnPosts) {
    auto main = MainLoop::main();
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Each write adds one to the eventfd counter. Nothing reads it, so the descriptor stays
    // readable, yet a further write still counts as a new edge.
    auto signal = [fd] {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    };
    std::atomic<int> ready = 0, waits = 0, woken = 0;
    std::atomic<bool> readyOnMain = true, paired = true;
    // The callbacks after the descriptor are, in order, the ready handler, a call before each wait
    // and a call after it. While a wait is in progress waits is one ahead of woken, and the ready
    // handler must see exactly that state.
    main->setWaitWatch({fd,
                        [&] {
                            readyOnMain = readyOnMain && main->isCurrent() && MainLoop::isMainThread();
                            paired = paired && waits == woken + 1;
                            ++ready;
                        },
                        [&] { paired = paired && waits++ == woken; }, [&] { ++woken; }});

    std::thread writer([&] {
        // Gives the main loop time to enter its wait, so that the write has to wake it.
        std::this_thread::sleep_for(20ms);
        signal();
    });
    EXPECT_TRUE(pumpUntil([&] { return ready > 0; }));
    writer.join();
    // Not drained, not written again: no second call.
    main->runFor(0.05);
    // With level triggering the undrained descriptor would keep calling the handler, and the count
    // would be above 1.
    EXPECT_EQ(ready, 1);
    // Written from the main thread while no wait is running; the next wait has to pick the edge
    // up.
    signal();
    EXPECT_TRUE(pumpUntil([&] { return ready == 2; }));

    // A post from another thread and quit() end the wait as before.
    std::atomic<bool> ran = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        main->async([&] { ran = true; });
    });
    EXPECT_TRUE(pumpUntil([&] { return ran.load(); }));
    poster.join();
    std::thread quitter([&] {
        std::this_thread::sleep_for(20ms);
        main->quit();
    });
    // Real time, since the shared clock is manual and does not move here. run() takes no limit of
    // its own, so the duration is checked afterwards.
    const auto before = std::chrono::steady_clock::now();
    main->run();
    quitter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::duration<double>(kWait));
    EXPECT_TRUE(readyOnMain);
    EXPECT_TRUE(paired);
    // Equal counts show that each wait that was begun was also ended, however it was woken.
    EXPECT_EQ(waits, woken);

    // An empty watch removes the old one. This has to happen before the descriptor is closed and
    // the locals captured by reference go away.
    main->setWaitWatch({});
    signal();
    main->runFor(0.05);
    EXPECT_EQ(ready, 2);
    ::close(fd);
}

// ---- run-loop threads ----

TEST_F(DispatchTest, RunLoopThreadRunsPostsAndDelayedWorkOnItsThread) {
    auto thread = RunLoopThread::create("test.runloop");
    EXPECT_TRUE(thread->isRunning());
    Log log;
    std::atomic<bool> onThread = true;
    // Compares the thread id as well as isCurrent(), so neither can be right by accident. One
    // failure keeps the flag false.
    auto check = [&] {
        onThread = onThread && std::this_thread::get_id() == thread->threadId() && thread->isCurrent();
    };
    thread->async([&] {
        check();
        log.add("posted");
    });
    thread->asyncAfter(2, [&] {
        check();
        log.add("after 2 s");
    });
    // Waits for the posted task; the delayed one still depends on the clock.
    thread->sync([] {});
    EXPECT_EQ(log.items(), std::vector<std::string>{"posted"});
    // The run-loop thread takes its delays from the shared clock as well, although it runs on a
    // thread of its own.
    clock_->advance(2);
    thread->sync([] {});
    EXPECT_EQ(log.items(), (std::vector<std::string>{"posted", "after 2 s"}));
    EXPECT_TRUE(onThread);
}

TEST_F(DispatchTest, StoppedRunLoopThreadDropsQueuedWorkAndRefusesMore) {
    auto thread = RunLoopThread::create("stopper");
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // A shared counter, so that its use count can later show whether the dropped task's closure
    // was destroyed.
    auto dropped = std::make_shared<int>(0);
    // Keeps the thread busy, so that the work queued after it is still waiting when stop() is
    // called.
    thread->async([opened] { opened.wait(); });
    thread->async([dropped] { ++*dropped; });
    // Starts at a value neither outcome gives, so 0 proves that sync() returned and reported
    // failure.
    std::atomic<int> syncResult = -1;
    // This thread may reach sync() before or after the stop. Both must give false: a queued task
    // is dropped, and a late one is refused.
    std::thread waiter([&] { syncResult = thread->sync([] {}) ? 1 : 0; });
    thread->async([&] { thread->stop(); });  // queued behind; never runs either
    // Stops the thread before the gate opens. With the order reversed, the queued tasks could run
    // first.
    thread->stop();
    gate.set_value();
    waiter.join();  // the waiting caller is released, not left hanging
    EXPECT_EQ(syncResult, 0);
    EXPECT_FALSE(thread->isRunning());
    EXPECT_FALSE(thread->async([] {}));
    EXPECT_FALSE(thread->sync([] {}));
    thread.reset();
    EXPECT_EQ(*dropped, 0);
    // The test's pointer is the last one left, so the dropped task was released and not merely
    // left unrun.
    EXPECT_EQ(dropped.use_count(), 1);
}

// ---- operation queues ----

TEST_F(DispatchTest, SerialOperationQueueRunsOperationsOneAtATimeInOrder) {
    auto queue = OperationQueue::makeSerial("ops.serial");
    EXPECT_TRUE(queue->isSerial());
    // Filled without a lock, which is sound as long as the queue really runs one operation at a
    // time.
    std::vector<int> order;
    std::atomic<int> running = 0, maxRunning = 0;
    for (int i = 0; i < 100; ++i) {
        queue->addOperation([&, i] {
            int now = ++running;
            int seen = maxRunning.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this value is stored or a value at least as large is already there.
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            order.push_back(i);
            --running;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_EQ(maxRunning, 1);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(DispatchTest, OperationQueueRunsUpToItsMaximumAtOnce) {
    auto queue = OperationQueue::create("ops.wide");
    // A queue made with create() starts at the default width, unlike makeSerial().
    EXPECT_EQ(queue->maxConcurrentOperationCount(), OperationQueue::kDefaultMaxConcurrentOperationCount);
    EXPECT_FALSE(queue->isSerial());
    queue->setMaxConcurrentOperationCount(3);
    std::mutex m;
    std::condition_variable cv;
    int running = 0, maxRunning = 0, release = 0;
    for (int i = 0; i < 9; ++i) {
        queue->addOperation([&] {
            std::unique_lock lock(m);
            maxRunning = std::max(maxRunning, ++running);
            cv.notify_all();
            // Each operation holds its slot until it can take one of the permits counted in
            // release. That lets the test see how many run at the same time.
            cv.wait(lock, [&] { return release > 0; });
            --release;
            --running;
        });
    }
    {
        // The block limits how long the lock is held: the operations need the mutex to continue,
        // so it must be free before the test waits for them.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return running == 3; }));
        // The count covers running and waiting operations: three have started and six have not.
        EXPECT_EQ(queue->operationCount(), 9u);
        // One permit for each operation, so those that start later pass straight through.
        release = 9;
        cv.notify_all();
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(maxRunning, 3);
    queue->setMaxConcurrentOperationCount(0);
    // A maximum of zero is raised to one, so the queue cannot be brought to a standstill this way.
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
}

TEST_F(DispatchTest, CancelAllOperationsSkipsPendingAndFlagsRunning) {
    auto queue = OperationQueue::makeSerial();
    std::promise<void> started, gate;
    auto opened = gate.get_future().share();
    std::shared_ptr<Operation> first;
    std::atomic<bool> firstSawCancel = false;
    // The operation reads first through a reference, but only after the gate opens. By then the
    // assignment here is complete.
    first = queue->addOperation([&, opened] {
        started.set_value();
        opened.wait();
        firstSawCancel = first->isCancelled();
    });
    ASSERT_TRUE(first);
    std::atomic<int> skippedRan = 0;
    std::vector<std::shared_ptr<Operation>> pending;
    for (int i = 0; i < 5; ++i) pending.push_back(queue->addOperation([&] { ++skippedRan; }));
    // Makes sure the first operation is running, so the cancel meets one running operation and
    // five pending ones.
    started.get_future().wait();
    EXPECT_EQ(queue->operationCount(), 6u);
    queue->cancelAllOperations();
    EXPECT_EQ(queue->operationCount(), 1u);  // only the running one is left
    // Cancelled pending operations also count as finished, so waiting for one of them would not
    // hang.
    for (auto& op : pending) EXPECT_TRUE(op->isFinished() && op->isCancelled());
    // Cancelling does not interrupt running code. It sets a flag, which the operation has to look
    // at itself.
    EXPECT_TRUE(first->isExecuting());
    gate.set_value();
    first->waitUntilFinished();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(firstSawCancel);
    EXPECT_EQ(skippedRan, 0);
    auto after = queue->addOperation([] {});  // the queue goes on working
    ASSERT_TRUE(after);
    after->waitUntilFinished();
    EXPECT_FALSE(after->isCancelled());
}

TEST_F(DispatchTest, OperationsAreAddedOnceAndKnowTheirQueue) {
    auto queue = OperationQueue::makeSerial();
    auto op = std::make_shared<Operation>([] {});
    EXPECT_TRUE(queue->addOperation(op));
    // An operation can be added once; the same queue and a different one both refuse it
    // afterwards.
    EXPECT_FALSE(queue->addOperation(op));
    EXPECT_FALSE(OperationQueue::create()->addOperation(op));
    EXPECT_FALSE(queue->addOperation(std::shared_ptr<Operation>()));
    // An empty function gives null instead of an operation, so callers should check the result.
    EXPECT_EQ(queue->addOperation(std::function<void()>()), nullptr);
    op->waitUntilFinished();

    std::shared_ptr<Queue> seen;
    queue->sync([&] { seen = Queue::current(); });
    EXPECT_EQ(seen, queue);

    // Records failed assertions. One report, together with the call returning, shows that the wait
    // was detected and refused rather than blocking for good.
    ScopedAssertionRecorder recorder;
    queue->sync([&] { queue->waitUntilAllOperationsAreFinished(); });  // would wait for itself
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(DispatchTest, DestroyingAnOperationQueueDrainsIt) {
    // Declared outside the block, so it outlives the operations that the destructor waits for.
    std::atomic<int> ran = 0;
    {
        auto queue = OperationQueue::create();
        queue->setMaxConcurrentOperationCount(2);
        for (int i = 0; i < 20; ++i) queue->addOperation([&] { ++ran; });
    }
    EXPECT_EQ(ran, 20);
}

// ---- serial operation queues sharing an executor ----

namespace {

// An executor on a run-loop thread of its own; it may be told to refuse work.
class ThreadExecutor : public Executor {
public:
    // Returns false when told to refuse or when the thread accepts no more work. The task is then
    // not run, and the queue has to deal with that.
    bool execute(std::function<void()> task) override { return !refusing && thread->async(std::move(task)); }
    // Lets a queue recognise that it is already on the executor's thread, where blocking for
    // queued work would mean waiting for itself.
    bool runsOnCurrentThread() const override { return std::this_thread::get_id() == thread->threadId(); }
    std::thread::id threadId() const { return thread->threadId(); }

    std::atomic<bool> refusing = false;
    std::shared_ptr<RunLoopThread> thread = RunLoopThread::create("executor");
};

}  // namespace

TEST_F(DispatchTest, QueuesOnOneExecutorShareItsThreadAndKeepTheirOwnOrderAndIdentity) {
    auto executor = std::make_shared<ThreadExecutor>();
    auto a = OperationQueue::makeSerial("on.a", nullptr, executor);
    auto b = OperationQueue::makeSerial("on.b", nullptr, executor);
    EXPECT_TRUE(a->isSerial());
    a->setMaxConcurrentOperationCount(4);  // stays serial on its executor
    EXPECT_TRUE(a->isSerial());
    EXPECT_EQ(a->executor(), executor);
    // A serial queue made without an executor reports null.
    EXPECT_EQ(OperationQueue::makeSerial("own")->executor(), nullptr);

    Log log;
    std::set<std::thread::id> threads;
    std::mutex threadsMutex;
    for (int i = 0; i < 100; ++i) {
        a->addOperation([&, i] {
            {
                std::lock_guard lock(threadsMutex);
                threads.insert(std::this_thread::get_id());
            }
            // Worked out while a's operation runs and carried by value into b's. If either side
            // sees the wrong queue, the log entry gets a "!" and the comparison below fails.
            bool identity = a->isCurrent() && !b->isCurrent() && Queue::current() == a;
            // A hand-off to the other queue on the same thread.
            b->addOperation([&, i, identity] {
                bool mine = b->isCurrent() && !a->isCurrent() && Queue::current() == b;
                log.add("b" + std::to_string(i) + (identity && mine ? "" : "!"));
            });
        });
    }
    // a has to be waited for first, because its operations are what fill b. Waiting for b first
    // could return while b was still empty.
    a->waitUntilAllOperationsAreFinished();
    b->waitUntilAllOperationsAreFinished();
    auto items = log.items();
    ASSERT_EQ(items.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(items[i], "b" + std::to_string(i));
    // All of a's operations ran on the executor's single thread.
    EXPECT_EQ(threads, (std::set<std::thread::id>{executor->threadId()}));
    EXPECT_FALSE(a->isCurrent());

#ifndef NDEBUG
    // The queue checks hold: off the queue is reported, on it is not.
    ScopedAssertionRecorder recorder;
    // Two reports are expected: this one from the test's thread and the one from b. b shares a's
    // thread, so the check goes by queue and not by thread.
    PLATFORM_ASSERT_ON_QUEUE(a);
    a->sync([&] { PLATFORM_ASSERT_ON_QUEUE(a); });
    b->sync([&] { PLATFORM_ASSERT_ON_QUEUE(a); });
    EXPECT_EQ(recorder.count(), 2u);
#endif
}

TEST_F(DispatchTest, WaitingForAQueueFromItsExecutorsThreadRunsItThereInOrder) {
    auto executor = std::make_shared<ThreadExecutor>();
    auto a = OperationQueue::makeSerial("on.a", nullptr, executor);
    auto b = OperationQueue::makeSerial("on.b", nullptr, executor);
    std::vector<std::string> steps;
    // Everything in this task runs on the executor's thread, which is also the thread b needs.
    ASSERT_TRUE(a->sync([&] {
        b->addOperation([&] { steps.push_back(b->isCurrent() ? "b1" : "b1!"); });
        b->addOperation([&] { steps.push_back("b2"); });
        // A thread of its own would deadlock here: the thread waits for itself.
        EXPECT_TRUE(b->sync([&] { steps.push_back(b->isCurrent() && !a->isCurrent() ? "sync" : "sync!"); }));
        b->addOperation([&] { steps.push_back("b3"); });
        // Runs b's remaining operation on this thread instead of blocking, so "b3" is there before
        // the next step.
        b->waitUntilAllOperationsAreFinished();
        // After the nested work the thread must count as a's again, not as b's.
        steps.push_back(a->isCurrent() ? "a" : "a!");
    }));
    // "b1" and "b2" come before "sync" although they were merely queued: the inline sync first
    // runs what was ahead of it.
    EXPECT_EQ(steps, (std::vector<std::string>{"b1", "b2", "sync", "b3", "a"}));

    // Onto a queue whose own operation waits further up the thread it cannot
    // be done in order (a thread per queue would deadlock): reported, and
    // the task runs at once.
    ScopedAssertionRecorder recorder;
    bool ran = false;
    // a waits for b, which waits for a. The inner task cannot wait for a's outer one to end, so it
    // runs at once and the break in order is reported once.
    a->sync([&] { b->sync([&] { a->sync([&] { ran = true; }); }); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(DispatchTest, AQueueOnAnExecutorDrainsWhenDestroyedAndSkipsWhatARefusingExecutorWillNotRun) {
    auto executor = std::make_shared<ThreadExecutor>();
    std::atomic<int> ran = 0;
    {
        auto queue = OperationQueue::makeSerial("on.drained", nullptr, executor);
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        queue->addOperation([opened] { opened.wait(); });
        for (int i = 0; i < 50; ++i) queue->addOperation([&] { ++ran; });
        // Opened before the brace, since the destructor waits for the operation that the gate
        // holds.
        gate.set_value();
    }  // waits for the drain
    EXPECT_EQ(ran, 50);

    // Released on the executor's thread: no wait, the drain still runs.
    auto queue = OperationQueue::makeSerial("on.released", nullptr, executor);
    std::promise<void> drained;
    // The queue is moved into the task, which makes the task its sole owner; mutable allows the
    // reset at its end.
    executor->thread->async([&, q = std::move(queue)]() mutable {
        q->addOperation([&] { ++ran; });
        q->addOperation([&] { drained.set_value(); });
        // The last release happens on the thread that must do the draining. Waiting here would
        // never end, so the two operations run after this task returns.
        q.reset();
    });
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran, 51);

    executor->refusing = true;
    auto refused = OperationQueue::makeSerial("on.refused", nullptr, executor);
    auto op = refused->addOperation([&] { ++ran; });
    // A refused operation is still returned, not null. It is already finished and cancelled, so
    // code that waits for it goes on.
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->isFinished() && op->isCancelled());
    EXPECT_EQ(refused->operationCount(), 0u);
    // sync() reports by its result that the task did not run.
    EXPECT_FALSE(refused->sync([&] { ++ran; }));
    refused->waitUntilAllOperationsAreFinished();
    // 50 from the drained queue and one from the released queue; the refused tasks added nothing.
    EXPECT_EQ(ran, 51);
}

// ---- timers ----

TEST_F(DispatchTest, RepeatingTimerFiresOncePerIntervalOfClockTime) {
    auto main = MainLoop::main();
    int fires = 0;
    Timer timer = Timer::scheduled(main, 10, true, [&] { ++fires; });
    EXPECT_TRUE(timer.isValid());
    EXPECT_DOUBLE_EQ(timer.interval(), 10);
    clock_->advance(9.9);
    main->runUntilIdle();
    EXPECT_EQ(fires, 0);
    // One large step still fires for each interval it crosses: 9.9 plus 25.1 is 35, which passes
    // 10, 20 and 30.
    clock_->advance(25.1);  // 35 s: fires at 10, 20, 30
    main->runUntilIdle();
    EXPECT_EQ(fires, 3);
    timer.invalidate();
    EXPECT_FALSE(timer.isValid());
    clock_->advance(100);
    main->runUntilIdle();
    EXPECT_EQ(fires, 3);
    // Invalidating also removes the timer's entry from the clock, so nothing is left to come due.
    EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(DispatchTest, OneShotTimerFiresOnceAndEndsWhenDestroyedOrInvalidatedFromItsCallback) {
    auto main = MainLoop::main();
    int oneShot = 0, selfStopping = 0, dropped = 0;
    Timer once = Timer::scheduled(main, 1, false, [&] { ++oneShot; });
    // Declared before it is scheduled, because the callback invalidates this very object through a
    // reference.
    Timer self;
    self = Timer::scheduled(main, 1, true, [&] {
        // Invalidating from inside the callback must not wait for the running fire to end, as it
        // does from another thread. The count stops at 2 although five seconds pass.
        if (++selfStopping == 2) self.invalidate();
    });
    {
        // The timer lives as long as its object: leaving the block ends it before the clock moves,
        // so it never fires.
        Timer scoped = Timer::scheduled(main, 1, true, [&] { ++dropped; });
    }
    for (int i = 0; i < 5; ++i) {
        clock_->advance(1);
        main->runUntilIdle();
    }
    EXPECT_EQ(oneShot, 1);
    // A one-shot timer becomes invalid by itself once it has fired.
    EXPECT_FALSE(once.isValid());
    EXPECT_EQ(selfStopping, 2);
    EXPECT_EQ(dropped, 0);
    // With no queue to fire on, scheduling gives an invalid timer instead of failing.
    EXPECT_FALSE(Timer::scheduled(nullptr, 1, false, [] {}).isValid());
    EXPECT_FALSE(Timer().isValid());
}

TEST_F(DispatchTest, TimerFireQueuedBeforeInvalidateDoesNotRun) {
    auto queue = SerialQueue::create("timer-q");
    std::atomic<int> fires = 0;
    Timer timer = Timer::scheduled(queue, 1, true, [&] { ++fires; });
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    queue->async([opened] { opened.wait(); });  // hold the queue
    clock_->advance(3);                         // three fires are queued behind the gate
    // The three fires are already on the queue, so stopping the clock entry would not be enough.
    // Each has to check for itself that the timer is still valid.
    timer.invalidate();
    gate.set_value();
    // Lets the queue get past the three fires, so a count of zero means they were skipped and not
    // merely late.
    queue->sync([] {});
    EXPECT_EQ(fires, 0);
}

TEST_F(DispatchTest, InvalidateWaitsForAFireRunningOnAnotherThread) {
    auto queue = SerialQueue::create("timer-wait");
    std::promise<void> entered;
    std::atomic<bool> finished = false;
    Timer timer = Timer::scheduled(queue, 1, false, [&] {
        entered.set_value();
        // Keeps the callback running long enough for invalidate() to arrive in the middle of it.
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    clock_->advance(1);
    // Without this wait, invalidate() could come before the fire had started and cancel it, and
    // the test would not cover the running case.
    entered.get_future().wait();
    // Returns after the running callback has ended. Callers can then destroy what the callback
    // uses.
    timer.invalidate();
    EXPECT_TRUE(finished);
}

// ---- weak binding ----

TEST_F(DispatchTest, WeaklyBoundCallbackDoesNothingOnceItsObjectIsGone) {
    struct Pinger {
        int pings = 0;
        void ping(int n) { pings += n; }
    };
    auto main = MainLoop::main();
    auto pinger = std::make_shared<Pinger>();
    // The callback holds no ownership of the object. When called, it passes the live object by
    // reference along with the arguments.
    auto callback = bindWeak(pinger, [](Pinger& self, int n) { self.ping(n); });
    callback(2);
    EXPECT_EQ(pinger->pings, 2);
    std::weak_ptr<Pinger> weak = pinger;
    // bindWeak also takes a weak_ptr directly. The task is now in the clock while the object is
    // about to go.
    main->asyncAfter(1, bindWeak(weak, [](Pinger& self) { self.ping(1); }));
    // The last owner: the two bound callbacks still exist, and the expired pointer below shows
    // that neither kept the object alive.
    pinger.reset();
    clock_->advance(1);
    main->runUntilIdle();  // nothing to call, no crash
    EXPECT_TRUE(weak.expired());
}

}  // namespace dispatch_test
