// Stored collection items: create-or-update and delete as the sqlite3
// command line sees the rows, the uniqueness index, lookups that meet two
// stored copies, item data kept as JSON (models of registered classes read
// back as models), the will-save notification, and following one
// collection's updates.
#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionItem.h"
#include "foundation/ORVOModel.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/ObjectStoreError.h"
#include "support/CollectionSyncFixture.h"
#include "support/LogCapture.h"

namespace collection_item_test {

using platform::Dictionary;
using platform::Value;
using synctest::SyncFixture;

namespace {

// One test registers this class with ORVOCollectionItem, which is what lets stored data come back
// as a ThemeData object. UnregisteredData is its counterpart and comes back as a plain dictionary.
class ThemeData : public ORVOModel {
public:
    ORVO_MODEL(ThemeData)
    std::optional<std::string> color;
    long long size = 0;
};

ORVO_MODEL_PROPERTIES(ThemeData, property("color", &ThemeData::color), property("size", &ThemeData::size))

class UnregisteredData : public ORVOModel {
public:
    ORVO_MODEL(UnregisteredData)
    std::optional<std::string> name;
};

ORVO_MODEL_PROPERTIES(UnregisteredData, property("name", &UnregisteredData::name))

std::shared_ptr<ORVOStringCollectionItem> wireItem(std::optional<std::string> itemID,
                                                   std::optional<std::string> createdAt,
                                                   std::optional<std::string> updatedAt) {
    // Fields passed as nullopt stay unset on the item, which is how tests build an item with no ID
    // or no times.
    auto item = std::make_shared<ORVOStringCollectionItem>();
    item->itemID = std::move(itemID);
    item->createdAt = std::move(createdAt);
    item->updatedAt = std::move(updatedAt);
    return item;
}

// Shared setup for tests that use the standard store. Their writes go through inContext, and
// results are often checked with the sqlite3 command line, which sees saved rows but not changes
// pending in a context.
class CollectionItemTest : public ::testing::Test {
protected:
    // Runs the block on the context's queue and saves.
    void inContext(const std::function<void(const platform::ManagedObjectContextPtr&)>& block, bool save = true) {
        auto moc = f.backgroundMOC;
        // The call returns after the block has run, so capturing local variables by reference is
        // valid. A failed ASSERT inside the caller's block leaves just that block, and the save
        // below still takes place.
        moc->performAndWait([&] {
            block(moc);
            if (save) {
                platform::ErrorPtr error;
                EXPECT_TRUE(moc->save(&error)) << (error ? error->description() : "");
            }
        });
    }

    // Member order matters: the store is built before the log capture begins and outlives it,
    // because members are destroyed in reverse.
    SyncFixture f;
    cstest::LogCapture logs;
};

TEST_F(CollectionItemTest, CreateTwiceKeepsOneRowWithTheSecondValuesAndNilTimesOverwrite) {
    inContext([](const auto& moc) {
        platform::ErrorPtr error;
        auto first = ORVOCollectionItem::createOrUpdateCollectionID(
            "theme_config", *wireItem("a", "20240101000000_000001", "20240101000000_000002"),
            Value(Dictionary{{"v", Value(1)}}), std::nullopt, true, moc, &error);
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::dynamic_pointer_cast<ORVOCollectionItem>(first));
    });
    // A separate block means the first version is already saved, so this call has to find and
    // change a stored row instead of one still pending.
    inContext([](const auto& moc) {
        platform::ErrorPtr error;
        auto second = ORVOCollectionItem::createOrUpdateCollectionID(
            "theme_config", *wireItem("a", "20240101000000_000005", "20240101000000_000006"),
            Value(Dictionary{{"v", Value(2)}}), std::string("getCollectionDiffFragmented"), false, moc, &error);
        ASSERT_TRUE(second);
        // A second item with no times in the same save.
        ASSERT_TRUE(ORVOCollectionItem::createOrUpdateCollectionID(
            "theme_config", *wireItem("b", std::nullopt, std::nullopt), Value(), std::nullopt, false, moc, &error));
    });
    // Row "a" shows the second call's times and data, with {"v":2} replacing the earlier
    // dictionary. Row "b" prints three empty columns for its two absent times and nil data.
    EXPECT_EQ(f.sqlite("SELECT itemID, createdAt, updatedAt, itemData FROM ORVOCollectionItem ORDER BY itemID"),
              "a|20240101000000_000005|20240101000000_000006|{\"v\":2}\n"
              "b|||\n");
    // The command line prints NULL and an empty string alike, so the previous query cannot tell
    // them apart; this one proves that the times of "b" are stored as NULL.
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem WHERE createdAt IS NULL AND updatedAt IS NULL"), "1\n");
    EXPECT_TRUE(logs.hasMessage("INFO", "CollectionID: theme_config ItemID: a saved to core data"));
}

TEST_F(CollectionItemTest, ItemWithoutIDIsRefusedWithItsErrorAndInsertsNothing) {
    inContext([](const auto& moc) {
        platform::ErrorPtr error;
        auto object = ORVOCollectionItem::createOrUpdateCollectionID("c", *wireItem(std::nullopt, "t", "t"), Value(),
                                                                     std::nullopt, false, moc, &error);
        EXPECT_FALSE(object);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "ORVOCollectionItemErrorDomain");
        EXPECT_EQ(error->code(), 0);
        EXPECT_TRUE(error->userInfo().isNil());
        // The refusal must happen before any object is inserted. Otherwise the save that inContext
        // performs next would write an incomplete row.
        EXPECT_FALSE(moc->hasChanges());
    });
    EXPECT_TRUE(logs.hasMessage("ERROR", "Received a collection item without sufficient info. Discarding it"));
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem"), "0\n");
}

