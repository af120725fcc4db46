/*
 * Turns synced collection items into stored messages and answers questions about them.
 * createOrUpdateMessage finds or inserts the object for a collection and item, then fills its
 * attributes from the payload; updateWithCollectionID later reads those attributes to decide
 * whether the template can be shown, so it has to run second. Look-ups during a sync go through
 * SyncLookups, a mutex-guarded table shared by the whole process, before they reach the store.
 * prepareForItemIDs fills that table for a batch, and its returned token must be held until the
 * batch is done. VizletAppDataClass builds on the same path and adds a sort order.
 */
#include "vizlets/data/ORVOVizletMessage.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

#include "collections/sync/ORVOCollectionsClient.h"
#include "foundation/DictionaryAdditions.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ObjectAdditions.h"
#include "foundation/ObjectStoreAdditions.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/FetchRequest.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

using platform::Dictionary;
using platform::ManagedObjectContextPtr;
using platform::ManagedObjectPtr;
using platform::Value;

// Domain of the failures of createOrUpdateMessage, with code 0 for both a missing ID or context
// and a failed insert.
const char* const ORVOVizletMessageErrorDomain = "ORVOVizletMessageErrorDomain";
// VizletAppDataClass reports its failures under this domain instead, also with code 0.
const char* const VizletAppDataItemErrorDomain = "VizletAppDataItemErrorDomain";
const char* const VizletAppDataEntityName = "VizletAppData";
// Key inside payload1. The stored attribute of the same name holds that value as JSON text.
const char* const ORVOAttributeValueTemplateData = "templateData";

namespace {

constexpr const char* kPayload1 = "payload1";
// Sits inside payload1, so the full path is payloads, payload1, dataAttributes.
constexpr const char* kDataAttributes = "dataAttributes";

// Each element of an array through the string transformer.
ValueTransformerPtr stringArrayTransformer() {
    return ValueTransformer::make([](const Value& value, bool* success, platform::ErrorPtr* error) -> Value {
        // An absent array is no error: it gives a nil value and leaves the success flag as it was.
        if (!value.hasValue()) return Value();
        auto strings = ValueTransformer::valueTransformerForName(ORVOStringValueTransformerName);
        // Fails for a value that is not an array, and also when the named string transformer is
        // not registered.
        if (!value.isArray() || !strings) {
            if (success) *success = false;
            return Value();
        }
        platform::Array out;
        for (const auto& element : value.arrayRef()) {
            // Reset for each element, since the transformer is only expected to write it on
            // failure.
            bool ok = true;
            Value text = strings->transformedValue(element, &ok, error);
            if (!ok) {
                // One bad element fails the whole array, so a caller never gets a shortened list.
                if (success) *success = false;
                return Value();
            }
            out.push_back(std::move(text));
        }
        return Value(std::move(out));
    });
}

// "SHOW_TEXT" / "ALERT" 0, any other value 1; a number other than 0 writes back nothing.
ValueTransformerPtr enumTransformer(std::string zeroText) {
    // Both lambdas hold their own copy of zeroText, because the transformer outlives this call.
    return ValueTransformer::make(
        [zeroText](const Value& value, bool*, platform::ErrorPtr*) {
            // The comparison is exact: with zeroText "ALERT", "ALERT" gives 0 while "alert", a
            // number or nil gives 1.
            return Value(value.isString() && value.stringRef() == zeroText ? 0ULL : 1ULL);
        },
        [zeroText](const Value& value, bool*, platform::ErrorPtr*) {
            // Only 0 has a known text. A 1 may have come from any other text, so it cannot be
            // turned back.
            return value.isNumber() && value.int64Value() == 0 ? Value(zeroText) : Value();
        });
}

// The "attributes" record kept as its JSON dictionary.
class MessageAttributesTransformer : public platform::AttributeTransformer {
public:
    // Gives no value when the object is of another type or cannot be written as JSON. The error
    // stays local, so the caller learns only that it failed.
    std::optional<Value> storedValue(const Value& value) const override {
        auto attributes = value.objectAs<ORVOGenericMessageAttributes>();
        if (!attributes) return std::nullopt;
        platform::ErrorPtr error;
        Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*attributes, &error);
        if (json.isNil()) return std::nullopt;
        return json;
    }
    // The reverse of storedValue: rebuilds the model from the stored dictionary, and gives no
    // value when that does not succeed.
    std::optional<Value> attributeValue(const Value& stored) const override {
        platform::ErrorPtr error;
        auto model = ORVOJSONAdapter::modelOfClass(ORVOGenericMessageAttributes::schema(), stored, &error);
        if (!model) return std::nullopt;
        return Value(model);
    }
};

// The result points into the given dictionary and is valid only while that dictionary lives. Null
// input or a missing payload1 gives null, so callers can chain the call without checks.
const Dictionary* payload1Of(const Dictionary* payloads) {
    if (!payloads) return nullptr;
    const Value* payload1 = payloads->find(kPayload1);
    return payload1 ? payload1->asDictionary() : nullptr;
}

