// The collections client's requests as the request manager writes them to
// the connection, checked against hand-written request objects: service,
// version, method, node ID ("to"), payload, whether the request waits for an
// authenticated session, its uniquing ID (a second call with the same tag is
// dropped) and its time-out (QOS 1: 30 s, QOS 3: 10 s) on a manual clock.
#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionsClient.h"
#include "door/support/OMSTestSupport.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/NotificationCenter.h"
#include "support/LogCapture.h"

namespace collections_client_wire_test {

using doortest::ManagerFixture;
using platform::ErrorPtr;
using platform::Value;

namespace {

// A data object with one property, enough to show how the item write turns a model into text: the
// name "x" ends up as {"name":"x"} in the payload.
class NamedData : public ORVOModel {
public:
    ORVO_MODEL(NamedData)
    std::optional<std::string> name;
};

using Failure = ORVOBaseDoorServiceClient::FailureBlock;
using Call = std::function<void(ORVOCollectionsClient&, const std::string& tag, Failure)>;

// One request kind and what must come of it. The first test checks the written request and its
// timing; the disconnect test uses the name, the call and the time-out, taking 30 as the mark of a
// request that fails when the connection drops. Rows are filled by position, so the order of these
// fields matters.
struct Row {
    const char* name;
    Call call;            // sends one request with the tag
    const char* request;  // what the connection is given, without "requestID"
    bool requiresAuth;
    double timeout;  // seconds
};

std::shared_ptr<NamedData> named(const char* name) {
    auto data = std::make_shared<NamedData>();
    data->name = name;
    return data;
}

const ORVOCollectionsClient::DiffHandler kIgnoreDiff = [](const auto&, const Value&) {};

// Built on the first call and shared from then on. The lambdas capture nothing and get the client,
// tag and failure block from the caller, so one test's use of a row leaves nothing behind for the
// next.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"diff since a version",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             // The collection ID shows up only in front of the @ in "to", not in the payload, and
             // skipGateWayCache is written as true though the call passes no value for it.
             c.triggerCollectionDiffForCollectionsRequest(
                 std::make_shared<ORVOGetCollectionRequestPayload>("theme", "20240101000000_000001", true), tag,
                 nullptr, kIgnoreDiff, nullptr, failure);
         },
         R"({"to":"theme@collections.door.test","version":"0.1","method":"getCollectionDiffFragmented",
             "payload":{"collectionVersion":"20240101000000_000001","includeDeletedItems":true,"skipGateWayCache":true}})",
         true, 30},
        {"diff without a version",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             c.triggerCollectionDiffForCollectionsRequest(
                 std::make_shared<ORVOGetCollectionRequestPayload>("theme", std::nullopt, false), tag, nullptr,
                 kIgnoreDiff, nullptr, failure);
         },
         R"({"to":"theme@collections.door.test","version":"0.1","method":"getCollectionDiffFragmented",
             "payload":{"includeDeletedItems":false,"skipGateWayCache":true}})",
         true, 30},
        {"latest items, fragmented",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             c.triggerLatestCollectionItemsDiffForRequest(
                 std::make_shared<ORVOGetLatestCollectionRequestPayload>("news", 20, "20240101000000_000009"), tag,
                 nullptr, nullptr, nullptr, failure);
         },
         R"({"to":"news@collections.door.test","version":"0.1","method":"getLatestCollectionItemsFragmented",
             "payload":{"collectionID":"news","count":20,"tillVersion":"20240101000000_000009"}})",
         true, 30},
        {"latest items, one answer",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             c.getLatestCollectionItemForRequest(std::make_shared<ORVOGetLatestCollectionRequestPayload>("news", 3),
                                                 tag, nullptr, failure);
         },
         R"({"to":"news@collections.door.test","version":"0.1","method":"getLatestCollectionItems",
             "payload":{"collectionID":"news","count":3}})",
         true, 30},
        {"subscribe",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             // Subscriptions go to the bare host, with no collection in front of it; the payload
             // alone says which one is meant.
             c.subscribeToCollectionsRequest(std::make_shared<ORVOSubscribeRequest>("theme"), tag, nullptr, failure);
         },
         R"({"to":"collections.door.test","version":"0.1","method":"subscribe","payload":{"collectionID":"theme"}})",
         true, 30},
        {"subscribe with a handler",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             c.subscribeToCollectionsRequest(std::make_shared<ORVOSubscribeRequest>("theme"), tag, nullptr, kIgnoreDiff,
                                             nullptr, failure);
         },
         R"({"to":"collections.door.test","version":"0.1","method":"subscribe","payload":{"collectionID":"theme"}})",
         true, 30},
        {"unsubscribe",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             c.unsubscribeToCollectionsRequest(std::make_shared<ORVOUnSubscribeRequest>("theme"), tag, nullptr,
                                               failure);
         },
         R"({"to":"collections.door.test","version":"0.1","method":"unsubscribe","payload":{"collectionID":"theme"}})",
         true, 30},
        {"item read",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             c.getCollectionItem(std::make_shared<ORVOGetCollectionItemRequestPayload>("profile", "p"), tag,
                                 &ORVOJSONCollectionItem::schema(), nullptr, failure);
         },
         R"({"to":"profile@collections.door.test","version":"0.1","method":"getCollectionItem",
             "payload":{"collectionID":"profile","itemID":"p"}})",
         true, 10},
        {"anonymous item read",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             // Writes the same object as the item read above. The difference is that it goes out
             // on a connection without an authenticated session.
             c.getAnonCollectionItem(std::make_shared<ORVOGetCollectionItemRequestPayload>("profile", "p"), tag,
                                     &ORVOJSONCollectionItem::schema(), nullptr, failure);
         },
         R"({"to":"profile@collections.door.test","version":"0.1","method":"getCollectionItem",
             "payload":{"collectionID":"profile","itemID":"p"}})",
         false, 10},
        {"item write",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             // The method on the wire is setCollectionItem2, not the client method's name, and the
             // data is a string holding JSON, hence the escaped quotes in the expected text.
             c.setCollectionItem(std::make_shared<ORVOSetCollectionItemRequest>("profile", "w", named("x")), tag,
                                 nullptr, failure);
         },
         R"({"to":"profile@collections.door.test","version":"0.1","method":"setCollectionItem2",
             "payload":{"itemID":"w","data":"{\"name\":\"x\"}"}})",
         true, 10},
        {"several items written",
         [](ORVOCollectionsClient& c, const std::string& tag, Failure failure) {
             // Here the items stay a nested object, where the single write sends its data as text.
             c.setMultipleCollectionItems(std::make_shared<ORVOSetMultipleCollectionItemsRequest>(
                                              "profile", platform::json::parse(R"({"m1":{"n":1}})")),
                                          tag, nullptr, failure);
         },
         R"({"to":"profile@collections.door.test","version":"0.1","method":"setCollectionItems",
             "payload":{"collectionID":"profile","items":{"m1":{"n":1}}}})",
         true, 10},
    };
    return table;
}

