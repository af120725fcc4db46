// The mini-app registry: records as the store and the collection manager
// deliver them, version bounds, order and completed launch URLs.
#include <gtest/gtest.h>

#include "foundation/WDXAgentInfo.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/CollectionSyncFixture.h"
#include "support/LogCapture.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"
#include "webapps/registry/ORVOShophooksManager.h"

namespace shophooks_manager_test {

using namespace platform;

namespace {

// Checks how stored mini-app records become the registry's list, lookups and launch URLs. The two
// plain tests call the version filter and the sort directly on records built in memory. The
// fixture tests go the whole way: store() saves items in the object store, makeRegistry() puts a
// new collection manager and registry over that store, and settle() runs their pending work before
// a test reads results. Later changes are fed in through the item callback the registry
// registered. Items must be stored before makeRegistry() for the first load to find them.
const char* const kApps = "shophooks";
const char* const kCategories = "shophookCategories";

ORVOShophookMetaDataPtr record(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOShophookMetaData>(json::parse(json));
}

// Puts the ID in both the key and the URL path, so a URL shows which record it came from. The
// common argument is pasted in as raw JSON and must be a whole object. Without a sort order the
// key is left out altogether, not written as null. The old=1 query shows where added parameters
// land relative to one that was already there.
std::string recordJSON(const std::string& id, const std::string& common, std::optional<int> sortOrder = {}) {
    return R"({"shopHookId":")" + id + R"(","launchUrl":"https://apps.example/)" + id +
           R"(?old=1","attributes":{"common":)" + common + "}" +
           (sortOrder ? ",\"sortOrder\":" + std::to_string(*sortOrder) : "") + "}";
}

// Hands out tokens that each hold characters a query must escape, so a missing escape shows in the
// URL: "s&1" has to come out as s%261, "u 1" as u%201 and "j+w/e=" as j%2Bw%2Fe%3D. A test resets
// a member to play a host without that token.
struct Tokens : ORVOShophooksManagerDelegate {
    std::optional<std::string> jwe = "j+w/e=", session = "s&1", user = "u 1";
    int sessionAsks = 0;
    std::optional<std::string> base64JWETokenForShophookID(ORVOShophooksManager&,
                                                           const std::optional<std::string>&) override {
        return jwe;
    }
    std::optional<std::string> sessionAuthTokenForShophookID(ORVOShophooksManager&,
                                                             const std::optional<std::string>&) override {
        // Counted because a URL without authToken does not tell whether the token was asked for
        // and dropped or never asked for.
        ++sessionAsks;
        return session;
    }
    std::optional<std::string> userIDForShophookID(ORVOShophooksManager&, const std::optional<std::string>&) override {
        return user;
    }
};

class ShophooksManagerTest : public ::testing::Test {
protected:
    // Creates the item, or replaces the content of the one with the same two IDs, and saves before
    // returning. Tests that change an item under a live registry also pass it to the registry's
    // callback themselves.
    void store(const std::string& collectionID, const std::string& itemID, const std::string& json) {
        fixture_.backgroundMOC->performAndWait([&] {
            ErrorPtr error;
            ORVOCollectionItem::collectionItemClass()->createOrUpdateCollectionID(
                collectionID, itemID, std::string("1"), std::string("1"), json::parse(json), fixture_.backgroundMOC,
                &error);
            ASSERT_TRUE(ORVOGenericCollectionManager::saveMOCIfNeeded(fixture_.backgroundMOC));
        });
    }

    // Can be called again within a test: each call builds a new manager and registry over the same
    // store, so a case does not read an earlier case's registry. It replaces collections_ too, so
    // settle() and changeCallback() work on the newest manager.
    std::shared_ptr<ORVOShophooksManager> makeRegistry(bool authorizationPlugin = false,
                                                       std::string appVersion = "5.2.0") {
        collections_ = fixture_.makeManager();
        auto agent = WDXAgentInfo::defaultAgentInfo();
        agent->setAppVersion(appVersion);
        auto registry = ORVOShophooksManager::create(collections_, fixture_.backgroundMOC, fixture_.backgroundMOC,
                                                     kApps, kCategories, agent, authorizationPlugin);
        registry->setDelegate(tokens_);
        return registry;
    }

    // Alternates between the collection manager and the registry's serial queue, because work
    // finished on one side can hand more to the other. Four rounds leave room for several such
    // hand-offs. The registry passed in must be the one made last, since the manager drained is
    // collections_.
    void settle(const std::shared_ptr<ORVOShophooksManager>& registry) {
        for (int i = 0; i < 4; ++i) {
            fixture_.drain(collections_);
            registry->serialQueue()->waitUntilAllOperationsAreFinished();
        }
    }