// An absent text becomes a nil value, so setting it clears what an earlier sync stored.
Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Matches the same pair of attributes as the entity's uniqueness constraint, so its index can
// serve the query.
platform::PredicatePtr messagePredicate(const std::string& collectionID, const std::string& itemID) {
    return platform::Predicate::andPredicateWithSubpredicates(
        {platform::Predicate::equal("collectionID", Value(collectionID)),
         platform::Predicate::equal("collectionItemID", Value(itemID))});
}

// The sync's look-ups of messages, by context, entity, collection and item:
// - messages this class inserted that the context has not saved yet. The
//   sync applies many items before it saves; a fetch that counts unsaved
//   changes judges every unsaved object in memory, so looking each item up
//   that way would cost the whole batch per item;
// - what the store held of a batch's items, read at once before the batch
//   (prepareForItemIDs): the stored message, or none. These answer only
//   while the batch's token lives, which holds the messages read.
// Anything else is read from the store through its index.
class SyncLookups {
public:
    // Unknown sends the caller to the store, while None is a firm answer that there is no message
    // and saves the fetch.
    enum class Answer { Unknown, Found, None };

    static SyncLookups& shared() {
        // One table for the process, created on first use; the language makes that initialisation
        // thread-safe.
        static SyncLookups lookups;
        return lookups;
    }
    Answer find(const ManagedObjectContextPtr& MOC, std::string_view entity, std::string_view collectionID,
                std::string_view itemID, ORVOVizletMessagePtr* found) {
        // Held for the whole look-up, since the pointer from scope() leads into guarded data and a
        // stale entry may be erased.
        platform::MutexLock lock(mutex_);
        // A look-up passes false so that asking about an unseen collection does not create an
        // empty scope.
        Items* items = scope(MOC.get(), entity, collectionID, false);
        if (!items) return Answer::Unknown;
        auto entry = items->find(itemID);
        if (entry == items->end()) return Answer::Unknown;
        // A stale entry is removed on sight and the question goes back to the store.
        if (!isCurrent(entry->second, MOC.get())) {
            items->erase(entry);
            return Answer::Unknown;
        }
        if (!entry->second.stored) {
            *found = entry->second.message.lock();
            return Answer::Found;
        }
        auto message = entry->second.message.lock();
        // An entry recorded as holding no message has an empty weak pointer, so it also ends here.
        if (!message || message->isDeleted()) return Answer::None;  // as the store's row of a deleted object
        *found = std::move(message);
        return Answer::Found;
    }
    void addInserted(const ManagedObjectContextPtr& MOC, std::string_view entity, std::string_view collectionID,
                     std::string_view itemID, const ORVOVizletMessagePtr& message) {
        // No batch is attached: the entry counts for as long as the message is unsaved, whether or
        // not a batch is running.
        add(MOC, entity, collectionID, itemID, Entry{message, {}, false, false});
    }
    // message nullptr: the store holds none.
    void addStored(const ManagedObjectContextPtr& MOC, std::string_view entity, std::string_view collectionID,
                   std::string_view itemID, const ORVOVizletMessagePtr& message,
                   const std::shared_ptr<const void>& batch) {
        // The none flag is needed because an empty weak pointer alone could also mean a message
        // that has since been released.
        add(MOC, entity, collectionID, itemID, Entry{message, batch, true, message == nullptr});
    }

private:
    struct Entry {
        // Weak, so that the table does not keep messages in memory; the context or the batch token
        // has to do that.
        std::weak_ptr<ORVOVizletMessage> message;
        std::weak_ptr<const void> batch;  // stored entries: the batch they serve
        bool stored = false;
        bool none = false;  // stored entries: the store held no message
    };
    struct TextHash {
        using is_transparent = void;
        // Together with is_transparent and std::equal_to<> this allows finding by string_view. It
        // works because a string and a view of the same text hash alike.
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // By item ID; looked up by views, without making a key.
    using Items = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;
    // The entries of one context, entity and collection (a handful in all).
    struct Scope {
        // Serves only as an identity to compare; it is never dereferenced and does not keep the
        // context alive.
        const platform::ManagedObjectContext* context;
        std::string entity;
        std::string collectionID;
        Items items;
    };

    // A plain scan is enough for so few scopes. The returned pointer may be used only while the
    // mutex is held, as a sweep can remove the scope.
    Items* scope(const platform::ManagedObjectContext* MOC, std::string_view entity, std::string_view collectionID,
                 bool make) CS_REQUIRES(mutex_) {
        for (auto& s : scopes_) {
            if (s.context == MOC && s.entity == entity && s.collectionID == collectionID) return &s.items;
        }
        if (!make) return nullptr;
        scopes_.push_back(Scope{MOC, std::string(entity), std::string(collectionID), {}});
        // The list does not move its elements, so adding further scopes leaves this address valid.
        return &scopes_.back().items;
    }

    // An inserted message still unsaved in its context; a stored answer of a
    // batch still running whose message is still in the context.
    static bool isCurrent(const Entry& entry, const platform::ManagedObjectContext* MOC) {
        if (entry.stored) {
            // Once the token is released, its stored answers end, even if a message they name is
            // still alive.
            if (entry.batch.expired()) return false;
            // There is no message to check here, so the live batch alone decides.
            if (entry.none) return true;
        }
        auto message = entry.message.lock();
        // Covers a message that was released, and one that no longer belongs to this context.
        if (!message || message->managedObjectContext().get() != MOC) return false;
        // An inserted entry stops counting once the message is no longer marked as inserted, as
        // after a save; from then on the store can answer.
        return entry.stored || message->isInserted();
    }