TEST_F(CollectionItemTest, DeleteRemovesTheStoredItemAndIgnoresAnAbsentOne) {
    inContext([](const auto& moc) {
        platform::ErrorPtr error;
        for (const char* id : {"a", "b"})
            ASSERT_TRUE(ORVOCollectionItem::createOrUpdateCollectionID("c", *wireItem(id, "t", "t"), Value(),
                                                                       std::nullopt, false, moc, &error));
    });
    // Of the three calls one matches. The second has an unknown item ID, and the third names an
    // existing item under the wrong collection, so "b" survives only if both parts of the key are
    // compared.
    inContext([](const auto& moc) {
        ORVOCollectionItem::deleteCollectionItemWithCollectionID("c", "a", moc);
        ORVOCollectionItem::deleteCollectionItemWithCollectionID("c", "zzz", moc);
        ORVOCollectionItem::deleteCollectionItemWithCollectionID("other", "b", moc);
    });
    EXPECT_EQ(f.sqlite("SELECT itemID FROM ORVOCollectionItem"), "b\n");
    // Deleting something that is not there is a normal outcome and must not log an error.
    EXPECT_TRUE(logs.errors().empty());
}

TEST_F(CollectionItemTest, UniqueIndexOnCollectionAndItemIDRefusesASecondCopyFromAnotherContext) {
    // The index as sqlite3 reports it.
    const std::string indexes = f.sqlite(
        "SELECT il.[unique], group_concat(ii.name) FROM pragma_index_list('ORVOCollectionItem') il, "
        "pragma_index_info(il.name) ii GROUP BY il.name HAVING il.[unique] = 1");
    EXPECT_EQ(indexes, "1|collectionID,itemID\n");

    inContext([](const auto& moc) {
        platform::ErrorPtr error;
        ASSERT_TRUE(ORVOCollectionItem::createOrUpdateCollectionID("c", *wireItem("a", "t", "t"), Value(), std::nullopt,
                                                                   false, moc, &error));
    });
    // A context that never saw the row inserts its own copy: the save fails whole.
    auto other = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, f.store);
    other->performAndWait([&] {
        // The object is inserted directly because createOrUpdateCollectionID updates an existing
        // row, as the first test shows, and would never produce a second copy.
        auto object = other->insertNewObject(ORVOCollectionItem::kEntityName);
        object->setValue("collectionID", Value("c"));
        object->setValue("itemID", Value("a"));
        platform::ErrorPtr error;
        // Setting the clashing values succeeds; the conflict appears at save, when the store
        // checks its unique index.
        EXPECT_FALSE(other->save(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), platform::ObjectStoreError::ConstraintConflict);
    });
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem"), "1\n");
}

