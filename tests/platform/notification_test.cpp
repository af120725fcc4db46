// The notification centre (delivery places, filters, removal while posting)
// and the observable value.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/SerialQueue.h"

namespace notification_test {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Runs the notification centre and the observable value through small scenarios, in which
// callbacks write down what they saw and the test compares that record afterwards. A notification
// scenario registers blocks on center_, posts from the test thread or a spawned one, and checks
// order, thread or count; promises and shared futures hold a queue or a block still where timing
// matters. TearDown runs the main loop until it is idle, so that work left on that shared loop
// does not reach the next test. The observable scenarios need no fixture, since their callbacks
// run inside set or observe.
class NotificationTest : public ::testing::Test {
protected:
    void TearDown() override { MainLoop::main()->runUntilIdle(); }
    NotificationCenter center_;
};

}  // namespace

TEST_F(NotificationTest, ObserversWithoutQueueRunOnThePostingThreadInRegistrationOrder) {
    std::vector<std::string> got;
    // The two integers serve as identities: the centre is given their addresses and nothing reads
    // their values.
    int sender = 0, otherSender = 0;
    auto any = center_.addObserver("Ping", nullptr, nullptr,
                                   [&](const Notification& n) { got.push_back("any:" + n.userInfo["k"].stringRef()); });
    auto fromSender = center_.addObserver("Ping", &sender, nullptr, [&](const Notification& n) {
        EXPECT_EQ(n.object, &sender);
        got.push_back("sender");
    });
    auto allNames =
        center_.addObserver("", nullptr, nullptr, [&](const Notification& n) { got.push_back("all:" + n.name); });

    center_.post("Ping", &sender, Value(Dictionary{{"k", "v"}}));
    EXPECT_EQ(got, (std::vector<std::string>{"any:v", "sender", "all:Ping"}));
    got.clear();
    // A different sender skips the block registered for &sender, and "Pong" reaches the nameless
    // registration alone. The text "any:" ends at the colon because this post carries no userInfo.
    center_.post("Ping", &otherSender);
    center_.post("Pong");
    EXPECT_EQ(got, (std::vector<std::string>{"any:", "all:Ping", "all:Pong"}));

    std::thread::id ranOn;
    auto threadCheck =
        center_.addObserver("T", nullptr, nullptr, [&](const Notification&) { ranOn = std::this_thread::get_id(); });
    std::thread poster([&] { center_.post("T"); });
    // The id has to be read before join, because a joined std::thread reports the empty id.
    auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(ranOn, posterId);
    // Four registrations are alive here: two for "Ping", the one with an empty name and the one
    // for "T". The null block on the next line gets an invalid token instead of a registration.
    EXPECT_EQ(center_.observerCount(), 4u);
    EXPECT_FALSE(center_.addObserver("X", nullptr, nullptr, nullptr).isValid());
}

TEST_F(NotificationTest, ObserverWithAQueueRunsThereWithoutBlockingThePoster) {
    auto queue = SerialQueue::create("observer.q");
    std::promise<std::thread::id> ranOn;
    std::promise<void> gate;
    // A shared_future can be copied into the block below, which a plain future cannot.
    auto opened = gate.get_future().share();
    center_.addObserver("Work", nullptr, queue, [&](const Notification& n) {
        EXPECT_EQ(n.name, "Work");
        ranOn.set_value(std::this_thread::get_id());
    });
    queue->async([opened] { opened.wait(); });  // the queue is busy
    center_.post("Work");                       // returns although the queue cannot run the block yet
    // The gate opens after post has returned, so a post that waited for its observer would hang
    // the test at the line above.
    gate.set_value();
    auto future = ranOn.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    std::thread::id queueThread;
    // Asks the queue itself which thread it runs on. The comparison relies on both blocks running
    // on one thread of that queue.
    queue->sync([&] { queueThread = std::this_thread::get_id(); });
    EXPECT_EQ(future.get(), queueThread);
}

