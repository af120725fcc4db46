// The HTTP client underneath the JSON clients, against the card sandbox:
// completions on the named queue, bounded answers and time, refused
// requests, and the verified chain its challenge handler sees on new and
// reused connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "cards/support/CardSandbox.h"
#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/core/NumberText.h"
#include "platform/core/URLError.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/HTTPClient.h"

namespace http_client_test {

using platform::Value;

namespace {

struct Result {
    std::shared_ptr<const platform::HTTPResponse> response;
    platform::ErrorPtr error;
    bool onQueue = false;
};

Result send(platform::HTTPClient& client, platform::HTTPRequest request,
            std::shared_ptr<platform::Queue> queue = nullptr) {
    std::promise<Result> promise;
    auto future = promise.get_future();
    auto q = queue;
    client.send(std::move(request), queue,
                [&promise, q](std::shared_ptr<const platform::HTTPResponse> r, platform::ErrorPtr e) {
                    promise.set_value(Result{std::move(r), std::move(e), q && q->isCurrent()});
                });
    return future.get();
}

platform::HTTPRequest get(const std::string& url) {
    platform::HTTPRequest r;
    r.url = url;
    return r;
}

class HTTPClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox_.isRunning()); }
    cardtest::CardSandbox sandbox_;
};

TEST_F(HTTPClientTest, AnswersComeOnTheNamedQueueWithStatusHeadersAndBody) {
    auto client = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    auto queue = platform::SerialQueue::create("http-test");
    platform::HTTPRequest request = get(sandbox_.url("/__test/respond?status=201&type=text/plain&body=hi"));
    request.headers.set("X-Empty", "");
    Result r = send(*client, request, queue);
    ASSERT_TRUE(r.response) << (r.error ? r.error->description() : "");
    EXPECT_TRUE(r.onQueue);
    EXPECT_EQ(r.response->statusCode, 201);
    EXPECT_EQ(r.response->mimeType(), "text/plain");
    EXPECT_EQ(r.response->headers.get("content-length"), "2");
    EXPECT_EQ(std::string(r.response->body.begin(), r.response->body.end()), "hi");
    EXPECT_EQ(r.response->method, "GET");
    EXPECT_EQ(r.response->path(), "/__test/respond");

    // An empty header value goes out as an empty value, not as a removal.
    platform::HTTPRequest echo = get(sandbox_.url("/__test/echo"));
    echo.method = "DELETE";
    echo.headers.set("X-Empty", "");
    r = send(*client, echo);
    ASSERT_TRUE(r.response);
    Value answer = platform::json::parse(r.response->body);
    EXPECT_EQ(answer["method"], Value("DELETE"));
    EXPECT_EQ(answer["headers"]["x-empty"], Value(""));
}

TEST_F(HTTPClientTest, RequestsFromSeveralThreadsOnNewAndReusedConnectionsEndOnceEach) {
    auto client = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    auto other = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    auto queue = platform::SerialQueue::create("http-test");
    constexpr int kThreads = 4;
    constexpr int kRounds = 12;
    struct Tally {
        std::mutex mutex;
        std::map<std::string, int> completions;
        int answered = 0;
        int offQueue = 0;
    };
    auto tally = std::make_shared<Tally>();
    // Each thread sends its requests one after the other, so that most find
    // an idle connection of their client; the two clients' requests cross.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                auto& c = (i % 3 == 2) ? other : client;
                std::promise<void> done;
                c->send(get(sandbox_.url("/__test/respond?body=" + id)), queue,
                        [tally, queue, id, &done](std::shared_ptr<const platform::HTTPResponse> r, platform::ErrorPtr) {
                            std::lock_guard lock(tally->mutex);
                            ++tally->completions[id];
                            if (!queue->isCurrent()) ++tally->offQueue;
                            if (r && r->statusCode == 200 && std::string(r->body.begin(), r->body.end()) == id)
                                ++tally->answered;
                            done.set_value();
                        });
                done.get_future().wait();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    queue->sync([] {});
    std::lock_guard lock(tally->mutex);
    EXPECT_EQ(tally->answered, kThreads * kRounds);
    EXPECT_EQ(tally->offQueue, 0);
    ASSERT_EQ(tally->completions.size(), static_cast<std::size_t>(kThreads * kRounds));
    for (const auto& [id, count] : tally->completions) EXPECT_EQ(count, 1) << id;
}