    // The item-processing callback the registry registered for a collection.
    ORVOItemProcessingBlock changeCallback(const std::string& collectionID) {
        for (const auto& info : collections_->arrayOfCollectionIDInfo())
            if (info->collectionID() == collectionID) return info->itemProcessingBlock();
        // Empty when the registry registered nothing for the collection, so a caller checks the
        // result before calling it.
        return {};
    }

    synctest::SyncFixture fixture_;
    std::shared_ptr<ORVOGenericCollectionManager> collections_;
    std::shared_ptr<Tokens> tokens_ = std::make_shared<Tokens>();
};

}  // namespace

// Both bounds are inclusive and a missing one sets no limit. Versions compare part by part as
// numbers: a minimum of 5.10 shuts out 5.2.0 because 10 is above 2, though as text "5.10" sorts
// before "5.2.0". Disabled records pass this filter, so its result must not be read as the enabled
// ones.
TEST(ShophooksRegistry, VersionBounds) {
    struct Case {
        const char* name;
        const char* ios;
        bool available;
    } cases[] = {
        {"no bounds", R"({})", true},
        {"no ios attributes", nullptr, true},
        {"minimum equal", R"({"minSupportedVersion":"5.2.0"})", true},
        {"maximum equal", R"({"maxSupportedVersion":"5.2.0"})", true},
        {"minimum below", R"({"minSupportedVersion":"5.1.9"})", true},
        {"minimum above", R"({"minSupportedVersion":"5.10"})", false},
        {"only maximum below", R"({"maxSupportedVersion":"5.1"})", false},
        {"maximum above", R"({"maxSupportedVersion":"6"})", true},
        {"inside both", R"({"minSupportedVersion":"5.0","maxSupportedVersion":"5.3"})", true},
        {"disabled is not filtered", R"({"isDisabled":true})", true},
    };
    for (const auto& c : cases) {
        // A null ios leaves the attributes object empty, while "{}" gives an ios object without
        // bounds; the two cases reach the filter by different routes and must both pass.
        std::string json =
            R"({"shopHookId":"a","attributes":{)" + (c.ios ? std::string(R"("ios":)") + c.ios : std::string()) + "}}";
        auto r = record(json);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(ORVOShophooksManager::validShophooksFromArray({r}, "5.2.0").size(), c.available ? 1u : 0u) << c.name;
    }
}

// Names are given by input position, so the expected list shows both order and stability: orders
// 2, 1, 2, 1 must give r1, r3 (both 1) and then r0, r2 (both 2). Records without an order form one
// group behind the rest, which keeps the comparison consistent when they are mixed with ordered
// ones.
TEST(ShophooksRegistry, SortIsStableAndPutsRecordsWithoutSortOrderLast) {
    struct Case {
        const char* name;
        std::vector<std::optional<int>> orders;  // record i is named "r<i>"
        std::vector<std::string> expected;
    } cases[] = {
        {"ascending", {3, 1, 2}, {"r1", "r2", "r0"}},
        {"equal orders keep input order", {2, 1, 2, 1}, {"r1", "r3", "r0", "r2"}},
        // With "either lacks it answers same" this list comes out in an
        // order that depends on the sort's internals.
        {"missing orders last, in input order", {std::nullopt, 5, std::nullopt, 1, 3}, {"r3", "r4", "r1", "r0", "r2"}},
        {"none has an order", {std::nullopt, std::nullopt, std::nullopt}, {"r0", "r1", "r2"}},
    };
    for (const auto& c : cases) {
        std::vector<ORVOShophookMetaDataPtr> records;
        for (std::size_t i = 0; i < c.orders.size(); ++i) {
            auto r = std::make_shared<ORVOShophookMetaData>();
            r->shophookID = "r" + std::to_string(i);
            // Left unset, not zero, when the case has no order; a zero would sort the record
            // first.
            if (c.orders[i]) r->sortOrder = *c.orders[i];
            records.push_back(r);
        }
        ORVOShophooksManager::sortShophooks(records);
        std::vector<std::string> ids;
        for (const auto& r : records) ids.push_back(*r->shophookID);
        EXPECT_EQ(ids, c.expected) << c.name;
    }
}