TEST_F(NotificationTest, PostingOnTheObserversQueueDeliversAtOnce) {
    auto main = MainLoop::main();
    std::vector<std::string> order;
    // If this delivery were queued, "after post" would come first in the list, because nothing
    // runs the main loop between the post and the check.
    center_.addObserver("Now", nullptr, main, [&](const Notification&) { order.push_back("observer"); });
    center_.post("Now");  // the test thread is the main-loop thread
    order.push_back("after post");
    EXPECT_EQ(order, (std::vector<std::string>{"observer", "after post"}));
}

TEST_F(NotificationTest, CurrentQueueFormDeliversOnTheRegistrationQueueOrThePostingThread) {
    auto main = MainLoop::main();
    auto serial = SerialQueue::create("registrar");
    std::mutex m;
    std::vector<std::string> got;
    // Takes a lock because the posting thread, the serial queue and the main loop append to the
    // same list.
    auto record = [&](std::string s) {
        std::lock_guard lock(m);
        got.push_back(std::move(s));
    };

    // Registered on the main-loop thread: delivered on the main loop.
    center_.addObserverOnCurrentQueue(
        "N", nullptr, [&](const Notification&) { record(MainLoop::main()->isCurrent() ? "main" : "main-wrong"); });
    // Registered on a serial queue: delivered there.
    serial->sync([&] {
        center_.addObserverOnCurrentQueue("N", nullptr, [&, serial](const Notification&) {
            record(serial->isCurrent() ? "serial" : "serial-wrong");
        });
    });
    // Registered on a plain thread: delivered on whatever thread posts.
    std::thread([&] {
        center_.addObserverOnCurrentQueue("N", nullptr, [&](const Notification&) {
            record(Queue::current() == nullptr ? "poster" : "poster-wrong");
        });
    }).join();

    std::promise<void> gate;
    auto opened = gate.get_future().share();
    serial->async([opened] { opened.wait(); });  // keeps the serial queue's delivery waiting
    std::thread poster([&] { center_.post("N"); });
    // After the join the post has returned, so "poster" is recorded. The serial delivery waits
    // behind the gate, and the main one waits because this thread has not run its loop yet.
    poster.join();
    {
        std::lock_guard lock(m);
        EXPECT_EQ(got, std::vector<std::string>{"poster"});  // the others are queued
    }
    gate.set_value();
    // An empty sync returns once the blocks queued before it have run, so the serial delivery is
    // recorded by then.
    serial->sync([] {});
    EXPECT_TRUE(main->runUntil(
        [&] {
            std::lock_guard lock(m);
            return got.size() == 3;
        },
        10));
    // Sorting makes the comparison independent of the order in which the three places delivered.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"main", "poster", "serial"}));
}

TEST_F(NotificationTest, RemovedObserverIsSkippedEvenWhenItsDeliveryWasQueued) {
    auto main = MainLoop::main();
    int calls = 0;
    auto token = center_.addObserver("Q", nullptr, main, [&](const Notification&) { ++calls; });
    // Posting from another thread is what leaves the delivery pending; a post from this thread,
    // which is the main loop's own, would run the block at once.
    std::thread([&] { center_.post("Q"); }).join();  // queued on the main loop
    EXPECT_EQ(main->pendingCount(), 1u);
    center_.removeObserver(token);
    EXPECT_FALSE(token.isValid());
    main->runUntilIdle();
    center_.post("Q");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(center_.observerCount(), 0u);
    center_.removeObserver(token);  // twice is harmless
    NotificationCenter other;
    auto foreign = other.addObserver("Q", nullptr, nullptr, [&](const Notification&) { ++calls; });
    center_.removeObserver(foreign);  // not this centre's: left alone
    other.post("Q");
    // The single call comes from the other centre, which shows that center_ did not end a
    // registration it does not own.
    EXPECT_EQ(calls, 1);
}