// The main thread's requests on kept-alive connections: answered on the main
// queue while the main loop waits for them (and reads the sockets itself), while
// another thread's slower request is in flight beside them, and still answered
// when the main thread waits elsewhere instead of pumping its loop.
TEST_F(HTTPClientTest, TheMainThreadsRequestsAreAnsweredWhetherItsLoopWaitsOrNot) {
    auto client = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    auto other = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    auto main = platform::MainLoop::main();
    ASSERT_TRUE(send(*client, get(sandbox_.url("/__test/respond?body=warm"))).response);
    auto bodyOf = [](const std::shared_ptr<const platform::HTTPResponse>& r) {
        return r ? std::string(r->body.begin(), r->body.end()) : std::string("(none)");
    };
    auto fetchOnMain = [&](const std::string& body) {
        Result r;
        bool done = false;
        client->send(get(sandbox_.url("/__test/respond?body=" + body)), main,
                     [&](std::shared_ptr<const platform::HTTPResponse> response, platform::ErrorPtr e) {
                         r = Result{std::move(response), std::move(e), main->isCurrent()};
                         done = true;
                     });
        ASSERT_TRUE(main->runUntil([&] { return done; }, 10)) << body;
        EXPECT_TRUE(r.onQueue) << body;
        EXPECT_EQ(bodyOf(r.response), body);
    };
    for (int i = 0; i < 4; ++i) fetchOnMain("alone-" + std::to_string(i));
    std::promise<Result> slow;
    other->send(get(sandbox_.url("/__test/respond?body=slow&delayMs=150")), platform::SerialQueue::create("http-slow"),
                [&slow](std::shared_ptr<const platform::HTTPResponse> r, platform::ErrorPtr e) {
                    slow.set_value(Result{std::move(r), std::move(e), false});
                });
    for (int i = 0; i < 4; ++i) fetchOnMain("beside-" + std::to_string(i));
    EXPECT_EQ(bodyOf(slow.get_future().get().response), "slow");
    // The main thread blocks on a future: the worker reads the answer.
    auto queue = platform::SerialQueue::create("http-test");
    Result r = send(*client, get(sandbox_.url("/__test/respond?body=blocked")), queue);
    EXPECT_TRUE(r.onQueue);
    EXPECT_EQ(bodyOf(r.response), "blocked");
}

TEST_F(HTTPClientTest, AnswersAreBoundedInSizeAndTime) {
    auto configuration = cardtest::CardSandbox::clientConfiguration();
    configuration.maxResponseBytes = 1000;
    configuration.timeoutSeconds = 0.5;
    auto client = platform::HTTPClient::make(configuration);
    struct Case {
        std::string name;
        std::string path;
        long code;
    };
    const std::vector<Case> cases = {
        {"a declared length over the limit", "/__test/respond?body=x&repeat=1001",
         platform::URLErrorDataLengthExceedsMaximum},
        {"an answer at the limit", "/__test/respond?body=x&repeat=1000", 0},
        {"an answer slower than the time-out", "/__test/respond?body=x&delayMs=5000", platform::URLErrorTimedOut},
    };
    for (const auto& c : cases) {
        Result r = send(*client, get(sandbox_.url(c.path)));
        if (c.code == 0) {
            ASSERT_TRUE(r.response) << c.name;
            EXPECT_EQ(r.response->body.size(), 1000u) << c.name;
        } else {
            EXPECT_FALSE(r.response) << c.name;
            ASSERT_TRUE(r.error) << c.name;
            EXPECT_EQ(r.error->domain(), platform::kURLErrorDomain) << c.name;
            EXPECT_EQ(r.error->code(), c.code) << c.name;
        }
    }
}

