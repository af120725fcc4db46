// Stored Vizlet messages: the items of message collections kept in the
// object store, shown as inbox rows, carousel cards, tour pages and screens.
//
// ORVOVizletMessage is the stored object of every message entity;
// VizletAppData is its one concrete kind (entity "VizletAppData", with a sort
// order). The class side of each (ORVOVizletMessageClass, VizletAppDataClass)
// is the stored-entity class the host registers with the collection manager:
// the sync then calls createOrUpdate / delete for every item it applies, on
// the background context's queue. Every operation runs on the queue of the
// context it is given and never saves.
//
// The host's model takes the entity from entityDescription(): the message
// attributes below, with a uniqueness constraint on (collectionID,
// collectionItemID) whose index serves every look-up by collection and item.
//
// Log lines name messages by IDs only: item data, payloads and template
// data never reach a log line.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/money/ORVOCurrency.h"
#include "collections/state/ORVOGenericMessagePayload.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "collections/sync/ORVOCollectionItem.h"
#include "foundation/ORVOModel.h"
#include "platform/storage/EntityDescription.h"
#include "platform/storage/ManagedObject.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/storage/Predicate.h"
#include "vizlets/data/ORVOVizletData.h"
#include "vizlets/data/ORVOVizletTemplateWrapper.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOVizletMessageErrorDomain;    // "ORVOVizletMessageErrorDomain"
extern const char* const VizletAppDataItemErrorDomain;    // "VizletAppDataItemErrorDomain"
extern const char* const VizletAppDataEntityName;         // "VizletAppData"
extern const char* const ORVOAttributeValueTemplateData;  // "templateData"

// ---- records read from a message's payloads

// "payload1"."dataAttributes" of a message, checked by its transformers.
class ORVOVizletDataAttributes : public ORVOModelWithoutNil {
public:
    ORVO_MODEL(ORVOVizletDataAttributes)
    bool isFeatured = false;
    std::optional<double> featuredSortOrder;
    std::optional<platform::Date> expiry;  // milliseconds since 1970 on the wire
    std::optional<double> sortOrder;
    std::optional<std::vector<std::string>> ifiList;
    std::optional<std::vector<std::string>> corpIDList;

    // The record of "dataAttributes" inside "payload1" of the payloads; nil
    // (INFO line) when either is missing, nil when it does not read.
    static std::shared_ptr<ORVOVizletDataAttributes> vizletDataAttributesFromDictionary(
        const std::optional<platform::Dictionary>& payloads);
    // The raw "dataAttributes" value inside "payload1"; nil when missing.
    static platform::Value dataAttributesDictFromDictionary(const std::optional<platform::Dictionary>& payloads);
};

// The same object read for VizletAppData: its sort order, and every key it
// arrived with (its JSON form is the original object).
class VizletAppDataAttributes : public ORVOModel, public ORVOOriginalPayloadModelProtocol {
public:
    ORVO_MODEL(VizletAppDataAttributes)
    platform::Value sortOrder;
    platform::Value originalPayloadValue;

    platform::Value originalPayload() const override { return originalPayloadValue; }
    void setOriginalPayload(platform::Value payload) override { originalPayloadValue = std::move(payload); }

    static std::shared_ptr<VizletAppDataAttributes> vizletDataAttributesFromDictionary(
        const std::optional<platform::Dictionary>& payloads);
};

// The static store receipt: "claimInfo" and "presentationMarkup" at the top
// level of a message's payloads.
class ORVOInboxItemTapAction : public ORVOModel {
public:
    ORVO_MODEL(ORVOInboxItemTapAction)
    std::uint64_t type = 0;    // "SHOW_TEXT" 0, any other value 1
    std::uint64_t medium = 0;  // "ALERT" 0, any other value 1
    std::optional<std::string> text;
};

class ORVOInboxItemPresentationMarkup : public ORVOModel {
public:
    ORVO_MODEL(ORVOInboxItemPresentationMarkup)
    std::optional<std::string> statusColor;
    std::shared_ptr<ORVOInboxItemTapAction> tapAction;
};

