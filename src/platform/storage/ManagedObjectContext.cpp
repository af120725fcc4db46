/*
 * Tracks the objects of one store that a host works with, and turns their unsaved changes into one
 * batch for the store. Stored rows become objects through materialize(), which keeps one live
 * object per row by means of registry_, a map of weak references. Unsaved work is held strongly in
 * three lists: inserted_, touched_ and deleted_. Fetches and counts consult these lists to decide
 * whether the store can answer alone; save() empties them into the store, while rollback() and
 * reset() drop them. Nothing here locks, so calls belong on the context's queue, which perform()
 * and performAndWait() reach.
 */
#include "platform/storage/ManagedObjectContext.h"

#include <algorithm>
#include <unordered_set>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/ObjectStoreError.h"
#include "platform/storage/ObjectStoreQuery.h"
#include "platform/storage/ObjectStoreValues.h"

namespace platform {

namespace {

// Lower bound between two prunes, so that a small registry is not walked after a handful of
// registrations.
constexpr std::size_t kPruneInterval = 256;

ErrorPtr contextError(long code, std::string text) {
    return Error::withDescription(kCocoaErrorDomain, code, std::move(text));
}

// Names from a request may come from outside: cut them short in error texts.
std::string shown(std::string_view name) {
    // Keeps at most 64 characters: a name of 70 shows its first 64, then the dots and the closing
    // quote.
    return "'" + std::string(name.substr(0, 64)) + (name.size() > 64 ? "...'" : "'");
}

}  // namespace

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type, std::shared_ptr<ObjectStore> store)
    : concurrencyType_(type), store_(std::move(store)) {
    // A private context gets a serial queue of its own; any other type shares the main loop.
    if (type == ConcurrencyType::PrivateQueue) {
        queue_ = SerialQueue::create("ManagedObjectContext");
    } else {
        queue_ = MainLoop::main();
    }
}

ManagedObjectContext::~ManagedObjectContext() = default;

// Refusing a null store here lets the other methods use store_ unchecked. The context must be
// owned by a shared_ptr, because perform() and save() call shared_from_this() and objects point
// back through weak_from_this().
std::shared_ptr<ManagedObjectContext> ManagedObjectContext::create(ConcurrencyType type,
                                                                   std::shared_ptr<ObjectStore> store) {
    if (!store) return nullptr;
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(type, std::move(store)));
}

void ManagedObjectContext::perform(std::function<void()> block) {
    if (!block) return;
    // The context stays alive until its block has run, as on the platform.
    queue_->async([self = shared_from_this(), block = std::move(block)] { block(); });
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
    if (block) queue_->sync(block);
}

// ---- objects ----

ManagedObjectPtr ManagedObjectContext::newInstance(const EntityDescription& entity, ErrorPtr* error) {
    ManagedObjectPtr object = entity.instanceFactory() ? entity.instanceFactory()() : std::make_shared<ManagedObject>();
    // An entity already set means that the factory handed out an object in use. Taking it would
    // overwrite its values and ID while a context may still track it, so it is refused like a null
    // result.
    if (!object || object->entity_) {
        setError(error, contextError(ObjectStoreError::CoreData,
                                     "The instance factory of entity " + entity.name() + " gave no new object"));
        return nullptr;
    }
    return object;
}

ManagedObjectPtr ManagedObjectContext::insertNewObject(std::string_view entityName, ErrorPtr* error) {
    auto entity = store_->entity(entityName);
    if (!entity) {
        setError(error, contextError(ObjectStoreError::CoreData, "Unknown entity " + shown(entityName)));
        return nullptr;
    }
    ManagedObjectPtr object = newInstance(*entity, error);
    if (!object) return nullptr;
    const auto& attributes = entity->attributes();
    // Both vectors get one slot per attribute, since the rest of the code indexes them in parallel
    // without checking their sizes.
    object->values_.assign(attributes.size(), Value());
    object->committed_.assign(attributes.size(), Value());
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        std::string reason;
        // Defaults go into values_ only. committed_ stays nil because nothing is stored yet, so
        // changedValues() on a new object includes its defaults.
        if (!attributes[i].defaultValue.isNil()) {
            objectstore::coerceAttributeValue(attributes[i], attributes[i].defaultValue, &object->values_[i], &reason);
        }
    }
    object->entity_ = entity;
    object->context_ = weak_from_this();
    object->objectID_ = ManagedObjectID::makeTemporary(store_->identifier(), entity->name());
    object->inserted_ = true;
    // This strong reference keeps an unsaved object alive even if the caller drops it. The object
    // has no primary key yet, so it enters registry_ only when saved.
    inserted_.push_back(object);
    return object;
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object) {
    // Null, detached objects and those of another context are ignored without an error.
    if (!object || object->context_.lock().get() != this) return;
    // The store has never seen an inserted object, so it is forgotten at once and save() has
    // nothing to delete.
    if (object->inserted_) {
        std::erase(inserted_, object);
        detach(*object);
        return;
    }
    // The flag keeps deleted_ free of duplicates; a second call would otherwise make save() send
    // two deletes for one row. The object may also be in touched_, which is why readers of that
    // list check deleted_.
    if (!object->deleted_) {
        object->deleted_ = true;
        deleted_.push_back(object);
    }
}

