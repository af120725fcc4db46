// Closure-based notification observation tied to an observer: delivery per
// notification only, sender filtering, removal, weak observers, delayed
// runs on a manual clock, the registration's queue, and message notifications.
#include "foundation/NotificationAdditions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/SerialQueue.h"

namespace notification_additions_test {

using platform::Notification;
using platform::NotificationCenter;
using platform::Value;

namespace {

// An observer that ends its observations when it goes away, as observers do.
struct Observer {
    // Removal takes the raw address, which still works here, where a shared pointer to the dying
    // object can no longer be obtained.
    ~Observer() { orvo_removeAllObservations(this); }
    std::vector<std::string> seen;
};

// Unique names so that tests never see each other's notifications.
std::string uniqueName(const char* base) {
    // The number differs on each call, so even two names with the same base, such as the multi
    // pair below, stay distinct.
    static std::atomic<int> counter{0};
    return std::string("test.") + base + "." + std::to_string(counter.fetch_add(1));
}

void post(const std::string& name, const void* sender = nullptr, Value userInfo = {}) {
    NotificationCenter::defaultCenter().post(name, sender, std::move(userInfo));
}

}  // namespace

TEST(NotificationObservationTest, RunsOncePerNotificationAndNeverAtRegistration) {
    const std::string name = uniqueName("once");
    auto observer = std::make_shared<Observer>();
    int calls = 0;
    // The closure captures locals by reference, so the registration has to end before they go out
    // of scope; here the removal below sees to that.
    orvo_observeNotification(observer, name, [&](std::shared_ptr<Observer> self) {
        EXPECT_EQ(self, observer);
        ++calls;
    });
    EXPECT_EQ(calls, 0);
    // This thread runs no queue, so the closure has finished by the time post returns and the
    // count can be read without waiting.
    post(name);
    post(name);
    EXPECT_EQ(calls, 2);
    orvo_removeAllObservations(observer.get());
    post(name);
    EXPECT_EQ(calls, 2);
}

TEST(NotificationObservationTest, SenderFilteringAndAnySender) {
    const std::string name = uniqueName("sender");
    auto observer = std::make_shared<Observer>();
    // Only the addresses of these two matter: they serve as sender identities and their values are
    // never read.
    int senderA = 0, senderB = 0;
    int fromA = 0, fromAny = 0;
    orvo_observeNotification(observer, name, &senderA, [&](std::shared_ptr<Observer>, const Notification& n) {
        EXPECT_EQ(n.object, &senderA);
        ++fromA;
    });
    orvo_observeNotification(observer, name, [&](std::shared_ptr<Observer>, const Notification&) { ++fromAny; });
    // The sender does not match the filtered registration, so only the one open to any sender
    // counts it.
    post(name, &senderB);
    EXPECT_EQ(fromA, 0);
    EXPECT_EQ(fromAny, 1);
    post(name, &senderA);
    EXPECT_EQ(fromA, 1);
    EXPECT_EQ(fromAny, 2);
}

TEST(NotificationObservationTest, SeveralNamesRegisterInOrderAndEndTogether) {
    const std::vector<std::string> names = {uniqueName("multi"), uniqueName("multi")};
    auto observer = std::make_shared<Observer>();
    std::vector<std::string> order;
    orvo_observeNotifications(observer, names,
                              [&](std::shared_ptr<Observer>, const Notification& n) { order.push_back(n.name); });
    int plain = 0;
    orvo_observeNotifications(observer, names, [&](std::shared_ptr<Observer>) { ++plain; });
    // Posting in the opposite order to the registration shows that the closures follow the posts
    // and not the list of names.
    post(names[1]);
    post(names[0]);
    EXPECT_EQ(order, (std::vector<std::string>{names[1], names[0]}));
    EXPECT_EQ(plain, 2);

    // Other kinds of observation kept in the same list end with it too.
    platform::Observable<int> value(0);
    int changes = 0;
    // The observation is filed under the observer's address, the same key that the notification
    // registrations use, so one removal call ends them together.
    orvo_addObservation(observer.get(), value.observe([&](const int&) { ++changes; }));
    value.set(1);
    orvo_removeAllObservations(observer.get());
    // Comes after the removal, so changes has to stay at 1 from the first set.
    value.set(2);
    post(names[0]);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(plain, 2);
}

TEST(NotificationObservationTest, ObserverIsHeldWeaklyAndRemovesInItsDestructor) {
    const std::string name = uniqueName("weak");
    // The center is shared by the whole process, so the checks compare with this starting count
    // and not with a fixed number.
    const std::size_t before = NotificationCenter::defaultCenter().observerCount();
    std::vector<bool> present;
    {
        auto observer = std::make_shared<Observer>();
        orvo_observeNotification(observer, name,
                                 [&](std::shared_ptr<Observer> self) { present.push_back(self != nullptr); });
        // The registration adds one entry and does not keep the observer alive; if it did, the
        // destructor would not run at the end of this block.
        EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(), before + 1);
        post(name);
    }  // ~Observer ends the registration
    post(name);
    EXPECT_EQ(present, std::vector<bool>{true});
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(), before);

    // An observer that never removes its observations: its closure sees it gone.
    auto forgetful = std::make_shared<int>(0);
    // The address is kept because it is the key for the removal below and cannot be had from the
    // pointer after the reset.
    const int* key = forgetful.get();
    orvo_observeNotification(forgetful, name, [&](std::shared_ptr<int> self) { present.push_back(self != nullptr); });
    // The object goes away but its registration stays, so the next post still runs the closure,
    // now with a null pointer. Closures therefore have to allow for null.
    forgetful.reset();
    post(name);
    EXPECT_EQ(present, (std::vector<bool>{true, false}));
    // Ends the leftover registration, whose closure refers to a local of this test and would
    // otherwise stay in the shared center.
    orvo_removeAllObservations(key);
}

