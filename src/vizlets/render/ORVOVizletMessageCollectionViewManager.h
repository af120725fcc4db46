// The carousel manager: shows the stored Vizlet messages of a fetched-results
// controller as a horizontal carousel of Vizlet cards, reports the carousel's
// height (160 by default, raised to its tallest card, 0 without cards) and
// keeps the measured heights in the same height cache as the message table.
//
// Change batches are applied only while the delegate reports the carousel
// visible and only from the manager's current controller; a batch missed
// while it is not visible marks it dirty, and it reloads when it shows again
// (reloadIfNeeded, or the next batch seen while visible). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FetchedResultsController.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/render/ORVONestedVizlet.h"
#include "vizlets/render/ORVOVizletCells.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
class VizletMessageHeightCache;
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

class ORVOVizletMessageCollectionViewManager;

class ORVOVizletMessageCollectionViewManagerDelegate {
public:
    virtual ~ORVOVizletMessageCollectionViewManagerDelegate() = default;
    // nullopt: not answered (counts as visible).
    virtual std::optional<bool> isVizletMessageCollectionViewVisible(ORVOVizletMessageCollectionViewManager&) = 0;
    virtual void vizletMessageCollectionViewManagerDidUpdateCollectionViewHeight(
        ORVOVizletMessageCollectionViewManager&, double /*height*/) {}
};

inline constexpr double ORVOVizletCarouselDefaultHeight = 160;
inline constexpr double CollectionViewCellSpacing = 12;

class ORVOVizletMessageCollectionViewManager
    : public platform::FetchedResultsControllerDelegate,
      public platform::ui::CollectionViewDataSource,
      public platform::ui::CollectionViewDelegateFlowLayout,
      public std::enable_shared_from_this<ORVOVizletMessageCollectionViewManager> {
public:
    // Makes the card cells (ORVOVizletCollectionViewCell or a kind of it).
    using CellFactory =
        std::function<std::shared_ptr<ORVOVizletCollectionViewCell>(const std::string& reuseIdentifier)>;

    static std::shared_ptr<ORVOVizletMessageCollectionViewManager> initWithCollectionView(
        const std::shared_ptr<platform::ui::CollectionView>& collectionView,
        std::shared_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> userStore,
        std::weak_ptr<platform::ui::ViewController> presentingViewController,
        platform::ManagedObjectContextPtr readingMOC, CellFactory collectionViewCellClass);
    ~ORVOVizletMessageCollectionViewManager() override;

    void setFetchedResultsController(std::shared_ptr<platform::FetchedResultsController> controller);
    const std::shared_ptr<platform::FetchedResultsController>& fetchedResultsController() const { return controller_; }
    void updateActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver> receiver) { actionsReceiver_ = receiver; }
    void setDelegate(std::weak_ptr<ORVOVizletMessageCollectionViewManagerDelegate> delegate) { delegate_ = delegate; }

    double collectionViewHeight() const { return collectionViewHeight_; }
    double vizletCellWidth() const;
    bool hasItems() const;
    void calculateAllCellSizes();
    void reloadIfNeeded();
    bool needsReload() const { return needsReload_; }
    void persistVizletMessageItemsHeight();
    orvo::detail::VizletMessageHeightCache& heightCache() { return *heights_; }

    // ---- collection
    std::optional<std::size_t> numberOfSectionsInCollectionView(platform::ui::CollectionView&) override;
    std::size_t numberOfItemsInSection(platform::ui::CollectionView&, std::size_t section) override;
    std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(platform::ui::CollectionView&,
                                                                             const platform::IndexPath&) override;
    std::optional<platform::ui::Size> sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                             platform::ui::CollectionViewLayout&,
                                                             const platform::IndexPath&) override;
    void didSelectItemAtIndexPath(platform::ui::CollectionView&, const platform::IndexPath&) override;

    // ---- fetched results
    void controllerWillChangeContent(platform::FetchedResultsController&) override;
    void controller(platform::FetchedResultsController&, const platform::ManagedObjectPtr& object,
                    std::optional<platform::IndexPath> indexPath, platform::FetchedResultsChangeType type,
                    std::optional<platform::IndexPath> newIndexPath) override;
    void controllerDidChangeContent(platform::FetchedResultsController&) override;

private:
    ORVOVizletMessageCollectionViewManager();
    void setupCollectionView();
    void setCollectionViewHeightAndFireDelegate(double height);
    bool isCollectionViewVisible();
    bool shouldProceed(platform::FetchedResultsController& controller);
    ORVOVizletMessagePtr messageAt(const platform::IndexPath& indexPath) const;
    ORVONestedVizletPtr makeVizlet(const std::shared_ptr<ORVOVizletData>& data) const;
    void configureVizletCell(ORVOVizletCollectionViewCell& cell, const ORVOVizletMessage& message,
                             const std::shared_ptr<ORVOVizletData>& data);

    std::weak_ptr<platform::ui::CollectionView> collectionView_;
    std::weak_ptr<platform::ui::ViewController> presentingViewController_;
    std::shared_ptr<ORVOVantorUserStore> userStore_;
    std::shared_ptr<ORVOVizletAuthManager> authManager_;
    std::unique_ptr<orvo::detail::VizletMessageHeightCache> heights_;
    CellFactory cellFactory_;
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    std::vector<std::function<void()>> sectionsBlocks_;
    std::vector<std::function<void()>> itemsBlocks_;
    double collectionViewHeight_ = 0;
    platform::ManagedObjectContextPtr readingMOC_;
    std::shared_ptr<platform::FetchedResultsController> controller_;
    std::weak_ptr<ORVOVizletMessageCollectionViewManagerDelegate> delegate_;
    platform::NotificationToken backgroundObservation_;
    bool needsReload_ = false;
    bool collectingBatch_ = false;
};

CARDSERVICES_API_END
