// The one-shot task promise: the first completion wins, continuations run
// once whether they were added before or after it, from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Promise.h"

namespace promise_test {

using platform::Promise;

// Checks a promise that settles once as a value, an error or a cancellation, and passes itself to
// callbacks added before or after that moment. The first test walks the three outcomes on one
// thread, the second races four threads over one promise, and the third joins several promises
// through whenAll. Results are read straight after each call or after a thread join, with no
// waiting, so the tests rely on continuations running synchronously.
TEST(Promise, FirstCompletionWinsAndEveryContinuationRunsOnce) {
    auto promise = Promise<std::string>::make();
    std::vector<std::string> seen;
    promise->continueWith([&](const Promise<std::string>& p) { seen.push_back("before:" + p.result().value()); });
    EXPECT_FALSE(promise->isCompleted());
    EXPECT_TRUE(promise->resolve("value"));
    EXPECT_FALSE(promise->reject(platform::Error::make("D", 1)));
    EXPECT_FALSE(promise->cancel());
    promise->continueWith([&](const Promise<std::string>& p) { seen.push_back("after:" + p.result().value()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"before:value", "after:value"}));
    EXPECT_EQ(promise->state(), Promise<std::string>::State::Succeeded);
    EXPECT_FALSE(promise->error());

    auto failed = Promise<int>::make();
    failed->reject(platform::Error::make("D", 7));
    EXPECT_EQ(failed->error()->code(), 7);
    EXPECT_FALSE(failed->result());
    auto cancelled = Promise<int>::make();
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_FALSE(cancelled->result());
    EXPECT_FALSE(cancelled->error());
}

// Each thread adds its continuation and then tries to resolve, so a continuation may land before
// or after another thread's win. Four threads must still give one win and four runs, whichever
// order a round takes.
TEST(Promise, RacingCompletionsAndContinuationsEachHappenOnce) {
    for (int round = 0; round < 50; ++round) {
        auto promise = Promise<int>::make();
        std::atomic<int> runs{0};
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                promise->continueWith([&](const Promise<int>&) { ++runs; });
                if (promise->resolve(i)) ++wins;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(wins.load(), 1);
        EXPECT_EQ(runs.load(), 4);
    }
}

TEST(Promise, WhenAllFinishesAfterTheLastHoweverEachEnded) {
    // With nothing to wait for, the joined promise must already be complete when it is returned.
    EXPECT_TRUE(platform::whenAll(std::vector<std::shared_ptr<Promise<int>>>{})->isCompleted());
    std::vector<std::shared_ptr<Promise<int>>> tasks = {Promise<int>::make(), Promise<int>::make(),
                                                        Promise<int>::make()};
    auto all = platform::whenAll(tasks);
    tasks[1]->cancel();
    tasks[0]->reject(platform::Error::make("D", 1));
    EXPECT_FALSE(all->isCompleted());
    // The last one completes it, on its own thread.
    std::thread::id ranOn;
    all->continueWith([&](const auto&) { ranOn = std::this_thread::get_id(); });
    std::thread finisher([&] { tasks[2]->resolve(3); });
    // The id is taken before the join, since a joined std::thread no longer reports one.
    const auto finisherID = finisher.get_id();
    finisher.join();
    EXPECT_TRUE(all->isCompleted());
    // One task was rejected and one cancelled, yet the joined promise succeeds: it reports that
    // all ended, not how.
    EXPECT_EQ(all->state(), Promise<std::monostate>::State::Succeeded);
    EXPECT_EQ(ranOn, finisherID);
}

}  // namespace promise_test