    void add(const ManagedObjectContextPtr& MOC, std::string_view entity, std::string_view collectionID,
             std::string_view itemID, Entry entry) {
        platform::MutexLock lock(mutex_);
        Items& items = *scope(MOC.get(), entity, collectionID, true);
        // A newer entry replaces the older one. If a batch recorded that item "a" has no message
        // and "a" is then inserted, the insert takes over, so a second "a" in the batch updates
        // that message instead of adding another.
        if (auto it = items.find(itemID); it != items.end())
            it->second = std::move(entry);
        else
            items.emplace(std::string(itemID), std::move(entry));
        // Counts additions, replacements included, rather than entries held.
        if (++added_ >= sweepAt_) {
            // Saved, dropped, finished and foreign entries leave; every scope is swept.
            std::size_t kept = 0;
            for (auto& s : scopes_) {
                // Each scope is judged against its own context, not the one that triggered the
                // sweep.
                std::erase_if(s.items, [&s](const auto& e) { return !isCurrent(e.second, s.context); });
                kept += s.items.size();
            }
            // The reference to the current scope's items must not be used after this, since that
            // scope may be gone.
            std::erase_if(scopes_, [](const Scope& s) { return s.items.empty(); });
            added_ = 0;
            // The next sweep waits for at least as many additions as entries were kept, so the
            // cost per addition stays low. With 3000 kept it comes after 3000 more additions; with
            // 200 kept, after 1024.
            sweepAt_ = std::max<std::size_t>(1024, kept);
        }
    }

    platform::Mutex mutex_;
    std::list<Scope> scopes_ CS_GUARDED_BY(mutex_);  // stable addresses
    std::size_t added_ CS_GUARDED_BY(mutex_) = 0;
    std::size_t sweepAt_ CS_GUARDED_BY(mutex_) = 1024;
};

// Predicates take arrays of values, so the strings are wrapped one by one in the same order.
platform::Array textArray(const std::vector<std::string>& texts) {
    platform::Array out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.emplace_back(text);
    return out;
}

}  // namespace

// ---- records

ORVO_MODEL_PROPERTIES(
    ORVOVizletDataAttributes,
    property("isFeatured", &ORVOVizletDataAttributes::isFeatured).transformer(ORVOBooleanValueTransformerName),
    property("featuredSortOrder", &ORVOVizletDataAttributes::featuredSortOrder)
        .transformer(ORVONumberValueTransformerName),
    property("expiry", &ORVOVizletDataAttributes::expiry).transformer(ORVOTimestampValueTransformerName),
    property("sortOrder", &ORVOVizletDataAttributes::sortOrder).transformer(ORVONumberValueTransformerName),
    property("ifiList", &ORVOVizletDataAttributes::ifiList).transformer([] { return stringArrayTransformer(); }),
    property("corpIDList", &ORVOVizletDataAttributes::corpIDList).transformer([] { return stringArrayTransformer(); }))

ORVO_MODEL_PROPERTIES(VizletAppDataAttributes, property("sortOrder", &VizletAppDataAttributes::sortOrder))

ORVO_MODEL_PROPERTIES(ORVOInboxItemTapAction, property("type", &ORVOInboxItemTapAction::type).transformer([] {
    // Anything but "SHOW_TEXT" reads as 1.
    return enumTransformer("SHOW_TEXT");
}),
                      property("medium", &ORVOInboxItemTapAction::medium).transformer([] {
                          // Anything but "ALERT" reads as 1.
                          return enumTransformer("ALERT");
                      }),
                      property("text", &ORVOInboxItemTapAction::text))

ORVO_MODEL_PROPERTIES(
    ORVOInboxItemPresentationMarkup,
    property("statusColor", &ORVOInboxItemPresentationMarkup::statusColor).transformer(ORVOStringValueTransformerName),
    property("tapAction", &ORVOInboxItemPresentationMarkup::tapAction)
        .transformer(orvo_nestedModel<ORVOInboxItemTapAction>()))

