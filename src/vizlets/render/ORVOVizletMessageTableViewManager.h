// The message table manager: shows the stored Vizlet messages of a
// fetched-results controller in a table view, one nested Vizlet per Vizlet
// row and a plain receipt row per static store receipt, with measured heights
// kept in the height cache that outlives the process in the user state store.
//
// It becomes the table's data source and delegate and the controller's
// delegate. Change batches are applied only while the delegate reports the
// table visible; a batch that arrives while it is not marks the table dirty,
// and the table reloads when it shows again (reloadIfNeeded, called by the
// owner, or the next batch seen while visible), so it never takes a batch on
// top of rows it did not see. Heights are saved when the application enters
// the background, merged into the store and pruned to stored messages.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FetchedResultsController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "vizlets/data/ORVOVizletElement.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/render/ORVONestedVizlet.h"
#include "vizlets/render/ORVOVizletCells.h"
#include "widgets/tables/ORVOInboxItemTableViewCell.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
class VizletMessageHeightCache;
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

class ORVOVizletMessageTableViewManager;

class ORVOVizletMessageTableViewManagerDelegate {
public:
    virtual ~ORVOVizletMessageTableViewManagerDelegate() = default;
    // nullopt: not answered (counts as visible).
    virtual std::optional<bool> isVizletMessageTableViewVisible(ORVOVizletMessageTableViewManager&) {
        return std::nullopt;
    }
    // false: not answered.
    virtual bool tableViewDidScrollToEndItem(platform::ui::TableView&, const ORVOVizletMessagePtr&) { return false; }
};

inline constexpr double ORVOVizletMessageRowEstimatedHeight = 300;
inline constexpr double ORVOVizletMessageOtherRowHeight = 72;

class ORVOVizletMessageTableViewManager : public platform::FetchedResultsControllerDelegate,
                                          public platform::ui::TableViewDataSource,
                                          public platform::ui::TableViewDelegate,
                                          public ORVONestedVizletDelegate,
                                          public std::enable_shared_from_this<ORVOVizletMessageTableViewManager> {
public:
    // Makes the row cells (a kind of ORVOVizletTableViewCell) for a reuse identifier.
    using CellFactory = std::function<std::shared_ptr<ORVOVizletTableViewCell>(const std::string& reuseIdentifier)>;
    // Shows an alert with a text (the alert service's simple alert).
    using AlertPresenter = std::function<void(const std::string& text)>;

    static std::shared_ptr<ORVOVizletMessageTableViewManager> initWithTableView(
        const std::shared_ptr<platform::ui::TableView>& tableView, ORVOVizletElementPtr tableViewVizletElement,
        std::weak_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> userStore,
        std::weak_ptr<platform::ui::ViewController> presentingViewController,
        platform::ManagedObjectContextPtr readingMOC, CellFactory tableViewCellClass);
    ~ORVOVizletMessageTableViewManager() override;

    void setFetchedResultsController(std::shared_ptr<platform::FetchedResultsController> controller);
    const std::shared_ptr<platform::FetchedResultsController>& fetchedResultsController() const { return controller_; }
    void updateActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver> receiver) { actionsReceiver_ = receiver; }
    void setDelegate(std::weak_ptr<ORVOVizletMessageTableViewManagerDelegate> delegate) { delegate_ = delegate; }
    static void setAlertPresenter(AlertPresenter presenter);

    // Reloads the table when a change batch was missed while it was not visible.
    void reloadIfNeeded();
    bool needsReload() const { return needsReload_; }
    // Saves the heights (also on entering the background).
    void persistVizletMessageItemsHeight();
    orvo::detail::VizletMessageHeightCache& heightCache() { return *heights_; }

    // ---- table
    std::optional<std::size_t> numberOfSectionsInTableView(platform::ui::TableView&) override;
    std::size_t numberOfRowsInSection(platform::ui::TableView&, std::size_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView&,
                                                                       const platform::IndexPath&) override;
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&, const platform::IndexPath&) override;
    std::optional<double> estimatedHeightForRowAtIndexPath(platform::ui::TableView&,
                                                           const platform::IndexPath&) override;
    void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell&, const platform::IndexPath&) override;
    void didSelectRowAtIndexPath(platform::ui::TableView&, const platform::IndexPath&) override;

    // ---- fetched results
    void controllerWillChangeContent(platform::FetchedResultsController&) override;
    void controller(platform::FetchedResultsController&, const platform::ManagedObjectPtr& object,
                    std::optional<platform::IndexPath> indexPath, platform::FetchedResultsChangeType type,
                    std::optional<platform::IndexPath> newIndexPath) override;
    void controllerDidChangeContent(platform::FetchedResultsController&) override;

    // ---- nested Vizlets
    void vizletDidUpdateData(ORVONestedVizlet& vizlet) override;

    void configureStoreCell(ORVOInboxItemTableViewCell& cell, const ORVOInboxTemplateStoreReceipt& receipt);

private:
    ORVOVizletMessageTableViewManager();
    ORVOVizletMessagePtr messageAt(const platform::IndexPath& indexPath) const;
    void configureVizletCell(ORVOVizletTableViewCell& cell, const ORVOVizletMessage& message,
                             const std::shared_ptr<ORVOVizletData>& data);
    std::shared_ptr<ORVOVizletTableViewCell> vizletCell(const ORVOVizletMessage& message);
    double detachFromCellAndCalculateHeightForVizletView(const std::shared_ptr<platform::ui::View>& view) const;
    void reloadRowAtIndexPath(const platform::IndexPath& indexPath);
    bool isTableViewVisible();
    std::optional<double> separatorBottom() const;

    std::weak_ptr<platform::ui::TableView> tableView_;
    std::weak_ptr<platform::ui::ViewController> presentingViewController_;
    std::shared_ptr<ORVOVantorUserStore> userStore_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::unique_ptr<orvo::detail::VizletMessageHeightCache> heights_;
    CellFactory cellFactory_;
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    ORVOVizletElementPtr tableViewVizletElement_;
    platform::ManagedObjectContextPtr readingMOC_;
    std::shared_ptr<platform::FetchedResultsController> controller_;
    std::weak_ptr<ORVOVizletMessageTableViewManagerDelegate> delegate_;
    platform::NotificationToken backgroundObservation_;
    bool needsReload_ = false;  // a batch was missed while not visible
    bool applyingBatch_ = false;
};

CARDSERVICES_API_END
