// The OMS records and the request manager's request side, driven by played
// connection events on a manual clock: IDs, uniquing, buffering and the
// write order, QOS time-outs, disconnects, fragments, answers that come too
// late, and stop and release failing what is still waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "door/support/OMSTestSupport.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"

namespace oms_requests_test {

using doortest::CallRecorder;
using doortest::ManagerFixture;
using platform::Value;

namespace {

Value parse(const std::string& text) { return platform::json::parse(text); }

// The payload is set on the record's field, where any value can stand.
std::shared_ptr<ORVOOMSRequestData> record(std::optional<std::string> nodeID, Value payload = {}) {
    // An absent node ID and an empty one are different inputs to the address, so the helper passes
    // the optional through unchanged. The other arguments are fixed, so the expected JSON below
    // can name "r-1", "catalog", "2.0" and "list" directly.
    auto r =
        std::make_shared<ORVOOMSRequestData>("r-1", std::nullopt, 1, false, std::move(nodeID), "catalog", "2.0", "list",
                                             nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr, "door.test");
    r->payload = std::move(payload);
    return r;
}

// A model for typed responses and fragments.
class CatalogPage : public ORVOModel {
public:
    ORVO_MODEL(CatalogPage)
    std::optional<std::string> name;
    std::int64_t page = 0;
};

}  // namespace

// These pairs serve both directions: the payload test writes a page out through them, and typed
// responses are read in through them. A renamed key therefore changes what is sent as well as what
// is understood.
ORVO_MODEL_PROPERTIES(CatalogPage, property("name", &CatalogPage::name), property("page", &CatalogPage::page))

// A model that the JSON adapter refuses to write.
class UnwritablePage : public CatalogPage {
public:
    // Only the permission to write is withdrawn. The inherited properties stay, so a test can fill
    // in a name and then check that it does not turn up in the report of the refusal.
    bool supportsJSONSerializing() const override { return false; }
};

TEST(OMSRecords, ToAddressAndTheFiveWrittenKeys) {
    EXPECT_EQ(record("node-7")->toJID(), "node-7@catalog.door.test");
    EXPECT_EQ(record(std::nullopt)->toJID(), "catalog.door.test");
    // An empty node ID still puts the "@" in front of the service; only an absent one leaves it
    // out.
    EXPECT_EQ(record(std::string())->toJID(), "@catalog.door.test");

    platform::ErrorPtr error;
    Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*record(std::nullopt), &error);
    // The record's payload is nil here, yet the key is written with an empty object, so "payload"
    // is present even when the caller gave nothing.
    EXPECT_EQ(json,
              parse(R"({"to":"catalog.door.test","requestID":"r-1","version":"2.0","method":"list","payload":{}})"));
    EXPECT_EQ(platform::json::write(json["payload"]), std::optional<std::string>("{}"));

    auto page = std::make_shared<CatalogPage>();
    page->name = "shoes";
    page->page = 3;
    json = ORVOJSONAdapter::JSONDictionaryFromModel(*record("n", Value(page)), &error);
    EXPECT_EQ(json["payload"], parse(R"({"name":"shoes","page":3})"));
    EXPECT_EQ(json["to"], Value("n@catalog.door.test"));
    // The count closes the set: to, requestID, version, method and payload. Other fields of the
    // record, such as its QOS, must not reach the JSON.
    EXPECT_EQ(json.count(), 5u);
}

TEST(OMSRecords, APayloadThatIsNotAModelHasNoJSONForm) {
    // The first payload would be valid JSON by itself and is refused all the same, because the
    // rule is about being a model and not about being writable. Its value doubles as a marker for
    // the check that the failure reason does not quote the payload.
    for (Value payload : {parse(R"({"secret":"s3cr3t"})"), Value("text"), Value(7)}) {
        platform::ErrorPtr error;
        EXPECT_TRUE(ORVOJSONAdapter::JSONDictionaryFromModel(*record(std::nullopt, payload), &error).isNil());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), ORVOOMSRequestDataErrorDomain);
        EXPECT_EQ(error->code(), 0);
        const std::string reason = error->userInfo()["NSLocalizedFailureReason"].stringRef();
        EXPECT_NE(reason.find("must conform"), std::string::npos);
        EXPECT_EQ(reason.find("s3cr3t"), std::string::npos);
    }
}

