// The template store: which of the three template collections holds a
// template ID (the template index in the user state store), the stored
// template of an ID (newest collection first), and a cache of parsed
// templates per object-store context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "collections/sync/ORVOCollectionItem.h"
#include "platform/storage/ManagedObjectContext.h"
#include "vizlets/data/ORVOVizletTemplateWrapper.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOTemplateCollectionID;    // "vizlets.ios_templates"
extern const char* const ORVOTemplateCollectionIDV2;  // "vizlets.ios_templates_v2"
extern const char* const ORVOTemplateCollectionIDV3;  // "vizlets.ios_templates_v3"

// Base, V2, V3.
const std::vector<std::string>& templateCollectionIDs();
// V3, V2, base: the lookup order.
const std::vector<std::string>& prioritizedCollectionIDs();

// The template index of the user store.
// The first collection in lookup order whose list holds the ID (exact), or nullopt.
std::optional<std::string> latestCollectionIDForTemplateID(const ORVOVantorUserStore& store,
                                                           const std::string& templateID);
// Lists the ID in the collection's list and saves the index; an ID already
// listed changes nothing and saves nothing.
void addTemplateID(ORVOVantorUserStore& store, const std::string& templateID, const std::string& collectionID);
// Removes every occurrence from the list and saves; nothing when unlisted.
void removeTemplateID(ORVOVantorUserStore& store, const std::string& templateID, const std::string& collectionID);

// The stored item of the ID in its latest collection (the base collection
// when the index names none); run on the context's queue.
std::shared_ptr<ORVOCollectionItem> collectionItemWithTemplateID(const std::string& templateID,
                                                                 const platform::ManagedObjectContextPtr& MOC,
                                                                 const ORVOVantorUserStore& store);

// Lookups in a context. The blocking forms wait for the context; the
// completion forms call back on the context's queue, or at once on the
// caller's thread for a cached template.
ORVOVizletTemplateWrapperPtr templateWrapperWithTemplateID(const platform::ManagedObjectContextPtr& MOC,
                                                           const std::string& templateID,
                                                           const ORVOVantorUserStore& store);
void templateWrapperWithTemplateID(const platform::ManagedObjectContextPtr& MOC, const std::string& templateID,
                                   const std::shared_ptr<ORVOVantorUserStore>& store,
                                   std::function<void(ORVOVizletTemplateWrapperPtr)> completion);
ORVOVizletTemplatePtr templateWithTemplateID(const platform::ManagedObjectContextPtr& MOC,
                                             const std::string& templateID, const ORVOVantorUserStore& store);
void templateWithTemplateID(const platform::ManagedObjectContextPtr& MOC, const std::string& templateID,
                            const std::shared_ptr<ORVOVantorUserStore>& store,
                            std::function<void(ORVOVizletTemplatePtr)> completion);

// The context's cache of parsed templates (bounded; any thread). An
// announced update of a template item ("ORVOCollectionDidUpdateNotification"
// of a template collection) drops the template from every context's cache.
ORVOVizletTemplateWrapperPtr cachedTemplateWrapperForTemplateID(const platform::ManagedObjectContextPtr& MOC,
                                                                const std::string& templateID);
void cacheTemplateWrapper(const platform::ManagedObjectContextPtr& MOC, const ORVOVizletTemplateWrapperPtr& wrapper,
                          const std::string& templateID);
void clearCacheForTemplateID(const platform::ManagedObjectContextPtr& MOC, const std::string& templateID);

// Calls block(observer, template ID, last update time) for every update of a
// template item whose collection is the template's latest one (an update of
// an older copy that a newer collection overrides is not passed on), for as
// long as the observer lives or until its observations are removed.
template <class T>
void orvo_observeTemplateUpdatesWithVantorUserStore(
    const std::shared_ptr<T>& observer, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    std::function<void(std::shared_ptr<T> observer, std::optional<std::string> templateID,
                       std::optional<std::string> lastUpdateTime)>
        block) {
    if (!observer || !vantorUserStore || !block) return;
    for (const auto& collectionID : templateCollectionIDs()) {
        orvo_observeCollectionUpdate<T>(
            observer, collectionID,
            [store = vantorUserStore, collectionID, block](std::shared_ptr<T> self, std::optional<std::string> itemID,
                                                           std::optional<std::string> lastUpdateTime) {
                if (!itemID || latestCollectionIDForTemplateID(*store, *itemID) != collectionID) return;
                block(std::move(self), std::move(itemID), std::move(lastUpdateTime));
            });
    }
}

CARDSERVICES_API_END
