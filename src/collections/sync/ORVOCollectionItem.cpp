/*
 * Keeps server collection items as managed objects and converts their data to JSON for the store
 * and back. The static methods of the item type forward to one shared class object, which builds
 * predicates, fetches, and inserts or updates in the entity it was named for. A create call
 * narrows through three overloads: wire item, then its fields, then a looked-up object whose
 * attributes are set. Item data passes through a transformer that consults a process-wide registry
 * of model classes, so a class has to be registered before its data is read back as models.
 * Nothing here saves the context.
 */
#include "collections/sync/ORVOCollectionItem.h"

#include <map>
#include <mutex>

#include "collections/detail/OptionalText.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FetchRequest.h"

using orvo::collections::detail::optionalText;
using platform::Dictionary;
using platform::ManagedObjectContextPtr;
using platform::ManagedObjectPtr;
using platform::Value;

const char* const CollectionItemWillSaveNotification = "CollectionItemWillSave";
const char* const CollectionItemWillSaveNotificationItemKey = "item";
const char* const ORVOCollectionItemErrorDomain = "ORVOCollectionItemErrorDomain";

namespace {

// Item classes whose stored data reads back as models, by class name.
struct ItemClassRegistry {
    // Registration and look-up may come from different threads, so both take this lock.
    platform::Mutex mutex;
    // The map holds bare pointers, so a registered schema has to live as long as the process-wide
    // registry. The transparent comparator lets find() search with a string_view without building
    // a string.
    std::map<std::string, const ORVOModelSchema*, std::less<>> classes CS_GUARDED_BY(mutex);

    // The function-local static is built on first use, and the language makes that initialisation
    // thread-safe.
    static ItemClassRegistry& shared() {
        static ItemClassRegistry registry;
        return registry;
    }
    // The pointer is used after the lock is released. That works because entries are only added,
    // never replaced or erased.
    const ORVOModelSchema* find(std::string_view name) {
        platform::MutexLock lock(mutex);
        auto it = classes.find(name);
        return it == classes.end() ? nullptr : it->second;
    }
};

// These two keys are part of the stored data. If they were renamed, records already written would
// no longer match in attributeValue and would come back as a plain dictionary with the keys
// "model" and "json".
constexpr const char* kModelClassKey = "$model";
constexpr const char* kModelJSONKey = "$json";

// Keeps item data as JSON: a dictionary (or any plain value) as it is, a model
// as {"$model": class name, "$json": its JSON dictionary}. Top-level keys of
// a plain dictionary that begin with "$" get one more "$", so no stored
// dictionary is taken for a model.
class ItemDataTransformer : public platform::AttributeTransformer {
public:
    // Gives nullopt when the value has no stored form: an object that is not an ORVOModel, or a
    // model the JSON adapter cannot turn into JSON.
    std::optional<Value> storedValue(const Value& value) const override {
        if (value.isObject()) {
            auto model = value.objectAs<ORVOModel>();
            if (!model) return std::nullopt;
            platform::ErrorPtr error;
            Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*model, &error);
            if (json.isNil()) return std::nullopt;
            return Value(Dictionary{{kModelClassKey, Value(model->className())}, {kModelJSONKey, json}});
        }
        // Only top-level keys need escaping, because attributeValue looks for the marker keys at
        // the top level alone. For example, {"$model": 1, "a": 2} is stored as {"$$model": 1, "a":
        // 2}, while a "$" key in a nested dictionary stays as it is.
        if (const Dictionary* d = value.asDictionary(); d && hasDollarKey(*d)) {
            Dictionary escaped;
            escaped.reserve(d->size());
            for (const auto& [key, item] : *d) escaped.set(key.starts_with('$') ? "$" + key : key, item);
            return Value(std::move(escaped));
        }
        return value;
    }