// Moves a stored object from weak to strong ownership: registry_ alone would let it die with its
// unsaved values once the host lets go. Inserted objects are already held by inserted_, and
// touched_ on the object makes sure it is listed once. Being listed does not prove a change, since
// a value may be set back, so readers of the list also ask hasChangedValues().
void ManagedObjectContext::objectDidChange(ManagedObject& object) {
    if (object.inserted_ || object.touched_) return;
    object.touched_ = true;
    touched_.push_back(std::static_pointer_cast<ManagedObject>(object.shared_from_this()));
}

// Cuts the object's link to the context and clears its flags, but leaves the lists and the
// registry to the caller. Entity, ID and values stay, so a host that still holds the object can go
// on reading it.
void ManagedObjectContext::detach(ManagedObject& object) {
    object.context_.reset();
    object.inserted_ = false;
    object.deleted_ = false;
    object.touched_ = false;
}

// Gives null both for a key never registered and for an object that has since died and whose entry
// awaits pruning. Entities are matched by address, not by name.
ManagedObjectPtr ManagedObjectContext::registered(const EntityDescription* entity, std::int64_t primaryKey) const {
    auto it = registry_.find({entity, primaryKey});
    return it == registry_.end() ? nullptr : it->second.lock();
}

void ManagedObjectContext::pruneRegistry() {
    std::erase_if(registry_, [](const auto& entry) { return entry.second.expired(); });
    registrationsSincePrune_ = 0;
}

void ManagedObjectContext::registrationsAdded(std::size_t count) {
    // Entries of objects gone are dropped once as many were added as the
    // registry holds (at least kPruneInterval): each prune walks the whole
    // registry, so the walks cost a constant per registration, and the
    // registry stays within about twice the live objects.
    registrationsSincePrune_ += count;
    // The size already includes the new entries. If 1000 remain after a prune, the next one comes
    // after 999 new keys: the size is then 1999, and half of it rounds down to 999.
    if (registrationsSincePrune_ >= std::max(kPruneInterval, registry_.size() / 2)) pruneRegistry();
}

ManagedObjectPtr ManagedObjectContext::materialize(const std::shared_ptr<const EntityDescription>& entity,
                                                   ObjectStore::Row&& row, ErrorPtr* error) {
    const auto& attributes = entity->attributes();
    // The whole row is decoded before any object is touched, so a column that cannot be read
    // leaves a registered object as it was. The row must hold its columns in attribute order.
    std::vector<Value> values(attributes.size());
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (!objectstore::attributeValue(attributes[i], row.columns[i], &values[i], error)) return nullptr;
    }
    // Returning the registered object keeps a row from being represented by two objects, whose
    // edits could then overwrite each other.
    if (auto existing = registered(entity.get(), row.primaryKey)) {
        // Unsaved changes win over the store; otherwise the object follows it.
        if (!existing->deleted_ && !existing->hasChangedValues()) {
            // Both vectors get the same values, so the refreshed object does not count as changed.
            existing->committed_ = values;
            existing->values_ = std::move(values);
        }
        return existing;
    }
    ManagedObjectPtr object = newInstance(*entity, error);
    if (!object) return nullptr;
    object->entity_ = entity;
    object->context_ = weak_from_this();
    object->objectID_ = std::make_shared<ManagedObjectID>(store_->identifier(), entity->name(), row.primaryKey);
    object->committed_ = values;
    object->values_ = std::move(values);
    // The entry is weak, so fetching alone does not keep objects alive. It also replaces an
    // expired entry left under the same key.
    registry_[{entity.get(), row.primaryKey}] = object;
    registrationsAdded(1);
    return object;
}

