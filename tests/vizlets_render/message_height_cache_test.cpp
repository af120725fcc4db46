// The message managers' height cache: keys from a stored message's parts
// (missing parts empty, never "(null)"), remembered states, seeding from the
// user state store, and saving merged and pruned to the stored messages,
// read back from the store's file by Python's plistlib.
#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "support/TempDir.h"
#include "vizlets/render/detail/VizletMessageHeightCache.h"

namespace message_height_cache_test {

using orvo::detail::VizletMessageHeightCache;
using platform::Dictionary;
using platform::Value;

namespace {

struct HeightStore {
    HeightStore() {
        platform::AppFolders::setRoot(dir.path());
        platform::ManagedObjectModel model;
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        store = platform::ObjectStore::open((dir / "store.sqlite").string(), model);
        moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        userStore = std::make_shared<ORVOVantorUserStore>();
    }
    ~HeightStore() {
        moc->performAndWait([] {});
        platform::AppFolders::setRoot({});
    }
    // A stored message with the parts given (an empty text: the part is missing).
    std::shared_ptr<VizletAppData> message(const std::string& itemID, const std::string& id,
                                           const std::string& updatedAt, const std::string& templateID,
                                           const std::string& templateVersion) {
        std::shared_ptr<VizletAppData> out;
        moc->performAndWait([&] {
            ORVOStringCollectionItem wire;
            wire.itemID = itemID;
            if (!updatedAt.empty()) wire.updatedAt = updatedAt;
            std::string json = R"({"attributes":{"messageType":"vizlet")";
            if (!templateID.empty()) json += R"(,"templateID":")" + templateID + "\"";
            json += "}";
            if (!id.empty()) json += R"(,"id":")" + id + "\"";
            json +=
                R"(,"payloads":{"payload1":{"templateData":{"version":"v2","defaultState":"a","states":{"a":{}}}}}})";
            auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(platform::json::parse(json));
            out = std::dynamic_pointer_cast<VizletAppData>(VizletAppDataClass::shared()->createOrUpdateCollectionID(
                "inbox", wire, Value(payload), std::nullopt, true, moc, nullptr));
            if (!templateVersion.empty()) out->setValue("templateVersion", Value(templateVersion));
            EXPECT_TRUE(moc->save());
        });
        return out;
    }
    // The heights in the store's file, as Python's plistlib reads them (JSON, sorted keys).
    std::string heightsOnDisk() const {
        const auto file = dir / "Library/ORVOKVStore/VantorUserStoreName.plist";
        return cstest::runCommand(
            "python3 -c \"import plistlib, json, sys; "
            "d = plistlib.load(open(sys.argv[1], 'rb')); "
            "print(json.dumps(d['VantorUserStoreDataKey']['InboxItemsHeight'], "
            "sort_keys=True))\" '" +
            file.string() + "'");
    }

    cstest::TempDir dir;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr moc;
    std::shared_ptr<ORVOVantorUserStore> userStore;
};

}  // namespace

TEST(VizletMessageHeightCache, KeysFromTheMessagePartsWithMissingPartsEmpty) {
    HeightStore s;
    struct Case {
        const char *id, *time, *templateID, *version;
        const char *templateKey, *messageKey;
    } cases[] = {
        {"m1", "t1", "offer", "v1", "offer-v1", "m1-t1-offer-v1"},
        {"m1", "t1", "offer", "", "offer-", "m1-t1-offer-"},
        {"", "", "", "", "-", "---"},
        {"m2", "", "offer", "v1", "offer-v1", "m2--offer-v1"},
    };
    int n = 0;
    VizletMessageHeightCache cache(s.userStore);
    for (const auto& c : cases) {
        auto m = s.message("item-" + std::to_string(n++), c.id, c.time, c.templateID, c.version);
        s.moc->performAndWait([&] {
            EXPECT_EQ(VizletMessageHeightCache::uniqueTemplateKeyForVizletMessage(*m), c.templateKey);
            EXPECT_EQ(VizletMessageHeightCache::uniqueMessageKeyForVizletMessage(*m), c.messageKey);
            EXPECT_EQ(cache.uniqueHeightkeyForVizletMessage(*m), c.messageKey);
        });
    }
    // A remembered state follows the message key directly and picks the data's state.
    auto m = s.message("item-s", "m9", "t9", "offer", "v1");
    s.moc->performAndWait([&] {
        cache.setCachedHeight(120, *m);
        cache.setCurrentVizletState("expanded", *m);
        EXPECT_EQ(cache.uniqueHeightkeyForVizletMessage(*m), "m9-t9-offer-v1expanded");
        EXPECT_FALSE(cache.cachedHeightForVizletMessage(*m));
        cache.setCachedHeight(300, *m);
        EXPECT_EQ(cache.cachedHeightForVizletMessage(*m), 300);
        auto data = cache.vizletDataWithCurrentStateFromMessage(*m);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->currentState(), "expanded");
        cache.setCurrentVizletState(std::nullopt, *m);
        EXPECT_EQ(cache.cachedHeightForVizletMessage(*m), 120);
    });
}

TEST(VizletMessageHeightCache, SeededFromTheStoreAndSavedMergedAndPrunedToStoredMessages) {
    HeightStore s;
    auto kept = s.message("a", "m1", "t1", "offer", "v1");
    auto updated = s.message("b", "m2", "t2", "offer", "v1");
    // Heights of an earlier launch: one of a message still stored, one of a
    // message since deleted, one of an older version of m2.
    s.userStore->updateVizletItemsHeight(Dictionary{{"m1-t1-offer-v1", Value(100.0)},
                                                    {"m1-t1-offer-v1open", Value(180.0)},
                                                    {"gone-t0-offer-v1", Value(50.0)},
                                                    {"m2-t0-offer-v1", Value(70.0)}});
    VizletMessageHeightCache cache(s.userStore);
    std::unordered_set<std::string> keys;
    s.moc->performAndWait([&] {
        EXPECT_EQ(cache.cachedHeightForVizletMessage(*kept), 100);
        EXPECT_FALSE(cache.cachedHeightForVizletMessage(*updated));
        cache.setCachedHeight(90, *updated);
        cache.setCachedHeight(110, *kept);
        keys = VizletMessageHeightCache::storedMessageKeys(s.moc);
    });
    EXPECT_EQ(keys, (std::unordered_set<std::string>{"m1-t1-offer-v1", "m2-t2-offer-v1"}));
    // Another manager saved meanwhile (its values win where it has them, as the store merges).
    s.userStore->updateVizletItemsHeight(Dictionary{{"m2-t2-offer-v1other", Value(60.0)}});
    cache.persistVizletMessageItemsHeight(keys);
    EXPECT_EQ(s.heightsOnDisk(), R"({"m1-t1-offer-v1": 110.0, "m1-t1-offer-v1open": 180.0, "m2-t2-offer-v1": 90.0, )"
                                 R"("m2-t2-offer-v1other": 60.0})"
                                 "\n");
    // A new cache starts from what was saved.
    VizletMessageHeightCache again(s.userStore);
    EXPECT_EQ(again.heightPerMessage().size(), 4u);
}

}  // namespace message_height_cache_test
