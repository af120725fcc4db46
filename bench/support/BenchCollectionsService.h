// A scripted collections service for benchmarks: a dump to load, and the
// push listener of each collection kept so that diffs can be handed to it.
#pragma once

#include <memory>
#include <mutex>

#include "collections/sync/detail/CollectionsService.h"

namespace benchsupport {

class BenchCollectionsService : public orvo::detail::CollectionsService {
public:
    std::shared_ptr<ORVOCollectionsClient> client() const override { return nullptr; }
    void triggerCollectionDiff(const std::shared_ptr<ORVOGetCollectionRequestPayload>&, const std::string&,
                               const ORVOModelSchema*, DiffHandler, CompletionSuccess, FailureBlock) override {}
    void triggerLatestCollectionItems(const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>&, const std::string&,
                                      const ORVOModelSchema*, LatestItemHandler, CompletionSuccess,
                                      FailureBlock) override {}
    void subscribe(const std::shared_ptr<ORVOSubscribeRequest>&, const std::string&, const ORVOModelSchema*,
                   DiffHandler, VoidBlock success, FailureBlock) override {
        if (success) success();
    }
    void unsubscribe(const std::shared_ptr<ORVOUnSubscribeRequest>&, const std::string&, VoidBlock success,
                     FailureBlock) override {
        if (success) success();
    }
    void attachListener(const std::string&, const ORVOModelSchema*, DiffHandler diffHandler) override {
        std::lock_guard lock(mutex);
        if (!listener) listener = std::move(diffHandler);
    }
    void loadCollectionData(const std::string&, DumpSuccess success, FailureBlock) override { success(dump); }

    std::shared_ptr<ORVOCollectionsDump> dump;
    std::mutex mutex;
    DiffHandler listener;
};

}  // namespace benchsupport