TEST(OMSRecords, ResponsesRead) {
    // Type reads as 0 for "result", 1 for "error" and 100 for other text. The match is
    // case-sensitive, so "Result" gives 100, while a missing type counts as a result. A numeric
    // request ID becomes text (42 gives "42"), and a fragment flag of 1 reads as true.
    struct Case {
        const char* json;
        std::uint64_t type;
        const char* requestID;
        bool fragment;
    } cases[] = {
        {R"({"type":"result","requestID":42,"payload":{}})", 0, "42", false},
        {R"({"type":"error","requestID":"a","error":{"type":"X","message":"m"}})", 1, "a", false},
        {R"({"type":"Result","requestID":"a"})", 100, "a", false},
        {R"({"type":"push","requestID":"a"})", 100, "a", false},
        {R"({"requestID":"a","fragment":true})", 0, "a", true},
        {R"({"requestID":"a","fragment":1})", 0, "a", true},
    };
    for (const auto& c : cases) {
        auto r = orvo_modelFromJSONDictionary<ORVOOMSResponseData>(parse(c.json));
        ASSERT_TRUE(r) << c.json;
        EXPECT_EQ(r->type, c.type) << c.json;
        EXPECT_EQ(r->requestID, std::optional<std::string>(c.requestID)) << c.json;
        EXPECT_EQ(r->fragment, c.fragment) << c.json;
    }
    // A value that cannot be converted fails the whole record instead of leaving one field empty:
    // an array cannot become a request ID, nor an object a flag.
    EXPECT_FALSE(orvo_modelFromJSONDictionary<ORVOOMSResponseData>(parse(R"({"requestID":[1]})")));
    EXPECT_FALSE(orvo_modelFromJSONDictionary<ORVOOMSResponseData>(parse(R"({"requestID":"a","fragment":{}})")));
    auto e = orvo_modelFromJSONDictionary<ORVOOMSErrorResponseData>(
        parse(R"({"type":"InvalidSignatureException","message":"bad"})"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, std::optional<std::string>("InvalidSignatureException"));
    EXPECT_EQ(e->message, std::optional<std::string>("bad"));
}

TEST(OMSRecords, UnifiedErrorTypes) {
    // The two functions treat the domain differently. The type lookup needs its exact spelling, so
    // the lower-case domain with code 2 gives "UnknownError", yet the same error still counts as
    // having no internet. Codes 0 to 2 are the connection-related ones; 5 lies inside the known
    // range but has no name of its own, as with 9 and -1 outside it.
    struct Case {
        const char* domain;
        long code;
        const char* type;
        bool noInternet;
    } cases[] = {
        {"ORVOStreamManagerErrorDomain", 0, "NotConnectedError", true},
        {"ORVOStreamManagerErrorDomain", 1, "NotAuthenticatedError", true},
        {"ORVOStreamManagerErrorDomain", 2, "TimeoutError", true},
        {"ORVOStreamManagerErrorDomain", 3, "InvalidUserException", false},
        {"ORVOStreamManagerErrorDomain", 4, "InvalidAuthTokenException", false},
        {"ORVOStreamManagerErrorDomain", 5, "UnknownError", false},
        {"ORVOStreamManagerErrorDomain", 6, "InvalidAuthDataException", false},
        {"ORVOStreamManagerErrorDomain", 7, "InvalidNonceException", false},
        {"ORVOStreamManagerErrorDomain", 8, "BackingSessionExpiredException", false},
        {"ORVOStreamManagerErrorDomain", 9, "UnknownError", false},
        {"ORVOStreamManagerErrorDomain", -1, "UnknownError", false},
        {"orvostreammanagererrordomain", 2, "UnknownError", true},
        {"NSURLErrorDomain", 0, "UnknownError", false},
    };
    for (const auto& c : cases) {
        platform::Error error(c.domain, c.code);
        EXPECT_EQ(orvo_unifiedErrorType(error), c.type) << c.domain << " " << c.code;
        EXPECT_EQ(orvo_isNoInternetError(error), c.noInternet) << c.domain << " " << c.code;
        EXPECT_FALSE(orvo_unifiedErrorMessage(error));
    }
}

TEST(OMSRequestManager, TimeoutsByQOS) {
    EXPECT_EQ(ORVODoorStreamManager::timeoutForQOS(3), 10.0);
    for (std::uint64_t qos : {0, 1, 2, 4}) EXPECT_EQ(ORVODoorStreamManager::timeoutForQOS(qos), 30.0);
    // Zero is not "no time-out": a request with such a QOS is due at once, which
    // AQOSOutsideTheTableFailsAtOnce shows through the manager.
    for (std::uint64_t qos : {5, 9, 1000}) EXPECT_EQ(ORVODoorStreamManager::timeoutForQOS(qos), 0.0);
}

TEST(OMSRequestManager, CreationNeedsAServiceDomain) {
    // The recorder is in place before the fixture, so the single record counted below also shows
    // that building the fixture and its own manager reports nothing.
    platform::ScopedAssertionRecorder assertions;
    ManagerFixture f;
    EXPECT_FALSE(ORVODoorStreamManager::create(f.knock, nullptr, nullptr, "P", ""));
    EXPECT_EQ(assertions.records().size(), 1u);
}

TEST(OMSRequestManager, IDsCountPerManagerAfterTheMilliseconds) {
    ManagerFixture f;
    f.connect();
    auto rec = std::make_shared<CallRecorder>();
    // The arguments are the QOS, whether the request needs authentication, and the recorder; later
    // tests add a prefix for the recorded calls, a uniquing ID and a response class.
    f.send(1, false, rec);
    f.send(1, false, rec);
    // The manual clock does not move between the two calls, so the milliseconds are equal and only
    // the counter at the end keeps the IDs apart.
    EXPECT_EQ(f.knock->sentIDs(),
              (std::vector<std::string>{"oms-request-ios-1577836800000-1", "oms-request-ios-1577836800000-2"}));
    auto sent = f.knock->sent();
    EXPECT_EQ(
        sent[0],
        parse(
            R"({"to":"catalog.door.test","requestID":"oms-request-ios-1577836800000-1","version":"1.0","method":"list","payload":{}})"));
}

TEST(OMSRequestManager, DuplicateUniquingIDIsDroppedWhileInFlight) {
    ManagerFixture f;
    f.connect();
    auto first = std::make_shared<CallRecorder>();
    auto second = std::make_shared<CallRecorder>();
    f.send(1, false, first, "", "u-1");
    f.send(1, false, second, "", "u-1");
    EXPECT_EQ(f.knock->sent().size(), 1u);
    EXPECT_TRUE(f.logs.hasMessage(
        "INFO",
        "[OMS-REQUEST] Drop duplicate [uniquingRequestID: u-1, nodeID -> (null), serviceName -> catalog, "
        "method -> list]"));
    f.respond(R"({"type":"result","requestID":")" + f.requestID(1) + R"(","payload":{"ok":1}})");
    // A recorded success reads as prefix, "success", the service error's type or "-" for none,
    // then the payload. A recorded failure ends in the error code instead, as in "failure:2".
    EXPECT_EQ(first->list(), std::vector<std::string>{R"(success:-:{"ok":1})"});
    // The dropped duplicate gets neither success nor failure. A caller that reuses a key in flight
    // must not wait for a callback of its own.
    EXPECT_EQ(second->size(), 0u);
    // Once the first has ended the key is free again; so it is after a time-out.
    f.send(1, false, second, "", "u-1");
    EXPECT_EQ(f.knock->sent().size(), 2u);
    f.advance(30);
    EXPECT_EQ(second->list(), std::vector<std::string>{"failure:2"});
    f.send(1, false, second, "", "u-1");
    EXPECT_EQ(f.knock->sent().size(), 3u);
}

TEST(OMSRequestManager, BufferedUntilConnectedThenAuthenticatedHighestQOSFirst) {
    ManagerFixture f;
    auto rec = std::make_shared<CallRecorder>();
    f.send(1, false, rec);  // 1
    f.send(4, false, rec);  // 2
    f.send(3, false, rec);  // 3
    f.send(1, true, rec);   // 4
    f.send(3, true, rec);   // 5
    f.send(1, false, rec);  // 6
    EXPECT_TRUE(f.knock->sent().empty());
    EXPECT_EQ(f.manager->bufferedRequestsCount(), 6u);
    f.connect();
    // Connecting writes only the requests that need no authentication: QOS 4 (2), QOS 3 (3), then
    // the two of QOS 1 in the order they were dispatched (1, 6). Requests 4 and 5 stay in the
    // buffer.
    EXPECT_EQ(f.knock->sentIDs(),
              (std::vector<std::string>{f.requestID(2), f.requestID(3), f.requestID(1), f.requestID(6)}));
    f.send(2, true, rec);  // 7: connected but not authenticated
    EXPECT_EQ(f.knock->sent().size(), 4u);
    f.authenticate();
    auto ids = f.knock->sentIDs();
    // The first four IDs belong to the connect step and are skipped. Request 7 was dispatched last
    // but has QOS 2, so it goes between 5 (QOS 3) and 4 (QOS 1): the order is taken over the whole
    // buffer, not by arrival.
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 4, ids.end()),
              (std::vector<std::string>{f.requestID(5), f.requestID(7), f.requestID(4)}));
    EXPECT_EQ(f.manager->bufferedRequestsCount(), 0u);
    f.send(0, true, rec);  // authenticated: written at once
    EXPECT_EQ(f.knock->sentIDs().back(), f.requestID(8));
    EXPECT_EQ(rec->size(), 0u);
}