TEST(CollectionItemDuplicates, LookupLogsOncePerLookupAndReturnsOneOfTwoCopies) {
    // This test builds its own fixture with the unique index turned off, since the standard one
    // would refuse to save the two copies it needs.
    SyncFixture f(SyncFixture::Options{.uniqueItems = false});
    cstest::LogCapture logs;
    f.backgroundMOC->performAndWait([&] {
        for (const char* data : {"1", "2"}) {
            auto object = f.backgroundMOC->insertNewObject(ORVOCollectionItem::kEntityName);
            object->setValue("collectionID", Value("c"));
            object->setValue("itemID", Value("dup"));
            // The differing times tell the copies apart in the store, but nothing below depends on
            // which one a lookup returns.
            object->setValue("updatedAt", Value(data));
        }
        ASSERT_TRUE(f.backgroundMOC->save());
        auto found = ORVOCollectionItem::collectionItemWithCollectionID("c", "dup", f.backgroundMOC);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->itemID(), "dup");
        // The result is ignored: this second lookup is here for its log line, so that the final
        // count shows one error per lookup and not one per process.
        ORVOCollectionItem::collectionItemWithCollectionID("c", "dup", f.backgroundMOC);
        EXPECT_EQ(ORVOCollectionItem::collectionItemsWithCollectionID("c", f.backgroundMOC)->size(), 2u);
        // An unknown collection gives an empty list, not null; null is what a failed fetch
        // returns, as the filtered fetch test shows.
        EXPECT_EQ(ORVOCollectionItem::collectionItemsWithCollectionID("none", f.backgroundMOC)->size(), 0u);
    });
    // Exactly two messages for two single-item lookups also proves that the list lookups, which
    // met the same two copies, logged nothing.
    EXPECT_EQ(logs.errors(), std::vector<std::string>(2,
                                                      "There should be not more than one collection item "
                                                      "matching itemID"));
}

TEST_F(CollectionItemTest, FilteredFetchOfAnUnknownAttributeLogsThePredicateAndGivesNothing) {
    f.backgroundMOC->performAndWait([&] {
        auto predicate = platform::Predicate::equal("noSuchAttribute", Value("x"));
        // The bad attribute name must surface as a null result and one log line, without an
        // exception reaching the caller.
        EXPECT_FALSE(ORVOCollectionItem::collectionItemsFilteredUsingPredicte(predicate, f.backgroundMOC));
    });
    ASSERT_EQ(logs.errors().size(), 1u);
    EXPECT_EQ(logs.errors()[0],
              "Error occured while fetching collection item using predicate, noSuchAttribute == \"x\"");
}

TEST_F(CollectionItemTest, ItemDataKeepsDictionariesAndModelsOfRegisteredClasses) {
    // Registration has to come before the read, because the stored text names a class that must be
    // known to rebuild the model.
    ORVOCollectionItem::registerItemClass(ThemeData::schema());
    auto theme = std::make_shared<ThemeData>();
    theme->color = "red";
    theme->size = 3;
    auto unregistered = std::make_shared<UnregisteredData>();
    unregistered->name = "n";
    // Keys that look like the model form stay plain dictionaries.
    const Value tricky(Dictionary{{"$model", Value("ThemeData")}, {"$json", Value(Dictionary{})}, {"$$x", Value(1)}});
    const std::vector<std::pair<std::string, Value>> cases = {
        {"dict", Value(Dictionary{{"a", Value(1)}, {"b", Value("text")}})},
        {"model", Value(theme)},
        {"unregistered", Value(unregistered)},
        {"tricky", tricky},
    };
    inContext([&](const auto& moc) {
        platform::ErrorPtr error;
        for (const auto& [id, data] : cases)
            ASSERT_TRUE(ORVOCollectionItem::createOrUpdateCollectionID("c", *wireItem(id, "t", "t"), data, std::nullopt,
                                                                       false, moc, &error));
    });
    // A fresh context reads the rows back from the file.
    auto reader = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, f.store);
    // The context that wrote the items may still hold them in memory, so reading through it would
    // not prove that the JSON is decoded.
    reader->performAndWait([&] {
        // The lookup result is dereferenced directly, so the ID has to be one of those saved
        // above.
        auto read = [&](const std::string& id) {
            return ORVOCollectionItem::collectionItemWithCollectionID("c", id, reader)->itemData();
        };
        EXPECT_EQ(read("dict"), cases[0].second);
        auto model = read("model").objectAs<ThemeData>();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->color, "red");
        EXPECT_EQ(model->size, 3);
        // The class was never registered, so its properties come back as a dictionary: the data
        // survives but the type does not.
        EXPECT_EQ(read("unregistered"), Value(Dictionary{{"name", Value("n")}}));
        EXPECT_EQ(read("tricky"), tricky);
    });
    // A plain dictionary is stored as bare JSON with no wrapper around it, which keeps the column
    // readable from SQL.
    EXPECT_EQ(f.sqlite("SELECT itemData FROM ORVOCollectionItem WHERE itemID = 'dict'"), "{\"a\":1,\"b\":\"text\"}\n");
}