// Converts the current values to the column form that the store works with, so that a compiled
// plan can match and sort unsaved objects with the same code as fetched ones.
std::vector<Value> ManagedObjectContext::comparableColumns(const ManagedObject& object) {
    const auto& attributes = object.entity_->attributes();
    std::vector<Value> columns(attributes.size());
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const Value& v = object.values_[i];
        if (attributes[i].type == AttributeType::Transformable) {
            // Predicates ask a transformable attribute only whether it has a value.
            columns[i] = v.isNil() ? Value() : Value(true);
        } else {
            objectstore::columnValue(attributes[i], v, &columns[i], nullptr);
        }
    }
    return columns;
}

bool ManagedObjectContext::hasPendingChanges(const EntityDescription* entity) const {
    for (const auto& o : inserted_) {
        if (o->entity_.get() == entity) return true;
    }
    for (const auto& o : deleted_) {
        if (o->entity_.get() == entity) return true;
    }
    for (const auto& o : touched_) {
        // An object set back to its stored values stays in touched_ until the next save or
        // rollback, so membership alone would send fetches down the slower path for nothing.
        if (o->entity_.get() == entity && o->hasChangedValues()) return true;
    }
    return false;
}

// ---- fetching ----

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::fetch(const FetchRequest& request, bool applyWindow,
                                                                         ErrorPtr* error) {
    auto entity = store_->entity(request.entityName());
    if (!entity) {
        setError(error, contextError(ObjectStoreError::CoreData, "Unknown entity " + shown(request.entityName())));
        return std::nullopt;
    }
    objectstore::CompiledFetch plan;
    if (!plan.compile(request, *entity, error)) return std::nullopt;

    std::vector<ObjectStore::Row> rows;
    std::vector<ManagedObjectPtr> result;
    const bool pending = request.includesPendingChanges() && hasPendingChanges(entity.get());
    // With nothing unsaved to consider, the store filters, sorts and cuts the window, and only the
    // rows wanted are read. If the request excludes pending changes, the match is made on stored
    // values, yet a changed object among the results still comes back with its unsaved ones.
    if (!pending) {
        std::size_t limit = applyWindow ? request.fetchLimit() : 0;
        std::size_t offset = applyWindow ? request.fetchOffset() : 0;
        if (!store_->selectRows(*entity, plan, limit, offset, &rows, error)) return std::nullopt;
        result.reserve(rows.size());
        for (auto& row : rows) {
            auto object = materialize(entity, std::move(row), error);
            if (!object) return std::nullopt;
            result.push_back(std::move(object));
        }
        return result;
    }

    // Unsaved changes count: read every stored match, then judge changed,
    // deleted and inserted objects in memory, and order and window here.
    if (!store_->selectRows(*entity, plan, 0, 0, &rows, error)) return std::nullopt;
    // One candidate for the merged result. sequence breaks ties: it is the primary key for a
    // stored object and the position in inserted_ for a new one, so it is comparable only between
    // items with the same inserted flag.
    struct Item {
        ManagedObjectPtr object;
        std::vector<Value> columns;
        bool inserted;
        std::int64_t sequence;
    };
    std::vector<Item> items;
    std::unordered_set<const ManagedObject*> seen;
    for (auto& row : rows) {
        // The stored row matched, but the unsaved values may not, and a deleted object must not
        // show up at all.
        if (auto existing = registered(entity.get(), row.primaryKey);
            existing && (existing->deleted_ || existing->hasChangedValues())) {
            continue;  // judged below with its unsaved values
        }
        // Copied first because the row is handed over as an rvalue on the next line.
        std::int64_t key = row.primaryKey;
        auto object = materialize(entity, std::move(row), error);
        if (!object) return std::nullopt;
        seen.insert(object.get());
        items.push_back({object, comparableColumns(*object), false, key});
    }
    for (const auto& o : touched_) {
        // Covers stored objects with unsaved values, including those that match only because of
        // the edit and whose rows the store did not return. Deleted ones are left out here and
        // above, so they vanish from the result before they are saved.
        if (o->entity_ != entity || o->deleted_ || seen.count(o.get()) || !o->hasChangedValues()) continue;
        auto columns = comparableColumns(*o);
        if (plan.matches(columns)) items.push_back({o, std::move(columns), false, o->objectID_->primaryKey()});
    }
    for (std::size_t i = 0; i < inserted_.size(); ++i) {
        const auto& o = inserted_[i];
        if (o->entity_ != entity) continue;
        auto columns = comparableColumns(*o);
        if (plan.matches(columns)) items.push_back({o, std::move(columns), true, static_cast<std::int64_t>(i)});
    }
    // Where the request's order leaves a tie, stored objects come first by primary key, then new
    // ones in order of insertion. Keys 9 and 7 and one new object, all equal, come out as 7, 9,
    // new.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        int c = plan.compare(a.columns, b.columns);
        if (c != 0) return c < 0;
        if (a.inserted != b.inserted) return !a.inserted;
        return a.sequence < b.sequence;
    });
    // The offset is clamped to the number of items. With 5 items, offset 3 and limit 10, begin is
    // 3 and end is 5, which gives two objects; offset 8 gives begin 5 and an empty result. A limit
    // of 0 means no limit.
    std::size_t begin = applyWindow ? std::min(request.fetchOffset(), items.size()) : 0;
    std::size_t end = items.size();
    if (applyWindow && request.fetchLimit() > 0) end = std::min(end, begin + request.fetchLimit());
    for (std::size_t i = begin; i < end; ++i) result.push_back(std::move(items[i].object));
    return result;
}