TEST(OMSRequestManager, TimeOutsOnTheClock) {
    ManagerFixture f;
    auto rec = std::make_shared<CallRecorder>();
    // The prefix tells how the request began, not how it ends. Connecting writes it, so its
    // time-out later reports code 2 as for other written requests, while "buffered-auth" is still
    // held at that moment and reports 1.
    f.send(1, false, rec, "buffered-noauth:");
    f.connect();  // the first is written now
    f.send(1, true, rec, "buffered-auth:");
    f.send(3, false, rec, "written-qos3:");
    f.send(4, false, rec, "written-qos4:");
    f.advance(9.9);
    EXPECT_EQ(rec->size(), 0u);
    f.advance(0.1);
    EXPECT_EQ(rec->list(), std::vector<std::string>{"written-qos3:failure:2"});
    f.advance(19.9);
    EXPECT_EQ(rec->size(), 1u);
    f.advance(0.1);
    auto calls = rec->list();
    ASSERT_EQ(calls.size(), 4u);
    // Three requests fall due at the same instant, 30 seconds after dispatch, and fail in the
    // order they were dispatched. The QOS 3 one left the list at 10 seconds.
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + 1, calls.end()),
        (std::vector<std::string>{"buffered-noauth:failure:2", "buffered-auth:failure:1", "written-qos4:failure:2"}));
}

