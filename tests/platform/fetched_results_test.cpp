// The fetched-results controller against a model: random saves of inserts,
// deletes and updates (of sort keys, of the predicate's attribute, of
// nothing the request reads) from another context. After each save the
// controller's result equals a fresh fetch, and the changes it reported,
// applied to the rows it had the way a table applies them, give the rows it
// has now.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FetchedResultsController.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/storage/ObjectStore.h"
#include "support/TempDir.h"

namespace fetched_results_test {

using namespace platform;
using Type = FetchedResultsChangeType;

namespace {

struct Reported {
    ManagedObjectPtr object;
    std::optional<IndexPath> from, to;
    Type type;
};

class Recorder : public FetchedResultsControllerDelegate {
public:
    void controllerWillChangeContent(FetchedResultsController&) override {
        EXPECT_FALSE(open);
        open = true;
        batch.clear();
    }
    void controller(FetchedResultsController&, const ManagedObjectPtr& object, std::optional<IndexPath> from, Type type,
                    std::optional<IndexPath> to) override {
        EXPECT_TRUE(open);
        batch.push_back({object, from, to, type});
    }
    void controllerDidChangeContent(FetchedResultsController&) override {
        EXPECT_TRUE(open);
        open = false;
        ++batches;
    }
    bool open = false;
    int batches = 0;
    std::vector<Reported> batch;
};

std::int64_t keyOf(const ManagedObjectPtr& object) { return object->objectID()->primaryKey(); }

// The length of a longest increasing run (not necessarily adjacent) of the values.
std::size_t longestIncreasing(const std::vector<std::size_t>& values) {
    std::vector<std::size_t> tails;
    for (std::size_t v : values) {
        auto it = std::lower_bound(tails.begin(), tails.end(), v);
        if (it == tails.end()) {
            tails.push_back(v);
        } else {
            *it = v;
        }
    }
    return tails.size();
}

// The rows after a batch, as a table applies it: deletions, updates and the
// sources of moves name old rows, insertions and the targets of moves new
// ones; the rows no change names keep their order around them. Each change
// must name the object at its row. Empty (with failures) when the batch does
// not fit the rows.
std::optional<std::vector<ManagedObjectPtr>> applyBatch(const std::vector<ManagedObjectPtr>& before,
                                                        const std::vector<Reported>& batch, std::size_t count) {
    std::vector<bool> leaving(before.size(), false);
    std::map<std::size_t, ManagedObjectPtr> arriving;
    std::set<const ManagedObject*> seen;
    for (const auto& c : batch) {
        EXPECT_TRUE(seen.insert(c.object.get()).second) << "reported twice: " << keyOf(c.object);
        const bool fromOld = c.type != Type::Insert, toNew = c.type == Type::Insert || c.type == Type::Move;
        if (c.from.has_value() != fromOld || c.to.has_value() != toNew) {
            ADD_FAILURE() << "index paths that do not fit change " << static_cast<int>(c.type);
            return std::nullopt;
        }
        if (fromOld) {
            if (c.from->section != 0 || c.from->row >= before.size() || before[c.from->row] != c.object) {
                ADD_FAILURE() << "change " << static_cast<int>(c.type) << " names old row " << c.from->row
                              << " for another object";
                return std::nullopt;
            }
            if (c.type != Type::Update) leaving[c.from->row] = true;
        }
        if (toNew) {
            if (c.to->section != 0 || c.to->row >= count || !arriving.emplace(c.to->row, c.object).second) {
                ADD_FAILURE() << "change " << static_cast<int>(c.type) << " names new row " << c.to->row
                              << " twice or out of range";
                return std::nullopt;
            }
        }
    }
    std::vector<ManagedObjectPtr> after;
    std::size_t next = 0;
    for (std::size_t row = 0; row < count; ++row) {
        if (auto it = arriving.find(row); it != arriving.end()) {
            after.push_back(it->second);
            continue;
        }
        while (next < before.size() && leaving[next]) ++next;
        if (next == before.size()) {
            ADD_FAILURE() << "the batch leaves too few rows";
            return std::nullopt;
        }
        after.push_back(before[next++]);
    }
    while (next < before.size() && leaving[next]) ++next;
    EXPECT_EQ(next, before.size()) << "the batch leaves rows over";
    return after;
}

struct Case {
    unsigned seed;
    int initial;  // objects stored before the first fetch
    int saves;
    int changesPerSave;
    bool readerEdits;  // the controller's context changes objects of its own, saved or not
    std::size_t fetchLimit;
};

class FetchedResultsModelTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ManagedObjectModel model;
        EntityDescription note("Note");
        note.addAttribute("group", AttributeType::String);
        note.addAttribute("rank", AttributeType::Int64);
        note.addAttribute("shown", AttributeType::Bool);
        note.addAttribute("label", AttributeType::String);
        model.addEntity(note);
        model.addEntity(EntityDescription("Other").addAttribute("name", AttributeType::String));
        ErrorPtr error;
        store = ObjectStore::open((dir / "store.sqlite").string(), model, &error);
        ASSERT_TRUE(store) << (error ? error->description() : "");
        writer = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
        reader = ManagedObjectContext::create(ConcurrencyType::MainQueue, store);
        // The keys a save reports as updated, for the checks of updates.
        observation = NotificationCenter::defaultCenter()
                          .addObserver(ManagedObjectContextDidSaveNotification, nullptr, nullptr,
                                       [this](const Notification& n) {
                                           std::lock_guard<std::mutex> lock(mutex);
                                           for (const auto& v : n.userInfo[UpdatedObjectIDsKey].arrayRef())
                                               updatedKeys.insert(v.objectAs<ManagedObjectID>()->primaryKey());
                                       })
                          .scoped();
    }