ORVO_MODEL_PROPERTIES(
    ORVOClaimReceiptInfo, property("storeName", &ORVOClaimReceiptInfo::storeName),
    property("storeLocation", &ORVOClaimReceiptInfo::storeLocation),
    property("txnAmount", &ORVOClaimReceiptInfo::txnAmount).transformer(currencyValueTransformer()),
    property("txnStatus", &ORVOClaimReceiptInfo::txnStatus).transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES(ORVOInboxTemplateStoreReceipt,
                      property("claimInfo", &ORVOInboxTemplateStoreReceipt::claimInfo)
                          .transformer(orvo_nestedModel<ORVOClaimReceiptInfo>()),
                      property("presentationMarkup", &ORVOInboxTemplateStoreReceipt::presentationMarkup)
                          .transformer(orvo_nestedModel<ORVOInboxItemPresentationMarkup>()))

namespace {
// Shared by both attribute records, which differ only in the model they build from the same
// dictionary.
template <class M>
std::shared_ptr<M> dataAttributesRecord(const Dictionary* payloads) {
    const Dictionary* payload1 = payload1Of(payloads);
    const Value* attributes = payload1 ? payload1->find(kDataAttributes) : nullptr;
    // A missing payload1, a missing dataAttributes and a nil one are treated alike: logged as
    // information, with null returned.
    if (!attributes || !attributes->hasValue()) {
        WDXLogInfo(
            "Ignoring generic messages with missing payload1 or dataAttributes field while parsing for "
            "dataAttributes");
        return nullptr;
    }
    return orvo_modelFromJSONDictionary<M>(*attributes);
}
}  // namespace

std::shared_ptr<ORVOVizletDataAttributes> ORVOVizletDataAttributes::vizletDataAttributesFromDictionary(
    const std::optional<Dictionary>& payloads) {
    return dataAttributesRecord<ORVOVizletDataAttributes>(payloads ? &*payloads : nullptr);
}

// Returns the raw value with its unmapped keys, and nil without a log line when it is missing.
Value ORVOVizletDataAttributes::dataAttributesDictFromDictionary(const std::optional<Dictionary>& payloads) {
    const Dictionary* payload1 = payload1Of(payloads ? &*payloads : nullptr);
    const Value* attributes = payload1 ? payload1->find(kDataAttributes) : nullptr;
    return attributes ? *attributes : Value();
}

std::shared_ptr<VizletAppDataAttributes> VizletAppDataAttributes::vizletDataAttributesFromDictionary(
    const std::optional<Dictionary>& payloads) {
    return dataAttributesRecord<VizletAppDataAttributes>(payloads ? &*payloads : nullptr);
}

// ---- the stored message

std::shared_ptr<ORVOGenericMessageAttributes> ORVOVizletMessage::attributes() const {
    return value("attributes").objectAs<ORVOGenericMessageAttributes>();
}

std::optional<Dictionary> ORVOVizletMessage::payloads() const {
    // The value stays in a local while its dictionary is copied out. Each call makes that copy, so
    // readers of a single field do better with the pointer route in isVizletData().
    Value v = value("payloads");
    if (const Dictionary* d = v.asDictionary()) return *d;
    return std::nullopt;
}

bool ORVOVizletMessage::isNonVizletLegacyMessage() const {
    auto a = attributes();
    // A message without attributes does not count as legacy.
    return a && a->isNonVizletLegacyMessage;
}

bool ORVOVizletMessage::isStaticStoreReceipt() const {
    auto a = attributes();
    // Both texts must be present and match, ignoring case, so "Templated-Message" passes too.
    return a && a->messageType && a->templateID && wdx_caseInsensitiveEqual(*a->messageType, "templated-message") &&
           wdx_caseInsensitiveEqual(*a->templateID, "static-template-store-receipt-basic");
}

bool ORVOVizletMessage::isVizletData() const {
    // Must stay in a named local, because the pointers below lead into it. Working on it directly
    // avoids the copy that payloads() makes.
    const Value stored = value("payloads");
    const Dictionary* payload1 = payload1Of(stored.asDictionary());
    const Value* data = payload1 ? payload1->find(ORVOAttributeValueTemplateData) : nullptr;
    return data && data->hasValue();
}

// Built anew on each call from the stored attributes and payloads; nothing is cached, so callers
// that need it repeatedly should keep the result.
std::shared_ptr<ORVOVizletData> ORVOVizletMessage::vizletData() const {
    if (!isVizletData()) return nullptr;
    ORVOGenericMessagePayload message(messageID(), attributes(), payloads(), lastUpdateTime());
    return ORVOVizletData::vizletDataWithMessage(message);
}

std::shared_ptr<ORVOInboxTemplateStoreReceipt> ORVOVizletMessage::staticStoreReceipt() const {
    if (!isStaticStoreReceipt()) return nullptr;
    auto p = payloads();
    // The receipt test looks only at the attributes, so the payloads can still be absent here.
    if (!p) return nullptr;
    return orvo_modelFromJSONDictionary<ORVOInboxTemplateStoreReceipt>(Value(std::move(*p)));
}

// Decides isTemplateUsable, and sets it on every path so that no value from an earlier run
// remains. The tests run in order: legacy messages are unusable, store receipts are usable without
// a template, and the rest need a template, data and the manager's consent.
void ORVOVizletMessage::updateWithCollectionID(const std::optional<std::string>& collectionID,
                                               const ManagedObjectContextPtr& MOC,
                                               ORVOVizletRenderabilityChecking& vizletManager,
                                               const std::shared_ptr<ORVOCollectionItem>& collectionItem) {
    // Only fills a gap: a collection ID already stored is kept, even if the argument differs.
    if (!this->collectionID() && collectionID) setValue("collectionID", Value(*collectionID));
    // Comes before the receipt test, so a message that meets both counts as legacy and unusable.
    if (isNonVizletLegacyMessage()) {
        setValue("isTemplateUsable", Value(false));
        return;
    }
    // Receipts do not depend on a synced template, so neither the look-up nor templateVersion is
    // reached.
    if (isStaticStoreReceipt()) {
        setValue("isTemplateUsable", Value(true));
        return;
    }
    std::shared_ptr<ORVOCollectionItem> templateItem = collectionItem;
    // Without a given item only the base template collection is looked in;
    // a template of a newer collection does not count here.
    if (!templateItem)
        templateItem = ORVOCollectionItem::collectionItemWithCollectionID(ORVOTemplateCollectionID,
                                                                          templateID().value_or(""), MOC);
    if (!templateItem) {
        setValue("isTemplateUsable", Value(false));
        return;
    }
    // Written before the data is checked, so the version is recorded even if the message turns out
    // unusable below.
    setValue("templateVersion", optionalText(templateItem->updatedAt()));
    auto data = vizletData();
    if (!data) {
        setValue("isTemplateUsable", Value(false));
        return;
    }
    auto wrapper = orvo_modelFromJSONDictionary<ORVOVizletTemplateWrapper>(templateItem->itemData());
    ORVOVizletTemplatePtr presentation = wrapper ? wrapper->presentation() : nullptr;
    // Covers both an item that cannot be read as a wrapper and a wrapper without a presentation.
    if (!presentation) {
        setValue("isTemplateUsable", Value(false));
        return;
    }
    // The manager has the last word, on this data with this presentation, so the stored flag
    // reflects the moment of the call. Run the method again when the template changes.
    setValue("isTemplateUsable", Value(vizletManager.canCreateViewForData(data, presentation, MOC)));
}

// ---- the class side

std::string ORVOVizletMessageClass::entityName() const {
    PLATFORM_ASSERT_FAILURE("Must be implemented by claas subclass");
    // An empty name is the mark the look-ups test for, returning nothing instead of querying.
    return "";
}

platform::EntityDescription::InstanceFactory ORVOVizletMessageClass::instanceFactory() const {
    return [] { return std::make_shared<ORVOVizletMessage>(); };
}

platform::EntityDescription ORVOVizletMessageClass::entityDescription() const {
    // The name is supplied by the subclass, while the attributes are shared.
    platform::EntityDescription entity(entityName());
    addMessageAttributes(entity);
    entity.setInstanceFactory(instanceFactory());
    return entity;
}

void ORVOVizletMessageClass::addMessageAttributes(platform::EntityDescription& entity) {
    using platform::AttributeType;
    // These are plain texts, lastUpdateTime included, so comparing it in a query is a comparison
    // of text.
    for (const char* name : {"from", "to", "messageID", "collectionID", "collectionItemID", "lastUpdateTime"})
        entity.addAttribute(name, AttributeType::String);
    platform::AttributeDescription attributes("attributes", AttributeType::Transformable);
    // Lets callers set and read a model object while the store keeps a JSON dictionary.
    attributes.transformer = std::make_shared<MessageAttributesTransformer>();
    entity.addAttribute(std::move(attributes));
    entity.addAttribute("payloads", AttributeType::Transformable);
    platform::AttributeDescription unread("isUnread", AttributeType::Bool);
    unread.defaultValue = Value(false);
    entity.addAttribute(std::move(unread));
    entity.addAttribute("templateID", AttributeType::String);
    entity.addAttribute("templateVersion", AttributeType::String);
    platform::AttributeDescription usable("isTemplateUsable", AttributeType::Bool);
    // A new message counts as unusable until updateWithCollectionID has judged it.
    usable.defaultValue = Value(false);
    entity.addAttribute(std::move(usable));
    entity.addAttribute("expiry", AttributeType::Date);
    // JSON text, in contrast to the payloads attribute, which keeps the structure.
    entity.addAttribute("dataAttributes", AttributeType::String);
    entity.addAttribute("templateData", AttributeType::String);
    // Its index serves every look-up by collection, and by collection and item.
    entity.addUniquenessConstraint({"collectionID", "collectionItemID"});
}

// Finds or inserts the message, then writes its attributes from the item. It neither saves the
// context nor sets isTemplateUsable; both are left to the caller.
ORVOVizletMessagePtr ORVOVizletMessageClass::createOrUpdateMessage(
    const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload, const Value& itemData,
    const std::optional<std::string>& sourceMethodName, bool isInitialFetch, const ManagedObjectContextPtr& MOC,
    platform::ErrorPtr* error) const {
    // The item ID is half of the key, so without it the message could not be found again.
    if (!collectionItemPayload.itemID || !MOC) {
        WDXLogError("Received a vizlet message item without sufficient info. Discarding it");
        platform::setError(error, platform::Error::make(ORVOVizletMessageErrorDomain, 0));
        return nullptr;
    }
    const std::string& itemID = *collectionItemPayload.itemID;
    // An existing message is reused and overwritten, which keeps one object per collection and
    // item.
    ORVOVizletMessagePtr message = syncedMessage(collectionID, itemID, MOC);
    if (!message) {
        platform::ErrorPtr insertError;
        // The cast also rejects an object of another class, so the entity's factory must produce
        // ORVOVizletMessage or a class derived from it.
        message = std::dynamic_pointer_cast<ORVOVizletMessage>(MOC->insertNewObject(entityName(), &insertError));
        if (!message) {
            WDXLogError("Could not insert a vizlet message for itemID: %@", itemID);
            // The details in insertError are not passed on; the caller sees only the general
            // error.
            platform::setError(error, platform::Error::make(ORVOVizletMessageErrorDomain, 0));
            return nullptr;
        }
        // The store fetch in syncedMessage ignores unsaved changes, so without this entry a second
        // item with the same ID before the save would insert a duplicate.
        SyncLookups::shared().addInserted(MOC, entityName(), collectionID, itemID, message);
    }
    message->setValue("collectionID", Value(collectionID));
    message->setValue("collectionItemID", Value(itemID));
    message->setValue("lastUpdateTime", optionalText(collectionItemPayload.updatedAt));
    // Items from a first fetch or from the fragmented latest-items method arrive as read. Others
    // become unread, including an update to a message that was read before.
    const bool read =
        isInitialFetch || (sourceMethodName && *sourceMethodName == ORVOGetLatestCollectionItemsFragmentedMethodName);
    message->setValue("isUnread", Value(!read));

    // The item may already hold the payload model; only otherwise is it parsed from JSON.
    auto payload = itemData.objectAs<ORVOGenericMessagePayload>();
    if (!payload) payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(itemData);
    // The stored copy is read below: one copy of the payloads, not one per reading.
    const Value payloadsValue = payload && payload->payloads ? Value(*payload->payloads) : Value();
    // Points into payloadsValue, which therefore has to stay unchanged until the end of the
    // method.
    const Dictionary* payloads = payloadsValue.asDictionary();
    auto attributes = payload ? payload->attributes : nullptr;
    // With an unreadable payload this and the next three attributes are set to nil, yet the
    // message is kept and returned with its IDs.
    message->setValue("messageID", optionalText(payload ? payload->messageID : std::nullopt));
    message->setValue("attributes", attributes ? Value(attributes) : Value());
    message->setValue("payloads", payloadsValue);
    message->setValue("templateID", optionalText(attributes ? attributes->templateID : std::nullopt));

    auto dataAttributes = dataAttributesRecord<ORVOVizletDataAttributes>(payloads);
    // Set to nil when the item has no expiry, so one from an earlier version does not linger.
    message->setValue("expiry", dataAttributes && dataAttributes->expiry ? Value(*dataAttributes->expiry) : Value());
    // Lets a subclass opt out. When it is off the attribute is left untouched here.
    if (writesRawDataAttributes()) {
        const Dictionary* payload1 = payload1Of(payloads);
        const Value* rawAttributes = payload1 ? payload1->find(kDataAttributes) : nullptr;
        message->setValue("dataAttributes", rawAttributes && rawAttributes->hasValue()
                                                ? optionalText(orvo_JSONString(*rawAttributes))
                                                : Value());
    }

    const Dictionary* payload1 = payload1Of(payloads);
    const Value* templateData = payload1 ? payload1->find(ORVOAttributeValueTemplateData) : nullptr;
    if (templateData && templateData->hasValue()) {
        // A text copy of the value; vizletData() works from the payloads, not from this attribute.
        message->setValue("templateData", optionalText(orvo_JSONString(*templateData)));
    } else {
        WDXLogInfo(
            "Ignoring generic messages with missing payload1 or templateData field while parsing for templateData");
    }
    return message;
}

// Passes straight through; VizletAppDataClass has its own version that adds further attributes.
ManagedObjectPtr ORVOVizletMessageClass::createOrUpdateCollectionID(
    const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload, const Value& itemData,
    const std::optional<std::string>& sourceMethodName, bool isInitialFetch, const ManagedObjectContextPtr& MOC,
    platform::ErrorPtr* error) const {
    return createOrUpdateMessage(collectionID, collectionItemPayload, itemData, sourceMethodName, isInitialFetch, MOC,
                                 error);
}

void ORVOVizletMessageClass::deleteCollectionItemWithCollectionID(const std::string& collectionID,
                                                                  const std::string& itemID,
                                                                  const ManagedObjectContextPtr& MOC) const {
    // An unknown item is silently ignored. While a batch runs, its stored answer for a deleted
    // message turns to none, because find() checks for deletion.
    if (auto message = syncedMessage(collectionID, itemID, MOC)) MOC->deleteObject(message);
}

// Asks the shared table first and goes to the store only when that has no answer. Used on the sync
// path, where unsaved inserts are known from the table.
ORVOVizletMessagePtr ORVOVizletMessageClass::syncedMessage(const std::string& collectionID, const std::string& itemID,
                                                           const ManagedObjectContextPtr& MOC) const {
    const std::string entity = entityName();
    if (!MOC || entity.empty()) return nullptr;
    ORVOVizletMessagePtr known;
    switch (SyncLookups::shared().find(MOC, entity, collectionID, itemID, &known)) {
        case SyncLookups::Answer::Found:
            return known;
        case SyncLookups::Answer::None:
            // The batch already established that the store has no such message, so no query is
            // made.
            return nullptr;
        case SyncLookups::Answer::Unknown:
            break;
    }
    platform::FetchRequest request(entity);
    request.setPredicate(messagePredicate(collectionID, itemID));
    // Stored rows through the index; a stored object this context changed
    // comes back as that object, with its unsaved values.
    request.setIncludesPendingChanges(false);
    platform::ErrorPtr error;
    auto objects = MOC->executeFetchRequest(request, &error);
    // A failed fetch is asserted and then gives null, which a caller cannot tell from a message
    // that does not exist.
    if (!objects) {
        PLATFORM_ASSERT_FAILURE("Error occured while fetching vizletMessage using predicate, %@",
                                messagePredicate(collectionID, itemID)->predicateFormat());
        return nullptr;
    }
    for (auto& object : *objects) {
        auto message = std::dynamic_pointer_cast<ORVOVizletMessage>(object);
        // An object deleted in this context but not yet saved may still have its row in the store,
        // so it is passed over.
        if (message && !message->isDeleted()) return message;
    }
    return nullptr;
}

// Reads the stored messages of a batch in few queries and records an answer for each ID. Keep the
// returned token while the items are applied: once it is released the answers expire and each item
// costs a query again.
std::shared_ptr<const void> ORVOVizletMessageClass::prepareForItemIDs(const std::string& collectionID,
                                                                      const std::vector<std::string>& itemIDs,
                                                                      const ManagedObjectContextPtr& MOC) const {
    // Bounds the size of one query: 1200 IDs are read as 0 to 499, 500 to 999 and 1000 to 1199.
    constexpr std::size_t kIDsPerQuery = 500;
    const std::string entity = entityName();
    // A null token is no failure; the look-ups then simply go to the store.
    if (!MOC || entity.empty() || itemIDs.empty()) return nullptr;
    // Holds the messages read, so that the look-ups find them while the batch runs.
    auto batch = std::make_shared<std::vector<ORVOVizletMessagePtr>>();
    auto& lookups = SyncLookups::shared();
    for (std::size_t begin = 0; begin < itemIDs.size(); begin += kIDsPerQuery) {
        const std::size_t end = std::min(itemIDs.size(), begin + kIDsPerQuery);
        platform::Array ids;
        ids.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) ids.push_back(Value(itemIDs[i]));
        platform::FetchRequest request(entity);
        request.setPredicate(platform::Predicate::andPredicateWithSubpredicates(
            {platform::Predicate::equal("collectionID", Value(collectionID)),
             platform::Predicate::in("collectionItemID", std::move(ids))}));
        // Stored rows through the index, as the single look-up reads them.
        request.setIncludesPendingChanges(false);
        auto objects = MOC->executeFetchRequest(request);
        // Nothing is recorded for this chunk, so its IDs stay Unknown, and the remaining chunks
        // are still tried.
        if (!objects) continue;  // these items are looked up one by one
        // A deleted message is kept too: it answers none while it stays deleted.
        std::unordered_map<std::string, ORVOVizletMessagePtr> stored;
        for (const auto& object : *objects) {
            auto message = std::dynamic_pointer_cast<ORVOVizletMessage>(object);
            const Value itemID = message ? message->value("collectionItemID") : Value();
            // Skips objects of another class as well as messages without an item ID, which could
            // not be matched to a request.
            if (!itemID.isString()) continue;
            // Comes before the move below, which would leave nothing to keep.
            batch->push_back(message);
            // The first one not deleted in store order, as the single look-up answers.
            auto& slot = stored[itemID.stringRef()];
            // Replaces the slot only while it is empty or holds a deleted message; a live one is
            // not displaced by a later row.
            if (!slot || slot->isDeleted()) slot = std::move(message);
        }
        // Walks the requested IDs rather than the rows found, so that IDs without a row are
        // recorded as none. For new items this is what saves the query.
        for (std::size_t i = begin; i < end; ++i) {
            auto it = stored.find(itemIDs[i]);
            lookups.addStored(MOC, entity, collectionID, itemIDs[i], it == stored.end() ? nullptr : it->second, batch);
        }
    }
    // Returned as a pointer to const void, so that the caller can hold it but not look inside.
    return batch;
}