TEST(OMSRequestManager, BufferedRequestsFailAtTheirTimeOutWithTheirOwnCode) {
    ManagerFixture f;
    auto rec = std::make_shared<CallRecorder>();
    f.send(1, false, rec, "a:");
    f.send(1, true, rec, "b:");
    f.advance(29);
    EXPECT_EQ(rec->size(), 0u);
    f.advance(1);
    // The code says what the request was waiting for: 0 when it lacked a connection, 1 when it
    // needed authentication. The 30 seconds run from the dispatch, with no connection ever made.
    EXPECT_EQ(rec->list(), (std::vector<std::string>{"a:failure:0", "b:failure:1"}));
    EXPECT_EQ(f.manager->requestsInFlightCount(), 0u);
}

TEST(OMSRequestManager, AQOSOutsideTheTableFailsAtOnce) {
    ManagerFixture f;
    auto rec = std::make_shared<CallRecorder>();
    f.send(9, false, rec, "buffered:");
    // Advancing by zero lets timers that are already due fire without moving the clock. The first
    // request ends here, before the connection exists, and so is never written.
    f.advance(0);
    f.connect();
    f.send(9, false, rec, "written:");
    f.advance(0);
    // The second request was dispatched while connected, so it is written before its zero time-out
    // ends it. That is why it reports 2 and why exactly one request was sent.
    EXPECT_EQ(rec->list(), (std::vector<std::string>{"buffered:failure:0", "written:failure:2"}));
    EXPECT_EQ(f.knock->sent().size(), 1u);
}

TEST(OMSRequestManager, DisconnectFailsAllButQOS3) {
    ManagerFixture f;
    f.connect();
    f.authenticate();
    auto rec = std::make_shared<CallRecorder>();
    f.send(1, false, rec, "q1:");
    f.send(1, true, rec, "q1auth:");
    f.send(3, true, rec, "q3:");
    f.disconnect();
    // All three had been written, so the code on a disconnect follows the request's need for
    // authentication and not its progress: 1 for the one that needed it, 0 for the other. A
    // time-out would have given 2 for both.
    EXPECT_EQ(rec->list(), (std::vector<std::string>{"q1:failure:0", "q1auth:failure:1"}));
    EXPECT_FALSE(f.manager->isConnected());
    EXPECT_FALSE(f.manager->isAuthenticated());
    // The written QOS 3 request is not written again on the next connection
    // and ends at its time-out, ten seconds after it was dispatched.
    f.connect();
    f.authenticate();
    EXPECT_EQ(f.knock->sent().size(), 3u);
    f.advance(10);
    EXPECT_EQ(rec->list().back(), "q3:failure:2");
}