// Copies the entries other than requestID into a new dictionary, since the hand-written objects
// have none to compare with; the request passed in is left as it was.
Value withoutRequestID(const Value& request) {
    platform::Dictionary out;
    for (const auto& [key, value] : request.dictionaryRef())
        if (key != "requestID") out.set(key, value);
    return Value(std::move(out));
}

}  // namespace

ORVO_MODEL_PROPERTIES(NamedData, property("name", &NamedData::name))

TEST(CollectionsClientWire, EachRequestIsWrittenAsTheServiceReadsIt) {
    // Each row gets its own fixture, so the clock, the session and the list of sent requests start
    // afresh and the tag "t" of one row can't clash with that of the next.
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        ManagerFixture f;
        f.connect();
        auto client = std::make_shared<ORVOCollectionsClient>(f.manager, f.analytics);
        // The callback holds the list by shared pointer, so a failure reported after this pass of
        // the loop has ended would still write to a live list.
        auto failures = std::make_shared<std::vector<ErrorPtr>>();
        auto failure = [failures](const ErrorPtr& e) { failures->push_back(e); };

        // The same tag twice: the second request has the first's uniquing ID
        // and is dropped while the first is in flight.
        row.call(*client, "t", failure);
        row.call(*client, "t", failure);
        f.drain();
        // Only the anonymous read skips this block: it has to be among the sent requests without
        // authenticate() having been called, or the size check below fails.
        if (row.requiresAuth) {
            EXPECT_TRUE(f.knock->sent().empty());  // waits for the session
            f.authenticate();
        }
        const auto sent = f.knock->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(withoutRequestID(sent[0]), platform::json::parse(row.request))
            << platform::json::write(sent[0]).value_or("?");

        // The time-out tells the QOS: 30 s for 1, 10 s for 3.
        f.advance(row.timeout - 0.5);
        EXPECT_TRUE(failures->empty());
        // For a 30 s row the clock has moved 29.5 s since the request went out and now reaches
        // 30.5 s; for a 10 s row it goes from 9.5 s to 10.5 s. Just one failure may arrive, so the
        // dropped second call doesn't report one of its own.
        f.advance(1);
        ASSERT_EQ(failures->size(), 1u);
        EXPECT_EQ((*failures)[0]->domain(), ORVOStreamManagerErrorDomain);
        EXPECT_EQ((*failures)[0]->code(), 2);
    }
}