TEST_F(NotificationTest, ObserversMayRemoveThemselvesOrOthersAndPostAgainDuringAPost) {
    std::vector<std::string> got;
    // Both tokens are declared before the registrations, so that the first block can capture them
    // by reference and use them once they are filled in.
    NotificationToken self, victim;
    self = center_.addObserver("R", nullptr, nullptr, [&](const Notification&) {
        got.push_back("self");
        self.remove();      // no deadlock
        victim.remove();    // later in this very post: skipped
        center_.post("R");  // re-entrant post reaches nobody left but the late one
    });
    victim = center_.addObserver("R", nullptr, nullptr, [&](const Notification&) { got.push_back("victim"); });
    auto late = center_.addObserver("R", nullptr, nullptr, [&](const Notification&) { got.push_back("late"); });
    center_.post("R");
    // The outer post runs self, which removes itself and victim and posts again; that inner post
    // adds the first "late". The outer post then skips victim and reaches late, which adds the
    // second.
    EXPECT_EQ(got, (std::vector<std::string>{"self", "late", "late"}));
    got.clear();
    center_.post("R");
    EXPECT_EQ(got, std::vector<std::string>{"late"});
}

TEST_F(NotificationTest, ObserverAddedDuringAPostWaitsForTheNextPost) {
    int added = 0;
    std::vector<NotificationToken> tokens;
    tokens.push_back(center_.addObserver("A", nullptr, nullptr, [&](const Notification&) {
        // The size check makes the block register just once. The first post leaves added at 0, and
        // the second runs the new block and brings it to 1.
        if (tokens.size() == 1)
            tokens.push_back(center_.addObserver("A", nullptr, nullptr, [&](const Notification&) { ++added; }));
    }));
    center_.post("A");
    EXPECT_EQ(added, 0);
    center_.post("A");
    EXPECT_EQ(added, 1);
}

TEST_F(NotificationTest, RemovalFromAnotherThreadWaitsForTheRunningBlock) {
    std::promise<void> entered;
    std::atomic<bool> removed = false;
    std::atomic<bool> removedWhileRunning = false;
    auto token = center_.addObserver("Slow", nullptr, nullptr, [&](const Notification&) {
        // Tells the test thread that the block is running. A promise takes one value, so this
        // block must be delivered once.
        entered.set_value();
        std::this_thread::sleep_for(20ms);
        // Reads the flag after the sleep: had removeObserver returned while the block was still
        // running, the flag would most likely be true by now.
        removedWhileRunning = removed.load();
    });
    std::thread poster([&] { center_.post("Slow"); });
    entered.get_future().wait();
    center_.removeObserver(token);
    removed = true;
    poster.join();
    EXPECT_FALSE(removedWhileRunning);
}

TEST_F(NotificationTest, TwoObserversRemovingEachOtherOnTwoThreadsDoNotDeadlock) {
    NotificationToken a, b;
    std::atomic<int> inside = 0;
    // Holds both blocks until the other has started, so that each removal meets a block that is
    // still running. Without this meeting point one removal could finish before the other block
    // began.
    auto meet = [&] {
        ++inside;
        while (inside.load() < 2) std::this_thread::yield();
    };
    a = center_.addObserver("A", nullptr, nullptr, [&](const Notification&) {
        meet();
        b.remove();
    });
    b = center_.addObserver("B", nullptr, nullptr, [&](const Notification&) {
        meet();
        a.remove();
    });
    std::thread t1([&] { center_.post("A"); });
    std::thread t2([&] { center_.post("B"); });
    t1.join();
    t2.join();
    EXPECT_EQ(center_.observerCount(), 0u);
}

TEST_F(NotificationTest, ScopedTokenRemovesOnDestruction) {
    int calls = 0;
    {
        ObservationToken scoped =
            center_.addObserver("S", nullptr, nullptr, [&](const Notification&) { ++calls; }).scoped();
        EXPECT_TRUE(scoped.isActive());
        center_.post("S");
        // Moving hands the registration over, so the old token turns inactive and the post below
        // is still counted. Leaving the scope then ends the registration, and the third post adds
        // nothing: two calls.
        ObservationToken moved = std::move(scoped);
        EXPECT_FALSE(scoped.isActive());
        center_.post("S");
    }
    center_.post("S");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(center_.observerCount(), 0u);

    ObservationToken kept = center_.addObserver("S", nullptr, nullptr, [&](const Notification&) { ++calls; }).scoped();
    // After release the token no longer ends the registration, so this post is counted and calls
    // goes from 2 to 3.
    kept.release();
    center_.post("S");
    EXPECT_EQ(calls, 3);
}

