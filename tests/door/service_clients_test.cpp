// Door service clients over the request manager with mocked answers and no
// network: the connection's events are played to the manager by the test,
// requests reach the mock connection, which answers them from its provider.
// Also the clients' error mapping, analytics reports, the invalid-signature
// notification, generic tasks and the certificate-store client.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "door/requests/ORVOBaseDoorServiceClient.h"
#include "door/requests/ORVOCertStoreClient.h"
#include "door/requests/ORVODoorMockResponseProvider.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "door/requests/ORVOGenericDoorServiceClient.h"
#include "door/requests/ORVOKnockWithMockSupport.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "support/FactoryOnly.h"
#include "support/LogCapture.h"

namespace service_clients_test {

// Only create() makes one: `{}` cannot stand for its factory's key.
static_assert(cstest::FactoryOnly<ORVOKnockWithMockSupport, ORVODoorMockResponseProviderPtr>);

using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

namespace {

// The ending of service addresses: the service name goes in front of it, so "wallet" is addressed
// as "wallet.services.example.net" and "certstore" as "certstore.services.example.net".
const char* const kDomain = "services.example.net";

// Records the events the analytics relay hands on.
class RecordingSink : public platform::AnalyticsSink {
public:
    struct Event {
        std::string name;
        Dictionary parameters;
    };
    void configure(const Dictionary&) override {}
    void logEvent(const std::string& name, const Dictionary& parameters) override {
        std::lock_guard lock(mutex_);
        events_.push_back({name, parameters});
    }
    void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
    // Returns a copy made under the lock, so a test can walk through the events while another
    // thread is still logging.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// What a request's callbacks saw, in order, across all requests of a test.
class Journal {
public:
    // Callbacks can run on a queue's thread while the test thread reads, so add(), entries() and
    // size() all take the lock.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A client that claims the service's "QuotaException" errors as its own.
class WalletClient : public ORVOBaseDoorServiceClient {
public:
    using ORVOBaseDoorServiceClient::ORVOBaseDoorServiceClient;
    std::string serviceName() const override { return "wallet"; }
    std::string versionNumber() const override { return "2.0"; }
    std::string serviceErrorDomain() const override { return "WalletErrorDomain"; }
    bool isServiceSpecificError(const ORVOOMSErrorResponseData& error) const override {
        // The type is optional, and a record without one is not claimed. The comparison is
        // case-sensitive: "invalidsignatureexception" is claimed, while the same word with
        // capitals in it is left to the base class's mapping.
        return error.type && (*error.type == "QuotaException" || *error.type == "invalidsignatureexception");
    }
    // A fixed code that differs from the base client's 100 and 101, so an error with code 7 must
    // have come through this override.
    long errorCodeForServiceOMSError(const ORVOOMSErrorResponseData&) const override { return 7; }
    // Requests for "secret" still go out, but reach the connection with logRequest false.
    std::vector<std::string> methodNamesWhichShouldNotBeLogged() const override { return {"secret"}; }
};

class ServiceClientsTest : public ::testing::Test {
protected:
    // The manual clock is installed first, so whatever reads the shared clock while the objects
    // below are built already sees it. The host name uses the reserved "invalid" domain, which
    // does not resolve; tests play the connection's events through connect(), authenticate() and
    // disconnect() instead.
    void SetUp() override {
        previousClock_ = platform::Clock::setShared(clock_);
        provider_ = std::make_shared<ORVODoorMockResponseProvider>();
        knock_ = ORVOKnockWithMockSupport::create("door.invalid", 443, true, false, provider_);
        ASSERT_TRUE(knock_);
        analytics_ = std::make_shared<ORVOAnalyticsManager>("NoAnalyticsConfig", sink_);
        manager_ = ORVODoorStreamManager::create(knock_, nullptr, analytics_, "Test", kDomain);
        ASSERT_TRUE(manager_);
        generic_ = std::make_shared<ORVOGenericDoorServiceClient>(manager_, "wallet", "2.0", analytics_);
    }
    // Work still queued can write to journal_ and written_ through a captured this, so the queues
    // are emptied before anything is released. The previous clock goes back last, after the
    // fixture has let go of the manager and the client.
    void TearDown() override {
        settle();
        manager_.reset();
        generic_.reset();
        platform::Clock::setShared(previousClock_);
    }