TEST(OMSRequestManager, BufferedQOS3SurvivesADisconnectAndIsWrittenOnce) {
    ManagerFixture f;
    auto rec = std::make_shared<CallRecorder>();
    f.send(3, true, rec, "q3:");
    f.connect();
    f.disconnect();
    f.connect();
    // Two connections have come up by now, but the request needs authentication, so neither may
    // write it. The disconnect in between must leave it in the buffer.
    EXPECT_TRUE(f.knock->sent().empty());
    f.authenticate();
    ASSERT_EQ(f.knock->sentIDs(), std::vector<std::string>{f.requestID(1)});
    f.respond(R"({"type":"result","requestID":")" + f.requestID(1) + R"(","payload":{"n":1}})");
    // The first answer ended the request, so a second one with the same ID finds nothing in flight
    // and must not run the callback again.
    f.respond(R"({"type":"result","requestID":")" + f.requestID(1) + R"(","payload":{"n":2}})");
    EXPECT_EQ(rec->list(), std::vector<std::string>{R"(q3:success:-:{"n":1})"});
}

TEST(OMSRequestManager, FragmentsThenTheFinalAnswerOnOneQueue) {
    ManagerFixture f;
    f.connect();
    auto rec = std::make_shared<CallRecorder>();
    // The response class applies to the final answer only. With no class for fragments these
    // arrive as raw values, while the last call is recorded as a CatalogPage.
    f.send(1, false, rec, "", std::nullopt, &CatalogPage::schema(), nullptr);
    const std::string id = f.requestID(1);
    // Played without waiting in between: the order must still hold.
    for (int i = 1; i <= 20; ++i)
        f.manager->knockDidReadOMSResponse(*f.knock, parse(R"({"type":"result","fragment":true,"requestID":")" + id +
                                                           R"(","payload":{"i":)" + std::to_string(i) + "}}"));
    f.manager->knockDidReadOMSResponse(
        *f.knock, parse(R"({"type":"result","requestID":")" + id + R"(","payload":{"name":"all","page":2}})"));
    // The answers were handed to the manager back to back, so the list is complete only once its
    // queue has run dry.
    f.drain();
    auto calls = rec->list();
    ASSERT_EQ(calls.size(), 21u);
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(calls[i - 1], "fragment:{\"i\":" + std::to_string(i) + "}");
    EXPECT_EQ(calls[20], R"(success:-:CatalogPage{"name":"all","page":2})");
}

TEST(OMSRequestManager, FragmentsAfterTheTimeOutAreDroppedWithAnInfoLine) {
    ManagerFixture f;
    f.connect();
    auto rec = std::make_shared<CallRecorder>();
    f.send(1, false, rec);
    const std::string id = f.requestID(1);
    // A fragment does not end its request: the request stays in flight after it and can still time
    // out.
    f.respond(R"({"type":"result","fragment":true,"requestID":")" + id + R"(","payload":{"i":1}})");
    f.advance(30);
    // Both kinds of late answer, result and error, have to be dropped. The request has already
    // reported its failure, and a further callback would end it twice.
    f.respond(R"({"type":"result","requestID":")" + id + R"(","payload":{"late":true}})");
    f.respond(R"({"type":"error","requestID":")" + id + R"(","error":{"type":"X"}})");
    EXPECT_EQ(rec->list(), (std::vector<std::string>{R"(fragment:{"i":1})", "failure:2"}));
    EXPECT_TRUE(f.logs.hasMessage(
        "INFO", "[OMS-REQUEST] Dropping an answer for a request that is not in flight [requestID: " + id + "]"));
}

