#include "platform/storage/FetchedResultsController.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/ObjectStoreQuery.h"
#include "platform/storage/ObjectStoreValues.h"

namespace platform {

struct FetchedResultsController::Change {
    ManagedObjectPtr object;
    std::optional<IndexPath> from, to;
    FetchedResultsChangeType type;
};

namespace {

bool mentionsStore(const Value& userInfo, const std::string& storeIdentifier) {
    for (const char* key : {InsertedObjectIDsKey, UpdatedObjectIDsKey, DeletedObjectIDsKey}) {
        for (const auto& v : userInfo[key].arrayRef()) {
            auto id = v.objectAs<ManagedObjectID>();
            if (id && id->storeIdentifier() == storeIdentifier) return true;
        }
    }
    return false;
}

// Calls `f` with each permanent ID of the entity's objects in the store
// that a save's user info lists under `key`.
template <class F>
void forEachSavedID(const Value& userInfo, const char* key, const std::string& storeIdentifier,
                    const std::string& entityName, F&& f) {
    for (const auto& v : userInfo[key].arrayRef()) {
        auto id = v.objectAs<ManagedObjectID>();
        if (id && !id->isTemporaryID() && id->storeIdentifier() == storeIdentifier && id->entityName() == entityName)
            f(id);
    }
}

// Objects that both the old and the new result hold, taken in the new
// order: `count` objects from old row `oldRow` and new row `newRow` on,
// adjacent in both results.
struct Run {
    std::size_t oldRow = 0, newRow = 0, count = 1;
    bool named = false;    // one object the save named
    bool updated = false;  // ... as updated
};

// Which runs keep their place: a heaviest chain of runs whose old rows rise,
// so that the fewest objects move. Among equal chains, the one that ends
// latest and takes the latest run at each step back (for runs of one object
// each, the chain that patience sorting finds).
std::vector<bool> runsInPlace(const std::vector<Run>& runs) {
    const std::size_t n = runs.size();
    std::vector<std::size_t> byOldRow(n);
    std::iota(byOldRow.begin(), byOldRow.end(), std::size_t{0});
    std::sort(byOldRow.begin(), byOldRow.end(),
              [&](std::size_t a, std::size_t b) { return runs[a].oldRow < runs[b].oldRow; });
    std::vector<std::size_t> rank(n);
    for (std::size_t k = 0; k < n; ++k) rank[byOldRow[k]] = k;

    // The heaviest chain ending at a run: its weight, and the run's index + 1
    // (0 for none), so that ties go to the later run. A Fenwick tree over the
    // old ranks holds the best chain ending below each rank.
    using Chain = std::pair<std::size_t, std::size_t>;
    std::vector<Chain> tree(n + 1, Chain{0, 0});
    std::vector<std::size_t> previous(n, 0);
    Chain best{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        Chain below{0, 0};
        for (std::size_t k = rank[i]; k > 0; k &= k - 1) below = std::max(below, tree[k]);
        const Chain here{below.first + runs[i].count, i + 1};
        previous[i] = below.second;
        for (std::size_t k = rank[i] + 1; k <= n; k += k & (~k + 1)) tree[k] = std::max(tree[k], here);
        best = std::max(best, here);
    }
    std::vector<bool> inPlace(n, false);
    for (std::size_t r = best.second; r != 0; r = previous[r - 1]) inPlace[r - 1] = true;
    return inPlace;
}

// The changes from one result to the next: the objects gone (by old row,
// ascending), the rows of the objects new (ascending), and the runs of the
// objects kept (in the new order).
template <class Changes>
void describeChanges(const std::vector<std::pair<std::size_t, ManagedObjectPtr>>& deleted,
                     const std::vector<std::size_t>& inserted, const std::vector<Run>& runs,
                     const std::vector<ManagedObjectPtr>& after, Changes& changes) {
    using Type = FetchedResultsChangeType;
    for (const auto& [row, object] : deleted)
        changes.push_back({object, IndexPath{0, row}, std::nullopt, Type::Delete});
    for (std::size_t row : inserted) changes.push_back({after[row], std::nullopt, IndexPath{0, row}, Type::Insert});
    const std::vector<bool> inPlace = runsInPlace(runs);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        if (!inPlace[i]) {
            for (std::size_t k = 0; k < run.count; ++k) {
                changes.push_back(
                    {after[run.newRow + k], IndexPath{0, run.oldRow + k}, IndexPath{0, run.newRow + k}, Type::Move});
            }
        } else if (run.updated) {
            changes.push_back({after[run.newRow], IndexPath{0, run.oldRow}, std::nullopt, Type::Update});
        }
    }
}

}  // namespace