class ORVOClaimReceiptInfo : public ORVOModel {
public:
    ORVO_MODEL(ORVOClaimReceiptInfo)
    std::optional<std::string> storeName;
    std::optional<std::string> storeLocation;
    std::shared_ptr<ORVOCurrency> txnAmount;
    std::optional<std::string> txnStatus;
};

class ORVOInboxTemplateStoreReceipt : public ORVOModel {
public:
    ORVO_MODEL(ORVOInboxTemplateStoreReceipt)
    std::shared_ptr<ORVOClaimReceiptInfo> claimInfo;
    std::shared_ptr<ORVOInboxItemPresentationMarkup> presentationMarkup;
};

// What the template check asks of the view builder: whether the data can be
// rendered with the template. ORVOVizletManager answers it.
class ORVOVizletRenderabilityChecking {
public:
    virtual ~ORVOVizletRenderabilityChecking() = default;
    virtual bool canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data,
                                      const ORVOVizletTemplatePtr& vizletTemplate,
                                      const platform::ManagedObjectContextPtr& MOC) = 0;
};

// ---- the stored message

class ORVOVizletMessage : public platform::ManagedObject {
public:
    std::optional<std::string> from() const { return stringValue("from"); }
    std::optional<std::string> to() const { return stringValue("to"); }
    std::optional<std::string> messageID() const { return stringValue("messageID"); }
    std::optional<std::string> collectionID() const { return stringValue("collectionID"); }
    std::optional<std::string> collectionItemID() const { return stringValue("collectionItemID"); }
    std::optional<std::string> lastUpdateTime() const { return stringValue("lastUpdateTime"); }
    std::shared_ptr<ORVOGenericMessageAttributes> attributes() const;
    std::optional<platform::Dictionary> payloads() const;
    bool isUnread() const { return boolValue("isUnread").value_or(false); }
    std::optional<std::string> templateID() const { return stringValue("templateID"); }
    std::optional<std::string> templateVersion() const { return stringValue("templateVersion"); }
    bool isTemplateUsable() const { return boolValue("isTemplateUsable").value_or(false); }
    std::optional<platform::Date> expiry() const { return dateValue("expiry"); }
    std::optional<std::string> dataAttributes() const { return stringValue("dataAttributes"); }
    std::optional<std::string> templateData() const { return stringValue("templateData"); }

    // The host marks messages read (showing one does not).
    void setIsUnread(bool unread) { setValue("isUnread", platform::Value(unread)); }

    // ---- templating
    bool isNonVizletLegacyMessage() const;
    // messageType "templated-message" and templateID
    // "static-template-store-receipt-basic", both without regard to case.
    bool isStaticStoreReceipt() const;
    // payloads has "payload1" holding "templateData".
    bool isVizletData() const;
    std::shared_ptr<ORVOVizletData> vizletData() const;
    std::shared_ptr<ORVOInboxTemplateStoreReceipt> staticStoreReceipt() const;

    // The template check: decides isTemplateUsable (and templateVersion) for
    // the message. Without a given template item the template is looked up
    // in its newest template collection, as every other template lookup does
    // (the user store's template index, the base collection when the index
    // names none).
    void updateWithCollectionID(const std::optional<std::string>& collectionID,
                                const platform::ManagedObjectContextPtr& MOC,
                                ORVOVizletRenderabilityChecking& vizletManager,
                                const std::shared_ptr<ORVOCollectionItem>& collectionItem = nullptr);
};

using ORVOVizletMessagePtr = std::shared_ptr<ORVOVizletMessage>;

class VizletAppData : public ORVOVizletMessage {
public:
    static constexpr std::int64_t kNoSortOrder = std::numeric_limits<std::int64_t>::max();
    std::int64_t sortOrder() const { return int64Value("sortOrder").value_or(kNoSortOrder); }
};

// ---- the class side

class ORVOVizletMessageClass : public ORVOCollectionModelClassProtocol {
public:
    virtual ~ORVOVizletMessageClass() = default;

    // The entity of the concrete class. The abstract base has none: it
    // reports "Must be implemented by claas subclass" and gives "".
    virtual std::string entityName() const;
    std::string className() const override { return entityName(); }