TEST(OMSRequestManager, AnswersAreMappedOrHandedOnRaw) {
    ManagerFixture f;
    f.connect();
    auto rec = std::make_shared<CallRecorder>();
    f.send(1, false, rec);                                            // 1: no class
    f.send(1, false, rec, "", std::nullopt, &CatalogPage::schema());  // 2: unreadable payload
    f.send(1, false, rec);                                            // 3: service error
    f.send(1, false, rec);                                            // 4: unreadable error object
    f.send(1, false, rec);                                            // 5: unknown type, then a result
    f.respond(R"({"type":"result","requestID":")" + f.requestID(1) + R"(","payload":{"raw":[1,2]}})");
    // "page" is a number in the model, so this text cannot be mapped. The request still succeeds,
    // with a nil payload, and the value serves as a marker that must not show up in the log.
    f.respond(R"({"type":"result","requestID":")" + f.requestID(2) + R"(","payload":{"page":"secret-page"}})");
    f.respond(R"({"type":"error","requestID":")" + f.requestID(3) +
              R"(","error":{"type":"InvalidSignatureException","message":"no"}})");
    f.respond(R"({"type":"error","requestID":")" + f.requestID(4) + R"(","error":{"type":[1]}})");
    // An unknown type is logged but does not end the request. It stays in flight, so the result
    // sent next can still answer it, and the list below holds one entry for request 5 and not two.
    f.respond(R"({"type":"weird","requestID":")" + f.requestID(5) + R"(","payload":{"hidden":"zzz"}})");
    f.respond(R"({"type":"result","requestID":")" + f.requestID(5) + R"("})");
    EXPECT_EQ(rec->list(),
              (std::vector<std::string>{R"(success:-:{"raw":[1,2]})", "success:-:nil",
                                        "success:InvalidSignatureException:nil", "success:-:nil", "success:-:nil"}));
    // Request 4's error object could not be read, so there is no service error record. Its caller
    // sees a success with neither payload nor error, and only the log tells what went wrong.
    EXPECT_EQ(rec->serviceErrors[3], nullptr);
    EXPECT_FALSE(f.logs.anyLineContains("secret-page"));
    EXPECT_FALSE(f.logs.anyLineContains("zzz"));
    auto errors = f.logs.errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
        return e.rfind("Parsing of OMS response failed with error", 0) == 0;
    }));
    EXPECT_TRUE(f.logs.hasMessage(
        "ERROR", "Unknown type of packet received, [requestID: " + f.requestID(5) + "] [type: weird]"));
}

// A "payload" or "error" that is not an object still answers its request:
// the raw value without a response class, no value with one (and the parse
// ERROR line), no service error record for an unreadable "error".
TEST(OMSRequestManager, AnswersWhosePayloadOrErrorIsNotAnObjectStillAnswer) {
    ManagerFixture f;
    f.connect();
    struct Case {
        const ORVOModelSchema* responseClass;
        const char* type;
        const char* key;
        const char* value;
        const char* expected;
    };
    // The two empty arrays separate the keys: as a raw payload "[]" is handed on as it is, not
    // turned into nil or an empty object, while as an "error" it yields no record.
    const Case cases[] = {
        {nullptr, "result", "payload", "[1,2]", "success:-:[1,2]"},
        {nullptr, "result", "payload", "[]", "success:-:[]"},
        {&CatalogPage::schema(), "result", "payload", "7", "success:-:nil"},
        {nullptr, "error", "error", R"("NoSuchThing")", "success:-:nil"},
        {nullptr, "error", "error", "[]", "success:-:nil"},
    };
    auto rec = std::make_shared<CallRecorder>();
    int n = 0;
    for (const auto& c : cases) {
        f.send(1, false, rec, "", std::nullopt, c.responseClass);
        // Each round sends one request and answers it before the next, so the incremented n is
        // both the number of the request to answer and the count of calls expected so far.
        f.respond(std::string(R"({"type":")") + c.type + R"(","requestID":")" + f.requestID(++n) + R"(",")" + c.key +
                  "\":" + c.value + "}");
        ASSERT_EQ(rec->size(), static_cast<std::size_t>(n)) << c.value;
        EXPECT_EQ(rec->list().back(), c.expected) << c.value;
        EXPECT_EQ(rec->serviceErrors.back(), nullptr);
    }
    EXPECT_EQ(f.manager->requestsInFlightCount(), 0u);
    auto errors = f.logs.errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
        return e.rfind("Parsing of OMS response failed with error", 0) == 0;
    }));
}

TEST(OMSRequestManager, StopFailsEverythingWaitingAndInFlightOnce) {
    ManagerFixture f;
    f.connect();
    auto rec = std::make_shared<CallRecorder>();
    f.send(3, false, rec, "written3:");
    f.send(1, true, rec, "buffered:");
    // Dispatches still waiting on the queue when stop comes.
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The gate occupies the operation queue, so the dispatch below is still queued when stop is
    // called. Without it the dispatch could run first and the case under test would not arise.
    f.manager->operationQueue()->addOperation([gate] { gate.wait(); });
    f.manager->dispatchOMSRequestQOS(1, std::nullopt, "catalog", "1.0", "list", nullptr, false, nullptr, nullptr,
                                     nullptr, false, rec->success("waiting:"), rec->failure("waiting:"));
    f.manager->stop();
    release.set_value();
    f.drain();
    // The waiting dispatch ran first and found the manager stopped.
    EXPECT_EQ(rec->list(), (std::vector<std::string>{"waiting:failure:0", "written3:failure:0", "buffered:failure:1"}));
    EXPECT_FALSE(f.manager->isConnected());
    // Nothing more: not the time-outs, not a late answer, and a new request fails at once.
    f.advance(60);
    f.respond(R"({"type":"result","requestID":")" + f.requestID(1) + R"("})");
    f.send(1, true, rec, "after:");
    EXPECT_EQ(rec->list().size(), 4u);
    // A request made after stop gets the same code as one held without a session: 1, because it
    // needs authentication.
    EXPECT_EQ(rec->list().back(), "after:failure:1");
    EXPECT_EQ(f.manager->requestsInFlightCount(), 0u);
}

