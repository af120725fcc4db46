// The collections client over the whole Door stack against the Node test
// server's collections service (TLS, authenticated session): fragmented diffs
// and their completion, version chains, pages, subscriptions with pushes
// reaching the listener in order, item reads and writes, and service errors.
#include <gtest/gtest.h>

#include <mutex>

#include "collections/sync/ORVOCollectionsClient.h"
#include "door/support/OMSServerFixture.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/storage/Bundle.h"
#include "support/CollectionsServerSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace collections_server_test {

using platform::ErrorPtr;
using platform::Value;

namespace {

// Twenty-one characters: fourteen digits, an underscore and six digits. The chain tests expect it
// as the previous version of a collection's first change, so a request from here gets the whole
// history.
constexpr const char* kInitial = "19700101000000_000000";

// The item class handed to the client as a schema. The name is optional because some changes carry
// only n, as c does in the first test with {"n":3}. A member is tied to its JSON key by the
// property list after the anonymous namespace, so a new field needs an entry there too.
class Payload : public ORVOModel {
public:
    ORVO_MODEL(Payload)
    std::optional<std::string> name;
    long long n = 0;
};

// Gives up after 20 seconds and returns false, so callers wrap it in ASSERT_TRUE and stop before
// they index into results that never came. The condition runs on the test's thread while handlers
// may be writing, so it has to read a Recorder under its mutex.
bool waitFor(const std::function<bool()>& done) { return collectionstest::waitFor(done, std::chrono::seconds(20)); }

// What one request or listener reported, guarded for the manager's queues.
struct Recorder {
    // Mutable so that the const readers below can lock it as well.
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<ORVOCollectionItemDiff>> diffs;
    std::vector<Value> data;
    std::vector<std::shared_ptr<ORVOStringCollectionItem>> items;
    std::vector<std::shared_ptr<ORVOCollectionsCompletionMessage>> completions;
    std::vector<ErrorPtr> failures;
    int successes = 0;

    // Appends the diff and its data under one lock, so data[i] belongs to diffs[i]. The lambda
    // keeps a bare this, so the Recorder must outlive every callback it was given to.
    ORVOCollectionsClient::DiffHandler diffHandler() {
        return [this](const std::shared_ptr<ORVOCollectionItemDiff>& diff, const Value& d) {
            std::lock_guard lock(mutex);
            diffs.push_back(diff);
            data.push_back(d);
        };
    }
    // Shares the data vector with diffHandler(). The indexes of items and data match only while a
    // Recorder is used for one of the two kinds of request.
    ORVOCollectionsClient::LatestItemHandler itemHandler() {
        return [this](const std::shared_ptr<ORVOStringCollectionItem>& item, const Value& d) {
            std::lock_guard lock(mutex);
            items.push_back(item);
            data.push_back(d);
        };
    }
    ORVOCollectionsClient::CompletionSuccess completion() {
        return [this](const std::shared_ptr<ORVOCollectionsCompletionMessage>& m) {
            std::lock_guard lock(mutex);
            completions.push_back(m);
        };
    }
    ORVOBaseDoorServiceClient::VoidBlock success() {
        return [this] {
            std::lock_guard lock(mutex);
            ++successes;
        };
    }
    ORVOBaseDoorServiceClient::FailureBlock failure() {
        return [this](const ErrorPtr& e) {
            std::lock_guard lock(mutex);
            failures.push_back(e);
        };
    }
    std::size_t diffCount() const {
        std::lock_guard lock(mutex);
        return diffs.size();
    }
    // True once a request has ended in some way: a completion message, a failure or a plain
    // success. Diffs alone don't count, since more may follow. It never turns false again, so a
    // Recorder used for several requests in a row needs a count of its completions instead.
    bool finished() const {
        std::lock_guard lock(mutex);
        return !completions.empty() || !failures.empty() || successes > 0;
    }
    // Uses the same "previous>current" form as serverChain(), so the two lists can be compared
    // directly. A missing version shows as "-" and a null diff as "null", which makes a mismatch
    // readable instead of a crash.
    std::vector<std::string> versions() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& d : diffs)
            out.push_back(d ? d->previousVersion.value_or("-") + ">" + d->currentVersion.value_or("-") : "null");
        return out;
    }
};

