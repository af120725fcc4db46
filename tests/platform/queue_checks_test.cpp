// The queue checks behind PLATFORM_ASSERT_ON_QUEUE and
// PLATFORM_ASSERT_AFFINITY: which callers pass and that a caller elsewhere is
// reported. NDEBUG builds compile the macros away, so the checks are also
// called directly.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"

namespace queue_checks_test {

using namespace platform;

namespace {

void checkOn(const std::shared_ptr<Queue>& queue) { detail::checkOnQueue(queue, "queue", "checkOn", __FILE__, 1); }

TEST(QueueChecksTest, OnQueuePassesOnTheQueueOnlyAndNamesItWhenItFails) {
    auto queue = SerialQueue::create("checked.queue");
    auto pool = OperationQueue::makeSerial("checked.pool");
    ScopedAssertionRecorder recorder;
    queue->sync([&] { checkOn(queue); });
    pool->addOperation([&] { checkOn(pool); });
    pool->waitUntilAllOperationsAreFinished();
    checkOn(nullptr);  // no queue: nothing to check
    EXPECT_EQ(recorder.count(), 0u);

    checkOn(queue);  // the test's thread
    pool->addOperation([&] { checkOn(queue); });
    pool->waitUntilAllOperationsAreFinished();
    ASSERT_EQ(recorder.count(), 2u);
    EXPECT_NE(recorder.descriptions()[0].find("\"checked.queue\""), std::string::npos);
}

TEST(QueueChecksTest, AffinityBindsToTheFirstCallersQueueOrThread) {
    auto first = SerialQueue::create("first");
    auto second = SerialQueue::create("second");
    QueueAffinity onQueue;
    bool bound = false, again = false, elsewhere = true, onThread = true;
    first->sync([&] { bound = onQueue.isCurrent(); });
    first->sync([&] { again = onQueue.isCurrent(); });
    second->sync([&] { elsewhere = onQueue.isCurrent(); });
    std::thread([&] { onThread = onQueue.isCurrent(); }).join();
    EXPECT_TRUE(bound);
    EXPECT_TRUE(again);
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(onThread);

    // A thread that runs no queue binds by itself (it is kept alive while the
    // other thread checks, so that the two have different identities).
    QueueAffinity toThread;
    bool threadBound = false, threadAgain = false, otherThread = true, onAQueue = true;
    std::promise<void> ownerBound, checked;
    std::thread owner([&] {
        threadBound = toThread.isCurrent();
        ownerBound.set_value();
        checked.get_future().wait();
        threadAgain = toThread.isCurrent();
    });
    ownerBound.get_future().wait();
    std::thread([&] { otherThread = toThread.isCurrent(); }).join();
    first->sync([&] { onAQueue = toThread.isCurrent(); });
    checked.set_value();
    owner.join();
    EXPECT_TRUE(threadBound);
    EXPECT_TRUE(threadAgain);
    EXPECT_FALSE(otherThread);
    EXPECT_FALSE(onAQueue);
}

TEST(QueueChecksTest, TheMacrosReportOnlyInBuildsWithoutNDEBUG) {
    auto queue = SerialQueue::create("macro.queue");
    QueueAffinity affinity;
    queue->sync([&] { EXPECT_TRUE(affinity.isCurrent()); });
    ScopedAssertionRecorder recorder;
    PLATFORM_ASSERT_ON_QUEUE(queue);
    PLATFORM_ASSERT_AFFINITY(affinity);
#ifdef NDEBUG
    EXPECT_EQ(recorder.count(), 0u);
#else
    EXPECT_EQ(recorder.count(), 2u);
#endif
}

}  // namespace

}  // namespace queue_checks_test
