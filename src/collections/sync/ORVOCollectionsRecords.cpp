/*
 * Binds the fields of the collections records to their JSON keys and builds the request payloads.
 * Each property list names a key, the member behind it and, where the JSON form differs from the
 * member's, a transformer; unmapped members stay on the object without reaching the JSON. The
 * derived items share the base item's list and differ in how their data is read. Most constructors
 * only move their arguments in, but that of ORVOSetCollectionItemRequest also turns its data
 * object into the dictionary that is sent.
 */
#include "collections/sync/ORVOCollectionsRecords.h"

#include <cmath>
#include <utility>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXLog.h"

std::string ORVOCollectionsErrorSummary(const platform::ErrorPtr& error) {
    if (!error) return "(null)";
    return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code());
}

ORVO_MODEL_PROPERTIES(
    ORVOBaseCollectionItem,
    property("itemID", &ORVOBaseCollectionItem::itemID).transformer(ORVOStringValueTransformerName),
    property("createdAt", &ORVOBaseCollectionItem::createdAt).transformer(ORVOStringValueTransformerName),
    property("updatedAt", &ORVOBaseCollectionItem::updatedAt).transformer(ORVOStringValueTransformerName),
    property("isDeleted", &ORVOBaseCollectionItem::isDeleted).transformer(ORVOBooleanValueTransformerName))