TEST_F(HTTPClientTest, RequestsThatMustNotGoOutFailWithoutTouchingTheNetwork) {
    auto client = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    struct Case {
        std::string name;
        platform::HTTPRequest request;
        long code;
    };
    platform::HTTPRequest split = get(sandbox_.url("/__test/echo"));
    split.headers.set("X-A", "1\r\nX-B: 2");
    platform::HTTPRequest badName = get(sandbox_.url("/__test/echo"));
    badName.headers.set("X A", "1");
    platform::HTTPRequest badMethod = get(sandbox_.url("/__test/echo"));
    badMethod.method = "GET /x HTTP/1.1\r\n";
    const std::vector<Case> cases = {
        {"plain http", get("http://127.0.0.1:" + std::to_string(sandbox_.port()) + "/__test/echo"),
         platform::URLErrorUnsupportedURL},
        {"another scheme", get("ftp://127.0.0.1/x"), platform::URLErrorUnsupportedURL},
        {"not a URL", get("https://exa mple.com/"), platform::URLErrorBadURL},
        {"a relative reference", get("/__test/echo"), platform::URLErrorBadURL},
        {"a header value with a line break", split, platform::URLErrorBadURL},
        {"a header name with a blank", badName, platform::URLErrorBadURL},
        {"a method that is not a token", badMethod, platform::URLErrorBadURL},
    };
    for (const auto& c : cases) {
        Result r = send(*client, c.request);
        EXPECT_FALSE(r.response) << c.name;
        ASSERT_TRUE(r.error) << c.name;
        EXPECT_EQ(r.error->code(), c.code) << c.name;
    }
    // The failing URL in errors never carries the query.
    Result r = send(*client, get("http://127.0.0.1/x?secret=1"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->userInfo()[platform::kURLErrorFailingURLStringKey], Value("http://127.0.0.1/x"));
}

TEST_F(HTTPClientTest, TheChallengeHandlerSeesTheVerifiedChainBeforeEveryRequest) {
    const auto& certs = cardtest::sandboxCertificates();
    auto client = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    struct Seen {
        std::mutex mutex;
        std::vector<platform::AuthenticationChallenge> challenges;
        platform::ChallengeDisposition answer = platform::ChallengeDisposition::PerformDefaultHandling;
        bool withCredential = false;
    };
    auto seen = std::make_shared<Seen>();
    client->setChallengeHandler([seen](const platform::AuthenticationChallenge& c) {
        std::lock_guard lock(seen->mutex);
        seen->challenges.push_back(c);
        return platform::ChallengeResult{
            seen->answer, seen->withCredential ? platform::URLCredential::forTrust(c.serverTrust) : nullptr};
    });
    ASSERT_TRUE(send(*client, get(sandbox_.url("/__test/echo"))).response);
    ASSERT_TRUE(send(*client, get(sandbox_.url("/__test/echo"))).response);  // a reused connection
    {
        std::lock_guard lock(seen->mutex);
        ASSERT_EQ(seen->challenges.size(), 2u);
        for (const auto& c : seen->challenges) {
            EXPECT_EQ(c.authenticationMethod, platform::kAuthenticationMethodServerTrust);
            EXPECT_EQ(c.host, "127.0.0.1");
            EXPECT_EQ(c.port, sandbox_.port());
            ASSERT_TRUE(c.serverTrust);
            EXPECT_TRUE(c.serverTrust->isChainVerified());
            const auto& hashes = c.serverTrust->publicKeySHA256s();
            ASSERT_EQ(hashes.size(), 2u);  // the server, then the CA
            EXPECT_EQ(platform::base64Encode(hashes[0]), certs.serverPin);
            EXPECT_EQ(platform::base64Encode(hashes[1]), certs.caPin);
        }
    }
    struct Case {
        platform::ChallengeDisposition disposition;
        bool withCredential;
        bool sent;
    };
    const std::vector<Case> cases = {
        {platform::ChallengeDisposition::UseCredential, true, true},
        {platform::ChallengeDisposition::UseCredential, false, false},
        {platform::ChallengeDisposition::CancelAuthenticationChallenge, false, false},
        {platform::ChallengeDisposition::RejectProtectionSpace, false, false},
        {platform::ChallengeDisposition::PerformDefaultHandling, false, true},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(seen->mutex);
            seen->answer = c.disposition;
            seen->withCredential = c.withCredential;
        }
        Result r = send(*client, get(sandbox_.url("/__test/echo")));
        EXPECT_EQ(r.response != nullptr, c.sent) << static_cast<int>(c.disposition);
        if (!c.sent) {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code(), platform::URLErrorCancelled);
        }
    }
}

