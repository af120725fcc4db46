// Object-store wrappers: fetched-results look-ups by index path, fetch, count
// and save failures with their reports and log lines, object-ID realisation
// that skips what it cannot load, the class-level operations, and the OR/AND
// predicate builder (including a value shaped like SQL injection).
#include "foundation/ObjectStoreAdditions.h"

#include <gtest/gtest.h>

#include "foundation/ObjectAdditions.h"
#include "platform/core/AssertionHandler.h"
#include "platform/storage/ObjectStore.h"
#include "platform/storage/ObjectStoreError.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace object_store_additions_test {

using namespace platform;

namespace {

// A managed-object class that names its entity.
class Item : public ManagedObject {
public:
    // Must match the name given to the EntityDescription in model(). The typed wdx_ helpers take
    // the entity from here, while the plain requests below spell "Item" out.
    static std::string entityName() { return "Item"; }
    // An item without an itemID reads as empty text here, so use stringValue directly where
    // missing and empty must be told apart.
    std::string itemID() const { return stringValue("itemID").value_or(""); }
};

// Builds the one-entity model that openStore hands to each store. The uniqueness constraint on
// itemID is what makes the duplicate in the save test fail, and it also means a test can't save
// two items with the same itemID.
ManagedObjectModel model() {
    EntityDescription item("Item");
    item.addAttribute("itemID", AttributeType::String, false);
    item.addAttribute("collectionID", AttributeType::String);
    item.addUniquenessConstraint({"itemID"});
    // Objects of the entity are created as Item, which the typed helpers rely on when they return
    // something with itemID().
    item.setInstanceFactory([] { return std::make_shared<Item>(); });
    ManagedObjectModel m;
    m.addEntity(std::move(item));
    return m;
}

// Keeps the order of the objects, so results can be compared only when the request sorts them or
// has a single match. A missing itemID shows up as "<nil>" instead of passing for empty text.
std::vector<std::string> itemIDs(const std::vector<ManagedObjectPtr>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o->stringValue("itemID").value_or("<nil>"));
    return out;
}

// Each test gets its own folder, store and context, so items saved by one test are not seen by
// another. Work on context_ goes through run().
class ObjectStoreAdditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = openStore("store.sqlite");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null store.
        ASSERT_TRUE(store_);
        context_ = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store_);
    }

    // Opens or creates a store file in the test's folder. A failure is recorded with its
    // description but null is still returned, so a caller that needs the store has to check it.
    // Another name gives a second, separate store.
    std::shared_ptr<ObjectStore> openStore(const char* name) {
        ErrorPtr error;
        auto store = ObjectStore::open((dir_ / name).string(), model(), &error);
        EXPECT_TRUE(store) << (error ? error->description() : "");
        return store;
    }

    // Inserts and saves items (itemID, collectionID) and returns their permanent IDs.
    std::vector<ManagedObjectIDPtr> addItems(const std::vector<std::pair<std::string, std::string>>& items) {
        // Held outside the block so that the IDs can still be read after the save has finished.
        std::vector<ManagedObjectPtr> objects;
        run([&] {
            for (const auto& [id, collection] : items) {
                auto object = wdx_insertNewObjectInManagedObjectContext<Item>(context_);
                EXPECT_TRUE(object);
                object->setValue("itemID", Value(id));
                object->setValue("collectionID", Value(collection));
                objects.push_back(object);
            }
            EXPECT_TRUE(orvo_save(*context_));
        });
        // Read after the save, since an object gets its permanent ID only then. The IDs follow the
        // order of the items passed in, so ids[1] belongs to the second item.
        std::vector<ManagedObjectIDPtr> ids;
        for (const auto& o : objects) ids.push_back(o->objectID());
        return ids;
    }

    // Returns only when the block has finished, which is why blocks may capture locals by
    // reference. An ASSERT_ inside a block leaves that block only, and the test goes on after
    // run().
    void run(const std::function<void()>& block) { context_->performAndWait(block); }

    // Members are destroyed in reverse order, so the context and the store are released before the
    // folder they use. Keep dir_ first.
    cstest::TempDir dir_;
    std::shared_ptr<ObjectStore> store_;
    ManagedObjectContextPtr context_;
};

}  // namespace