    // Lets the provider, the connection and the manager's queues run dry.
    void settle() {
        // One pass is not enough, because finishing work on one queue can post to another that was
        // already waited for: a request passes from the manager to the connection and its mock
        // provider, and the answer comes back the same way to the response handlers. Three rounds
        // cover that trip.
        for (int i = 0; i < 3; ++i) {
            provider_->serialQueue()->waitUntilAllOperationsAreFinished();
            // The connection hands out its queue as a more general type; the wait is skipped if it
            // is not an OperationQueue.
            if (auto q = std::dynamic_pointer_cast<platform::OperationQueue>(knock_->operationQueue())) {
                q->waitUntilAllOperationsAreFinished();
            }
            if (manager_) {
                manager_->operationQueue()->waitUntilAllOperationsAreFinished();
                manager_->OMSResponseHandlerQueue()->waitUntilAllOperationsAreFinished();
            }
        }
    }
    // Calls the manager as the connection would after opening its socket. Waiting requests that
    // need no authentication go out now; the others wait for authenticate().
    void connect() {
        manager_->knockDidConnectTCPSocketWithDoor(*knock_);
        settle();
    }
    void authenticate() {
        manager_->knockDidAuthenticateWithAuthInfo(*knock_, Value(Dictionary{}));
        settle();
    }
    // Also usable without an earlier connect(): the manager then fails the waiting requests it
    // does not keep for a reconnect.
    void disconnect() {
        manager_->knockDidDisconnectDoorSocketOnError(*knock_, 0);
        settle();
    }

    // Callbacks that write "<label>:ok:<payload key a>" or "<label>:fail:<domain>:<code>".
    ORVOBaseDoorServiceClient::ResponseBlock ok(const std::string& label) {
        return [this, label](const Value& response) { journal_.add(label + ":ok:" + response["a"].description()); };
    }
    ORVOBaseDoorServiceClient::FailureBlock fail(const std::string& label) {
        return [this, label](const ErrorPtr& error) {
            journal_.add(label + ":fail:" + error->domain() + ":" + std::to_string(error->code()));
        };
    }
    // A mock for a method that records the order in which requests reach it.
    void mockRecordingOrder(const std::string& method, Value answer = Value(Dictionary{{"a", Value(1)}})) {
        provider_->addMockResponseForService(
            "wallet", method,
            [this](const Value& request) {
                written_.add(request["method"].stringRef());
                return true;
            },
            answer.dictionaryRef());
    }

    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
    // The clock that was shared before SetUp(), kept so that TearDown() can put it back for later
    // tests.
    std::shared_ptr<platform::Clock> previousClock_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<ORVOAnalyticsManager> analytics_;
    ORVODoorMockResponseProviderPtr provider_;
    ORVOKnockWithMockSupportPtr knock_;
    std::shared_ptr<ORVODoorStreamManager> manager_;
    ORVOGenericDoorServiceClientPtr generic_;
    // What callers were told; written_ below holds what reached the mocks. Comparing the two tells
    // a request that was dropped or failed early from one that was sent.
    Journal journal_;
    Journal written_;
    // As a member it exists before SetUp() runs, so lines logged while the manager is being
    // created are captured too.
    cstest::LogCapture log_;
};

TEST_F(ServiceClientsTest, BufferedRequestsAreAnsweredByMocksOnConnectAndAuthenticationHighestQOSFirst) {
    // The mocks must be in place before connect(), since the buffered requests are matched against
    // them as soon as they are released.
    for (const char* m : {"q1", "q4", "q3", "a1", "a4", "a3"}) mockRecordingOrder(m);
    settle();
    // Made before connecting: no-auth ones of QOS 1, 4, 3, then auth ones.
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "q1", nullptr, false, ok("q1"),
                                                      fail("q1"));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 4, std::nullopt, "q4", nullptr, false, ok("q4"),
                                                      fail("q4"));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 3, std::nullopt, "q3", nullptr, false, ok("q3"),
                                                      fail("q3"));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "a1", nullptr, true, ok("a1"),
                                                      fail("a1"));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 3, std::nullopt, "a3", nullptr, true, ok("a3"),
                                                      fail("a3"));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 4, std::nullopt, "a4", nullptr, true, ok("a4"),
                                                      fail("a4"));
    settle();
    // Without a connection nothing is answered, whether or not the request needs authentication.
    EXPECT_EQ(journal_.size(), 0u);

    connect();
    // Made in the order QOS 1, 4, 3 but written as 4, 3, 1: the buffer is released by falling QOS,
    // not by age. The "a" requests are still held back.
    EXPECT_EQ(written_.entries(), (std::vector<std::string>{"q4", "q3", "q1"}));
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"q4:ok:1", "q3:ok:1", "q1:ok:1"}));

    authenticate();
    // The authenticated group was made as 1, 3, 4 and follows as 4, 3, 1, behind the three already
    // sent.
    EXPECT_EQ(written_.entries(), (std::vector<std::string>{"q4", "q3", "q1", "a4", "a3", "a1"}));
    EXPECT_EQ(journal_.size(), 6u);
    // Successes are logged, with service and method in capitals, but produce no analytics event.
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_TRUE(log_.hasMessage("INFO", "\nSUCCESS: WALLET: A4"));
}

