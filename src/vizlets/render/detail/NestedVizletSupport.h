// Pieces the list, grid, carousel, message table and tour share: making a
// nested Vizlet from its data, the fetched-results controller of checked
// "sql" data, the fetch with its failure report, and the height cache's
// save on entering the background.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FetchedResultsController.h"
#include "vizlets/data/ORVOVizletElementData.h"
#include "vizlets/render/ORVONestedVizlet.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/detail/VizletMessageHeightCache.h"

namespace orvo::detail {

// A nested Vizlet of the data's template (no injected data, no default template).
ORVONestedVizletPtr makeNestedVizlet(const std::shared_ptr<ORVOVizletData>& data,
                                     std::weak_ptr<platform::ui::ViewController> presentingViewController,
                                     const platform::ManagedObjectContextPtr& readingMOC,
                                     std::weak_ptr<ORVOVizletAuthManager> authManager,
                                     const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore,
                                     bool shouldConfigureData = false);

// The controller of the element data's "sql" query, or none when the query
// is refused (after its ERROR line) or there is no context.
std::shared_ptr<platform::FetchedResultsController> fetchedResultsControllerForElementData(
    const ORVOVizletElementDataPtr& elementData, const platform::ManagedObjectContextPtr& readingMOC);

// Performs the fetch; a failure goes to the assertion handler.
void performFetchReportingFailure(platform::FetchedResultsController& controller);

// Calls `save` on the main queue whenever the application enters the background.
platform::NotificationToken observeEnteringBackground(std::function<void()> save);

// Saves the heights, pruned to the messages stored in the context's store.
void persistHeights(VizletMessageHeightCache& heights, const platform::ManagedObjectContextPtr& readingMOC);

// Lets the view builder make `ViewClass` views (list or grid) for elements
// of `kind`, each on the builder's own auth manager, user store and context.
template <class ViewClass>
void registerCollaboratorView(ORVOVizletManager::CollaboratorKind kind) {
    ORVOVizletManager::registerCollaboratorViewFactory(
        kind,
        [](const std::shared_ptr<ORVOVizletManager>& manager,
           const ORVOVizletElementPtr& element) -> std::shared_ptr<platform::ui::View> {
            if (!manager) return nullptr;
            return ViewClass::initWithVizletManager(manager, element, manager->authManager(),
                                                    manager->vantorUserStore(), manager->readingMOC());
        });
}

}  // namespace orvo::detail