TEST_F(ObjectStoreAdditionsTest, SafeObjectAtIndexPathStaysInRange) {
    addItems({{"a", "c1"}, {"b", "c1"}});
    run([&] {
        FetchRequest request("Item");
        // The sort fixes which row holds which item: "a" is row 0 and "b" is row 1 of section 0.
        request.setSortDescriptors({{"itemID", true}});
        auto controller = FetchedResultsController::create(request, context_);
        EXPECT_FALSE(hasObjectAtIndexPath(*controller, {0, 0}));  // not fetched yet: no sections
        EXPECT_TRUE(wdx_performFetch(*controller));
        struct Case {
            IndexPath path;
            const char* itemID;  // nullptr: none
        };
        // With two items in one section, row 2 is the first row past the end and section 1 the
        // first section past the end. The last case is out of range in both parts.
        for (const Case& c : {Case{{0, 0}, "a"}, Case{{0, 1}, "b"}, Case{{0, 2}, nullptr}, Case{{1, 0}, nullptr},
                              Case{{5, 9}, nullptr}}) {
            auto object = safeObjectAtIndexPath(*controller, c.path);
            EXPECT_EQ(hasObjectAtIndexPath(*controller, c.path), c.itemID != nullptr);
            if (c.itemID) {
                // Fatal, because the next line dereferences the object.
                ASSERT_TRUE(object);
                EXPECT_EQ(object->stringValue("itemID"), c.itemID);
            } else {
                EXPECT_FALSE(object) << c.path.section << "/" << c.path.row;
            }
        }

        // A fetch the store refuses is reported.
        ScopedAssertionRecorder recorder;
        // The entity is not in model(), so the fetch fails. The recorder was set up after the good
        // look-ups and therefore counts this one report.
        auto broken = FetchedResultsController::create(FetchRequest("NoSuchEntity"), context_);
        EXPECT_FALSE(wdx_performFetch(*broken));
        EXPECT_EQ(recorder.count(), 1u);
    });
}

// A failed fetch gives an empty list and a failed count gives 0, the same answers as for no
// matches. Only the report and the log line tell failure from emptiness.
TEST_F(ObjectStoreAdditionsTest, FetchAndCountFailuresAreReportedLoggedAndEmpty) {
    addItems({{"a", "c1"}});
    run([&] {
        // Shows first that the same calls work on a known entity, so the empty results below come
        // from the bad request.
        EXPECT_EQ(itemIDs(orvo_executeFetchRequest(*context_, FetchRequest("Item"))), std::vector<std::string>{"a"});
        EXPECT_EQ(orvo_countForFetchRequest(*context_, FetchRequest("Item")), 1u);

        const FetchRequest bad("NoSuchEntity");
        ScopedAssertionRecorder recorder;
        cstest::LogCapture log;
        EXPECT_TRUE(orvo_executeFetchRequest(*context_, bad).empty());
        EXPECT_EQ(orvo_countForFetchRequest(*context_, bad), 0u);
        const auto reports = recorder.descriptions();
        const auto errors = log.errors();
        // Sizes are checked fatally before the entries are indexed.
        ASSERT_EQ(reports.size(), 2u);
        ASSERT_EQ(errors.size(), 2u);
        const std::string fetchPrefix =
            "executeFetchRequest failed. Fetch request = " + bad.description() + ", Error = ";
        const std::string countPrefix =
            "countForFetchRequest failed. Fetch request = " + bad.description() + ", Error = ";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check. The error text after the prefix is left open.
        EXPECT_EQ(reports[0].rfind(fetchPrefix, 0), 0u) << reports[0];
        EXPECT_EQ(reports[1].rfind(countPrefix, 0), 0u) << reports[1];
        EXPECT_EQ(errors[0], reports[0]);  // the log line carries the same text
        EXPECT_EQ(errors[1], reports[1]);
        EXPECT_TRUE(reports[0].ends_with(".")) << reports[0];

        // The wdx_ form reports only.
        EXPECT_TRUE(wdx_executeFetchRequest(*context_, bad).empty());
        // The third failure raises the report count from 2 to 3 while the log stays at two errors.
        EXPECT_EQ(recorder.count(), 3u);
        EXPECT_EQ(log.errors().size(), 2u);
    });
}

