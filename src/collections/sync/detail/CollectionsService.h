// The requests the collection manager makes of the collections service, as
// one narrow interface: the manager's only way to the server and to the dump
// files. The product's implementation forwards to ORVOCollectionsClient
// (makeCollectionsService); tests put a scripted service in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "collections/sync/ORVOCollectionsClient.h"

class ORVOGenericCollectionManager;
class ORVOVantorUserStore;

namespace orvo::detail {

class CollectionsService {
public:
    using DiffHandler = ORVOCollectionsClient::DiffHandler;
    using LatestItemHandler = ORVOCollectionsClient::LatestItemHandler;
    using CompletionSuccess = ORVOCollectionsClient::CompletionSuccess;
    using DumpSuccess = ORVOCollectionsClient::DumpSuccess;
    using VoidBlock = ORVOCollectionsClient::VoidBlock;
    using FailureBlock = ORVOCollectionsClient::FailureBlock;

    virtual ~CollectionsService() = default;

    // The client behind the service (nullptr for a test's service).
    virtual std::shared_ptr<ORVOCollectionsClient> client() const = 0;

    virtual void triggerCollectionDiff(const std::shared_ptr<ORVOGetCollectionRequestPayload>& payload,
                                       const std::string& requestUniquingTag, const ORVOModelSchema* itemClass,
                                       DiffHandler diffHandler, CompletionSuccess success, FailureBlock failure) = 0;
    virtual void triggerLatestCollectionItems(const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
                                              const std::string& requestUniquingTag, const ORVOModelSchema* itemClass,
                                              LatestItemHandler itemHandler, CompletionSuccess success,
                                              FailureBlock failure) = 0;
    virtual void subscribe(const std::shared_ptr<ORVOSubscribeRequest>& payload, const std::string& requestUniquingTag,
                           const ORVOModelSchema* itemClass, DiffHandler diffHandler, VoidBlock success,
                           FailureBlock failure) = 0;
    virtual void unsubscribe(const std::shared_ptr<ORVOUnSubscribeRequest>& payload,
                             const std::string& requestUniquingTag, VoidBlock success, FailureBlock failure) = 0;
    virtual void attachListener(const std::string& collectionID, const ORVOModelSchema* itemClass,
                                DiffHandler diffHandler) = 0;
    // Reads the dump on the calling thread; one callback before returning.
    virtual void loadCollectionData(const std::string& fileName, DumpSuccess success, FailureBlock failure) = 0;
    // The same, handed over as a reader (what an import uses). By default a
    // reader over the dump that loadCollectionData reads whole.
    virtual void loadCollectionDump(const std::string& fileName, ORVOCollectionsClient::DumpReaderSuccess success,
                                    FailureBlock failure) {
        loadCollectionData(
            fileName,
            [&success](const std::shared_ptr<ORVOCollectionsDump>& dump) {
                if (success) success(ORVOCollectionsDumpReader::withDump(dump));
            },
            std::move(failure));
    }
};

// The service that forwards to the client.
std::shared_ptr<CollectionsService> makeCollectionsService(std::shared_ptr<ORVOCollectionsClient> client);

// A manager on any service (what ORVOGenericCollectionManager::create does
// with the client's).
std::shared_ptr<ORVOGenericCollectionManager> makeCollectionManager(
    std::shared_ptr<CollectionsService> service, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    platform::ManagedObjectContextPtr backgroundMOC, bool debugMode);

}  // namespace orvo::detail
