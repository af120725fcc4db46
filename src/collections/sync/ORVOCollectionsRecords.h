// The wire records of the collections service: stored items as the server
// sends them, diffs, completion messages of fragmented answers, collection
// dumps and the request payloads. All are JSON models read and written
// through ORVOJSONAdapter; item times are the server's version-form strings
// and are never parsed into dates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// "Error Domain=<domain> Code=<code>" (or "(null)"): how the collections
// records and client name an error in a log line, without its user info,
// which may quote the data that failed.
std::string ORVOCollectionsErrorSummary(const platform::ErrorPtr& error);

// --- items --------------------------------------------------------------------

// The fields every collection item has: "itemID", "createdAt", "updatedAt"
// (strings, numbers read as their text) and "isDeleted".
class ORVOBaseCollectionItem : public ORVOModel {
public:
    ORVO_MODEL(ORVOBaseCollectionItem)
    std::optional<std::string> itemID;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;
    bool isDeleted = false;
};

// An item whose "data" is kept as the JSON text of its data object.
class ORVOStringCollectionItem : public ORVOBaseCollectionItem {
public:
    ORVO_MODEL(ORVOStringCollectionItem)
    std::optional<std::string> data;
};

// An item whose "data" JSON text is read into a dictionary (and written back
// as JSON text).
class ORVOJSONCollectionItem : public ORVOBaseCollectionItem {
public:
    ORVO_MODEL(ORVOJSONCollectionItem)
    platform::Value data;
};

// An item whose "data" is a boolean.
class ORVOBooleanCollectionItem : public ORVOBaseCollectionItem {
public:
    ORVO_MODEL(ORVOBooleanCollectionItem)
    bool data = false;
};

// --- messages -----------------------------------------------------------------

// One change of a collection: the item as changed, between two versions.
class ORVOCollectionItemDiff : public ORVOModel {
public:
    ORVO_MODEL(ORVOCollectionItemDiff)
    std::optional<std::string> collectionID;
    std::optional<std::string> currentVersion;
    std::optional<std::string> previousVersion;
    std::shared_ptr<ORVOStringCollectionItem> change;
};

// The final answer of a fragmented request. `numPackets` counts the
// fragments the answer carried: read from "numPackets" when present, else
// from "numItems" (numeric strings give their number); nullopt when neither.
class ORVOCollectionsCompletionMessage : public ORVOModel {
public:
    ORVO_MODEL(ORVOCollectionsCompletionMessage)
    std::optional<std::string> collectionID;
    std::optional<std::string> collectionVersion;
    std::optional<double> numPackets;

    // numPackets as an integer (truncated toward zero); 0 when absent.
    long long numPacketsValue() const;
};

// A collection shipped with the app: its items up to `collectionVersion`.
class ORVOCollectionsDump : public ORVOModel {
public:
    ORVO_MODEL(ORVOCollectionsDump)
    std::optional<std::string> dumpVersion;
    std::optional<std::string> collectionID;
    std::optional<std::string> collectionVersion;
    std::optional<std::string> previousVersion;
    // Null entries of the file stay null. (The client refuses a dump whose
    // "changes" do not all read.)
    std::vector<std::shared_ptr<ORVOJSONCollectionItem>> changes;
};

// The answer of the non-fragmented latest-items request.
class ORVOGetLatestCollectionItemsResponsePayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOGetLatestCollectionItemsResponsePayload)
    std::vector<std::shared_ptr<ORVOJSONCollectionItem>> items;
};

// --- request payloads (built once, read-only afterwards) -----------------------

// A diff since a version. The collection ID travels as the request's node
// ID and is not written; "collectionVersion" is left out when there is none;
// "includeDeletedItems" is always written and "skipGateWayCache" is always true.
class ORVOGetCollectionRequestPayload : public ORVOModelWithoutNil {
public:
    ORVO_MODEL(ORVOGetCollectionRequestPayload)
    ORVOGetCollectionRequestPayload() = default;
    ORVOGetCollectionRequestPayload(std::optional<std::string> collectionID, std::optional<std::string> version,
                                    bool includeDeletedItems);

    std::optional<std::string> collectionID;  // not written
    std::optional<std::string> collectionVersion;
    bool includeDeletedItems = false;
    bool skipGateWayCache = true;
};

// A page of the newest items, optionally only those older than tillVersion.
class ORVOGetLatestCollectionRequestPayload : public ORVOModelWithoutNil {
public:
    ORVO_MODEL(ORVOGetLatestCollectionRequestPayload)
    ORVOGetLatestCollectionRequestPayload() = default;
    ORVOGetLatestCollectionRequestPayload(std::optional<std::string> collectionID, std::uint64_t count,
                                          std::optional<std::string> tillVersion = std::nullopt);

    std::optional<std::string> collectionID;
    std::uint64_t count = 0;
    std::optional<std::string> tillVersion;
};

// One item of a collection.
class ORVOGetCollectionItemRequestPayload : public ORVOModelWithoutNil {
public:
    ORVO_MODEL(ORVOGetCollectionItemRequestPayload)
    ORVOGetCollectionItemRequestPayload() = default;
    ORVOGetCollectionItemRequestPayload(std::optional<std::string> collectionID, std::optional<std::string> itemID);

    std::optional<std::string> collectionID;
    std::optional<std::string> itemID;
};

// Writes one item. Only "itemID" and "data" (the data object's JSON
// dictionary as JSON text) are written; the collection ID travels as the
// node ID and the data object itself is kept but not written. A data object
// that gives no JSON dictionary logs an ERROR line and leaves `data` unset.
class ORVOSetCollectionItemRequest : public ORVOModelWithoutNil {
public:
    ORVO_MODEL(ORVOSetCollectionItemRequest)
    ORVOSetCollectionItemRequest() = default;
    ORVOSetCollectionItemRequest(std::optional<std::string> collectionID, std::optional<std::string> itemID,
                                 std::shared_ptr<ORVOModel> dataObject);

    std::optional<std::string> collectionID;  // not written
    std::optional<std::string> itemID;
    std::shared_ptr<ORVOModel> dataObject;  // not written
    platform::Value data;                   // a dictionary, written as JSON text
};

// Writes several items: "items" is a dictionary written as it stands.
class ORVOSetMultipleCollectionItemsRequest : public ORVOModelWithoutNil {
public:
    ORVO_MODEL(ORVOSetMultipleCollectionItemsRequest)
    ORVOSetMultipleCollectionItemsRequest() = default;
    ORVOSetMultipleCollectionItemsRequest(std::optional<std::string> collectionID, platform::Value items);

    std::optional<std::string> collectionID;
    platform::Value items;
};

class ORVOSubscribeRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOSubscribeRequest)
    ORVOSubscribeRequest() = default;
    explicit ORVOSubscribeRequest(std::optional<std::string> collectionID) : collectionID(std::move(collectionID)) {}

    std::optional<std::string> collectionID;
};

class ORVOUnSubscribeRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOUnSubscribeRequest)
    ORVOUnSubscribeRequest() = default;
    explicit ORVOUnSubscribeRequest(std::optional<std::string> collectionID) : collectionID(std::move(collectionID)) {}

    std::optional<std::string> collectionID;
};

CARDSERVICES_API_END