FetchedResultsController::FetchedResultsController(FetchRequest request, ManagedObjectContextPtr context)
    : request_(std::move(request)), context_(std::move(context)) {}

FetchedResultsController::~FetchedResultsController() = default;

std::shared_ptr<FetchedResultsController> FetchedResultsController::create(FetchRequest request,
                                                                           ManagedObjectContextPtr context) {
    if (!context) return nullptr;
    return std::shared_ptr<FetchedResultsController>(
        new FetchedResultsController(std::move(request), std::move(context)));
}

bool FetchedResultsController::performFetch(ErrorPtr* error) {
    auto result = context_->executeFetchRequest(request_, error);
    if (!result) return false;
    if (!plan_) {
        // The request fetched, so it fits the model: its order and predicate
        // run in memory too.
        entity_ = context_->store()->entity(request_.entityName());
        auto plan = std::make_unique<objectstore::CompiledFetch>();
        if (entity_ && plan->compile(request_, *entity_, nullptr)) {
            sortAttributes_.clear();
            for (const auto& sd : request_.sortDescriptors())
                sortAttributes_.emplace_back(*entity_->attributeIndex(sd.key), sd.ascending);
            plan_ = std::move(plan);
        }
    }
    adoptFetchedObjects(std::move(*result), Value(), nullptr);
    if (!observation_.isActive()) {
        std::weak_ptr<FetchedResultsController> weakSelf = weak_from_this();
        std::weak_ptr<ManagedObjectContext> weakContext = context_;
        std::string storeIdentifier = context_->store()->identifier();
        // Saves arrive on the saving context's queue; the result follows them on ours.
        observation_ = NotificationCenter::defaultCenter()
                           .addObserver(ManagedObjectContextDidSaveNotification, nullptr, nullptr,
                                        [weakSelf, weakContext, storeIdentifier](const Notification& n) {
                                            if (!mentionsStore(n.userInfo, storeIdentifier)) return;
                                            auto context = weakContext.lock();
                                            if (!context) return;
                                            context->perform([weakSelf, userInfo = n.userInfo] {
                                                if (auto self = weakSelf.lock()) self->storeDidSave(userInfo);
                                            });
                                        })
                           .scoped();
    }
    return true;
}

const std::vector<ManagedObjectPtr>& FetchedResultsController::fetchedObjects() const {
    static const std::vector<ManagedObjectPtr> none;
    return sections_.empty() ? none : sections_.front().objects;
}

ManagedObjectPtr FetchedResultsController::objectAtIndexPath(const IndexPath& indexPath) const {
    if (indexPath.section >= sections_.size()) return nullptr;
    const auto& objects = sections_[indexPath.section].objects;
    return indexPath.row < objects.size() ? objects[indexPath.row] : nullptr;
}

std::optional<IndexPath> FetchedResultsController::indexPathForObject(const ManagedObjectPtr& object) const {
    if (!object || sections_.empty()) return std::nullopt;
    const auto& objects = sections_.front().objects;
    if (keyed_) {
        // Every row is a stored object with its key.
        const auto& id = object->objectID();
        if (!id || id->isTemporaryID()) return std::nullopt;
        auto kept = keys_.find(id->primaryKey());
        if (kept == keys_.end()) return std::nullopt;
        auto row = rowOfKey(kept->second);
        if (!row || objects[*row] != object) return std::nullopt;
        return IndexPath{0, *row};
    }
    auto it = std::find(objects.begin(), objects.end(), object);
    if (it == objects.end()) return std::nullopt;
    return IndexPath{0, static_cast<std::size_t>(it - objects.begin())};
}