TEST_F(ServiceClientsTest, DisconnectFailsAllButQOS3WhichIsAnsweredOnceAfterReconnect) {
    mockRecordingOrder("keep");
    mockRecordingOrder("lose");
    mockRecordingOrder("loseAuth");
    settle();
    // QOS 3 is the level that outlives a disconnect. The other two requests use QOS 1 and 0, so
    // both are expected to fail.
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 3, std::nullopt, "keep", nullptr, false, ok("keep"),
                                                      fail("keep"));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "lose", nullptr, false, ok("lose"),
                                                      fail("lose"));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 0, std::nullopt, "loseAuth", nullptr, true,
                                                      ok("loseAuth"), fail("loseAuth"));
    settle();
    disconnect();
    auto entries = journal_.entries();
    // Sorted because the order in which the two failures arrive is not what is being tested.
    std::sort(entries.begin(), entries.end());
    // The code tells what the request was waiting for: 0 for a connection, 1 for authentication.
    // The timeout test shows the third code, 2.
    EXPECT_EQ(entries, (std::vector<std::string>{"lose:fail:ORVOStreamManagerErrorDomain:0",
                                                 "loseAuth:fail:ORVOStreamManagerErrorDomain:1"}));
    // Not connected and not authenticated are logged but not reported.
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_TRUE(
        log_.hasMessage("ERROR",
                        "\nDOOR REQUEST FAILURE: WALLET: LOSE, \nERROR : Error Domain=ORVOStreamManagerErrorDomain "
                        "Code=0 \"The operation couldn’t be completed. (ORVOStreamManagerErrorDomain error 0.)\""))
        << ::testing::PrintToString(log_.errors());

    connect();
    EXPECT_EQ(written_.entries(), (std::vector<std::string>{"keep"}));
    // A minute is well past the 30-second limit of the timeout test, so a leftover timer or a
    // resend would have fired by now. The three entries are the two failures and one answer.
    clock_->advance(60);
    settle();
    EXPECT_EQ(journal_.entries().back(), "keep:ok:1");
    EXPECT_EQ(journal_.size(), 3u) << "answered exactly once";
}

TEST_F(ServiceClientsTest, TimeoutsOnTheFakeClockAreReportedAsDoorAPIFailure) {
    // No mock: the request goes to the (unconnected) socket and is never answered.
    connect();
    authenticate();
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "slow", nullptr, true, ok("slow"),
                                                      fail("slow"));
    // The request has to be sent, and its timeout started, before the clock moves; otherwise the
    // limit would be counted from a later time.
    settle();
    // The two steps bracket the limit: nothing has failed at 29.9 seconds, and the failure is
    // there at 29.9 + 0.2 = 30.1.
    clock_->advance(29.9);
    settle();
    EXPECT_EQ(journal_.size(), 0u);
    clock_->advance(0.2);
    settle();
    // Code 2 is a request that was sent and got no answer in time.
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"slow:fail:ORVOStreamManagerErrorDomain:2"}));
    auto events = sink_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "DoorAPI_Failure");
    // Whole dictionaries are compared, so an extra key would fail the test too. A timeout carries
    // an errorType but no errorMessage.
    EXPECT_EQ(Value(events[0].parameters), Value(Dictionary{{"serviceName", Value("wallet")},
                                                            {"methodName", Value("slow")},
                                                            {"errorType", Value("TimeoutError")}}));
}