// Saving a context without changes counts as success and leaves a verbose line, whereas a save the
// store rejects returns false and is reported.
TEST_F(ObjectStoreAdditionsTest, SaveWithoutChangesOnlyLogsAndConflictsAreReported) {
    run([&] {
        cstest::LogCapture log;
        EXPECT_TRUE(orvo_save(*context_));
        // The whole list is compared, so exactly one verbose line with this very spelling is
        // expected.
        EXPECT_EQ(log.messages("VERBOSE"),
                  std::vector<std::string>{"ignoring core data save as there are no uncommited changes"});
    });
    addItems({{"a", "c1"}});
    run([&] {
        // The first "a" is already saved, so the clash comes up when this second one is saved, not
        // when it is inserted.
        auto duplicate = context_->insertNewObject("Item");
        duplicate->setValue("itemID", Value("a"));  // breaks the uniqueness of itemID
        ScopedAssertionRecorder recorder;
        EXPECT_FALSE(orvo_save(*context_));
        ASSERT_EQ(recorder.count(), 1u);
        // The report has to contain the error code in decimal digits, wherever it stands in the
        // text.
        EXPECT_NE(recorder.descriptions()[0].find(std::to_string(ObjectStoreError::ConstraintConflict)),
                  std::string::npos)
            << recorder.descriptions()[0];
        // Drops the rejected insert, so the context is not left with a change that can't be saved.
        context_->rollback();
    });
}

TEST_F(ObjectStoreAdditionsTest, RealizingObjectIDsSkipsWhatCannotBeLoaded) {
    const auto ids = addItems({{"a", "c1"}, {"b", "c1"}, {"c", "c1"}});
    // "b" is deleted by another context.
    auto other = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store_);
    other->performAndWait([&] {
        // The object is looked up in the deleting context itself, because a managed object belongs
        // to the context that loaded it.
        other->deleteObject(wdx_existingObjectWithID(*other, *ids[1]));
        // The deletion reaches the shared store only with this save; before it, another context
        // would still find "b".
        EXPECT_TRUE(wdx_save(*other));
    });
    // An ID of another store fails with another error.
    auto foreignStore = openStore("other.sqlite");
    // Entity name and number look ordinary and only the store identifier differs, so the failure
    // comes from the wrong store.
    auto foreign = std::make_shared<ManagedObjectID>(foreignStore->identifier(), "Item", 1);

    // A fresh context, created after the deletion, that has not loaded "b" before.
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store_);
    reader->performAndWait([&] {
        cstest::LogCapture log;
        // Good IDs stand at both ends, so "c" in the result proves that the deleted, foreign and
        // null entries are skipped without ending the loop. The survivors keep their order.
        const auto objects = orvo_realizeObjectIDs(*reader, {ids[0], ids[1], foreign, nullptr, ids[2]});
        EXPECT_EQ(itemIDs(objects), (std::vector<std::string>{"a", "c"}));
        for (const auto& o : objects) EXPECT_EQ(o->managedObjectContext(), reader);
        // The deleted object goes without a line; the foreign ID gets one.
        const auto errors = log.errors();
        // One line for five entries: the null entry is skipped as quietly as the deleted one.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Error fetching existing obj [id = " + foreign->description() + ", error = ", 0), 0u)
            << errors[0];
    });

    reader->performAndWait([&] {
        ScopedAssertionRecorder recorder;
        // Looking up a single ID is stricter than realising a list: the same deleted object now
        // produces a report.
        EXPECT_FALSE(wdx_existingObjectWithID(*reader, *ids[1]));
        ASSERT_EQ(recorder.count(), 1u);
        EXPECT_NE(recorder.descriptions()[0].find("133000"), std::string::npos);
    });
}

TEST_F(ObjectStoreAdditionsTest, ClassOperations) {
    EXPECT_EQ(wdx_entityName<Item>(), "Item");
    addItems({{"a", "c1"}, {"b", "c1"}, {"c", "c2"}});
    run([&] {
        // Matches "a" and "b" but not "c", hence 2 of 3 below.
        const auto inC1 = Predicate::equal("collectionID", Value("c1"));
        EXPECT_EQ(wdx_fetchAllObjectsInManagedObjectContext<Item>(context_).size(), 3u);
        EXPECT_EQ(wdx_fetchObjectsForPredicate<Item>(inC1, context_).size(), 2u);
        EXPECT_EQ(wdx_countForPredicate<Item>(inC1, context_), 2u);
        // A null predicate means no filter, so all three items count.
        EXPECT_EQ(wdx_countForPredicate<Item>(nullptr, context_), 3u);

        auto single = wdx_fetchObjectForPredicate<Item>(Predicate::equal("collectionID", Value("c2")), context_);
        ASSERT_TRUE(single);
        EXPECT_EQ(single->itemID(), "c");
        // No match is an ordinary null result.
        EXPECT_FALSE(wdx_fetchObjectForPredicate<Item>(Predicate::equal("itemID", Value("zzz")), context_));

        ScopedAssertionRecorder recorder;
        // Two items match, so the helper returns null with a report instead of picking one of
        // them.
        EXPECT_FALSE(wdx_fetchObjectForPredicate<Item>(inC1, context_));
        ASSERT_EQ(recorder.count(), 1u);
        EXPECT_EQ(recorder.descriptions()[0].rfind("Multiple objects matching predicate (collectionID == \"c1\"): ", 0),
                  0u)
            << recorder.descriptions()[0];
    });

    ScopedAssertionRecorder recorder;
    const ManagedObjectContextPtr none;
    // Each of the four helpers checks for a null context itself and answers with its empty result:
    // null, an empty list, null and 0. Each adds one identical report, hence the list of four.
    EXPECT_FALSE(wdx_insertNewObjectInManagedObjectContext<Item>(none));
    EXPECT_TRUE(wdx_fetchAllObjectsInManagedObjectContext<Item>(none).empty());
    EXPECT_FALSE(wdx_fetchObjectForPredicate<Item>(nullptr, none));
    EXPECT_EQ(wdx_countForPredicate<Item>(nullptr, none), 0u);
    EXPECT_EQ(recorder.descriptions(),
              std::vector<std::string>(4, "Invalid parameter not satisfying: managedObjectContext"));
}