// The general query behind the readers. Unlike syncedMessage it does not switch off pending
// changes, and it neither consults the shared table nor sorts the result.
std::vector<ORVOVizletMessagePtr> ORVOVizletMessageClass::messagesFilteredUsingPredicte(
    const platform::PredicatePtr& predicate, const ManagedObjectContextPtr& MOC) const {
    std::vector<ORVOVizletMessagePtr> out;
    const std::string entity = entityName();
    if (!MOC || entity.empty()) return out;
    platform::FetchRequest request(entity);
    request.setPredicate(predicate);
    platform::ErrorPtr error;
    auto objects = MOC->executeFetchRequest(request, &error);
    // A failed fetch is asserted and gives an empty list, the same result as no match.
    if (!objects) {
        PLATFORM_ASSERT_FAILURE("Error occured while fetching vizletMessage using predicate, %@",
                                predicate ? predicate->predicateFormat() : std::string("(null)"));
        return out;
    }
    out.reserve(objects->size());
    for (auto& object : *objects)
        if (auto message = std::dynamic_pointer_cast<ORVOVizletMessage>(std::move(object)))
            out.push_back(std::move(message));
    return out;
}

ORVOVizletMessagePtr ORVOVizletMessageClass::messageWithCollectionID(const std::string& collectionID,
                                                                     const std::string& itemID,
                                                                     const ManagedObjectContextPtr& MOC) const {
    auto messages = messagesFilteredUsingPredicte(messagePredicate(collectionID, itemID), MOC);
    if (messages.empty()) return nullptr;
    // The pair should be unique. A second match is asserted and logged, and the first one is still
    // returned.
    if (messages.size() > 1) {
        PLATFORM_ASSERT_FAILURE("There should be not more than one message matching itemID");
        WDXLogError("There should be not more than one message matching itemID");
    }
    return messages.front();
}