std::optional<std::vector<ManagedObjectPtr>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                       ErrorPtr* error) {
    return fetch(request, true, error);
}

std::optional<std::size_t> ManagedObjectContext::countForFetchRequest(const FetchRequest& request, ErrorPtr* error) {
    auto entity = store_->entity(request.entityName());
    // When nothing is pending the store counts and no objects are made. An unknown entity falls
    // through to fetch(), which sets the error.
    if (entity && !(request.includesPendingChanges() && hasPendingChanges(entity.get()))) {
        objectstore::CompiledFetch plan;
        if (!plan.compile(request, *entity, error)) return std::nullopt;
        std::size_t total = 0;
        if (!store_->countRows(*entity, plan, &total, error)) return std::nullopt;
        // The window is applied by arithmetic: 10 matches with offset 4 and limit 5 leave 6, cut
        // to 5. The comparison comes first because the sizes are unsigned and an offset past the
        // end would wrap around.
        std::size_t n = total > request.fetchOffset() ? total - request.fetchOffset() : 0;
        if (request.fetchLimit() > 0) n = std::min(n, request.fetchLimit());
        return n;
    }
    auto objects = fetch(request, true, error);
    if (!objects) return std::nullopt;
    return objects->size();
}

ManagedObjectPtr ManagedObjectContext::existingObjectWithID(const ManagedObjectID& objectID, ErrorPtr* error) {
    // Primary keys mean something only within their own store, so an ID from another one could
    // otherwise name an unrelated row.
    if (objectID.storeIdentifier() != store_->identifier()) {
        setError(error, contextError(ObjectStoreError::CoreData,
                                     "The object ID " + objectID.uriRepresentation() + " belongs to another store"));
        return nullptr;
    }
    auto entity = store_->entity(objectID.entityName());
    if (!entity) {
        setError(error, contextError(ObjectStoreError::CoreData, "Unknown entity " + shown(objectID.entityName())));
        return nullptr;
    }
    auto gone = [&] {
        setError(error, contextError(ObjectStoreError::ObjectDeleted,
                                     "The object " + objectID.uriRepresentation() + " is not in the store"));
        return nullptr;
    };
    // Temporary IDs exist only for objects in inserted_. After a save the object carries a
    // permanent ID, and its old temporary one is answered with ObjectDeleted.
    if (objectID.isTemporaryID()) {
        for (const auto& o : inserted_) {
            if (*o->objectID_ == objectID) return o;
        }
        return gone();
    }
    // Unsaved work is returned without asking the store. This includes an object marked deleted,
    // which can be found by ID until the deletion is saved.
    if (auto existing = registered(entity.get(), objectID.primaryKey());
        existing && (existing->deleted_ || existing->hasChangedValues())) {
        return existing;
    }
    ObjectStore::Row row;
    bool found = false;
    // An unchanged object is read again even if registered: its values are refreshed, and a row
    // that is gone is noticed. found tells a missing row from a failed read, which returns false.
    if (!store_->selectRow(*entity, objectID.primaryKey(), &row, &found, error)) return nullptr;
    if (!found) return gone();
    return materialize(entity, std::move(row), error);
}

// ---- changes ----

bool ManagedObjectContext::hasChanges() const {
    if (!inserted_.empty() || !deleted_.empty()) return true;
    return std::any_of(touched_.begin(), touched_.end(), [](const auto& o) { return o->hasChangedValues(); });
}