FetchedResultsController::RowKey FetchedResultsController::rowKey(const ManagedObject& object) const {
    RowKey key;
    key.primaryKey = object.objectID() ? object.objectID()->primaryKey() : 0;
    const auto& attributes = entity_->attributes();
    key.values.reserve(sortAttributes_.size());
    for (const auto& [index, ascending] : sortAttributes_) {
        Value column;
        objectstore::columnValue(attributes[index], object.value(attributes[index].name), &column, nullptr);
        key.values.push_back(std::move(column));
    }
    return key;
}

int FetchedResultsController::compareRows(const RowKey& a, const RowKey& b) const {
    for (std::size_t i = 0; i < sortAttributes_.size(); ++i) {
        const int c = objectstore::compareColumnValues(a.values[i], b.values[i]);
        if (c != 0) return sortAttributes_[i].second ? c : -c;
    }
    return a.primaryKey < b.primaryKey ? -1 : a.primaryKey > b.primaryKey ? 1 : 0;
}

std::optional<std::size_t> FetchedResultsController::rowOfKey(const RowKey& key) const {
    auto it = std::lower_bound(rowKeys_.begin(), rowKeys_.end(), &key,
                               [&](const RowKey* a, const RowKey* b) { return compareRows(*a, *b) < 0; });
    if (it == rowKeys_.end() || *it != &key) return std::nullopt;
    return static_cast<std::size_t>(it - rowKeys_.begin());
}

bool FetchedResultsController::followsSavesIncrementally() const {
    if (!keyed_ || !plan_ || request_.fetchLimit() != 0 || request_.fetchOffset() != 0) return false;
    // Objects with unsaved changes sort and match by values the store does not hold.
    if (context_->hasPendingChanges(entity_.get())) return false;
    // A reset context has let go of the objects shown; a fetch brings its new ones.
    const auto& objects = sections_.front().objects;
    return objects.empty() || objects.front()->managedObjectContext() == context_;
}

void FetchedResultsController::adoptFetchedObjects(std::vector<ManagedObjectPtr> fetched, const Value& userInfo,
                                                   std::vector<Change>* changes) {
    if (sections_.empty()) sections_.emplace_back();
    std::vector<ManagedObjectPtr> old = std::exchange(objects(), std::move(fetched));
    const auto& now = objects();
    sections_.front().numberOfObjects = now.size();

    // Rows keep their keys while the result holds only what the store holds,
    // in the order the keys give.
    keys_.clear();
    rowKeys_.clear();
    keyed_ = plan_ && !context_->hasPendingChanges(entity_.get());
    if (keyed_) {
        keys_.reserve(now.size());
        rowKeys_.reserve(now.size());
        for (const auto& object : now) {
            RowKey key = rowKey(*object);
            if (key.primaryKey == 0 || (!rowKeys_.empty() && compareRows(*rowKeys_.back(), key) >= 0)) {
                keyed_ = false;
                break;
            }
            auto [it, added] = keys_.emplace(key.primaryKey, std::move(key));
            rowKeys_.push_back(&it->second);
        }
        if (!keyed_) {
            keys_.clear();
            rowKeys_.clear();
        }
    }
    if (!changes) return;

    std::unordered_map<const ManagedObject*, std::size_t> oldRows, newRows;
    for (std::size_t i = 0; i < old.size(); ++i) oldRows[old[i].get()] = i;
    for (std::size_t i = 0; i < now.size(); ++i) newRows[now[i].get()] = i;
    std::unordered_set<std::int64_t> updated;
    if (entity_) {
        forEachSavedID(userInfo, UpdatedObjectIDsKey, context_->store()->identifier(), entity_->name(),
                       [&](const ManagedObjectIDPtr& id) { updated.insert(id->primaryKey()); });
    }
    std::vector<std::pair<std::size_t, ManagedObjectPtr>> deleted;
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (!newRows.count(old[i].get())) deleted.emplace_back(i, old[i]);
    }
    std::vector<std::size_t> inserted;
    std::vector<Run> runs;
    for (std::size_t i = 0; i < now.size(); ++i) {
        auto it = oldRows.find(now[i].get());
        if (it == oldRows.end()) {
            inserted.push_back(i);
            continue;
        }
        const auto& id = now[i]->objectID();
        const bool saved = id && !id->isTemporaryID() && updated.count(id->primaryKey());
        runs.push_back({it->second, i, 1, true, saved});
    }
    describeChanges(deleted, inserted, runs, now, *changes);
}