// Added parameters go before the URL's own query in a fixed order: userID, authToken,
// authorization. The flags stand in another order in the JSON, so the result cannot simply follow
// the record.
TEST_F(ShophooksManagerTest, LaunchURLQueryOrder) {
    struct Case {
        const char* name;
        const char* common;
        bool authorizationPlugin;
        const char* query;
    } cases[] = {
        {"all three", R"({"addUserIdentificationToken":true,"addSessionAuthToken":true,"addUserID":true})", false,
         "userID=u%201&authToken=s%261&authorization=j%2Bw%2Fe%3D&old=1"},
        {"authorization plug-in drops authToken",
         R"({"addUserIdentificationToken":true,"addSessionAuthToken":true,"addUserID":true})", true,
         "userID=u%201&authorization=j%2Bw%2Fe%3D&old=1"},
        {"session only", R"({"addSessionAuthToken":true})", false, "authToken=s%261&old=1"},
        {"no flags", R"({})", false, "old=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the same item for each case; the new registry made next then loads this
        // case's flags.
        store(kApps, "app", recordJSON("app", c.common));
        auto registry = makeRegistry(c.authorizationPlugin);
        settle(registry);
        // Reset after loading, so that only the lookups below are counted.
        tokens_->sessionAsks = 0;
        for (int round = 0; round < 2; ++round) {  // the same each time: no parameter twice
            auto found = registry->shophookWithID("app");
            ASSERT_TRUE(found && found->launchURL);
            EXPECT_EQ(found->launchURL->text, std::string("https://apps.example/app?") + c.query);
            auto listed = registry->availableShophooks();
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0]->launchURL->text, found->launchURL->text);
        }
        // With the authorization plug-in the session token must not even be requested, as leaving
        // it out of the URL alone would still cost the host a call.
        if (c.authorizationPlugin) {
            EXPECT_EQ(tokens_->sessionAsks, 0);
        }
        // The completed URL belongs to the returned record only. The cached one keeps the URL as
        // stored, which is why the second round does not add the parameters again.
        EXPECT_EQ(registry->shophooks()->at("app")->launchURL->text, "https://apps.example/app?old=1");
    }
}

TEST_F(ShophooksManagerTest, MissingTokenSkipsItsParameterAndLogsWithoutTheQuery) {
    store(kApps, "app", recordJSON("app", R"({"addUserIdentificationToken":true,"addUserID":true})"));
    auto registry = makeRegistry();
    settle(registry);
    // Cleared after loading and before the lookup, which shows that tokens are fetched when a URL
    // is completed and not kept from the load.
    tokens_->user.reset();
    cstest::LogCapture log;
    // The missing token is also reported as an assertion, which has to be recorded here so that
    // the test can count it and go on.
    ScopedAssertionRecorder assertions;
    auto found = registry->shophookWithID("app");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->launchURL->text, "https://apps.example/app?authorization=j%2Bw%2Fe%3D&old=1");
    EXPECT_TRUE(log.hasMessage("ERROR",
                               "UserID not available while opening URL : https://apps.example/app "
                               "ShophookID: app"));
    EXPECT_FALSE(log.anyLineContains("j%2Bw"));
    EXPECT_EQ(assertions.count(), 1u);
}

TEST_F(ShophooksManagerTest, LoadsStoredItemsAndFollowsChanges) {
    store(kApps, "a", recordJSON("a", "{}", 2));
    store(kApps, "b", recordJSON("b", "{}", 1));
    store(kApps, "bad", R"([{"shopHookId":"bad"}])");  // not a dictionary: left out
    store(kCategories, "c1", R"({"category":"food","displayName":"Food","sortOrder":1})");
    // A collection whose name merely begins with the registry's own. The count of two below fails
    // if collections are matched by prefix.
    store(kApps + std::string("-other"), "x", recordJSON("x", "{}"));

    auto registry = makeRegistry();
    // Loading may or may not have ended by now, so both outcomes are accepted, but a partly loaded
    // list is not.
    EXPECT_TRUE(registry->availableShophooks().empty() || registry->areAllShophooksLoaded());
    // Before anything is cached, a lookup reads the store.
    auto early = registry->shophookWithID("a");
    ASSERT_TRUE(early);
    EXPECT_EQ(*early->shophookID, "a");
    settle(registry);
    EXPECT_TRUE(registry->areAllShophooksLoaded());
    EXPECT_EQ(registry->shophooks()->size(), 2u);  // the unreadable item is left out
    ASSERT_EQ(registry->shophooksCategory()->size(), 1u);
    EXPECT_EQ(*registry->shophooksCategory()->at("c1")->category, "food");
    auto listed = registry->availableShophooks();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(*listed[0]->shophookID, "b");

    int notifications = 0;
    auto token = registry->observeShophooks([&](const auto&) { ++notifications; });
    // Calling the callback directly stands in for a sync: with true the value is the ID of a
    // deleted item, with false it is the changed item.
    auto changes = changeCallback(kApps);
    ASSERT_TRUE(changes);
    // Deletion of a present and an absent ID; an object of another kind.
    changes(Value("a"), true);
    changes(Value("missing"), true);
    changes(Value(42), false);
    registry->serialQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(registry->shophooks()->size(), 1u);
    EXPECT_FALSE(registry->shophooks()->count("a"));
    // Of the three calls only the deletion of "a" changes the records, and observers hear of that
    // one alone.
    EXPECT_EQ(notifications, 1);

    // Two changes of one item: the later wins.
    store(kApps, "b", recordJSON("b", "{}", 9));
    // The item is fetched and handed over inside the context's block, because managed objects may
    // be used only on their own context's queue.
    fixture_.backgroundMOC->performAndWait([&] {
        auto item = ORVOCollectionItem::collectionItemWithCollectionID(kApps, "b", fixture_.backgroundMOC);
        changes(Value(item), false);
    });
    store(kApps, "b", recordJSON("b", "{}", 4));
    fixture_.backgroundMOC->performAndWait([&] {
        auto item = ORVOCollectionItem::collectionItemWithCollectionID(kApps, "b", fixture_.backgroundMOC);
        changes(Value(item), false);
    });
    registry->serialQueue()->waitUntilAllOperationsAreFinished();
    // Both changes were passed on before the wait, with orders 9 and then 4, so 4 shows that they
    // were applied in the order they came.
    EXPECT_EQ(registry->shophooks()->at("b")->sortOrder, 4.0);
}

