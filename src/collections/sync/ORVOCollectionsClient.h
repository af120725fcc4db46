// ORVOCollectionsClient: the client of the Door service "collections"
// (version "0.1").
//
// It sends the service's requests over the request manager (fragmented diffs
// since a version, fragmented and plain latest-items pages, subscribe and
// unsubscribe, reading and writing items), hands pushed changes to the one
// listener registered per collection, and reads the collection dumps shipped
// as "<name>.json.gz" resources of the main bundle.
//
// Pushes: the host posts ORVOPushMessageNotification for each server push,
// with the push type under ORVOPushMessageTypeKey and the push body (a
// dictionary) under ORVOPushMessageKey. The client observes it from creation
// to destruction; a push of type "CollectionItemDiff" goes to the listener of
// its "collectionID", on the posting thread. The first listener attached for
// a collection stays for the life of the client.
//
// Change data: the item's "data" JSON text is parsed; with an item class the
// dictionary is read into a model of that class (a platform::Value holding
// the model), otherwise the handler gets the dictionary itself; text that
// does not parse, or that the class cannot read, gives the null Value.
//
// Threads: request fragments reach their handler on the request manager's
// response handler queue, success and failure on its operation queue. Attach
// may be called from any thread (the listener table is guarded). A dump is
// read on the caller's thread and reported before the call returns.
//
// A client must be owned by a std::shared_ptr (see ORVOBaseDoorServiceClient).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/sync/ORVOCollectionsRecords.h"
#include "door/requests/ORVOBaseDoorServiceClient.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/ObservationToken.h"

CARDSERVICES_API_BEGIN

// The domain of the service errors of the collections service.
extern const char* const ORVOCollectionsClientErrorDomain;  // "ORVOCollectionsClientErrorDomain"
// The code of every service error record the client claims (all but an
// invalid signature, which the base client reports in its own domain).
inline constexpr long ORVOCollectionsClientErrorServiceError = 100;

// The host's notification of a server push and its user-info keys.
extern const char* const ORVOPushMessageNotification;  // "ORVOPushMessageNotification"
extern const char* const ORVOPushMessageTypeKey;       // "messageType"
extern const char* const ORVOPushMessageKey;           // "message"
// The push type of a collection change.
extern const char* const ORVOCollectionItemDiffMessageType;  // "CollectionItemDiff"
// The key of a pushed message's collection ID.
extern const char* const PushNotificatitonMessageCollectionID;  // "collectionID"

// The Door methods of the service.
extern const char* const ORVOGetCollectionDiffFragmentedMethodName;         // "getCollectionDiffFragmented"
extern const char* const ORVOGetLatestCollectionItemsFragmentedMethodName;  // "getLatestCollectionItemsFragmented"

// A dump handed over in parts: its fields at once, its changes turned into
// items only when asked for, a range at a time, so that an import holds no
// more than one batch of items beside the dump's text. The dump was checked
// whole before the reader was made: every change reads, as for a dump read
// in one piece. Readers are read-only and may be used from any one thread
// at a time.
class ORVOCollectionsDumpReader {
public:
    virtual ~ORVOCollectionsDumpReader() = default;
    // The dump's fields; its `changes` are left empty.
    virtual std::shared_ptr<ORVOCollectionsDump> header() const = 0;
    virtual std::size_t changeCount() const = 0;
    // Changes [begin, begin + count) (clipped to the end) in file order; a
    // null entry of the file stays nullptr.
    virtual std::vector<std::shared_ptr<ORVOJSONCollectionItem>> changes(std::size_t begin,
                                                                         std::size_t count) const = 0;
    // A reader over a dump already read whole.
    static std::shared_ptr<ORVOCollectionsDumpReader> withDump(std::shared_ptr<ORVOCollectionsDump> dump);
};