// Each test calls start() itself, because the scripted replies and the moment of authentication
// differ between tests. TearDown() stops the server for all of them.
class CollectionsServerTest : public ::testing::Test {
protected:
    // The services text is a JSON list of scripted replies, and "[]" scripts none. Without
    // authentication on connect, the test has to call authenticate() on the door itself.
    void start(std::string services = "[]", bool authenticate = true) {
        doortest::OMSServerFixture::Options options;
        options.services = std::move(services);
        options.authenticateOnConnect = authenticate;
        // Limits one diff pass to three diffs, so the first test's five changes need passes of 3
        // and 2 before one that brings 0. Changing it changes the packet counts expected there.
        options.extraArguments = {"--collection-batch=3"};
        ASSERT_TRUE(server_.start(std::move(options)));
    }
    void TearDown() override { server_.stop(); }

    // The server's chain of the collection: "<previous>><current>" per version.
    std::vector<std::string> serverChain(const std::string& id) {
        std::vector<std::string> out;
        // Read over the control connection rather than through the client, so the expected chain
        // doesn't depend on the code under test.
        const Value log = server_.control.get("/collections/" + id + "/log");
        for (const auto& d : log.arrayRef())
            out.push_back(d["previousVersion"].stringRef() + ">" + d["currentVersion"].stringRef());
        return out;
    }
    // Sends one diff request whose results all land in r. An empty version asks without a starting
    // point, and deleted tells whether deletions are to be delivered too. Item data is parsed as
    // Payload.
    void diff(Recorder& r, const std::string& id, std::optional<std::string> version, bool deleted,
              const std::string& tag = "t") {
        server_.client->triggerCollectionDiffForCollectionsRequest(
            std::make_shared<ORVOGetCollectionRequestPayload>(id, std::move(version), deleted), tag, &Payload::schema(),
            r.diffHandler(), r.completion(), r.failure());
    }

    collectionstest::CollectionsServer server_;
};

}  // namespace

ORVO_MODEL_PROPERTIES(Payload, property("name", &Payload::name), property("n", &Payload::n))

TEST_F(CollectionsServerTest, DiffPassesFollowTheChainUntilNoPacketsAreLeft) {
    start();
    server_.control.change("theme",
                           R"([{"itemID":"a","data":{"name":"A","n":1}},{"itemID":"b","data":{"name":"B","n":2}},
        {"itemID":"c","data":{"n":3}},{"itemID":"a","data":{"name":"A2","n":4}},{"itemID":"c","isDeleted":true}])",
                           false);
    // The log has one entry per change and not per item: a and c are each changed twice, so three
    // items give five entries.
    const auto chain = serverChain("theme");
    ASSERT_EQ(chain.size(), 5u);
    // An entry reads "previous>current", so its first 21 characters are the previous version.
    EXPECT_EQ(chain[0].substr(0, 21), kInitial);

    // Passes of at most three diffs, each from the version the last one reached.
    Recorder r;
    // The number of packets each pass reported; the loop should leave 3, 2, 0 here.
    std::vector<long long> packets;
    std::optional<std::string> version = kInitial;
    // Pass one starts at the initial version and gets changes 1 to 3, pass two starts at the
    // version of change 3 and gets 4 and 5, and pass three starts at the version of change 5 and
    // gets nothing. The fourth round is only a bound, so that a server that keeps sending can't
    // loop forever.
    for (int pass = 0; pass < 4; ++pass) {
        // Taken before the request goes out, to tell this pass's completion from the earlier ones.
        // finished() would already be true from the second pass on.
        std::size_t before = r.completions.size();
        diff(r, "theme", version, true);
        // A failure ends the wait too, so a refused pass is reported at once by the assertion
        // below and not after the full 20 seconds.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(r.mutex);
            return r.completions.size() > before || !r.failures.empty();
        }));
        ASSERT_TRUE(r.failures.empty());
        auto m = r.completions.back();
        packets.push_back(m->numPacketsValue());
        EXPECT_EQ(m->collectionID, "theme");
        if (m->numPacketsValue() == 0) break;
        // The next pass continues from the last diff delivered. After a pass with diffs this moves
        // forward, and the break above has already handled the empty pass.
        version = r.diffs.back()->currentVersion;
    }
    EXPECT_EQ(packets, (std::vector<long long>{3, 2, 0}));
    EXPECT_EQ(r.versions(), chain);  // every diff once, in chain order
    // Index 3 is the fourth change, the second write of a. It must carry the new values and not
    // those of the first write at index 0.
    auto a2 = r.data[3].objectAs<Payload>();
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2->name, "A2");
    EXPECT_EQ(a2->n, 4);
    EXPECT_TRUE(r.diffs[4]->change->isDeleted);
    EXPECT_EQ(r.diffs[4]->change->itemID, "c");

    // Without deleted items: each live item once, chained again from the
    // version asked for, ending at the collection's head.
    Recorder live;
    // No version and no deletions: c drops out, and b and a remain in the order of their latest
    // changes, the second and the fourth. The version left out is treated as the initial one, as
    // the first diff's previousVersion shows.
    diff(live, "theme", std::nullopt, false, "live");
    ASSERT_TRUE(waitFor([&] { return live.finished(); }));
    const std::string head = server_.control.state("theme")["head"].stringRef();
    ASSERT_EQ(live.diffCount(), 2u);
    EXPECT_EQ(live.diffs[0]->change->itemID, "b");
    EXPECT_EQ(live.diffs[1]->change->itemID, "a");
    EXPECT_EQ(live.diffs[0]->previousVersion, kInitial);
    EXPECT_EQ(live.diffs[1]->previousVersion, live.diffs[0]->currentVersion);
    // Although c's deletion was left out, the last diff ends at the head, so a client that
    // continues from there doesn't ask again for the change it skipped.
    EXPECT_EQ(live.diffs[1]->currentVersion, head);
}

