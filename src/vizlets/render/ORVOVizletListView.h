// The list element view: a table whose rows are nested Vizlets, either the
// static "listItems" of its element data (its own data source, a height
// cache per row) or the stored messages its "sql" data selects, shown by the
// message table manager. An optional "header" becomes a header Vizlet. Its
// intrinsic size is its content size, so it grows to show all its rows.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/TableView.h"
#include "vizlets/render/ORVONestedVizlet.h"
#include "vizlets/render/ORVOVizletCells.h"
#include "vizlets/render/ORVOVizletElementView.h"
#include "vizlets/render/ORVOVizletMessageTableViewManager.h"

CARDSERVICES_API_BEGIN

class ORVOVizletManager;

class ORVOVizletListView : public platform::ui::TableView,
                           public ORVOVizletElementView,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate,
                           public ORVOVizletMessageTableViewManagerDelegate {
public:
    static std::shared_ptr<ORVOVizletListView> initWithVizletManager(
        std::shared_ptr<ORVOVizletManager> vizletManager, ORVOVizletElementPtr vizletElement,
        std::weak_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
        platform::ManagedObjectContextPtr readingMOC);
    explicit ORVOVizletListView(ORVOVizletElementPtr vizletElement);
    // Lets the view builder make list views for "list" elements that are not grids.
    static void registerWithViewBuilder();

    const ORVOVizletElementPtr& vizletElement() const override { return vizletElement_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;

    bool isListNFRCBased() const { return isListNFRCBased_; }
    const std::shared_ptr<ORVOVizletMessageTableViewManager>& tableViewManager() const { return tableViewManager_; }
    const std::map<std::size_t, double>& cachedHeights() const { return cachedHeights_; }
    const ORVONestedVizletPtr& tableHeaderWrapperVizlet() const { return tableHeaderWrapperVizlet_; }

    // ---- static rows (the table's own queries stay reachable)
    using TableView::cellForRowAtIndexPath;
    using TableView::numberOfRowsInSection;
    std::optional<std::size_t> numberOfSectionsInTableView(platform::ui::TableView&) override { return 1; }
    std::size_t numberOfRowsInSection(platform::ui::TableView&, std::size_t section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView&,
                                                                       const platform::IndexPath&) override;
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&, const platform::IndexPath&) override;

    // Shown while in a window.
    std::optional<bool> isVizletMessageTableViewVisible(ORVOVizletMessageTableViewManager&) override;

    platform::ui::Size intrinsicContentSize() const override;
    std::string typeName() const override { return "ORVOVizletListView"; }

protected:
    void intrinsicContentSizeDidChange() override { cachedHeights_.clear(); }
    void didMoveToWindow() override;

private:
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style);
    void setupFetchedResultsController();
    void setupTableHeaderView();
    void updateTableHeaderViewHeight();
    double detachFromCellAndCalculateHeightOfVizletView(const std::shared_ptr<platform::ui::View>& view) const;
    std::optional<double> separatorBottom() const;
    ORVONestedVizletPtr makeVizlet(const std::shared_ptr<ORVOVizletData>& data) const;

    std::shared_ptr<ORVOVizletManager> vizletManager_;
    ORVOVizletElementPtr vizletElement_;
    ORVOVizletElementStylePtr currentStyle_;
    ORVOVizletElementDataPtr elementData_;
    std::vector<ORVOVizletElementDataPtr> listItems_;
    std::map<std::size_t, double> cachedHeights_;
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    bool isListNFRCBased_ = false;
    std::shared_ptr<ORVOVizletMessageTableViewManager> tableViewManager_;
    ORVONestedVizletPtr tableHeaderWrapperVizlet_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    platform::ManagedObjectContextPtr readingMOC_;
};

CARDSERVICES_API_END