// stop() racing the connect operation: whichever runs first, the
// connection object ends without a session. stop() follows the end of a
// gate operation, after a delay swept across the connect operation's first
// steps, so that many rounds land inside it.
TEST(OMSRequestManager, StopRacingAConnectLeavesNoSession) {
    int leaked = 0;
    for (int round = 0; round < 300; ++round) {
        ManagerFixture f;
        std::atomic<bool> go{false};
        // This operation spins instead of sleeping, so that it ends almost as soon as go is set
        // and the connect operation starts close to that moment. It refers to the local flag,
        // which is why the queue is drained before the round ends.
        f.manager->operationQueue()->addOperation([&go] {
            while (!go.load(std::memory_order_acquire)) {
            }
        });
        f.manager->connectStream();
        go.store(true, std::memory_order_release);
        // Gate and connect make two operations. A count of one or less means the gate has ended,
        // so the delay below is measured from there.
        while (f.manager->operationQueue()->operationCount() > 1) {
        }
        [[maybe_unused]] volatile int spun = 0;
        // The delay runs from 0 to 447 turns in steps of 3, and 300 rounds go through that sweep
        // twice. Writing to the volatile variable keeps the compiler from removing the loop.
        for (int spin = 0; spin < (round % 150) * 3; spin = spin + 1) spun = spin;
        f.manager->stop();
        f.drain();
        bool hasSession = false;
        // The session is read on the connection's own queue, so the look does not race with work
        // that the connection still has to do there.
        f.knock->operationQueue()->sync([&] {
            hasSession = f.knock->doorSession() != nullptr;
            if (hasSession) f.knock->destroyDoorSession();  // so that the fixture can end
        });
        if (hasSession) {
            ++leaked;
            f.knock->operationQueue()->sync([] {});
        }
    }
    EXPECT_EQ(leaked, 0);
}

// stop with a completion: it runs once every failure callback the stop
// causes has run, after a second stop too, and when the manager is released
// at once.
TEST(OMSRequestManager, StopCompletionFollowsItsFailureCallbacks) {
    auto rec = std::make_shared<CallRecorder>();
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    };
    {
        ManagerFixture f;
        f.connect();
        // The last of the three needs authentication and so stays in the buffer, while the first
        // two are written. The completion has to wait for failures from both groups.
        for (int i = 0; i < 3; ++i)
            f.manager->dispatchOMSRequestQOS(1, std::nullopt, "catalog", "1.0", "list", nullptr, i == 2, nullptr,
                                             nullptr, nullptr, false, nullptr, [&, i](const platform::ErrorPtr&) {
                                                 // The pause makes each callback slow, so a
                                                 // completion that did not wait for the callbacks
                                                 // would get into the list ahead of them.
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                                 note("failure " + std::to_string(i));
                                             });
        f.drain();
        std::promise<void> first, second;
        f.manager->stop([&] {
            note("stopped");
            first.set_value();
        });
        f.manager->stop([&] {
            note("stopped again");
            second.set_value();
        });
        // Released at once: the completions still come, after the callbacks.
        std::weak_ptr<ORVODoorStreamManager> weak = f.manager;
        f.manager.reset();
        EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // Pending completions may keep the manager alive for a while, but not for good. This also
        // waits for it to go before the fixture is torn down.
        EXPECT_TRUE(doortest::waitUntil([&] { return weak.expired(); }));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"failure 0", "failure 1", "failure 2", "stopped", "stopped again"}));
}