TEST_F(CollectionsServerTest, PushesReachTheSubscribedListenerInOrderUntilUnsubscribed) {
    start();
    // A fresh client: the subscribe-with-handler listener is the first one, and
    // hands the change item on as second argument.
    Recorder pushed;
    Recorder subscribe;
    server_.client->subscribeToCollectionsRequest(std::make_shared<ORVOSubscribeRequest>("theme"), "sub",
                                                  &Payload::schema(), pushed.diffHandler(), subscribe.success(),
                                                  subscribe.failure());
    // The subscription must be confirmed before anything changes, or the first changes could be
    // made while the server has no subscriber to push to.
    ASSERT_TRUE(waitFor([&] { return subscribe.finished(); }));
    EXPECT_EQ(subscribe.successes, 1);
    EXPECT_EQ(server_.control.subscribers("theme"), 1);

    // The control call answers with the versions it assigned, in the order of the changes. They
    // give a second check besides the server's log.
    auto versions = server_.control.change("theme", R"([{"itemID":"x","data":{"n":1}},{"itemID":"y","data":{"n":2}},
        {"itemID":"x","isDeleted":true}])")["versions"];
    ASSERT_TRUE(waitFor([&] { return pushed.diffCount() == 3; }));
    EXPECT_EQ(pushed.versions(), serverChain("theme"));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pushed.diffs[i]->currentVersion, versions[i].stringRef());
        auto item = pushed.data[i].objectAs<ORVOStringCollectionItem>();
        ASSERT_TRUE(item);
        // Compares addresses: the second argument is the very object held by the diff, not an
        // equal copy and not a Payload, although the Payload schema was passed in.
        EXPECT_EQ(item.get(), pushed.diffs[i]->change.get());
    }
    EXPECT_TRUE(pushed.diffs[2]->change->isDeleted);

    Recorder unsubscribe;
    server_.client->unsubscribeToCollectionsRequest(std::make_shared<ORVOUnSubscribeRequest>("theme"), "unsub",
                                                    unsubscribe.success(), unsubscribe.failure());
    ASSERT_TRUE(waitFor([&] { return unsubscribe.finished(); }));
    EXPECT_EQ(unsubscribe.successes, 1);
    // Asked of the server itself, so the success block alone is not taken as proof that the
    // subscription is gone.
    EXPECT_EQ(server_.control.subscribers("theme"), 0);

    // Later changes are not pushed: a change of another subscribed collection
    // arrives alone.
    Recorder marker;
    server_.client->subscribeToCollectionsRequest(std::make_shared<ORVOSubscribeRequest>("other"), "sub", nullptr,
                                                  marker.diffHandler(), marker.success(), marker.failure());
    ASSERT_TRUE(waitFor([&] { return marker.finished(); }));
    server_.control.change("theme", R"([{"itemID":"z"}])");
    server_.control.change("other", R"([{"itemID":"m"}])");
    // The change to theme was made before the one to other, so a push still sent for theme would
    // have gone out ahead of this marker. Waiting for the marker replaces a fixed pause.
    ASSERT_TRUE(waitFor([&] { return marker.diffCount() == 1; }));
    server_.door->drain();
    // Still the three pushes from before; z must not be among them.
    EXPECT_EQ(pushed.diffCount(), 3u);
}