TEST(NotificationObservationTest, DeliversOnTheQueueCurrentAtRegistration) {
    const std::string name = uniqueName("queue");
    auto queue = platform::SerialQueue::create("test.registration");
    auto observer = std::make_shared<Observer>();
    std::promise<bool> onQueue;
    // Registering inside sync makes this queue the current one at that moment, and that is what
    // decides where the closure runs later.
    queue->sync([&] {
        orvo_observeNotification(observer, name,
                                 [&, queue](std::shared_ptr<Observer>) { onQueue.set_value(queue->isCurrent()); });
    });
    post(name);  // from this thread, which runs no queue
    // The promise keeps its result, so it makes no difference whether the closure has already run
    // when the future is fetched.
    auto future = onQueue.get_future();
    // The wait has a limit so that a lost delivery fails the test and does not block it forever.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    orvo_removeAllObservations(observer.get());
}

TEST(NotificationObservationTest, DelayedRunsOncePerNotificationAfterTheDelay) {
    const std::string name = uniqueName("delay");
    auto clock = std::make_shared<platform::ManualClock>();
    // The queue takes its time from the manual clock, so the delay passes only when the test
    // advances it.
    auto queue = platform::SerialQueue::create("test.delayed", clock);
    auto observer = std::make_shared<Observer>();
    // Atomic because the closure runs on the queue while the test thread reads the counts.
    std::atomic<int> withObserver{0}, withoutObserver{0};
    orvo_observeNotification(
        observer, name, [&](std::shared_ptr<Observer> self) { (self ? withObserver : withoutObserver).fetch_add(1); },
        2.0, queue);

    post(name);
    post(name);
    post(name);
    clock->advance(1.9);
    // An empty sync acts as a barrier: it returns once the work queued before it is done, so the
    // counts read next are settled.
    queue->sync([] {});
    EXPECT_EQ(withObserver.load() + withoutObserver.load(), 0);
    // Brings the total to 1.9 + 0.1 = 2.0 seconds, the full delay for all three posts.
    clock->advance(0.1);
    queue->sync([] {});
    EXPECT_EQ(withObserver.load(), 3);  // not coalesced

    // Scheduled runs still happen after the observer is gone, without it.
    post(name);
    observer.reset();  // ~Observer removes the registration; the run is already scheduled
    post(name);        // no longer observed
    // The clock stands at 2.0, so the run scheduled by the last observed post is due at 4.0, which
    // this step reaches.
    clock->advance(2.0);
    queue->sync([] {});
    EXPECT_EQ(withObserver.load(), 3);
    // One run and not two: the post made before the reset was already scheduled, while the one
    // after it found no registration.
    EXPECT_EQ(withoutObserver.load(), 1);
}