// The steps the connection events run are the operation queue's alone:
// called from elsewhere each is reported and does nothing.
TEST(OMSRequestManager, StepsOffTheOperationQueueAreReportedAndDoNothing) {
    ManagerFixture f;
    f.connect();
    auto rec = std::make_shared<CallRecorder>();
    f.send(1, false, rec);  // written
    f.send(1, true, rec);   // buffered
    // Installed after the setup, so the count compared below comes from the steps alone.
    platform::ScopedAssertionRecorder assertions;
    // The steps are given a real request in flight, so each of the answers would have ended it on
    // the right queue. That lets the unchanged counts below show that nothing happened.
    const std::vector<std::function<void()>> steps = {
        [&] { f.manager->retryBufferedRequestWhichRequiresAuth(true); },
        [&] { f.manager->failEligibleRequests(); },
        [&] { f.manager->successOMSRequestWithResponseForRequestID(f.requestID(1), false, parse("{}")); },
        [&] { f.manager->successOMSRequestWithServiceErrorForRequestID(f.requestID(1), parse(R"({"type":"X"})")); },
        [&] { f.manager->startDoorSession(); },
        [&] { (void)f.manager->nextRequestID(); },
    };
    for (const auto& step : steps) step();
    f.drain();
    ASSERT_EQ(assertions.count(), steps.size());
    for (const auto& d : assertions.descriptions())
        EXPECT_NE(d.find("[NSOperationQueue currentQueue] == self.operationQueue"), std::string::npos) << d;
    EXPECT_TRUE(rec->list().empty());
    // A buffered request counts as in flight too: two in flight, one of which is in the buffer.
    EXPECT_EQ(f.manager->requestsInFlightCount(), 2u);
    EXPECT_EQ(f.manager->bufferedRequestsCount(), 1u);
    EXPECT_EQ(f.knock->sent().size(), 1u);
}

TEST(OMSRequestManager, ReleaseFailsEverythingStillInFlight) {
    auto rec = std::make_shared<CallRecorder>();
    {
        ManagerFixture f;
        f.connect();
        f.send(3, false, rec, "written:");
        f.send(1, true, rec, "buffered:");
        std::promise<void> release;
        auto gate = release.get_future().share();
        f.manager->operationQueue()->addOperation([gate] { gate.wait(); });
        f.manager->dispatchOMSRequestQOS(1, std::nullopt, "catalog", "1.0", "list", nullptr, true, nullptr, nullptr,
                                         nullptr, false, rec->success("waiting:"), rec->failure("waiting:"));
        bool completed = false;
        auto token = f.manager->doorStreamAuthenticatedSignal([](bool) {}, [&] { completed = true; });
        // The gate is opened from another thread a little later, so that the manager is let go
        // while a dispatch is still waiting behind it. Opening it here first would let the queue
        // move on before the release.
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release.set_value();
        });
        std::weak_ptr<ORVODoorStreamManager> weak = f.manager;
        f.manager.reset();
        opener.join();
        EXPECT_TRUE(doortest::waitUntil([&] { return weak.expired(); }));
        EXPECT_TRUE(completed);
        EXPECT_TRUE(f.logs.hasMessage("INFO", "Deallocating"));
    }
    // The recorder outlives the fixture, because the failure callbacks may arrive after the
    // manager has gone.
    EXPECT_TRUE(doortest::waitUntil([&] { return rec->size() == 3; }));
    auto calls = rec->list();
    // Only the set of failures is checked, not their order. The codes again follow the need for
    // authentication: 0 for the written request, 1 for the other two.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"buffered:failure:1", "waiting:failure:1", "written:failure:0"}));
}

TEST(OMSRequestManager, APayloadWithoutJSONFormIsACallerErrorAndEndsByItsTimeOut) {
    ManagerFixture f;
    f.connect();
    auto rec = std::make_shared<CallRecorder>();
    platform::ScopedAssertionRecorder assertions;
    auto page = std::make_shared<UnwritablePage>();
    page->name = "s3cr3t";
    f.manager->dispatchOMSRequestQOS(1, std::nullopt, "catalog", "1.0", "list", page, false, nullptr, nullptr, nullptr,
                                     false, rec->success(), rec->failure());
    f.drain();
    EXPECT_TRUE(f.knock->sent().empty());
    ASSERT_EQ(assertions.records().size(), 1u);
    EXPECT_EQ(assertions.descriptions()[0].find("s3cr3t"), std::string::npos);
    // The failed write does not end the request. It stays in flight and the caller hears of it
    // only after the full 30 seconds, with code 2 as if it had been written and never answered.
    f.advance(30);
    EXPECT_EQ(rec->list(), std::vector<std::string>{"failure:2"});
}

}  // namespace oms_requests_test