TEST_F(CollectionsServerTest, EachDiffRequestFeedsItsOwnHandlerAndPushesTheFirst) {
    start();
    server_.control.change("cards", R"([{"itemID":"1"},{"itemID":"2"}])", false);
    // Created before the requests so that the line about the second handler is captured.
    cstest::LogCapture log;
    Recorder first;
    Recorder second;
    diff(first, "cards", kInitial, true, "one");
    diff(second, "cards", kInitial, true, "two");
    // Checked without waiting, so the line has to be logged by the time the second diff() returns.
    // Only the first handler stays attached to the collection for pushes.
    EXPECT_TRUE(log.hasMessage("INFO", "Drop duplicate attach handler for [collectionID: cards]"));
    // Both requests name the same collection and version, yet each Recorder must get both diffs.
    // Replies are therefore routed by request and not by the attached listener.
    ASSERT_TRUE(waitFor([&] { return first.finished() && second.finished(); }));
    EXPECT_EQ(first.diffCount(), 2u);
    EXPECT_EQ(second.diffCount(), 2u);

    Recorder subscribed;
    // This form takes no diff handler, so a push can only reach a listener attached earlier, here
    // the one from the request tagged "one".
    server_.client->subscribeToCollectionsRequest(std::make_shared<ORVOSubscribeRequest>("cards"), "s",
                                                  subscribed.success(), subscribed.failure());
    ASSERT_TRUE(waitFor([&] { return subscribed.finished(); }));
    server_.control.change("cards", R"([{"itemID":"3","data":{"name":"three"}}])");
    ASSERT_TRUE(waitFor([&] { return first.diffCount() == 3; }));
    server_.door->drain();
    // The push raised the first Recorder from 2 to 3. The second one's handler was dropped as a
    // duplicate and stays at its own two diffs.
    EXPECT_EQ(second.diffCount(), 2u);
    // The push is parsed with the schema given in the first diff request, since the subscription
    // named none.
    auto data = first.data[2].objectAs<Payload>();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->name, "three");
}

TEST_F(CollectionsServerTest, LatestItemsComeNewestFirstInPagesOlderThanTillVersion) {
    start();
    // Five changes make four items. The second write of n1 moves it ahead of n3, and n4 counts as
    // an item although it is deleted, so the order from newest to oldest is n4, n1, n3, n2.
    server_.control.change("news", R"([{"itemID":"n1","data":{"n":1}},{"itemID":"n2","data":{"n":2}},
        {"itemID":"n3","data":{"n":3}},{"itemID":"n1","data":{"n":11}},{"itemID":"n4","isDeleted":true}])",
                           false);
    std::vector<std::string> seen;
    std::vector<long long> counts;
    // Left empty for the first page, which then starts at the newest item.
    std::optional<std::string> till;
    for (int page = 0; page < 4; ++page) {
        // A new Recorder for each page, so finished() and the item count speak of this page alone.
        Recorder r;
        server_.client->triggerLatestCollectionItemsDiffForRequest(
            std::make_shared<ORVOGetLatestCollectionRequestPayload>("news", 2, till), "page", nullptr, r.itemHandler(),
            r.completion(), r.failure());
        ASSERT_TRUE(waitFor([&] { return r.finished(); }));
        ASSERT_EQ(r.completions.size(), 1u);
        counts.push_back(r.completions[0]->numPacketsValue());
        for (const auto& item : r.items) seen.push_back(*item->itemID);
        // A page shorter than the two items asked for is the last. Leaving here also keeps back()
        // and data[0] from being used on an empty page.
        if (r.items.size() < 2) break;
        // The bound is exclusive. Page one gives n4 and n1, and asking for items older than n1
        // gives n3 and n2; were n1 included, it would show up twice in the list. The page after n2
        // is empty, hence the counts 2, 2, 0.
        till = r.items.back()->updatedAt;
        // With no schema given, the data arrives as a plain dictionary. On the first page this is
        // n4, which was written without any data.
        EXPECT_TRUE(r.data[0].isDictionary());
    }
    EXPECT_EQ(counts, (std::vector<long long>{2, 2, 0}));
    EXPECT_EQ(seen, (std::vector<std::string>{"n4", "n1", "n3", "n2"}));

    std::shared_ptr<ORVOGetLatestCollectionItemsResponsePayload> response;
    Recorder plain;
    // The form that hands over the whole page in one response, with no item handler or completion
    // message.
    server_.client->getLatestCollectionItemForRequest(
        std::make_shared<ORVOGetLatestCollectionRequestPayload>("news", 3), "plain",
        [&](const auto& r) {
            // The response is stored under the same mutex that finished() locks, so the test sees
            // it as soon as finished() is true.
            std::lock_guard lock(plain.mutex);
            response = r;
            ++plain.successes;
        },
        plain.failure());
    ASSERT_TRUE(waitFor([&] { return plain.finished(); }));
    ASSERT_TRUE(response);
    ASSERT_EQ(response->items.size(), 3u);
    EXPECT_EQ(response->items[1]->itemID, "n1");
    // n1 appears once, with the data of its latest write, 11 and not 1.
    EXPECT_EQ(response->items[1]->data, platform::json::parse(R"({"n":11})"));
}