    // The entity for the host's model; its objects are of the class.
    virtual platform::EntityDescription entityDescription() const;
    // Adds the attributes every message entity has, and the uniqueness
    // constraint on (collectionID, collectionItemID).
    static void addMessageAttributes(platform::EntityDescription& entity);

    platform::ManagedObjectPtr createOrUpdateCollectionID(
        const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload,
        const platform::Value& itemData, const std::optional<std::string>& sourceMethodName, bool isInitialFetch,
        const platform::ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const override;
    void deleteCollectionItemWithCollectionID(const std::string& collectionID, const std::string& itemID,
                                              const platform::ManagedObjectContextPtr& MOC) const override;
    // Reads the stored messages of the items at once (a few hundred items to
    // a query); the sync's look-ups answer from them while the result lives.
    std::shared_ptr<const void> prepareForItemIDs(const std::string& collectionID,
                                                  const std::vector<std::string>& itemIDs,
                                                  const platform::ManagedObjectContextPtr& MOC) const override;

    // Queries; an empty list after a failed fetch (reported).
    std::vector<ORVOVizletMessagePtr> messagesFilteredUsingPredicte(const platform::PredicatePtr& predicate,
                                                                    const platform::ManagedObjectContextPtr& MOC) const;
    ORVOVizletMessagePtr messageWithCollectionID(const std::string& collectionID, const std::string& itemID,
                                                 const platform::ManagedObjectContextPtr& MOC) const;
    std::vector<ORVOVizletMessagePtr> messagesWithCollectionIDs(const std::vector<std::string>& collectionIDs,
                                                                const std::string& templateID,
                                                                const platform::ManagedObjectContextPtr& MOC) const;
    std::size_t countOfUnreadMessagesForCollectionIDs(const std::vector<std::string>& collectionIDs,
                                                      const platform::ManagedObjectContextPtr& MOC) const;

    // The class object of the abstract base (queries need a concrete entity).
    static const std::shared_ptr<const ORVOVizletMessageClass>& shared();

protected:
    // The base steps of create-or-update: the message, or nullptr with an
    // error of the message domain.
    ORVOVizletMessagePtr createOrUpdateMessage(const std::string& collectionID,
                                               const ORVOBaseCollectionItem& collectionItemPayload,
                                               const platform::Value& itemData,
                                               const std::optional<std::string>& sourceMethodName, bool isInitialFetch,
                                               const platform::ManagedObjectContextPtr& MOC,
                                               platform::ErrorPtr* error) const;
    // The message of the item as the sync sees it: stored (through the
    // (collectionID, collectionItemID) index, or as a running batch read it)
    // or inserted by this class into the context and not saved yet; a
    // message deleted in the context is none.
    ORVOVizletMessagePtr syncedMessage(const std::string& collectionID, const std::string& itemID,
                                       const platform::ManagedObjectContextPtr& MOC) const;
    // Makes the objects of the entity (captures nothing of the class object).
    virtual platform::EntityDescription::InstanceFactory instanceFactory() const;
    // Whether the base steps write `dataAttributes` as the raw text (a class
    // that writes its own text there says no, and the base skips it).
    virtual bool writesRawDataAttributes() const { return true; }
};

class VizletAppDataClass : public ORVOVizletMessageClass {
public:
    std::string entityName() const override { return VizletAppDataEntityName; }
    platform::EntityDescription entityDescription() const override;

    platform::ManagedObjectPtr createOrUpdateCollectionID(
        const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload,
        const platform::Value& itemData, const std::optional<std::string>& sourceMethodName, bool isInitialFetch,
        const platform::ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const override;

    std::vector<ORVOVizletMessagePtr> messagesWithCollectionID(const std::string& collectionID,
                                                               const platform::ManagedObjectContextPtr& MOC) const;

    static const std::shared_ptr<const VizletAppDataClass>& shared();

protected:
    platform::EntityDescription::InstanceFactory instanceFactory() const override;
    // The text of its data-attributes record replaces the raw one.
    bool writesRawDataAttributes() const override { return false; }
};

CARDSERVICES_API_END
