// ORVOVizletCollectionsManager: registers the three template collections
// with the collection manager and keeps the template index of the user
// store in step with them (items created, updated, deleted or imported from
// the main bundle's dumps). The host makes one at start-up; its
// registrations end with it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

class ORVOVizletCollectionsManager;

class ORVOVizletCollectionsManagerDelegate {
public:
    virtual ~ORVOVizletCollectionsManagerDelegate() = default;
    // Sent once per template collection when its load from disk finished.
    virtual void templateCollectionLoadedFromDisk(ORVOVizletCollectionsManager& manager,
                                                  const std::string& templateCollectionID) = 0;
};

class ORVOVizletCollectionsManager : public std::enable_shared_from_this<ORVOVizletCollectionsManager> {
public:
    // Makes the manager, starts the loads from disk (not waiting), then
    // registers the three collections (base, V2, V3).
    static std::shared_ptr<ORVOVizletCollectionsManager> create(
        std::shared_ptr<ORVOGenericCollectionManager> genericCollectionManager,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
        std::weak_ptr<ORVOVizletCollectionsManagerDelegate> delegate = {});
    ~ORVOVizletCollectionsManager();

    // Imports each collection's dump (base, V2, V3); with `sync` each import
    // completes before the next starts and before the call returns.
    void loadTemplatesFromDiskInSync(bool sync);

    static const std::vector<std::string>& templateCollectionIDs();
    static const std::vector<std::string>& prioritizedCollectionIDs();

    const std::shared_ptr<ORVOGenericCollectionManager>& genericCollectionManager() const {
        return genericCollectionManager_;
    }
    const std::shared_ptr<ORVOVantorUserStore>& userStore() const { return userStore_; }
    std::shared_ptr<ORVOVizletCollectionsManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ORVOVizletCollectionsManagerDelegate> delegate);

private:
    ORVOVizletCollectionsManager(std::shared_ptr<ORVOGenericCollectionManager> genericCollectionManager,
                                 std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    std::shared_ptr<ORVOGenericCollectionManager> genericCollectionManager_;
    std::shared_ptr<ORVOVantorUserStore> userStore_;
    platform::Synchronized<std::weak_ptr<ORVOVizletCollectionsManagerDelegate>> delegate_;
};

CARDSERVICES_API_END