class ORVOCollectionsClient : public ORVOBaseDoorServiceClient {
public:
    // A diff and its change's data object (dictionary, item-class model or nil).
    using DiffHandler =
        std::function<void(const std::shared_ptr<ORVOCollectionItemDiff>& diff, const platform::Value& data)>;
    // A latest-items fragment and its data object.
    using LatestItemHandler =
        std::function<void(const std::shared_ptr<ORVOStringCollectionItem>& item, const platform::Value& data)>;
    using CompletionSuccess = std::function<void(const std::shared_ptr<ORVOCollectionsCompletionMessage>& message)>;
    using LatestItemsSuccess =
        std::function<void(const std::shared_ptr<ORVOGetLatestCollectionItemsResponsePayload>& response)>;
    using ItemSuccess = std::function<void(const ORVOModelPtr& item)>;
    using DumpSuccess = std::function<void(const std::shared_ptr<ORVOCollectionsDump>& dump)>;
    using DumpReaderSuccess = std::function<void(const std::shared_ptr<ORVOCollectionsDumpReader>& reader)>;

    // The largest inflated size of a dump file, by default.
    static constexpr std::size_t kDefaultMaximumDumpLength = std::size_t(256) << 20;

    // Starts observing ORVOPushMessageNotification (from any sender).
    ORVOCollectionsClient(std::shared_ptr<ORVODoorStreamManager> doorStream,
                          std::shared_ptr<ORVOAnalyticsManager> analyticsManager);
    ~ORVOCollectionsClient() override;

    std::string serviceName() const override { return "collections"; }
    std::string versionNumber() const override { return "0.1"; }
    std::string serviceErrorDomain() const override { return ORVOCollectionsClientErrorDomain; }
    bool isServiceSpecificError(const ORVOOMSErrorResponseData& error) const override;
    long errorCodeForServiceOMSError(const ORVOOMSErrorResponseData& error) const override;

    // --- requests (results only through the callbacks; every callback optional) ---