std::vector<ORVOVizletMessagePtr> ORVOVizletMessageClass::messagesWithCollectionIDs(
    const std::vector<std::string>& collectionIDs, const std::string& templateID,
    const ManagedObjectContextPtr& MOC) const {
    auto predicate = predicateWithORConditionForItemsInArray(textArray(collectionIDs), "collectionID = %@",
                                                             "templateID = %@", platform::Array{Value(templateID)});
    // The query method does not reject a null predicate, so the case has to end here.
    if (!predicate) return {};
    return messagesFilteredUsingPredicte(predicate, MOC);
}

// Asks the store for a count instead of fetching the messages and counting them here.
std::size_t ORVOVizletMessageClass::countOfUnreadMessagesForCollectionIDs(const std::vector<std::string>& collectionIDs,
                                                                          const ManagedObjectContextPtr& MOC) const {
    const std::string entity = entityName();
    if (!MOC || entity.empty()) return 0;
    // The unread condition has its value written in the text, hence the empty argument list.
    auto predicate =
        predicateWithORConditionForItemsInArray(textArray(collectionIDs), "collectionID = %@", "isUnread = YES", {});
    if (!predicate) return 0;
    platform::FetchRequest request(entity);
    request.setPredicate(predicate);
    return orvo_countForFetchRequest(*MOC, request);
}