TEST_F(CollectionItemTest, SavingTwoChangedItemsPostsWillSaveOncePerItem) {
    std::mutex mutex;
    std::vector<std::string> items;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "CollectionItemWillSave", nullptr, nullptr, [&](const platform::Notification& n) {
            // The notification has no sender object; the item travels in userInfo under "item", so
            // observers cannot select items by sender.
            EXPECT_EQ(n.object, nullptr);
            auto item = n.userInfo["item"].objectAs<ORVOCollectionItem>();
            // The handler runs as part of a save on the context's queue, which may be another
            // thread than the test's, hence the lock around the shared vector.
            std::lock_guard lock(mutex);
            items.push_back(item ? item->itemID().value_or("?") : "none");
        });
    inContext([](const auto& moc) {
        platform::ErrorPtr error;
        for (const char* id : {"x", "y"})
            ORVOCollectionItem::createOrUpdateCollectionID("c", *wireItem(id, "t", "t"), Value(), std::nullopt, false,
                                                           moc, &error);
    });
    // The handler refers to local variables of this test, so it must be removed before they go out
    // of scope.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Sorting makes the check independent of the order in which a save visits its items, while a
    // repeated notification would still show up as an extra entry.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"x", "y"}));
}

struct Watcher {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> calls;
};

TEST(CollectionUpdateObservation, FollowsOneCollectionWhileTheObserverLives) {
    auto watcher = std::make_shared<Watcher>();
    // The callback receives the watcher as an argument instead of capturing it; a captured shared
    // pointer would keep the watcher alive and defeat the release check at the end.
    orvo_observeCollectionUpdate<Watcher>(
        watcher, "theme_config",
        [](std::shared_ptr<Watcher> self, std::optional<std::string> itemID, std::optional<std::string> time) {
            self->calls.emplace_back(std::move(itemID), std::move(time));
        });
    auto& center = platform::NotificationCenter::defaultCenter();
    auto post = [&](Dictionary info) { center.post(ORVOCollectionDidUpdateNotification, nullptr, Value(info)); };
    post({{ORVOCollectionIDKey, Value("theme_config")},
          {ORVOCollectionItemIDKey, Value("a")},
          {ORVOCollectionItemLastUpdateTimeKey, Value("t1")}});
    // This post and the one for item "d" must be ignored: the first names another collection and
    // the other names none.
    post({{ORVOCollectionIDKey, Value("currencies")}, {ORVOCollectionItemIDKey, Value("b")}});
    post({{ORVOCollectionIDKey, Value("theme_config")}, {ORVOCollectionItemIDKey, Value("c")}});
    post({{ORVOCollectionItemIDKey, Value("d")}});
    // The calls are counted right after posting, with no waiting, so the test relies on the
    // callbacks having run by the time post returns.
    ASSERT_EQ(watcher->calls.size(), 2u);
    EXPECT_EQ(watcher->calls[0], std::make_pair(std::optional<std::string>("a"), std::optional<std::string>("t1")));
    // A notification without a time still reaches the observer, with the missing value passed as
    // nullopt.
    EXPECT_EQ(watcher->calls[1], std::make_pair(std::optional<std::string>("c"), std::optional<std::string>()));

    // Once released, the observer is never called (and never kept alive).
    std::weak_ptr<Watcher> weak = watcher;
    watcher.reset();
    // The watcher can expire here only if the observation holds no strong reference, since the
    // test has just given up its own.
    EXPECT_TRUE(weak.expired());
    post({{ORVOCollectionIDKey, Value("theme_config")}, {ORVOCollectionItemIDKey, Value("e")}});
}

}  // namespace

}  // namespace collection_item_test