TEST_F(ShophooksManagerTest, RecordsKeepUndeclaredKeysAndVizletModelHoldsEverything) {
    store(
        kApps, "a",
        R"({"shopHookId":"a","launchUrl":"https://apps.example/a","extra":{"k":1},)"
        R"("attributes":{"ios":{"maxSupportedVersion":"1.0"},"common":{"requiredPlugins":["EchoService"],"x":true}}})");
    auto registry = makeRegistry();
    settle(registry);
    // The version filter applies to the available list only. The model below is built from the
    // same registry and still holds this record.
    EXPECT_TRUE(registry->availableShophooks().empty());  // its maximum is below the app version
    auto model = ORVOShophooksVizletModel::initWithShophooksManager(*registry);
    ASSERT_EQ(model->shophooks.size(), 1u);
    Value written = model->orvo_JSONDictionary();
    Value app = written["shophooks"][0];
    // Keys the model class does not declare ("extra" at the top, "x" inside common) must come back
    // out at the depth where they were read.
    EXPECT_EQ(app["shopHookId"].stringRef(), "a");
    EXPECT_EQ(app["extra"]["k"].int64Value(), 1);
    EXPECT_EQ(app["attributes"]["common"]["x"], Value(true));
    EXPECT_EQ(app["attributes"]["common"]["requiredPlugins"][0].stringRef(), "EchoService");
}

TEST_F(ShophooksManagerTest, TheShophookPluginAnswersWithTheServersRecord) {
    store(kApps, "own", recordJSON("own", R"({"addSessionAuthToken":true,"extra":1})"));
    store(kApps, "other", recordJSON("other", "{}"));
    auto registry = makeRegistry();
    settle(registry);
    // The plug-in belongs to the app "own", so a message without an ID is answered with that app's
    // record. A wrong type or unreadable arguments must fail and not fall back to it.
    ORVOShophookPlugin plugin(registry, "own");
    struct Case {
        const char* args;
        const char* id;  // nullptr for a failure
    };
    const Case cases[] = {
        {"{}", "own"},
        {R"({"shophookId":"other"})", "other"},
        {R"({"shophookId":"missing"})", nullptr},
        {R"({"shophookId":5})", nullptr},
        {"not json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ORVOBridgeMessageFromJS message;
        message.service = "Shophook";
        message.action = "getShophookConfig";
        message.args = c.args;
        // Shared by the success and failure callbacks, so a count of one rules out both a message
        // left unanswered and one answered twice.
        int calls = 0;
        Value answer;
        plugin.handleMessage(
            message,
            [&](const Value& v) {
                ++calls;
                answer = v;
            },
            [&](const Value& v) {
                ++calls;
                EXPECT_FALSE(v.hasValue());
            });
        EXPECT_EQ(calls, 1);
        if (!c.id) {
            EXPECT_FALSE(answer.hasValue());
            continue;
        }
        // The record as it was read: the launch URL without the user's
        // tokens, undeclared keys kept.
        EXPECT_EQ(answer["shopHookId"].stringRef(), c.id);
        EXPECT_EQ(answer["launchUrl"].stringRef(), std::string("https://apps.example/") + c.id + "?old=1");
        // "own" asks for a session token through its flag, so its plain launch URL above shows
        // that the plug-in's answer bypasses the step that adds tokens.
        if (std::string(c.id) == "own") {
            EXPECT_EQ(answer["attributes"]["common"]["extra"].int64Value(), 1);
        }
    }
}

}  // namespace shophooks_manager_test