TEST_F(CollectionsServerTest, ItemsAreWrittenAndReadAndServiceErrorsKeepTheirDomains) {
    // The first fragmented diff request is refused once with a signature error. The item reads
    // before it use other methods and so leave the scripted reply for the diff further down.
    start(R"([{"service":"collections","method":"getCollectionDiffFragmented","times":1,
                "reply":[{"error":{"type":"InvalidSignatureException","message":"bad signature"}}]}])",
          false);
    ASSERT_TRUE(server_.door->waitConnected());
    // Not yet authenticated: the anonymous read goes out, the signed-in one waits.
    server_.control.change("profile", R"([{"itemID":"p","data":{"name":"anon"}}])", false);
    Recorder anon;
    Recorder signedIn;
    ORVOModelPtr anonItem;
    server_.client->getAnonCollectionItem(
        std::make_shared<ORVOGetCollectionItemRequestPayload>("profile", "p"), "anon",
        &ORVOJSONCollectionItem::schema(),
        [&](const ORVOModelPtr& item) {
            std::lock_guard lock(anon.mutex);
            anonItem = item;
            ++anon.successes;
        },
        anon.failure());
    // Sent while the session is still anonymous. The item doesn't exist, so the answer shows up as
    // a failure, and no success handler is needed.
    server_.client->getCollectionItem(std::make_shared<ORVOGetCollectionItemRequestPayload>("profile", "missing"),
                                      "signed", &ORVOJSONCollectionItem::schema(), nullptr, signedIn.failure());
    ASSERT_TRUE(waitFor([&] { return anon.finished(); }));
    auto item = std::dynamic_pointer_cast<ORVOJSONCollectionItem>(anonItem);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, platform::json::parse(R"({"name":"anon"})"));
    server_.door->drain();
    // The anonymous read has been answered on the same connection, so the silence here comes from
    // the missing authentication and not from a slow server.
    EXPECT_FALSE(signedIn.finished());

    server_.door->authenticate();
    ASSERT_TRUE(server_.door->waitAuthenticated());
    // Authentication alone releases the waiting read; the test doesn't send it again.
    ASSERT_TRUE(waitFor([&] { return signedIn.finished(); }));
    ASSERT_EQ(signedIn.failures.size(), 1u);
    // An error from the collections service is reported in the client's own domain with the
    // service's message. The signature error below keeps the base client's domain, so callers can
    // tell the two apart.
    EXPECT_EQ(signedIn.failures[0]->domain(), ORVOCollectionsClientErrorDomain);
    EXPECT_EQ(signedIn.failures[0]->code(), ORVOCollectionsClientErrorServiceError);
    EXPECT_EQ(signedIn.failures[0]->localizedDescription(), "no such item");

    // An invalid signature stays the base client's error.
    Recorder refused;
    diff(refused, "profile", kInitial, true);
    ASSERT_TRUE(waitFor([&] { return refused.finished(); }));
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_EQ(refused.failures[0]->domain(), ORVOBaseDoorServiceErrorDomain);
    EXPECT_EQ(refused.failures[0]->code(), ORVOBaseDoorServiceErrorInvalidSignature);

    // A class that is no collection item is reported, and the read goes out all the same.
    {
        // Lives only in this block, so the assertion expected here is recorded and compared
        // without touching the requests that follow.
        platform::ScopedAssertionRecorder assertions;
        cstest::LogCapture log;
        Recorder plain;
        std::shared_ptr<Payload> read;
        server_.client->getCollectionItem(
            std::make_shared<ORVOGetCollectionItemRequestPayload>("profile", "p"), "plain", &Payload::schema(),
            [&](const ORVOModelPtr& m) {
                std::lock_guard lock(plain.mutex);
                read = std::dynamic_pointer_cast<Payload>(m);
                ++plain.successes;
            },
            plain.failure());
        // Checked before the wait, so the class must be examined while the call is being made and
        // not when the answer arrives.
        EXPECT_EQ(assertions.descriptions(),
                  std::vector<std::string>{"Item should be a subclass of ORVOBaseCollectionItem class"});
        EXPECT_TRUE(log.hasMessage("ERROR", "Item should be a subclass of ORVOBaseCollectionItem class"));
        ASSERT_TRUE(waitFor([&] { return plain.finished(); }));
        // The answer is still turned into the requested class, in spite of the complaint about it.
        EXPECT_TRUE(read);
    }

    // Writes: one item from a data object, then several.
    auto data = std::make_shared<Payload>();
    data->name = "written";
    data->n = 5;
    Recorder one;
    server_.client->setCollectionItem(std::make_shared<ORVOSetCollectionItemRequest>("profile", "w", data), "w",
                                      one.success(), one.failure());
    ASSERT_TRUE(waitFor([&] { return one.finished(); }));
    EXPECT_EQ(one.successes, 1);
    Recorder many;
    server_.client->setMultipleCollectionItems(std::make_shared<ORVOSetMultipleCollectionItemsRequest>(
                                                   "profile", platform::json::parse(R"({"m1":{"n":1},"m2":{"n":2}})")),
                                               "m", many.success(), many.failure());
    ASSERT_TRUE(waitFor([&] { return many.finished(); }));
    EXPECT_EQ(many.successes, 1);

    std::map<std::string, Value> stored;
    // The server keeps each item's data as JSON text. It is parsed before the comparison, so
    // spacing and the order of keys don't matter.
    const Value items = server_.control.state("profile")["items"];
    for (const auto& i : items.arrayRef())
        stored[i["itemID"].stringRef()] = platform::json::parse(i["data"].stringRef());
    EXPECT_EQ(stored["w"], platform::json::parse(R"({"name":"written","n":5})"));
    EXPECT_EQ(stored["m1"], platform::json::parse(R"({"n":1})"));
    EXPECT_EQ(stored["m2"], platform::json::parse(R"({"n":2})"));
    // One version per item written: p, w, m1 and m2. The request that writes two items adds two
    // entries to the chain.
    EXPECT_EQ(serverChain("profile").size(), 4u);
}