const std::shared_ptr<const ORVOVizletMessageClass>& ORVOVizletMessageClass::shared() {
    // Created on the first call and then shared; being const, it can be handed out freely as a
    // reference.
    static const std::shared_ptr<const ORVOVizletMessageClass> base = std::make_shared<ORVOVizletMessageClass>();
    return base;
}

// ---- VizletAppData

platform::EntityDescription::InstanceFactory VizletAppDataClass::instanceFactory() const {
    // Gives objects of this entity their own class, which still passes the cast to
    // ORVOVizletMessage in the shared code.
    return [] { return std::make_shared<VizletAppData>(); };
}

platform::EntityDescription VizletAppDataClass::entityDescription() const {
    // Starts from the shared attributes and the uniqueness constraint, so a change there reaches
    // this entity too.
    platform::EntityDescription entity = ORVOVizletMessageClass::entityDescription();
    platform::AttributeDescription sortOrder("sortOrder", platform::AttributeType::Int64);
    // Gives messages without an order a definite value instead of nil.
    sortOrder.defaultValue = Value(static_cast<long long>(VizletAppData::kNoSortOrder));
    entity.addAttribute(std::move(sortOrder));
    return entity;
}

ManagedObjectPtr VizletAppDataClass::createOrUpdateCollectionID(const std::string& collectionID,
                                                                const ORVOBaseCollectionItem& collectionItemPayload,
                                                                const Value& itemData,
                                                                const std::optional<std::string>& sourceMethodName,
                                                                bool isInitialFetch, const ManagedObjectContextPtr& MOC,
                                                                platform::ErrorPtr* error) const {
    // The base error is declined with nullptr, because the failure is reported below under this
    // class's own domain.
    auto message = createOrUpdateMessage(collectionID, collectionItemPayload, itemData, sourceMethodName,
                                         isInitialFetch, MOC, nullptr);
    if (!message) {
        platform::setError(error, platform::Error::make(VizletAppDataItemErrorDomain, 0));
        return nullptr;
    }
    // Held in a local, since the record is read through a pointer into it.
    const Value payloads = message->value("payloads");
    auto record = dataAttributesRecord<VizletAppDataAttributes>(payloads.asDictionary());
    std::int64_t sortOrder = VizletAppData::kNoSortOrder;
    // The mapping of sortOrder has no transformer, so the value can be of another type. The number
    // 7 is stored as 7, while the text "7" leaves kNoSortOrder.
    if (record && record->sortOrder.isNumber()) sortOrder = record->sortOrder.int64Value();
    // Written on each update, so an order that is gone from the item goes back to kNoSortOrder.
    message->setValue("sortOrder", Value(static_cast<long long>(sortOrder)));
    // The text is made from the record, not from the raw dictionary, so it carries only the mapped
    // sortOrder and drops other keys.
    Value json = record ? record->orvo_JSONDictionary() : Value();
    message->setValue("dataAttributes", json.hasValue() ? optionalText(orvo_JSONString(json)) : Value());
    return message;
}

std::vector<ORVOVizletMessagePtr> VizletAppDataClass::messagesWithCollectionID(
    const std::string& collectionID, const ManagedObjectContextPtr& MOC) const {
    // The request sets no sort order, so callers that need one must sort by sortOrder themselves.
    return messagesFilteredUsingPredicte(platform::Predicate::equal("collectionID", Value(collectionID)), MOC);
}

const std::shared_ptr<const VizletAppDataClass>& VizletAppDataClass::shared() {
    // Separate from the base class's shared object, so callers have to pick the class that matches
    // the entity they want.
    static const std::shared_ptr<const VizletAppDataClass> shared = std::make_shared<VizletAppDataClass>();
    return shared;
}