TEST(NotificationMessageTest, MessagesTravelUnderTheMessageKey) {
    EXPECT_STREQ(UserInfoKeyMessage, "ORVOUserInfoKeyMessage");
    const std::string name = uniqueName("message");
    auto observer = std::make_shared<Observer>();
    std::vector<Value> messages;
    // The block receives just the message taken out of the user information, and runs with nil
    // when there is none.
    orvo_observeNotificationWithMessageNotificationBlock(
        observer, name, [&](std::shared_ptr<Observer>, const Value& message) { messages.push_back(message); });

    int sender = 0;
    const void* seenSender = nullptr;
    // A plain observer on the same name records the sender, which shows that message notifications
    // are ordinary ones. The post without a sender sets it to null, but the later posts set it
    // back.
    orvo_observeNotification(observer, name,
                             [&](std::shared_ptr<Observer>, const Notification& n) { seenSender = n.object; });
    orvo_postNotificationName(&sender, name, Value("hello"));
    post(name);  // no user information
    orvo_postNotificationName(&sender, name, Value(platform::Dictionary{{"k", Value(1)}}));
    orvo_postNotificationName(&sender, name, Value());  // nil message: no user information
    // All four posts reach the block, including the two without user information, so a missing
    // message does not suppress the call.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], Value("hello"));
    EXPECT_TRUE(messages[1].isNil());
    EXPECT_EQ(messages[2], Value(platform::Dictionary{{"k", Value(1)}}));
    EXPECT_TRUE(messages[3].isNil());
    EXPECT_EQ(seenSender, &sender);
}

TEST(NotificationMessageTest, AnEmptyMessageBlockIsReportedPerNotification) {
    const std::string name = uniqueName("emptyblock");
    auto observer = std::make_shared<Observer>();
    // Records failed assertions so that the test can go on and inspect them.
    platform::ScopedAssertionRecorder recorder;
    orvo_observeNotificationWithMessageNotificationBlock<Observer>(observer, name, nullptr);
    // Registering with an empty block raises nothing; the report comes at each delivery, so two
    // posts give two identical descriptions.
    EXPECT_EQ(recorder.count(), 0u);
    orvo_postNotificationName(nullptr, name, Value("x"));
    orvo_postNotificationName(nullptr, name, Value("y"));
    EXPECT_EQ(recorder.descriptions(),
              std::vector<std::string>(2, "Message block passed with observe notification should not be empty"));
}

TEST(NotificationObservationTest, ObserversOnSeveralThreadsDoNotInterfere) {
    const std::string name = uniqueName("threads");
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed. The address of that element
    // also serves as the sender, which keeps threads from counting each other's posts although
    // they share one name. The vector must not be resized while they run.
    std::vector<int> counts(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto observer = std::make_shared<Observer>();
                int seen = 0;
                orvo_observeNotification(observer, name, &counts[t], [&](std::shared_ptr<Observer>) { ++seen; });
                post(name, &counts[t]);
                orvo_removeAllObservations(observer.get());
                // Posted after the removal, so it must add nothing. Each round thus contributes
                // exactly 1, and 200 rounds give 200 per thread.
                post(name, &counts[t]);
                counts[t] += seen;
            }
        });
    }
    // Joining comes before the comparison because only then are all the writes finished and
    // visible here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counts, std::vector<int>(kThreads, kRounds));
}

}  // namespace notification_additions_test