    // Reverses storedValue. The marker pair is tested before any "$" is stripped: an escaped
    // dictionary cannot hold a key that is exactly "$model", since its "$" keys all begin with
    // "$$".
    std::optional<Value> attributeValue(const Value& stored) const override {
        const Dictionary* d = stored.asDictionary();
        // Values without a "$" key were stored unchanged, so they are returned without a copy
        // being rebuilt key by key.
        if (!d || !hasDollarKey(*d)) return stored;
        const Value* name = d->find(kModelClassKey);
        const Value* json = d->find(kModelJSONKey);
        if (name && json && name->isString()) {
            if (const ORVOModelSchema* schema = ItemClassRegistry::shared().find(name->stringRef())) {
                platform::ErrorPtr error;
                // When the JSON no longer fits the model class, the error is dropped and the raw
                // JSON is returned below, just as for an unregistered class. Readers of itemData
                // must therefore be ready for a dictionary where a model was stored.
                if (auto model = ORVOJSONAdapter::modelOfClass(*schema, *json, &error)) return Value(model);
            }
            return *json;
        }
        // Takes off exactly the one "$" that storedValue added, so "$$model" becomes "$model"
        // again and "a" stays "a".
        Dictionary plain;
        plain.reserve(d->size());
        for (const auto& [key, item] : *d) plain.set(key.starts_with('$') ? key.substr(1) : key, item);
        return Value(std::move(plain));
    }

private:
    // Both directions use this test to choose between passing a dictionary through and rewriting
    // it, so they have to agree on it.
    static bool hasDollarKey(const Dictionary& d) {
        for (const auto& entry : d)
            if (entry.first.starts_with('$')) return true;
        return false;
    }
};

// Both IDs are needed, since the entity's uniqueness constraint covers the pair and the same item
// ID may occur in two collections.
platform::PredicatePtr itemPredicate(const std::string& collectionID, const std::string& itemID) {
    return platform::Predicate::andPredicateWithSubpredicates(
        {platform::Predicate::equal("collectionID", Value(collectionID)),
         platform::Predicate::equal("itemID", Value(itemID))});
}

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> castAll(std::optional<std::vector<ManagedObjectPtr>>&& objects) {
    // Keeps a failed fetch (nullopt) distinct from a fetch that found nothing (an empty vector).
    if (!objects) return std::nullopt;
    std::vector<std::shared_ptr<T>> out;
    out.reserve(objects->size());
    // Objects of another type are left out silently, so the result can be shorter than the fetch.
    // The pointers are moved out of the input, which the caller gives up.
    for (auto& object : *objects)
        if (auto typed = std::dynamic_pointer_cast<T>(std::move(object))) out.push_back(std::move(typed));
    return out;
}

}  // namespace

// ---- ORVOCollectionItem ----

void ORVOCollectionItem::willSave() {
    // The base class runs first. shared_from_this() then requires the object to be owned by a
    // shared_ptr, which the default instance factory ensures with make_shared; a custom factory
    // must do the same.
    ManagedObject::willSave();
    auto self = std::static_pointer_cast<ORVOCollectionItem>(shared_from_this());
    platform::NotificationCenter::defaultCenter().post(
        CollectionItemWillSaveNotification, nullptr,
        Value(Dictionary{{CollectionItemWillSaveNotificationItemKey, Value(std::move(self))}}));
}

const std::shared_ptr<const ORVOCollectionItemClass>& ORVOCollectionItem::collectionItemClass() {
    // One class object serves all static methods of the type, and a reference to it stays valid
    // for the life of the process.
    static const std::shared_ptr<const ORVOCollectionItemClass> shared =
        std::make_shared<ORVOCollectionItemClass>(kEntityName);
    return shared;
}

std::shared_ptr<ORVOCollectionItem> ORVOCollectionItem::collectionItemWithCollectionID(
    const std::string& collectionID, const std::string& itemID, const ManagedObjectContextPtr& MOC) {
    // The cast gives nullptr when nothing was found, and also when the entity's factory makes
    // objects that are not ORVOCollectionItem.
    return std::dynamic_pointer_cast<ORVOCollectionItem>(
        collectionItemClass()->collectionItemWithCollectionID(collectionID, itemID, MOC));
}

std::optional<std::vector<std::shared_ptr<ORVOCollectionItem>>> ORVOCollectionItem::collectionItemsWithCollectionID(
    const std::string& collectionID, const ManagedObjectContextPtr& MOC) {
    return castAll<ORVOCollectionItem>(collectionItemClass()->collectionItemsWithCollectionID(collectionID, MOC));
}

std::optional<std::vector<std::shared_ptr<ORVOCollectionItem>>>
ORVOCollectionItem::collectionItemsFilteredUsingPredicte(const platform::PredicatePtr& predicate,
                                                         const ManagedObjectContextPtr& MOC) {
    return castAll<ORVOCollectionItem>(collectionItemClass()->collectionItemsFilteredUsingPredicte(predicate, MOC));
}