TEST_F(ServiceClientsTest, ServiceErrorsBecomeTheClientsErrorsAndAreReported) {
    // Shares the manager, the analytics and the service name with generic_, so the same mocks
    // serve both. Only the error mapping differs between the two clients.
    auto wallet = std::make_shared<WalletClient>(manager_, analytics_);
    provider_->addMockErrorForService("wallet", "limit", nullptr,
                                      Dictionary{{"type", Value("LimitException")}, {"message", Value("Too much")}});
    provider_->addMockErrorForService("wallet", "quota", nullptr, Dictionary{{"type", Value("QuotaException")}});
    // Mixed case on purpose: the base client must recognise an invalid signature whatever its
    // capitals. The "claimedSig" mock uses the exact lower-case spelling that WalletClient claims.
    provider_->addMockErrorForService("wallet", "sig", nullptr,
                                      Dictionary{{"type", Value("invalidSIGNATUREexception")}});
    provider_->addMockErrorForService("wallet", "claimedSig", nullptr,
                                      Dictionary{{"type", Value("invalidsignatureexception")}});
    // An error without any record: there is no type or message to map, and the caller must still
    // get an error.
    provider_->addMockErrorForService("wallet", "bare", nullptr, std::nullopt);
    connect();
    authenticate();

    std::atomic<int> invalidSignatures{0};
    std::atomic<const void*> sender{nullptr};
    // The observer captures the two atomics by reference. The token is declared after them and is
    // therefore destroyed before them.
    auto token = platform::NotificationCenter::defaultCenter()
                     .addObserver(ORVOInvalidSignatureExceptionReceivedNotification, nullptr, nullptr,
                                  [&](const platform::Notification& n) {
                                      ++invalidSignatures;
                                      sender = n.object;
                                  })
                     .scoped();

    // Sized in advance, with one slot for each request, so a result is found by index whatever the
    // order of the answers. A slot left null means that the failure callback did not run.
    std::vector<ErrorPtr> errors(5);
    auto keep = [&](int i) { return [&errors, i](const ErrorPtr& e) { errors[i] = e; }; };
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "limit", nullptr, true, nullptr,
                                                      keep(0));
    wallet->dispatchServiceOMSRequestWithMethod("quota", true, nullptr, nullptr, keep(1));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "sig", nullptr, true, nullptr,
                                                      keep(2));
    wallet->dispatchServiceOMSRequestWithMethod("claimedSig", true, nullptr, nullptr, keep(3));
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "bare", nullptr, true, nullptr,
                                                      keep(4));
    settle();

    // A null description means the error must carry no localized description at all, not an empty
    // one.
    struct Expect {
        const char* domain;
        long code;
        const char* description;
    };
    // Claimed errors get the client's own domain and code 7. For the rest the base client uses 101
    // for an invalid signature and 100 for anything else, including the error without a record.
    // The record's message becomes the description, as "Too much" does here.
    const std::vector<Expect> expected = {
        {"ORVOBaseDoorServiceErrorDomain", 100, "Too much"}, {"WalletErrorDomain", 7, nullptr},
        {"ORVOBaseDoorServiceErrorDomain", 101, nullptr},    {"WalletErrorDomain", 7, nullptr},
        {"ORVOBaseDoorServiceErrorDomain", 100, nullptr},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(errors[i]);
        EXPECT_EQ(errors[i]->domain(), expected[i].domain);
        EXPECT_EQ(errors[i]->code(), expected[i].code);
        const Value description = errors[i]->userInfo()[platform::kLocalizedDescriptionKey];
        if (expected[i].description) {
            EXPECT_EQ(description, Value(expected[i].description));
        } else {
            EXPECT_TRUE(description.isNil());
        }
    }
    EXPECT_EQ(invalidSignatures.load(), 1) << "only the unclaimed invalid signature is announced";
    // The notification's object is the client whose request failed, which lets an observer tell
    // clients apart.
    EXPECT_EQ(sender.load(), static_cast<const void*>(generic_.get()));

    // Every service error is reported, with the record's type and message when it has them.
    auto events = sink_->events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(Value(events[0].parameters), Value(Dictionary{{"serviceName", Value("wallet")},
                                                            {"methodName", Value("limit")},
                                                            {"errorType", Value("LimitException")},
                                                            {"errorMessage", Value("Too much")}}));
    // With no record to draw on, the report keeps the service and method and leaves out errorType
    // and errorMessage instead of sending empty ones.
    EXPECT_EQ(Value(events[4].parameters),
              Value(Dictionary{{"serviceName", Value("wallet")}, {"methodName", Value("bare")}}));
    // The log gives the message's length in place of its text: "Too much" has 8 characters, hence
    // "8 bytes". The next check makes sure that the text appears on no line.
    EXPECT_TRUE(log_.hasMessage(
        "ERROR", "\nSERVICE LEVEL FAILURE: WALLET: LIMIT, \nERROR : [type: LimitException] [message: 8 bytes]"));
    EXPECT_FALSE(log_.anyLineContains("Too much"));
}