bool FetchedResultsController::applySavedObjects(const Value& userInfo, std::vector<Change>* changes) {
    auto& rows = objects();

    // The objects of the result's entity the save names, once each.
    struct Named {
        ManagedObjectIDPtr id;
        bool deleted = false, updated = false;
    };
    std::vector<Named> named;
    std::unordered_map<std::int64_t, std::size_t> namedIndex;
    for (const char* key : {DeletedObjectIDsKey, InsertedObjectIDsKey, UpdatedObjectIDsKey}) {
        forEachSavedID(userInfo, key, context_->store()->identifier(), entity_->name(),
                       [&](const ManagedObjectIDPtr& id) {
                           auto [it, added] = namedIndex.emplace(id->primaryKey(), named.size());
                           if (added) named.push_back({id});
                           named[it->second].deleted |= key == DeletedObjectIDsKey;
                           named[it->second].updated |= key == UpdatedObjectIDsKey;
                       });
    }

    // Where each named object was and whether it belongs now, as the store
    // holds it, and where it goes among the old rows; nothing changes until
    // all are read.
    struct Saved {
        ManagedObjectPtr object;  // as read now, when it matches
        std::optional<std::size_t> oldRow;
        std::size_t before = 0;  // the old row it goes before, when it matches
        std::int64_t primaryKey = 0;
        bool updated = false;
        RowKey key;
        const RowKey* placed = nullptr;
    };
    std::vector<Saved> saved;
    saved.reserve(named.size());
    for (const auto& n : named) {
        Saved s;
        s.primaryKey = n.id->primaryKey();
        s.updated = n.updated;
        if (auto kept = keys_.find(s.primaryKey); kept != keys_.end()) {
            s.oldRow = rowOfKey(kept->second);
            if (!s.oldRow) return false;
        }
        if (!n.deleted) {
            // None when a later save deleted it already.
            if (auto object = context_->existingObjectWithID(*n.id)) {
                if (s.oldRow && object != rows[*s.oldRow]) return false;
                if (plan_->matches(ManagedObjectContext::comparableColumns(*object))) {
                    s.key = rowKey(*object);
                    s.before = static_cast<std::size_t>(std::lower_bound(rowKeys_.begin(), rowKeys_.end(), s.key,
                                                                         [&](const RowKey* row, const RowKey& key) {
                                                                             return compareRows(*row, key) < 0;
                                                                         }) -
                                                        rowKeys_.begin());
                    s.object = std::move(object);
                }
            }
        }
        if (s.oldRow || s.object) saved.push_back(std::move(s));
    }
    if (saved.empty()) return true;

    // The keys of the objects that leave go first (so that the key table
    // does not grow on the way), then those of the objects that stay or
    // arrive take their places.
    std::vector<std::size_t> leaving, arriving;
    std::vector<std::pair<std::size_t, ManagedObjectPtr>> deleted;
    for (const auto& s : saved) {
        if (s.object || !s.oldRow) continue;
        deleted.emplace_back(*s.oldRow, rows[*s.oldRow]);
        keys_.erase(s.primaryKey);
    }
    for (std::size_t i = 0; i < saved.size(); ++i) {
        Saved& s = saved[i];
        if (s.oldRow) leaving.push_back(*s.oldRow);
        if (!s.object) continue;
        RowKey& slot = keys_[s.primaryKey];
        slot = std::move(s.key);
        s.placed = &slot;
        arriving.push_back(i);
    }
    std::sort(leaving.begin(), leaving.end());
    std::sort(deleted.begin(), deleted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(arriving.begin(), arriving.end(),
              [&](std::size_t a, std::size_t b) { return compareRows(*saved[a].placed, *saved[b].placed) < 0; });

    // Where everything goes: the stretches of old rows between the leaving
    // and the arriving ones stay, each a run; the arriving objects go before
    // the old row their key found (counted among the rows that stay).
    std::vector<std::size_t> inserted, arrivalSlot(arriving.size());
    std::vector<Run> runs;
    {
        std::size_t next = 0, gone = 0, in = 0, row = 0;
        auto keepRowsUpTo = [&](std::size_t end) {
            if (next >= end) return;
            runs.push_back({next, row, end - next, false, false});
            row += end - next;
            next = end;
        };
        while (gone < leaving.size() || in < arriving.size()) {
            const std::size_t leaveAt = gone < leaving.size() ? leaving[gone] : SIZE_MAX;
            const std::size_t arriveAt = in < arriving.size() ? saved[arriving[in]].before : SIZE_MAX;
            if (arriveAt <= leaveAt) {
                keepRowsUpTo(arriveAt);
                const Saved& s = saved[arriving[in]];
                if (s.oldRow) {
                    runs.push_back({*s.oldRow, row, 1, true, s.updated});
                } else {
                    inserted.push_back(row);
                }
                arrivalSlot[in++] = row++;
            } else {
                keepRowsUpTo(leaveAt);
                ++next;
                ++gone;
            }
        }
    }

    // In place: the rows that stay close up over the leaving ones, then
    // spread out from the back to make room for the arriving ones.
    std::size_t kept = leaving.empty() ? rows.size() : leaving.front();
    for (std::size_t read = kept, gone = 0; read < rows.size(); ++read) {
        if (gone < leaving.size() && leaving[gone] == read) {
            ++gone;
            continue;
        }
        rows[kept] = std::move(rows[read]);
        rowKeys_[kept] = rowKeys_[read];
        ++kept;
    }
    const std::size_t total = kept + arriving.size();
    rows.resize(std::max(kept, total));
    rowKeys_.resize(rows.size());
    for (std::size_t write = total, in = arriving.size(); in > 0;) {
        --write;
        if (arrivalSlot[in - 1] == write) {
            --in;
            rows[write] = saved[arriving[in]].object;
            rowKeys_[write] = saved[arriving[in]].placed;
        } else {
            --kept;
            rows[write] = std::move(rows[kept]);
            rowKeys_[write] = rowKeys_[kept];
        }
    }
    sections_.front().numberOfObjects = rows.size();
    if (changes) describeChanges(deleted, inserted, runs, rows, *changes);
    return true;
}

void FetchedResultsController::storeDidSave(const Value& userInfo) {
    if (sections_.empty()) return;
    std::vector<Change> changes;
    if (!followsSavesIncrementally() || !applySavedObjects(userInfo, &changes)) {
        auto result = context_->executeFetchRequest(request_);
        if (!result) return;  // keep the last good result
        changes.clear();
        adoptFetchedObjects(std::move(*result), userInfo, &changes);
    }
    notify(changes);
}

void FetchedResultsController::notify(const std::vector<Change>& changes) {
    if (changes.empty()) return;
    auto delegate = delegate_.lock();
    if (!delegate) return;
    delegate->controllerWillChangeContent(*this);
    for (const auto& c : changes) delegate->controller(*this, c.object, c.from, c.type, c.to);
    delegate->controllerDidChangeContent(*this);
}

}  // namespace platform