TEST_F(ObjectStoreAdditionsTest, ORConditionPredicateBuilder) {
    addItems({{"a", "c1"}, {"b", "c1"}, {"c", "c2"}, {"x' OR '1'='1", "c1"}});
    // Builds the predicate and runs it against the store, so the cases check which items are found
    // and not how the predicate is written. The arguments fill the second format; each item fills
    // its own copy of the first.
    auto fetchWith = [&](const Array& items, const Array& arguments) {
        ErrorPtr error;
        auto predicate =
            predicateWithORConditionForItemsInArray(items, "itemID == %@", "collectionID == %@", arguments, &error);
        EXPECT_TRUE(predicate) << (error ? error->description() : "");
        std::vector<std::string> out;
        run([&] {
            FetchRequest request("Item");
            request.setPredicate(predicate);
            request.setSortDescriptors({{"itemID", true}});
            out = itemIDs(orvo_executeFetchRequest(*context_, request));
        });
        return out;
    };
    // Reads as (itemID is "a" or "c") and collectionID is "c1". Item "c" lies in "c2", so the AND
    // part removes it.
    EXPECT_EQ(fetchWith({Value("a"), Value("c")}, {Value("c1")}), std::vector<std::string>{"a"});
    EXPECT_EQ(fetchWith({Value("a"), Value("b")}, {Value("c1")}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fetchWith({}, {Value("c1")}), std::vector<std::string>{});  // an OR of nothing is false
    // A value shaped like SQL injection is only a value: it matches the one item stored with that text.
    EXPECT_EQ(fetchWith({Value("z' OR '1'='1")}, {Value("c1")}), std::vector<std::string>{});
    EXPECT_EQ(fetchWith({Value("x' OR '1'='1")}, {Value("c1")}), std::vector<std::string>{"x' OR '1'='1"});

    ErrorPtr error;
    // The first format has no right-hand side and can't be parsed. The second is valid without
    // arguments, so the error can come only from the first.
    EXPECT_FALSE(predicateWithORConditionForItemsInArray({Value("a")}, "itemID ==", "TRUEPREDICATE", {}, &error));
    EXPECT_TRUE(error);
    // Cleared so that the next check can't pass on the error of the previous call.
    error.reset();
    EXPECT_FALSE(
        predicateWithORConditionForItemsInArray({Value("a")}, "itemID == %@", "collectionID == %@", {}, &error));
    EXPECT_TRUE(error);  // the second format misses its argument
}

// An empty Value() means there is nothing to set, while Value::null() is a real entry that gets
// stored.
TEST(SafeSetObjectTest, NilLeavesTheDictionaryUnchanged) {
    Dictionary d{{"k", Value("old")}};
    // Nil neither overwrites nor removes an existing entry, and on the next line it does not
    // create a missing one.
    safeSetObject(d, Value(), "k");
    safeSetObject(d, Value(), "absent");
    EXPECT_EQ(d, (Dictionary{{"k", Value("old")}}));
    safeSetObject(d, Value::null(), "n");
    safeSetObject(d, Value("new"), "k");
    EXPECT_EQ(d, (Dictionary{{"k", Value("new")}, {"n", Value::null()}}));
}

}  // namespace object_store_additions_test