// What the completions of a set of requests brought.
struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<long> codes;  // 0 for an answer, else the error's code

    platform::HTTPClient::Completion completion() {
        return [this](std::shared_ptr<const platform::HTTPResponse> r, platform::ErrorPtr e) {
            std::lock_guard lock(mutex);
            codes.push_back(r ? 0 : (e ? e->code() : -1));
            changed.notify_all();
        };
    }
    // Waits up to ten seconds for n completions; all of them.
    std::vector<long> waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return codes.size() >= n; });
        return codes;
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Cancelling ends each of the client's unfinished requests once, those
// waiting for a connection of their host included, and closes their
// connections; another client's request and the client's later requests go
// on. A challenge handler may cancel its own client while libcurl calls it.
TEST_F(HTTPClientTest, CancellingEndsEveryUnfinishedRequestOfTheClientOnce) {
    // The sandbox's card end point holds every request open until the client goes.
    ASSERT_TRUE(sandbox_.injectFault("card", "stall", -1));
    const std::string stalled = sandbox_.url("/api/v1/ifis/7/cards/c");
    auto configuration = cardtest::CardSandbox::clientConfiguration();
    auto client = platform::HTTPClient::make(configuration);
    auto other = platform::HTTPClient::make(configuration);
    auto queue = platform::SerialQueue::create("http-test");
    Ends mine, theirs;
    // Six connections to one host at most: the seventh request usually
    // waits for one.
    for (int i = 0; i < 5; ++i) client->send(get(stalled), queue, mine.completion());
    other->send(get(stalled), queue, theirs.completion());
    ASSERT_TRUE(eventually([&] { return sandbox_.count("card") == 6; }));
    client->send(get(stalled), queue, mine.completion());

    client->cancelAllRequests();
    EXPECT_EQ(mine.waitFor(6), std::vector<long>(6, platform::URLErrorCancelled));
    // Every connection of the client's that reached the sandbox is closed, the other client's is not.
    EXPECT_TRUE(eventually([&] { return sandbox_.count("card", "abandoned") == sandbox_.count("card") - 1; }));
    EXPECT_TRUE(theirs.waitFor(0).empty());
    Result r = send(*client, get(sandbox_.url("/__test/echo")));
    EXPECT_TRUE(r.response) << (r.error ? r.error->description() : "");
    other->cancelAllRequests();
    EXPECT_EQ(theirs.waitFor(1), std::vector<long>{platform::URLErrorCancelled});
    EXPECT_TRUE(eventually([&] { return sandbox_.count("card", "abandoned") == sandbox_.count("card"); }));
    EXPECT_EQ(mine.waitFor(6).size(), 6u);

    auto cancelling = platform::HTTPClient::make(configuration);
    std::weak_ptr<platform::HTTPClient> weak = cancelling;
    auto first = std::make_shared<std::atomic<bool>>(true);
    cancelling->setChallengeHandler([weak, first](const platform::AuthenticationChallenge&) {
        if (first->exchange(false)) {
            if (auto c = weak.lock()) c->cancelAllRequests();
        }
        return platform::ChallengeResult{};
    });
    r = send(*cancelling, get(stalled), queue);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), platform::URLErrorCancelled);
    EXPECT_TRUE(send(*cancelling, get(sandbox_.url("/__test/echo")), queue).response);
}

