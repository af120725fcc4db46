/*
 * Builds nested Vizlets, prepares and runs their message queries, and saves message heights,
 * keeping no state between calls. Creating a controller and fetching with it are separate steps:
 * the caller first gets the controller, which may be null, and then passes it by reference to the
 * fetch. The background observer runs a callback of the caller's, and its token goes back to the
 * caller.
 */
#include "vizlets/render/detail/NestedVizletSupport.h"

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Application.h"
#include "vizlets/data/ORVOVizletMessageQuery.h"

namespace orvo::detail {

ORVONestedVizletPtr makeNestedVizlet(const std::shared_ptr<ORVOVizletData>& data,
                                     std::weak_ptr<platform::ui::ViewController> presentingViewController,
                                     const platform::ManagedObjectContextPtr& readingMOC,
                                     std::weak_ptr<ORVOVizletAuthManager> authManager,
                                     const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore,
                                     bool shouldConfigureData) {
    ORVONestedVizletArguments arguments;
    // Null data still reaches the factory, with no template ID.
    arguments.templateID = data ? data->templateID() : std::nullopt;
    arguments.vizletData = data;
    arguments.presentingViewController = std::move(presentingViewController);
    arguments.readingMOC = readingMOC;
    arguments.authManager = std::move(authManager);
    arguments.vantorUserStore = vantorUserStore;
    arguments.shouldConfigureData = shouldConfigureData;
    return ORVONestedVizletFactory::make(arguments);
}

std::shared_ptr<platform::FetchedResultsController> fetchedResultsControllerForElementData(
    const ORVOVizletElementDataPtr& elementData, const platform::ManagedObjectContextPtr& readingMOC) {
    // Both are dereferenced just below, so this test has to come first.
    if (!readingMOC || !elementData) return nullptr;
    auto request = fetchRequestForVizletSQLQuery(elementData->sql.get(), readingMOC->store()->model());
    if (!request) return nullptr;
    return platform::FetchedResultsController::create(std::move(*request), readingMOC);
}

void performFetchReportingFailure(platform::FetchedResultsController& controller) {
    platform::ErrorPtr error;
    // The error may be null even after a failed fetch, hence the empty fallbacks in the message.
    if (!controller.performFetch(&error))
        PLATFORM_ASSERT_FAILURE("Failed to initialize FetchedResultsController: %@\n%@",
                                error ? error->localizedDescription() : std::string(),
                                error ? error->userInfo() : platform::Value());
}

platform::NotificationToken observeEnteringBackground(std::function<void()> save) {
    return platform::NotificationCenter::defaultCenter().addObserverOnCurrentQueue(
        platform::ui::ApplicationDidEnterBackgroundNotification, nullptr,
        [save = std::move(save)](const platform::Notification&) { save(); });
}

void persistHeights(VizletMessageHeightCache& heights, const platform::ManagedObjectContextPtr& readingMOC) {
    std::unordered_set<std::string> stored;
    // The block fills a local by reference, so the call has to wait: the set must be complete
    // before persistHeights hands it on. Without a context the set stays empty.
    if (readingMOC)
        readingMOC->performAndWait([&] { stored = VizletMessageHeightCache::storedMessageKeys(readingMOC); });
    heights.persistVizletMessageItemsHeight(stored);
}

}  // namespace orvo::detail