TEST_F(NotificationTest, ObserverBlockIsReleasedOnRemovalSoItMayHoldItsOwner) {
    struct Owner {
        ObservationToken token;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    // Builds a cycle on purpose: the registration holds the block, the block holds the owner, and
    // the owner holds the token that ends the registration.
    owner->token = center_.addObserver("O", nullptr, nullptr, [owner](const Notification&) {}).scoped();
    owner.reset();
    EXPECT_FALSE(weak.expired());                 // the registration holds it, as the platform's would
    center_.removeObserver(NotificationToken());  // an empty token does nothing
    ASSERT_EQ(center_.observerCount(), 1u);
    // Removing through the owner's own token breaks the cycle.
    weak.lock()->token.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(NotificationTest, DefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // The default centre outlives this test, so the scoped token must end the registration before
    // calls, captured by reference, goes away.
    auto token = NotificationCenter::defaultCenter()
                     .addObserver("Default", nullptr, nullptr, [&](const Notification&) { ++calls; })
                     .scoped();
    NotificationCenter::defaultCenter().post("Default");
    EXPECT_EQ(calls, 1);
}

// ---- Observable ----

TEST(ObservableTest, SetNotifiesObserversUntilTheirTokensEnd) {
    Observable<int> value(1);
    EXPECT_EQ(value.get(), 1);
    std::vector<int> a, b;
    auto ta = value.observe([&](const int& v) { a.push_back(v); });
    // With initial set, the callback gets the current value 1 at once. That is why b starts with 1
    // while a starts with the first set.
    auto tb = value.observe([&](const int& v) { b.push_back(v); }, /*initial=*/true);
    value.set(2);
    value.set(2);  // every set notifies
    ta.reset();
    value.set(3);
    EXPECT_EQ(a, (std::vector<int>{2, 2}));
    EXPECT_EQ(b, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_EQ(value.get(), 3);
    EXPECT_EQ(value.observerCount(), 1u);
    // A null callback is not registered and gives an inactive token.
    EXPECT_FALSE(value.observe(nullptr).isActive());
}

TEST(ObservableTest, CallbacksMayEndObservationsAndSetAgain) {
    Observable<std::string> value;
    std::vector<std::string> got;
    ObservationToken first, second;
    first = value.observe([&](const std::string& v) {
        got.push_back("first:" + v);
        // Ending second while its turn is still to come makes the running set skip it. The nested
        // set("b") then finds no observer, so "first:a" stays the one entry although the value
        // ends as "b".
        second.reset();
        first.reset();
        if (v == "a") value.set("b");
    });
    second = value.observe([&](const std::string& v) { got.push_back("second:" + v); });
    value.set("a");
    EXPECT_EQ(got, std::vector<std::string>{"first:a"});
    EXPECT_EQ(value.get(), "b");
    EXPECT_EQ(value.observerCount(), 0u);
}

TEST(ObservableTest, TokenOutlivingTheValueIsHarmless) {
    ObservationToken token;
    {
        Observable<int> value;
        token = value.observe([](const int&) {});
    }
    // The value is already destroyed here, so ending the observation must not reach back into it.
    token.reset();
}

TEST(ObservableTest, ConcurrentSettersAndObserversStayConsistent) {
    Observable<int> value(0);
    std::atomic<int> calls = 0;
    auto token = value.observe([&](const int&) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Four threads make 250 sets each, which is 1000 calls. The set of -1 comes after the
            // token has ended and must not add another.
            for (int i = 0; i < 250; ++i) value.set(t * 1000 + i);
        });
    }
    for (auto& t : threads) t.join();
    token.reset();
    value.set(-1);
    EXPECT_EQ(calls, 1000);
}

}  // namespace notification_test