TEST_F(CollectionsServerTest, ADumpGzippedByNodeReadsBackAsTheServerState) {
    start();
    server_.control.post("/collections/big/generate", R"({"count":500,"dataBytes":40})");
    // Deletes an item that was just generated, so the total stays at 500 and the dump holds one
    // deleted entry.
    server_.control.change("big", R"([{"itemID":"item-0000007","isDeleted":true}])", false);
    cstest::TempDir bundle;
    Value written = server_.control.post("/collections/big/dump", R"({"dir":")" + bundle.path().string() + R"("})");
    ASSERT_EQ(written["items"], Value(500));
    // The client looks for the dump by name in the main bundle, so the bundle has to point at the
    // dump's folder before the load begins.
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle.path()));
    std::shared_ptr<ORVOCollectionsDump> dump;
    // The result is used without any wait, so the handler must run before the call returns. That
    // is also why the main bundle can be reset on the next line.
    server_.client->loadCollectionDataFromFileName(
        "big", [&](const auto& d) { dump = d; }, nullptr);
    platform::Bundle::setMainBundle(nullptr);
    ASSERT_TRUE(dump);
    const Value state = server_.control.state("big");
    EXPECT_EQ(dump->collectionID, "big");
    EXPECT_EQ(dump->collectionVersion, state["head"].stringRef());
    ASSERT_EQ(dump->changes.size(), 500u);
    // A reference into state, which has to stay alive through the loop. Entries are compared by
    // position, so the dump must keep the server's order as well as its content.
    const auto& items = state["items"].arrayRef();
    for (std::size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(dump->changes[i]) << i;
        EXPECT_EQ(dump->changes[i]->itemID, items[i]["itemID"].stringRef());
        EXPECT_EQ(dump->changes[i]->updatedAt, items[i]["updatedAt"].stringRef());
        EXPECT_EQ(dump->changes[i]->isDeleted, items[i]["isDeleted"].boolValue());
        EXPECT_EQ(dump->changes[i]->data, platform::json::parse(items[i]["data"].stringRef()));
    }
    // The numbering starts at 1, so item-0000007 sits at index 6. Its deletion doesn't move it.
    EXPECT_TRUE(dump->changes[6]->isDeleted);
}

}  // namespace collections_server_test