ManagedObjectPtr ORVOCollectionItem::createOrUpdateCollectionID(const std::string& collectionID,
                                                                const ORVOBaseCollectionItem& collectionItemPayload,
                                                                const Value& itemData,
                                                                const std::optional<std::string>& sourceMethodName,
                                                                bool isInitialFetch, const ManagedObjectContextPtr& MOC,
                                                                platform::ErrorPtr* error) {
    return collectionItemClass()->createOrUpdateCollectionID(collectionID, collectionItemPayload, itemData,
                                                             sourceMethodName, isInitialFetch, MOC, error);
}

void ORVOCollectionItem::deleteCollectionItemWithCollectionID(const std::string& collectionID,
                                                              const std::string& itemID,
                                                              const ManagedObjectContextPtr& MOC) {
    collectionItemClass()->deleteCollectionItemWithCollectionID(collectionID, itemID, MOC);
}

void ORVOCollectionItem::registerItemClass(const ORVOModelSchema& itemClass) {
    auto& registry = ItemClassRegistry::shared();
    platform::MutexLock lock(registry.mutex);
    // emplace keeps the first schema registered under a name, so registering the same class again
    // changes nothing. The name has to equal the className() of the models, because that is what
    // storedValue writes and attributeValue looks up.
    registry.classes.emplace(itemClass.className(), &itemClass);
}

// ---- ORVOCollectionItemClass ----

ORVOCollectionItemClass::ORVOCollectionItemClass(std::string entityName) : entityName_(std::move(entityName)) {}

// The attribute names here must match the ones used by the predicates, by setValue in
// createOrUpdateCollectionItem and by the item's accessors.
platform::EntityDescription ORVOCollectionItemClass::entityDescription(InstanceFactory factory) const {
    using platform::AttributeType;
    platform::EntityDescription entity(entityName_);
    // The uniqueness constraint's index (collectionID, itemID) also serves
    // look-ups by collection.
    entity.addAttribute("collectionID", AttributeType::String);
    entity.addAttribute("itemID", AttributeType::String);
    entity.addAttribute("createdAt", AttributeType::String);
    entity.addAttribute("updatedAt", AttributeType::String);
    platform::AttributeDescription itemData("itemData", AttributeType::Transformable);
    // Without the transformer, model objects in itemData would not be turned into the JSON form
    // described above.
    itemData.transformer = std::make_shared<ItemDataTransformer>();
    entity.addAttribute(std::move(itemData));
    entity.addUniquenessConstraint({"collectionID", "itemID"});
    // An empty factory selects the default one, which makes plain ORVOCollectionItem objects.
    entity.setInstanceFactory(factory ? std::move(factory) : [] { return std::make_shared<ORVOCollectionItem>(); });
    return entity;
}

ManagedObjectPtr ORVOCollectionItemClass::collectionItemWithCollectionID(const std::string& collectionID,
                                                                         const std::string& itemID,
                                                                         const ManagedObjectContextPtr& MOC) const {
    // A failed fetch and a fetch without a match both end as nullptr; callers who must tell them
    // apart should use the vector-returning methods.
    auto items = collectionItemsFilteredUsingPredicte(itemPredicate(collectionID, itemID), MOC);
    if (!items || items->empty()) return nullptr;
    if (items->size() > 1) WDXLogError("There should be not more than one collection item matching itemID");
    return items->front();
}

std::optional<std::vector<ManagedObjectPtr>> ORVOCollectionItemClass::collectionItemsWithCollectionID(
    const std::string& collectionID, const ManagedObjectContextPtr& MOC) const {
    return collectionItemsFilteredUsingPredicte(platform::Predicate::equal("collectionID", Value(collectionID)), MOC);
}

std::optional<std::vector<ManagedObjectPtr>> ORVOCollectionItemClass::collectionItemsFilteredUsingPredicte(
    const platform::PredicatePtr& predicate, const ManagedObjectContextPtr& MOC) const {
    // A missing context is reported like a failed fetch, with a log line and nullopt, so callers
    // need no check of their own before a look-up.
    if (!MOC) {
        WDXLogError("Error occured while fetching collection item using predicate, %@",
                    predicate ? predicate->predicateFormat() : std::string("(null)"));
        return std::nullopt;
    }
    platform::FetchRequest request(entityName_);
    request.setPredicate(predicate);
    platform::ErrorPtr error;
    auto result = MOC->executeFetchRequest(request, &error);
    if (!result)
        WDXLogError("Error occured while fetching collection item using predicate, %@",
                    predicate ? predicate->predicateFormat() : std::string("(null)"));
    return result;
}