    // "getCollectionDiffFragmented", QOS 1, authenticated, node ID = the
    // payload's collection ID. Each fragment goes to diffHandler with its data
    // read into itemClass (nullptr: a dictionary); the completion message
    // goes to success. Then attaches diffHandler as the collection's push
    // listener (kept only when none exists).
    void triggerCollectionDiffForCollectionsRequest(const std::shared_ptr<ORVOGetCollectionRequestPayload>& payload,
                                                    std::optional<std::string> requestUniquingTag,
                                                    const ORVOModelSchema* itemClass, DiffHandler diffHandler,
                                                    CompletionSuccess success, FailureBlock failure);
    // "getLatestCollectionItemsFragmented", QOS 1, authenticated: each item
    // of the page to diffHandler; no listener is attached.
    void triggerLatestCollectionItemsDiffForRequest(
        const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
        std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass, LatestItemHandler diffHandler,
        CompletionSuccess success, FailureBlock failure);
    // "getLatestCollectionItems", QOS 1, authenticated, not fragmented.
    void getLatestCollectionItemForRequest(const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
                                           std::optional<std::string> requestUniquingTag, LatestItemsSuccess success,
                                           FailureBlock failure);
    // "subscribe" / "unsubscribe", QOS 1, authenticated, no node ID.
    void subscribeToCollectionsRequest(const std::shared_ptr<ORVOSubscribeRequest>& payload,
                                       std::optional<std::string> requestUniquingTag, VoidBlock success,
                                       FailureBlock failure);
    // As above, then attaches a push listener (when none exists) that calls
    // diffHandlerBlock, when given, with the diff and, as second argument, the
    // diff's change item (a Value holding the ORVOStringCollectionItem, or nil).
    void subscribeToCollectionsRequest(const std::shared_ptr<ORVOSubscribeRequest>& payload,
                                       std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass,
                                       DiffHandler diffHandlerBlock, VoidBlock success, FailureBlock failure);
    void unsubscribeToCollectionsRequest(const std::shared_ptr<ORVOUnSubscribeRequest>& payload,
                                         std::optional<std::string> requestUniquingTag, VoidBlock success,
                                         FailureBlock failure);
    // "getCollectionItem", QOS 3, authenticated (Anon: not), answer read into
    // itemClass, which should derive from ORVOBaseCollectionItem (otherwise
    // an assertion report; the request is sent all the same).
    void getCollectionItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                           std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass,
                           ItemSuccess success, FailureBlock failure);
    void getAnonCollectionItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                               std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass,
                               ItemSuccess success, FailureBlock failure);
    // "setCollectionItem2" and "setCollectionItems", QOS 3, authenticated.
    void setCollectionItem(const std::shared_ptr<ORVOSetCollectionItemRequest>& payload,
                           std::optional<std::string> requestUniquingTag, VoidBlock success, FailureBlock failure);
    void setMultipleCollectionItems(const std::shared_ptr<ORVOSetMultipleCollectionItemsRequest>& payload,
                                    std::optional<std::string> requestUniquingTag, VoidBlock success,
                                    FailureBlock failure);

    // --- push listeners ---

    // Stores [itemClass, handler] as the collection's listener unless one
    // exists (then an INFO line, and the new one is dropped). A missing
    // handler is an assertion report and stores nothing.
    void attachListenerForUpdatesOfCollectionID(const std::string& collectionID, const ORVOModelSchema* itemClass,
                                                DiffHandler diffHandlerBlock);
    // Whether a listener is stored for the collection.
    bool hasListenerForCollectionID(const std::string& collectionID) const;

    // The push path: the observer of ORVOPushMessageNotification.
    void handleCollectionUpdateNotification(const platform::Notification& notification);
    void handleMessage(const platform::Value& message);

    // --- dumps ---

    // Reads the main bundle's "<fileName>.json.gz", inflates, parses and maps
    // it to a dump, on the calling thread; success or failure is called (at
    // most one, once) before the call returns. The name must be a plain
    // resource name: no "/", no "..", no NUL, and the file must lie inside
    // the bundle's folder. A missing or refused file and a file that does not
    // inflate (or inflates past maximumDumpLength) fail with a null error; text
    // that is not JSON fails with the parse error, a record that cannot be read
    // with the mapping error. A record is read whole: "changes" whose items do
    // not all read fail it with the first unreadable item's error.
    void loadCollectionDataFromFileName(const std::string& fileName, DumpSuccess success, FailureBlock failure);
    // The same file, checked the same way and with the same outcomes and
    // log lines, handed over as a reader: the reader keeps the inflated text
    // and the place of each change in it, and reads changes into items only
    // when asked. Its memory is the text and about 16 bytes a change.
    void loadCollectionDumpFromFileName(const std::string& fileName, DumpReaderSuccess success, FailureBlock failure);
    std::size_t maximumDumpLength() const;
    void setMaximumDumpLength(std::size_t length);

    // --- change data (shared by the push path and the requests) ---

    // The data object of an item's "data" text for the class (see above).
    static platform::Value dataObjectForItemData(const std::optional<std::string>& data,
                                                 const ORVOModelSchema* dataClass);
    static void notifyDiffHandlerBlock(const DiffHandler& handler, const ORVOModelSchema* dataClass,
                                       const std::shared_ptr<ORVOCollectionItemDiff>& diff);
    static void notifyLatestCollectionDiffHandlerBlock(const LatestItemHandler& handler,
                                                       const ORVOModelSchema* dataClass,
                                                       const std::shared_ptr<ORVOStringCollectionItem>& item);

private:
    struct Listener {
        const ORVOModelSchema* itemClass = nullptr;
        DiffHandler handler;
    };
    // The listener table, shared with the notification observer.
    struct Listeners {
        mutable platform::Mutex mutex;
        std::map<std::string, Listener, std::less<>> byCollectionID CS_GUARDED_BY(mutex);
    };
    static void deliverPush(const Listeners& listeners, const platform::Value& message);
    // The dump file inflated, or nullopt after its ERROR line (the failure is
    // reported with a null error).
    std::optional<platform::Bytes> readDumpFile(const std::string& fileName);
    void getItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                 std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass, bool requiresAuth,
                 ItemSuccess success, FailureBlock failure);

    std::shared_ptr<Listeners> listeners_;
    platform::ObservationToken pushObservation_;
    platform::Synchronized<std::size_t> maximumDumpLength_{kDefaultMaximumDumpLength};
};

using ORVOCollectionsClientPtr = std::shared_ptr<ORVOCollectionsClient>;

CARDSERVICES_API_END