std::vector<ManagedObjectPtr> ManagedObjectContext::insertedObjects() const { return inserted_; }

std::vector<ManagedObjectPtr> ManagedObjectContext::updatedObjects() const {
    std::vector<ManagedObjectPtr> out;
    for (const auto& o : touched_) {
        // A changed object that was also deleted counts only as deleted, so save() does not update
        // a row it is about to remove.
        if (!o->deleted_ && o->hasChangedValues()) out.push_back(o);
    }
    return out;
}

std::vector<ManagedObjectPtr> ManagedObjectContext::deletedObjects() const { return deleted_; }

std::vector<ManagedObjectPtr> ManagedObjectContext::registeredObjects() const {
    // An object is in inserted_ before its first save and in registry_ after it, so the two parts
    // do not overlap. Objects marked deleted are still included until that is saved.
    std::vector<ManagedObjectPtr> out = inserted_;
    for (const auto& [key, weak] : registry_) {
        if (auto o = weak.lock()) out.push_back(std::move(o));
    }
    return out;
}

// Works in three stages: observers and willSave() hooks run, the changes are collected and
// checked, and only after the store took the batch are the objects updated. A failure in the
// second stage or in the store returns with lists, flags and values as the hooks left them, so the
// caller can correct a value and save again, or roll back.
bool ManagedObjectContext::save(ErrorPtr* error) {
    if (!hasChanges()) {
        // Objects set back to their stored values need not be kept any longer.
        for (const auto& o : touched_) o->touched_ = false;
        touched_.clear();
        return true;
    }
    auto self = shared_from_this();  // observers and hooks may drop the last other owner
    auto& center = NotificationCenter::defaultCenter();
    center.post(ManagedObjectContextWillSaveNotification, this);

    // The loops run over copies because a hook may insert or delete objects and so alter the lists
    // being walked. Each list is walked once: an object that a hook inserts is saved below but
    // gets no willSave() call of its own.
    for (const auto& o : std::vector<ManagedObjectPtr>(inserted_)) o->willSave();
    for (const auto& o : updatedObjects()) o->willSave();
    for (const auto& o : std::vector<ManagedObjectPtr>(deleted_)) o->willSave();

    // The hooks may have changed objects: take the lists as they are now.
    const std::vector<ManagedObjectPtr> inserted = inserted_;
    const std::vector<ManagedObjectPtr> updated = updatedObjects();
    const std::vector<ManagedObjectPtr> deleted = deleted_;

    std::vector<ObjectStore::Change> changes;
    changes.reserve(inserted.size() + updated.size() + deleted.size());
    // Runs for inserted and updated objects but not for deleted ones, which may lack a mandatory
    // value. The first missing attribute stops the save, and its name goes into the error under
    // NSValidationErrorKey.
    auto checkMandatory = [&](const ManagedObject& o) {
        const auto& attributes = o.entity_->attributes();
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            if (!attributes[i].optional && o.values_[i].isNil()) {
                if (error) {
                    Dictionary info{
                        {kLocalizedDescriptionKey, Value("The attribute " + attributes[i].name + " of entity " +
                                                         o.entity_->name() + " needs a value")},
                        {"NSValidationErrorKey", Value(attributes[i].name)}};
                    *error = Error::make(kCocoaErrorDomain, ObjectStoreError::ValidationMissingMandatoryProperty,
                                         Value(std::move(info)));
                }
                return false;
            }
        }
        return true;
    };
    for (const auto& o : inserted) {
        if (!checkMandatory(*o)) return false;
        ObjectStore::Change change;
        change.kind = ObjectStore::Change::Kind::Insert;
        change.entity = o->entity_.get();
        const auto& attributes = o->entity_->attributes();
        change.columns.reserve(attributes.size());
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            Value column;
            if (!objectstore::columnValue(attributes[i], o->values_[i], &column, error)) return false;
            // A new row needs only the columns that have a value.
            if (!column.isNil()) change.columns.emplace_back(i, std::move(column));
        }
        changes.push_back(std::move(change));
    }
    for (const auto& o : updated) {
        if (!checkMandatory(*o)) return false;
        ObjectStore::Change change;
        change.kind = ObjectStore::Change::Kind::Update;
        change.entity = o->entity_.get();
        change.primaryKey = o->objectID_->primaryKey();
        const auto& attributes = o->entity_->attributes();
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            // The same test as hasChangedValues(), applied per attribute: changing one of five
            // attributes sends one column and leaves the other four of the row alone.
            if (o->values_[i] == o->committed_[i] && o->values_[i].type() == o->committed_[i].type()) continue;
            Value column;
            if (!objectstore::columnValue(attributes[i], o->values_[i], &column, error)) return false;
            // Unlike for an insert, a nil column is sent too; without it, clearing an attribute
            // would leave the old value in the store.
            change.columns.emplace_back(i, std::move(column));
        }
        changes.push_back(std::move(change));
    }
    for (const auto& o : deleted) {
        ObjectStore::Change change;
        change.kind = ObjectStore::Change::Kind::Delete;
        change.entity = o->entity_.get();
        change.primaryKey = o->objectID_->primaryKey();
        changes.push_back(std::move(change));
    }

    std::vector<std::int64_t> keys;
    keys.reserve(inserted.size());
    // The keys come back in the order of the inserts, so keys[i] belongs to inserted[i]. Nothing
    // before this call has altered the objects' saved state.
    if (!store_->applyChanges(changes, &keys, error)) return false;

    Array insertedIDs, updatedIDs, deletedIDs;
    insertedIDs.reserve(inserted.size());
    for (std::size_t i = 0; i < inserted.size(); ++i) {
        auto& o = *inserted[i];
        // The ID object is replaced, not modified, so a host that kept the temporary one still
        // holds the old ID.
        o.objectID_ = std::make_shared<ManagedObjectID>(store_->identifier(), o.entity_->name(), keys[i]);
        o.committed_ = o.values_;
        o.inserted_ = false;
        // Registered from now on, so that a later fetch of this row returns this object and not a
        // second one.
        registry_[{o.entity_.get(), keys[i]}] = inserted[i];
        insertedIDs.push_back(Value(o.objectID_));
    }
    // Saved objects stay registered only as long as someone holds them; a
    // context that inserts for a long time must not keep an entry (and the
    // object's memory, which the entry's weak reference pins) for each.
    registrationsAdded(inserted.size());
    inserted_.clear();
    for (const auto& o : updated) updatedIDs.push_back(Value(o->objectID_));
    for (const auto& o : touched_) {
        o->touched_ = false;
        // The current values become the new baseline, so the next save sends only later changes.
        // Deleted objects keep their last stored values as committed.
        if (!o->deleted_) o->committed_ = o->values_;
    }
    touched_.clear();
    for (const auto& o : deleted) {
        // The key must be read and the entry dropped so that registered() no longer finds an
        // object whose row is gone.
        registry_.erase({o->entity_.get(), o->objectID_->primaryKey()});
        deletedIDs.push_back(Value(o->objectID_));
        detach(*o);
    }
    deleted_.clear();

    // Built after the new IDs were assigned, so InsertedObjectIDsKey carries permanent IDs that
    // another context on the same store can look up.
    Dictionary info{{InsertedObjectIDsKey, Value(std::move(insertedIDs))},
                    {UpdatedObjectIDsKey, Value(std::move(updatedIDs))},
                    {DeletedObjectIDsKey, Value(std::move(deletedIDs))}};
    // Posted last, when the lists are empty and the objects carry their saved state, so an
    // observer may use the context or save again.
    center.post(ManagedObjectContextDidSaveNotification, this, Value(std::move(info)));
    return true;
}

// Undoes unsaved work from memory, without reading the store: objects return to the values last
// saved or fetched, which may be older than the rows. Inserted objects have no stored state to
// return to, so they are detached and keep their values.
void ManagedObjectContext::rollback() {
    for (const auto& o : inserted_) detach(*o);
    inserted_.clear();
    for (const auto& o : touched_) {
        o->values_ = o->committed_;
        o->touched_ = false;
    }
    touched_.clear();
    // A deleted object may have been changed before or after its deletion, so its values are
    // restored along with the flag. It stayed in registry_ the whole time and is found there again
    // as a normal object.
    for (const auto& o : deleted_) {
        o->values_ = o->committed_;
        o->deleted_ = false;
    }
    deleted_.clear();
}

// Lets go of the objects without restoring their values; those a host still holds become detached.
// Detaching has to come before the lists are cleared, since they are the way to reach the objects.
// With the registry empty, a later fetch of the same row makes a new object.
void ManagedObjectContext::reset() {
    for (const auto& o : registeredObjects()) detach(*o);
    for (const auto& o : touched_) detach(*o);
    for (const auto& o : deleted_) detach(*o);
    inserted_.clear();
    touched_.clear();
    deleted_.clear();
    registry_.clear();
}

}  // namespace platform