    void setRandomValues(const ManagedObjectPtr& o, bool sortKeys) {
        static const std::vector<Value> groups = {Value(), Value("a"), Value("b")};
        if (sortKeys) {
            o->setValue("group", groups[roll() % groups.size()]);
            o->setValue("rank", Value(static_cast<std::int64_t>(roll() % 5)));
        }
        o->setValue("label", Value("l" + std::to_string(++labels)));
    }

    // One save of the writer: a random mix of the changes.
    void writerSave(int changes) {
        writer->performAndWait([&] {
            for (int i = 0; i < changes; ++i) {
                const unsigned pick = roll() % 100;
                if (live.empty() || pick < 35) {
                    auto o = writer->insertNewObject("Note");
                    setRandomValues(o, true);
                    o->setValue("shown", Value(roll() % 5 != 0));
                    live.push_back(o);
                    continue;
                }
                const std::size_t at = roll() % live.size();
                const auto& o = live[at];
                if (pick < 65) {
                    setRandomValues(o, true);
                } else if (pick < 75) {
                    setRandomValues(o, false);
                } else if (pick < 85) {
                    o->setValue("shown", Value(!o->boolValue("shown").value_or(false)));
                } else {
                    writer->deleteObject(o);
                    live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
            if (roll() % 8 == 0) writer->insertNewObject("Other");  // saved along, of no concern
            ErrorPtr error;
            ASSERT_TRUE(writer->save(&error)) << error->description();
        });
    }

    // The controller's context changes one of the rows shown; it saves the
    // change (a batch of its own), rolls it back, or leaves it unsaved for
    // the writer's next save to find. True when it saved.
    bool readerEdit() {
        const auto& rows = controller->fetchedObjects();
        if (rows.empty()) return false;
        setRandomValues(rows[roll() % rows.size()], true);
        switch (roll() % 3) {
            case 0:
                if (reader->save()) return true;
                reader->rollback();  // the writer deleted the object meanwhile
                return false;
            case 1:
                reader->rollback();
                return false;
            default:
                return false;
        }
    }

    std::mt19937::result_type roll() { return rng(); }

    cstest::TempDir dir;
    std::shared_ptr<ObjectStore> store;
    ManagedObjectContextPtr writer, reader;
    std::vector<ManagedObjectPtr> live;  // the writer's stored objects
    std::mt19937 rng;
    int labels = 0;
    ObservationToken observation;
    std::mutex mutex;
    std::set<std::int64_t> updatedKeys;
    std::shared_ptr<FetchedResultsController> controller;
};

}  // namespace

TEST_P(FetchedResultsModelTest, ReportedChangesTurnTheOldRowsIntoAFreshFetch) {
    const Case& c = GetParam();
    rng.seed(c.seed);
    if (c.initial > 0) writerSave(c.initial);

    FetchRequest request("Note");
    request.setPredicate(Predicate::equal("shown", Value(true)));
    request.setSortDescriptors({{"group", true}, {"rank", false}});
    request.setFetchLimit(c.fetchLimit);
    controller = FetchedResultsController::create(request, reader);
    auto recorder = std::make_shared<Recorder>();
    controller->setDelegate(recorder);
    ASSERT_TRUE(controller->performFetch());
    std::vector<ManagedObjectPtr> rows = controller->fetchedObjects();

    for (int save = 0; save < c.saves; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        {
            std::lock_guard<std::mutex> lock(mutex);
            updatedKeys.clear();
        }
        const int batchesBefore = recorder->batches;
        if (c.readerEdits && roll() % 3 == 0) {
            if (!readerEdit()) {
                // Unsaved changes show at the next save.
                MainLoop::main()->runUntilIdle();
                ASSERT_EQ(recorder->batches, batchesBefore);
                ASSERT_EQ(controller->fetchedObjects(), rows);
                continue;
            }
        } else {
            writerSave(1 + static_cast<int>(roll() % c.changesPerSave));
        }
        MainLoop::main()->runUntilIdle();

        auto fresh = reader->executeFetchRequest(request);
        ASSERT_TRUE(fresh);
        const auto& now = controller->fetchedObjects();
        ASSERT_EQ(now, *fresh);
        ASSERT_EQ(controller->numberOfObjectsInSection(0), now.size());
        ASSERT_EQ(controller->sections().at(0).numberOfObjects, now.size());
        for (std::size_t row = 0; row < now.size(); ++row)
            ASSERT_EQ(controller->indexPathForObject(now[row]), (IndexPath{0, row}));

        if (recorder->batches == batchesBefore) {
            // No batch: nothing the table shows changed.
            ASSERT_EQ(now, rows);
            continue;
        }
        ASSERT_EQ(recorder->batches, batchesBefore + 1);
        ASSERT_FALSE(recorder->batch.empty());
        auto applied = applyBatch(rows, recorder->batch, now.size());
        ASSERT_TRUE(applied);
        ASSERT_EQ(*applied, now);

        // Objects that stay move only off a longest run whose order
        // survived; updated ones that stay are reported either way.
        std::map<const ManagedObject*, std::size_t> oldRow;
        for (std::size_t i = 0; i < rows.size(); ++i) oldRow[rows[i].get()] = i;
        std::vector<std::size_t> keptOldRows;
        std::set<const ManagedObject*> stayingUpdated;
        std::set<std::int64_t> updated;
        {
            std::lock_guard<std::mutex> lock(mutex);
            updated = updatedKeys;
        }
        for (const auto& o : now) {
            auto it = oldRow.find(o.get());
            if (it == oldRow.end()) continue;
            keptOldRows.push_back(it->second);
            if (updated.count(keyOf(o))) stayingUpdated.insert(o.get());
        }
        std::size_t moves = 0;
        for (const auto& r : recorder->batch) {
            if (r.type == Type::Move) ++moves;
            if (r.type == Type::Update) {
                EXPECT_TRUE(updated.count(keyOf(r.object))) << keyOf(r.object);
            }
            if (r.type == Type::Update || r.type == Type::Move) stayingUpdated.erase(r.object.get());
        }
        EXPECT_EQ(moves, keptOldRows.size() - longestIncreasing(keptOldRows));
        EXPECT_TRUE(stayingUpdated.empty()) << stayingUpdated.size() << " updated objects not reported";
        rows = now;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FetchedResultsModelTest,
                         ::testing::Values(Case{1, 0, 60, 4, false, 0},      // from empty, small saves
                                           Case{2, 40, 60, 12, false, 0},    // mixed saves
                                           Case{3, 300, 25, 80, false, 0},   // large saves, long list
                                           Case{4, 30, 80, 6, true, 0},      // with the reader's own edits
                                           Case{5, 40, 40, 10, false, 12}),  // a fetch limit
                         [](const auto& info) { return "seed" + std::to_string(info.param.seed); });

}  // namespace fetched_results_test