// A request queued behind its client's six connections to a host, all held
// by the server, is never sent: at its time-out it says it waited for a
// connection, not what libcurl would have done next. The six, sent and never
// answered, time out as such.
TEST_F(HTTPClientTest, ARequestThatNeverGotAConnectionSaysItWaitedForOne) {
    auto client = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    auto queue = platform::SerialQueue::create("http-test");
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<platform::ErrorPtr> errors;
    };
    auto held = std::make_shared<Held>();
    for (int i = 0; i < 6; ++i) {
        auto request = get(sandbox_.url("/__test/respond?body=late&delayMs=30000"));
        request.timeoutSeconds = 3;
        client->send(request, queue, [held](std::shared_ptr<const platform::HTTPResponse>, platform::ErrorPtr e) {
            std::lock_guard lock(held->mutex);
            held->errors.push_back(e);
            held->changed.notify_all();
        });
    }
    auto queued = get(sandbox_.url("/__test/respond?body=never"));
    queued.timeoutSeconds = 1;
    Result r = send(*client, queued);
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.response);
    EXPECT_EQ(r.error->code(), platform::URLErrorTimedOut);
    EXPECT_TRUE(std::regex_match(r.error->localizedDescription(),
                                 std::regex("The request was never sent: it waited 1(\\.[0-9])? s for a connection "
                                            "to 127\\.0\\.0\\.1 \\(all 6 connections to the host were in use\\)")))
        << r.error->localizedDescription();

    std::unique_lock lock(held->mutex);
    ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->errors.size() == 6; }));
    for (const auto& e : held->errors) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), platform::URLErrorTimedOut);
        EXPECT_EQ(e->localizedDescription().find("waited"), std::string::npos) << e->localizedDescription();
    }
}

// A request that waited behind its client's six connections, got one when
// an earlier answer came, was sent and then timed out itself says how long
// it lived and how much of that it waited, not only the time libcurl counted
// from the connection on.
TEST_F(HTTPClientTest, ARequestSentLateAfterWaitingForAConnectionSaysHowLongItLivedAndWaited) {
    auto client = platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration());
    auto queue = platform::SerialQueue::create("http-test");
    // Six requests the server holds; it answers the first after 2 s, which
    // leaves its connection to the seventh well before that one's time-out
    // at 4 s.
    for (int i = 0; i < 6; ++i) {
        auto request = get(
            sandbox_.url(i == 0 ? "/__test/respond?body=ok&delayMs=2000" : "/__test/respond?body=late&delayMs=30000"));
        request.timeoutSeconds = 30;
        client->send(request, queue, [](std::shared_ptr<const platform::HTTPResponse>, platform::ErrorPtr) {});
    }
    auto queued = get(sandbox_.url("/__test/respond?body=late&delayMs=30000"));
    queued.timeoutSeconds = 4;
    Result r = send(*client, queued);
    client->cancelAllRequests();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), platform::URLErrorTimedOut);
    const std::string text = r.error->localizedDescription();
    const std::string duration = "([0-9.]+) (s|ms)";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        text, m,
        std::regex("The request timed out after " + duration + ": it waited " + duration +
                   " of that for a connection to 127\\.0\\.0\\.1 \\(all 6 connections to the host were in use\\), "
                   "and was sent " +
                   duration + " before it timed out")))
        << text;
    auto seconds = [&](int i) {
        return platform::strtodC(m[i].str().c_str(), nullptr) / (m[i + 1] == "ms" ? 1000 : 1);
    };
    const double lived = seconds(1), waited = seconds(3), sent = seconds(5);
    EXPECT_GE(lived, 4.0) << text;  // at least its time-out
    EXPECT_GT(waited, 0) << text;
    EXPECT_LT(waited, lived) << text;
    EXPECT_LT(sent, lived) << text;
}

}  // namespace

}  // namespace http_client_test