// QOS 1 requests fail when the connection drops; QOS 3 requests wait for
// the next connection.
TEST(CollectionsClientWire, OnlyReadsAndWritesOfItemsOutliveADisconnect) {
    ManagerFixture f;
    f.connect();
    f.authenticate();
    auto client = std::make_shared<ORVOCollectionsClient>(f.manager, f.analytics);
    std::vector<std::string> failed;
    std::mutex mutex;
    // The returned callback copies name, as the parameter is gone once record returns, but refers
    // to the list and the mutex, which must therefore outlive the requests.
    auto record = [&](const char* name) {
        return [&, name](const ErrorPtr&) {
            std::lock_guard lock(mutex);
            failed.push_back(name);
        };
    };
    for (const auto& row : rows()) row.call(*client, row.name, record(row.name));
    f.drain();
    EXPECT_EQ(f.knock->sent().size(), rows().size());
    f.disconnect();
    // Holds the seven 30 s rows in table order. The lists are compared element by element, so the
    // failures have to arrive in the order in which the requests were made.
    std::vector<std::string> expected;
    for (const auto& row : rows())
        if (row.timeout == 30) expected.push_back(row.name);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(failed, expected);
    }
    // failed and mutex are declared after f and so are destroyed before it. The four item requests
    // have to end while both still exist, as their callbacks refer to them.
    f.manager->stop();  // ends the requests still waiting
    f.drain();
}

// Subscribing with a handler always leaves a listener for the collection,
// also when no handler was given: pushes then reach nobody, and later
// attaches are dropped as for any listener.
TEST(CollectionsClientWire, SubscribingWithoutAHandlerStillClaimsTheCollection) {
    ManagerFixture f;
    auto client = std::make_shared<ORVOCollectionsClient>(f.manager, f.analytics);
    platform::ScopedAssertionRecorder assertions;
    cstest::LogCapture log;
    // The fourth argument is the diff handler, null here; passing six arguments picks the form
    // that takes one. The fixture was never connected, so the listener has to be there before any
    // answer to the subscribe request.
    client->subscribeToCollectionsRequest(std::make_shared<ORVOSubscribeRequest>("theme"), "s", nullptr, nullptr,
                                          nullptr, nullptr);
    EXPECT_TRUE(assertions.descriptions().empty());
    EXPECT_TRUE(client->hasListenerForCollectionID("theme"));

    int later = 0;
    client->attachListenerForUpdatesOfCollectionID("theme", nullptr, [&](const auto&, const Value&) { ++later; });
    EXPECT_TRUE(log.hasMessage("INFO", "Drop duplicate attach handler for [collectionID: theme]"));
    platform::NotificationCenter::defaultCenter().post(
        ORVOPushMessageNotification, nullptr,
        Value(platform::Dictionary{
            {ORVOPushMessageTypeKey, Value("CollectionItemDiff")},
            {ORVOPushMessageKey, platform::json::parse(R"({"collectionID":"theme","currentVersion":"v2",
                "previousVersion":"v1","change":{"itemID":"a","data":"{}"}})")}}));
    // This line proves that the push reached the client, so a count of 0 below means that the
    // later handler was not called, not that nothing arrived. There is no drain in between: the
    // push has to be handled by the time post returns.
    EXPECT_TRUE(log.hasMessage("INFO", "Received update on collectionID: theme"));
    EXPECT_EQ(later, 0);
    f.manager->stop();  // ends the subscribe request still waiting
    f.drain();
}

}  // namespace collections_client_wire_test