// The derived items inherit the base fields and add their own "data".
ORVO_MODEL_PROPERTIES_DERIVED(
    ORVOStringCollectionItem, ORVOBaseCollectionItem,
    property("data", &ORVOStringCollectionItem::data).transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES_DERIVED(
    ORVOJSONCollectionItem, ORVOBaseCollectionItem,
    property("data", &ORVOJSONCollectionItem::data).transformer(ORVOEscapedJSONStringTransfomerName))

ORVO_MODEL_PROPERTIES_DERIVED(
    ORVOBooleanCollectionItem, ORVOBaseCollectionItem,
    property("data", &ORVOBooleanCollectionItem::data).transformer(ORVOBooleanValueTransformerName))

ORVO_MODEL_PROPERTIES(
    ORVOCollectionItemDiff,
    property("collectionID", &ORVOCollectionItemDiff::collectionID).transformer(ORVOStringValueTransformerName),
    property("currentVersion", &ORVOCollectionItemDiff::currentVersion).transformer(ORVOStringValueTransformerName),
    property("previousVersion", &ORVOCollectionItemDiff::previousVersion).transformer(ORVOStringValueTransformerName),
    property("change", &ORVOCollectionItemDiff::change).transformer(orvo_nestedModel<ORVOStringCollectionItem>()))

ORVO_MODEL_PROPERTIES(ORVOCollectionsCompletionMessage,
                      property("collectionID", &ORVOCollectionsCompletionMessage::collectionID)
                          .transformer(ORVOStringValueTransformerName),
                      property("collectionVersion", &ORVOCollectionsCompletionMessage::collectionVersion)
                          .transformer(ORVOStringValueTransformerName),
                      property("numPackets", &ORVOCollectionsCompletionMessage::numPackets)
                          .keys({"numPackets", "numItems"})
                          .transformer(std::function<ValueTransformerPtr()>([] {
                              // Built by a function because this transformer takes arguments, the
                              // inner number transformer and the two key paths, where the other
                              // properties name theirs by a constant. The same two keys stand in
                              // the property's key list and here, so change them together.
                              return ValueTransformer::orvo_multiplePathsTransformerWithTransformerName(
                                  ORVONumberValueTransformerName, {"numPackets", "numItems"});
                          })))

long long ORVOCollectionsCompletionMessage::numPacketsValue() const {
    // Converting NaN or an infinity to an integer is undefined in C++, so such a count is answered
    // as 0, like an absent one. A finite 12.9 gives 12. The collection manager takes 0 as the sign
    // that a diff pass had nothing left to bring.
    if (!numPackets || !std::isfinite(*numPackets)) return 0;
    return static_cast<long long>(*numPackets);
}

// The changes of a dump are read as items whose data is already a dictionary, while the change of
// a diff above keeps its data as text. Code that moves items between the two has to convert the
// data.
ORVO_MODEL_PROPERTIES(
    ORVOCollectionsDump,
    property("dumpVersion", &ORVOCollectionsDump::dumpVersion).transformer(ORVOStringValueTransformerName),
    property("collectionID", &ORVOCollectionsDump::collectionID).transformer(ORVOStringValueTransformerName),
    property("collectionVersion", &ORVOCollectionsDump::collectionVersion).transformer(ORVOStringValueTransformerName),
    property("previousVersion", &ORVOCollectionsDump::previousVersion).transformer(ORVOStringValueTransformerName),
    property("changes", &ORVOCollectionsDump::changes).transformer(orvo_arrayOfModels<ORVOJSONCollectionItem>()))

ORVO_MODEL_PROPERTIES(ORVOGetLatestCollectionItemsResponsePayload,
                      property("items", &ORVOGetLatestCollectionItemsResponsePayload::items)
                          .transformer(orvo_arrayOfModels<ORVOJSONCollectionItem>()))

ORVO_MODEL_PROPERTIES(ORVOGetCollectionRequestPayload,
                      property("collectionID", &ORVOGetCollectionRequestPayload::collectionID).unmapped(),
                      property("collectionVersion", &ORVOGetCollectionRequestPayload::collectionVersion)
                          .transformer(ORVOStringValueTransformerName),
                      property("includeDeletedItems", &ORVOGetCollectionRequestPayload::includeDeletedItems)
                          .transformer(ORVOBooleanValueTransformerName),
                      property("skipGateWayCache", &ORVOGetCollectionRequestPayload::skipGateWayCache)
                          .transformer(ORVOBooleanValueTransformerName))

ORVOGetCollectionRequestPayload::ORVOGetCollectionRequestPayload(std::optional<std::string> collectionID,
                                                                 std::optional<std::string> version,
                                                                 bool includeDeletedItems)
    : collectionID(std::move(collectionID)),
      collectionVersion(std::move(version)),
      includeDeletedItems(includeDeletedItems) {}

// Here the collection ID is mapped and so goes into the body, unlike in
// ORVOGetCollectionRequestPayload, where it is unmapped. The count has no transformer and is
// handed over as the number it is.
ORVO_MODEL_PROPERTIES(ORVOGetLatestCollectionRequestPayload,
                      property("collectionID", &ORVOGetLatestCollectionRequestPayload::collectionID),
                      property("count", &ORVOGetLatestCollectionRequestPayload::count),
                      property("tillVersion", &ORVOGetLatestCollectionRequestPayload::tillVersion)
                          .transformer(ORVOStringValueTransformerName))

ORVOGetLatestCollectionRequestPayload::ORVOGetLatestCollectionRequestPayload(std::optional<std::string> collectionID,
                                                                             std::uint64_t count,
                                                                             std::optional<std::string> tillVersion)
    : collectionID(std::move(collectionID)), count(count), tillVersion(std::move(tillVersion)) {}

// Both IDs are mapped, since the item is named by the body of the request alone: the collection it
// belongs to and its own ID.
ORVO_MODEL_PROPERTIES(ORVOGetCollectionItemRequestPayload,
                      property("collectionID", &ORVOGetCollectionItemRequestPayload::collectionID),
                      property("itemID", &ORVOGetCollectionItemRequestPayload::itemID))

ORVOGetCollectionItemRequestPayload::ORVOGetCollectionItemRequestPayload(std::optional<std::string> collectionID,
                                                                         std::optional<std::string> itemID)
    : collectionID(std::move(collectionID)), itemID(std::move(itemID)) {}

// The constructor fills `data` from `dataObject`, and only the former is mapped. The transformer
// turns the dictionary into one JSON string, so a dictionary {"a":1} travels as the text
// "{\"a\":1}" and not as a nested object.
ORVO_MODEL_PROPERTIES(
    ORVOSetCollectionItemRequest, property("collectionID", &ORVOSetCollectionItemRequest::collectionID).unmapped(),
    property("itemID", &ORVOSetCollectionItemRequest::itemID),
    property("dataObject", &ORVOSetCollectionItemRequest::dataObject).unmapped(),
    property("data", &ORVOSetCollectionItemRequest::data).transformer(ORVOEscapedJSONStringTransfomerName))

ORVOSetCollectionItemRequest::ORVOSetCollectionItemRequest(std::optional<std::string> collectionID,
                                                           std::optional<std::string> itemID,
                                                           std::shared_ptr<ORVOModel> dataObject)
    : collectionID(std::move(collectionID)), itemID(std::move(itemID)), dataObject(std::move(dataObject)) {
    platform::ErrorPtr error;
    platform::Value json;
    // The constructor's parameter has the same name and was moved from in the initializer list, so
    // the member has to be read through `this->`; the bare name would mean the emptied parameter.
    if (this->dataObject) json = ORVOJSONAdapter::JSONDictionaryFromModel(*this->dataObject, &error);
    // A null data object leaves `json` nil and lands in the same branch as a conversion that
    // failed. Its error is null too, so the line logged below then ends in "(null)". In both cases
    // the request is still constructed, only without data.
    if (json.isDictionary()) {
        data = std::move(json);
    } else {
        WDXLogError("Given dataObject parsing to JSON failed: %@", ORVOCollectionsErrorSummary(error));
    }
}

// The items have no transformer, so the caller passes them in the form the server expects,
// including any escaping of each item's data that ORVOSetCollectionItemRequest would do for a
// single one.
ORVO_MODEL_PROPERTIES(ORVOSetMultipleCollectionItemsRequest,
                      property("collectionID", &ORVOSetMultipleCollectionItemsRequest::collectionID),
                      property("items", &ORVOSetMultipleCollectionItemsRequest::items))

ORVOSetMultipleCollectionItemsRequest::ORVOSetMultipleCollectionItemsRequest(std::optional<std::string> collectionID,
                                                                             platform::Value items)
    : collectionID(std::move(collectionID)), items(std::move(items)) {}

// Subscribing and unsubscribing carry the same body, the collection ID alone. The two stay
// separate types so that the service's subscribe and unsubscribe calls cannot be given each
// other's payload.
ORVO_MODEL_PROPERTIES(ORVOSubscribeRequest, property("collectionID", &ORVOSubscribeRequest::collectionID))

ORVO_MODEL_PROPERTIES(ORVOUnSubscribeRequest, property("collectionID", &ORVOUnSubscribeRequest::collectionID))