TEST_F(ServiceClientsTest, InvalidSignatureIsAnnouncedEvenWithoutAFailureCallback) {
    provider_->addMockErrorForService("wallet", "sig", nullptr,
                                      Dictionary{{"type", Value("InvalidSignatureException")}});
    connect();
    std::atomic<int> invalidSignatures{0};
    auto token = platform::NotificationCenter::defaultCenter()
                     .addObserver(ORVOInvalidSignatureExceptionReceivedNotification, nullptr, nullptr,
                                  [&](const platform::Notification&) { ++invalidSignatures; })
                     .scoped();
    // The request needs no authentication, so connect() alone is enough to have it answered. The
    // null failure callback must stop neither the notification nor the analytics report.
    generic_->dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "sig", nullptr, false, ok("sig"),
                                                      nullptr);
    settle();
    EXPECT_EQ(invalidSignatures.load(), 1);
    EXPECT_EQ(journal_.size(), 0u) << "a service error never reaches the success callback";
    EXPECT_EQ(sink_->events().size(), 1u);
}

TEST_F(ServiceClientsTest, UniquingDropsTheDuplicateAndCancelsItsTask) {
    mockRecordingOrder("getItems");
    settle();
    // Made before connecting, so the first request is still waiting when the second arrives with
    // the same method and tag. That is what makes the second a duplicate.
    auto first =
        generic_->dispatchOMSRequestTaskForRequestUniquingID("abc", 1, std::nullopt, "getItems", nullptr, false);
    auto second =
        generic_->dispatchOMSRequestTaskForRequestUniquingID("abc", 1, std::nullopt, "getItems", nullptr, false);
    settle();
    EXPECT_TRUE(second->isCancelled()) << "dropped as a duplicate of a request in flight";
    EXPECT_FALSE(first->isCompleted());
    // The key joins method and tag with a dot: "getItems" and "abc" give "getItems.abc".
    EXPECT_TRUE(log_.anyLineContains("Drop duplicate [uniquingRequestID: getItems.abc"));

    connect();
    ASSERT_TRUE(first->isCompleted());
    ASSERT_TRUE(first->result());
    EXPECT_EQ((*first->result())["a"], Value(1));
    // One entry for two dispatches: the dropped request did not reach the mock, not even after
    // connecting.
    EXPECT_EQ(written_.entries(), (std::vector<std::string>{"getItems"}));

    // Once the first has ended, the same uniquing ID is accepted again; a failure fails the task.
    auto third =
        generic_->dispatchOMSRequestTaskForRequestUniquingID("abc", 1, std::nullopt, "getItems", nullptr, false);
    settle();
    EXPECT_TRUE(third->result());
    disconnect();
    auto lost =
        generic_->dispatchOMSRequestTaskForRequestUniquingID(std::nullopt, 1, std::nullopt, "getItems", nullptr, false);
    settle();
    // The request was made while disconnected and waits for a connection that does not come. After
    // 31 seconds, past the 30-second limit, it fails with code 0, for not being connected, and not
    // with the timeout code 2 of a request that was sent.
    clock_->advance(31);
    settle();
    ASSERT_TRUE(lost->error());
    EXPECT_EQ(lost->error()->code(), 0);
}