// The source method and the initial-fetch flag are part of the protocol but have no effect on what
// this class stores.
ManagedObjectPtr ORVOCollectionItemClass::createOrUpdateCollectionID(
    const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload, const Value& itemData,
    const std::optional<std::string>& /*sourceMethodName*/, bool /*isInitialFetch*/, const ManagedObjectContextPtr& MOC,
    platform::ErrorPtr* error) const {
    return createOrUpdateCollectionID(collectionID, collectionItemPayload.itemID, collectionItemPayload.createdAt,
                                      collectionItemPayload.updatedAt, itemData, MOC, error);
}

ManagedObjectPtr ORVOCollectionItemClass::createOrUpdateCollectionID(
    const std::string& collectionID, const std::optional<std::string>& itemID,
    const std::optional<std::string>& createdAt, const std::optional<std::string>& updatedAt, const Value& itemData,
    const ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const {
    ManagedObjectPtr existing;
    // The look-up is skipped when the ID or the context is missing; the call below then refuses
    // the item and sets the error.
    if (itemID && MOC) existing = collectionItemWithCollectionID(collectionID, *itemID, MOC);
    return createOrUpdateCollectionItem(existing, collectionID, itemID, createdAt, updatedAt, itemData, MOC, error);
}

ManagedObjectPtr ORVOCollectionItemClass::createOrUpdateCollectionItem(
    const ManagedObjectPtr& existing, const std::string& collectionID, const std::optional<std::string>& itemID,
    const std::optional<std::string>& createdAt, const std::optional<std::string>& updatedAt, const Value& itemData,
    const ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const {
    // Checked before anything is inserted, so a refused item leaves no empty object in the
    // context. A missing context gives the same error code but no log line.
    if (!itemID) {
        WDXLogError("Received a collection item without sufficient info. Discarding it");
        platform::setError(
            error, platform::Error::make(ORVOCollectionItemErrorDomain, ORVOCollectionItemErrorInsufficientInfo));
        return nullptr;
    }
    if (!MOC) {
        platform::setError(
            error, platform::Error::make(ORVOCollectionItemErrorDomain, ORVOCollectionItemErrorInsufficientInfo));
        return nullptr;
    }
    ManagedObjectPtr object = existing;
    // Only a missing object leads to an insert; an object passed in is updated in place and keeps
    // its identity in the context.
    if (!object) {
        object = MOC->insertNewObject(entityName_, error);
        if (!object) return nullptr;
    }
    // Every value is written as received; the caller decides what to apply.
    if (!object->setValue("collectionID", Value(collectionID), error) ||
        !object->setValue("itemID", Value(*itemID), error) ||
        !object->setValue("updatedAt", optionalText(updatedAt), error) ||
        !object->setValue("createdAt", optionalText(createdAt), error) ||
        !object->setValue("itemData", itemData, error)) {
        // The chain stops at the first refused value, with the error set by that call. Values set
        // before it are not undone here.
        return nullptr;
    }
    // At this point the object has only been changed in the context; it reaches the store when the
    // caller saves.
    WDXLogInfo("CollectionID: %@ ItemID: %@ saved to core data", collectionID, *itemID);
    return object;
}

void ORVOCollectionItemClass::deleteCollectionItemWithCollectionID(const std::string& collectionID,
                                                                   const std::string& itemID,
                                                                   const ManagedObjectContextPtr& MOC) const {
    // Does nothing when the item is not found. A null context is never dereferenced, because the
    // look-up already returns nullptr for it.
    if (auto object = collectionItemWithCollectionID(collectionID, itemID, MOC)) MOC->deleteObject(object);
}

// ---- observation ----

bool orvo::detail::collectionUpdateFields(const Value& userInfo, const std::string& collectionID,
                                          std::optional<std::string>* itemID,
                                          std::optional<std::string>* lastUpdateTime) {
    const Value id = userInfo[ORVOCollectionIDKey];
    // On false the two outputs are left untouched, so the caller must not read them. An update for
    // collection "B" seen by an observer of "A" ends here.
    if (!id.isString() || id.stringRef() != collectionID) return false;
    const Value item = userInfo[ORVOCollectionItemIDKey];
    const Value time = userInfo[ORVOCollectionItemLastUpdateTimeKey];
    *itemID = item.isString() ? std::optional<std::string>(item.stringRef()) : std::nullopt;
    *lastUpdateTime = time.isString() ? std::optional<std::string>(time.stringRef()) : std::nullopt;
    // A matching collection is enough for true: a missing or non-text item ID or time becomes
    // nullopt instead of rejecting the notification.
    return true;
}