TEST_F(ServiceClientsTest, CertStoreAsksTheCertificateStoreAndReadsTheVerdict) {
    auto certStore = std::make_shared<ORVOCertStoreClient>(manager_, analytics_);
    Value seen;
    // All four mocks are for the same method and are told apart by the payload's "data". The last
    // one has no matcher and takes what the first three refuse, here "other".
    provider_->addMockResponseForService(
        "certstore", "verifySignature",
        [&](const Value& request) {
            // Refuses before storing anything, so seen ends up holding the "good" request and none
            // of the others.
            if (request["payload"]["data"] != Value("good")) return false;
            seen = request;
            return true;
        },
        Dictionary{{"isValid", Value(true)}});
    provider_->addMockResponseForService(
        "certstore", "verifySignature", [](const Value& request) { return request["payload"]["data"] == Value("bad"); },
        Dictionary{{"isValid", Value(false)}});
    // An answer without "isValid" must count as not valid, so that a missing verdict is never
    // taken for a yes.
    provider_->addMockResponseForService(
        "certstore", "verifySignature",
        [](const Value& request) { return request["payload"]["data"] == Value("silent"); }, Dictionary{});
    provider_->addMockErrorForService("certstore", "verifySignature", nullptr,
                                      Dictionary{{"type", Value("UnknownCertificateException")}});
    connect();

    std::vector<std::string> verdicts;
    // The callbacks keep the data pointer itself, not a copy. That works because ask() is called
    // with string literals, which live as long as the program.
    auto ask = [&](const char* data) {
        certStore->verifySignatureWithPayload(
            std::make_shared<ORVOVerifySignatureRequest>(data, "AAEC", "alice@users.example.net/phone"),
            [&verdicts, data](bool valid) { verdicts.push_back(std::string(data) + (valid ? ":yes" : ":no")); },
            [&verdicts, data](const ErrorPtr& e) {
                verdicts.push_back(std::string(data) + ":" + e->domain() + ":" + std::to_string(e->code()));
            });
    };
    ask("good");
    ask("bad");
    ask("silent");
    ask("other");
    settle();
    EXPECT_TRUE(verdicts.empty()) << "QOS 3 requests that need authentication wait for it";
    authenticate();
    // A negative verdict arrives through the success callback as false; the failure callback is
    // for when the store answers with an error, mapped here to the base client's general code 100.
    EXPECT_EQ(verdicts, (std::vector<std::string>{"good:yes", "bad:no", "silent:no",
                                                  "other:ORVOBaseDoorServiceErrorDomain:100"}));
    EXPECT_EQ(seen["to"], Value("certstore.services.example.net"));
    EXPECT_EQ(seen["version"], Value("1.0"));
    EXPECT_EQ(seen["payload"], Value(Dictionary{{"data", Value("good")},
                                                {"signature", Value("AAEC")},
                                                {"signatoryJID", Value("alice@users.example.net/phone")}}));
}

TEST_F(ServiceClientsTest, PayloadsAndAnswersStayOutOfTheLog) {
    provider_->addMockResponseForService("wallet", "pay", Dictionary{{"cardNumber", Value("4111111111111111")}});
    connect();
    Value answer;
    generic_->dispatchOMSRequestWithRequestUniquingID(
        std::nullopt, 1, std::nullopt, "pay", nullptr, false, [&](const Value& r) { answer = r; }, nullptr);
    settle();
    // The caller gets the number unaltered, while no log line may contain it.
    EXPECT_EQ(answer["cardNumber"], Value("4111111111111111"));
    EXPECT_FALSE(log_.anyLineContains("4111111111111111"));
    // Proves that the answer was logged in some form, identified by its request ID, so the check
    // above does not pass merely because nothing was written.
    EXPECT_TRUE(log_.anyLineContains("MOCKED OMSResponseData: [requestID: oms-request-ios-"));
}

}  // namespace

namespace {

// A connection object that never connects and keeps what it is asked to write, with the two flags.
class FlagRecordingKnock : public WDXKnock {
public:
    struct Sent {
        Value request;
        bool requiresAuthorization;
        bool logRequest;
    };
    // Set-up is a separate step after construction, run once a shared_ptr already owns the object.
    static std::shared_ptr<FlagRecordingKnock> make() {
        auto knock = std::make_shared<FlagRecordingKnock>();
        knock->setUpWithDoorHostname("localhost", 1, false, false);
        return knock;
    }
    // Stores the request and plays no answer back, so requests stay in flight during the test and
    // their uniquing IDs stay taken.
    void sendOMSRequest(const Value& request, bool requiresAuthorization, bool logRequest) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({request, requiresAuthorization, logRequest});
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

TEST(ServiceClientRequests, UniquingIDsLoggingFlagsAndAddresses) {
    cstest::LogCapture log;
    auto knock = FlagRecordingKnock::make();
    auto manager = ORVODoorStreamManager::create(knock, nullptr, nullptr, "Flags", kDomain);
    ASSERT_TRUE(manager);
    auto wallet = std::make_shared<WalletClient>(manager, nullptr);
    auto other = std::make_shared<ORVOGenericDoorServiceClient>(manager, "other", "1.0", nullptr);
    // Both events are played before any request is made, so nothing is held back for a connection
    // or for authentication, and sent() shows the order of the calls.
    manager->knockDidConnectTCPSocketWithDoor(*knock);
    manager->knockDidAuthenticateWithAuthInfo(*knock, Value(Dictionary{}));

    wallet->dispatchSimpleOMSRequestWithQOS(1, "abc", "node-1", "getItems", true, nullptr, nullptr, nullptr, nullptr);
    // Same method and tag from another service: the uniquing ID does not name the service.
    other->dispatchOMSRequestWithRequestUniquingID("abc", 1, std::nullopt, "getItems", nullptr, false, nullptr,
                                                   nullptr);
    // An empty tag is still a tag: both calls get the ID "getItems.", and the second is dropped.
    wallet->dispatchSimpleOMSRequestWithQOS(1, "", std::nullopt, "getItems", false, nullptr, nullptr, nullptr, nullptr);
    wallet->dispatchSimpleOMSRequestWithQOS(1, "", std::nullopt, "getItems", false, nullptr, nullptr, nullptr, nullptr);
    // No tag at all means no uniquing, so both "secret" requests go through.
    wallet->dispatchSimpleOMSRequestWithQOS(1, std::nullopt, "secret", false, nullptr, nullptr, nullptr, nullptr);
    wallet->dispatchSimpleOMSRequestWithQOS(1, std::nullopt, "secret", false, nullptr, nullptr, nullptr, nullptr);
    other->dispatchOMSRequestWithRequestUniquingID("x", 1, std::nullopt, "run", nullptr, false, nullptr, nullptr);
    other->dispatchOMSRequestWithRequestUniquingID("x", 1, std::nullopt, "run", nullptr, false, nullptr, nullptr);
    wallet->dispatchServiceOMSRequestWithMethod("open", true, nullptr, nullptr, nullptr);
    // Waits until the manager has dealt with all nine calls, so that sent() is complete when it is
    // read.
    manager->operationQueue()->waitUntilAllOperationsAreFinished();

    auto sent = knock->sent();
    std::vector<std::string> summary;
    for (const auto& s : sent) {
        summary.push_back(s.request["to"].stringRef() + " " + s.request["method"].stringRef() +
                          (s.requiresAuthorization ? " auth" : "") + (s.logRequest ? " logged" : ""));
    }
    // Six of the nine calls arrive. Missing are the other service's "getItems" with tag "abc", the
    // second "getItems" with an empty tag and the second "run".
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "node-1@wallet.services.example.net getItems auth logged",
                           "wallet.services.example.net getItems logged",
                           "wallet.services.example.net secret",
                           "wallet.services.example.net secret",
                           "other.services.example.net run logged",
                           "wallet.services.example.net open auth logged",
                       }));
    // The comma marks where the ID ends in the log line, so "getItems.," matches the empty tag but
    // not "getItems.abc".
    for (const char* id : {"getItems.abc", "getItems.,", "run.x,"}) {
        EXPECT_TRUE(log.anyLineContains(std::string("Drop duplicate [uniquingRequestID: ") + id)) << id;
    }
    // The version comes from the client that made the request: entry 0 is the wallet's, entry 4
    // the other service's "run".
    EXPECT_EQ(sent[0].request["version"], Value("2.0"));
    EXPECT_EQ(sent[4].request["version"], Value("1.0"));
    manager->stop();
}

}  // namespace

}  // namespace service_clients_test
