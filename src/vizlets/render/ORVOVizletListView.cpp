/*
 * Shows nested Vizlets as table rows from one of two sources, chosen when the view is configured:
 * the items held in the element data, or stored messages run by a message table manager. For held
 * items the table's callbacks reuse one Vizlet per cell and measure heights on separate Vizlets,
 * cached by row number. A header Vizlet is measured by hand and counted in the content size, which
 * is also the view's intrinsic size. The factory must set the stores and the context before
 * configuring, because nested Vizlets are made with them.
 */
#include "vizlets/render/ORVOVizletListView.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "vizlets/data/ORVOVizletMessageQuery.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/detail/NestedVizletSupport.h"

using platform::IndexPath;

namespace {
// The top-most presented controller of the key window, handed to row Vizlets.
std::weak_ptr<platform::ui::ViewController> topPresentedController() {
    auto window = platform::ui::Application::shared().keyWindow();
    // Without a key window the result is an empty weak pointer, and the Vizlet is made with no
    // controller to present from.
    if (!window) return {};
    return orvo_topPresentViewController(orvo_topViewController(*window));
}
}  // namespace

ORVOVizletListView::ORVOVizletListView(ORVOVizletElementPtr vizletElement)
    : TableView(platform::ui::Rect(), platform::ui::TableViewStyle::Plain), vizletElement_(std::move(vizletElement)) {
    updateAndApplyStyle(vizletElement_ ? vizletElement_->style : nullptr);
}

std::shared_ptr<ORVOVizletListView> ORVOVizletListView::initWithVizletManager(
    std::shared_ptr<ORVOVizletManager> vizletManager, ORVOVizletElementPtr vizletElement,
    std::weak_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    platform::ManagedObjectContextPtr readingMOC) {
    // The constructor knows only the element. The members set here are read later by makeVizlet
    // and the message manager, not during construction.
    auto list = std::make_shared<ORVOVizletListView>(std::move(vizletElement));
    list->vizletManager_ = std::move(vizletManager);
    list->authManager_ = std::move(authManager);
    list->vantorUserStore_ = std::move(vantorUserStore);
    list->readingMOC_ = std::move(readingMOC);
    return list;
}

void ORVOVizletListView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style) {
    // The first style is copied because later ones are merged in place; merging into a shared
    // object would change the template element's own style. A null style after that keeps what was
    // merged so far.
    if (!currentStyle_)
        currentStyle_ = style ? std::make_shared<ORVOVizletElementStyle>(*style) : nullptr;
    else if (style)
        currentStyle_->styleByMergingStyle(style);
    if (!currentStyle_) {
        // No style yet: no separator line (only the "LINE" style draws one),
        // and every row's height asked exactly.
        setSeparatorStyle(platform::ui::TableViewCellSeparatorStyle::None);
        setEstimatedRowHeight(0);
        return;
    }
    setBackgroundColor(currentStyle_->fetchThemedBackgroundColor());
    setSeparatorStyle(currentStyle_->listSeparatorStyle == ORVOVizletElementStyle::ListSeparatorLine
                          ? platform::ui::TableViewCellSeparatorStyle::SingleLine
                          : platform::ui::TableViewCellSeparatorStyle::None);
    if (auto color = currentStyle_->fetchThemedListSeparatorColor()) setSeparatorColor(*color);
    setScrollEnabled(currentStyle_->scrollEnabled);
    setBounces(currentStyle_->bounces);
    // With estimates off, the content size that intrinsicContentSize returns is built from
    // measured rows.
    setEstimatedRowHeight(0);
}

std::optional<double> ORVOVizletListView::separatorBottom() const {
    // With no value here a cell keeps its own separator height, while heightForRowAtIndexPath
    // falls back to the default constant.
    if (vizletElement_ && vizletElement_->layout) return vizletElement_->layout->listSeparatorBottom;
    return std::nullopt;
}

ORVONestedVizletPtr ORVOVizletListView::makeVizlet(const std::shared_ptr<ORVOVizletData>& data) const {
    // The controller is looked up on each call, so a Vizlet gets the one on top when it is made,
    // not when the list was made.
    return orvo::detail::makeNestedVizlet(data, topPresentedController(), readingMOC_, authManager_, vantorUserStore_);
}

void ORVOVizletListView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) {
    elementData_ = elementData;
    updateAndApplyStyle(elementData ? elementData->style : nullptr);
    actionsReceiver_ = actionsReceiver;
    // Needs the list to be owned by a shared_ptr, as initWithVizletManager makes it; otherwise
    // shared_from_this throws.
    auto self = std::static_pointer_cast<ORVOVizletListView>(shared_from_this());
    if (elementData && elementData->listItems) {
        setDelegate(std::weak_ptr<platform::ui::TableViewDelegate>(self));
        setDataSource(std::weak_ptr<platform::ui::TableViewDataSource>(self));
        listItems_ = *elementData->listItems;
    } else {
        // Null data and data without an item list both end here: the rows then come from the
        // query, and the manager is given this view as its table.
        isListNFRCBased_ = true;
        tableViewManager_ = ORVOVizletMessageTableViewManager::initWithTableView(
            self, vizletElement_, authManager_, vantorUserStore_, {}, readingMOC_,
            [](const std::string& id) { return ORVOOffersTableViewCell::create(id); });
        tableViewManager_->setDelegate(std::weak_ptr<ORVOVizletMessageTableViewManagerDelegate>(self));
        tableViewManager_->updateActionsReceiver(actionsReceiver_);
    }
    if (elementData && elementData->header) setupTableHeaderView();
    invalidateIntrinsicContentSize();
    // Heights are keyed by row number alone, so old ones would be applied to whatever item now has
    // that row. They must go before the reload asks again.
    cachedHeights_.clear();
    if (isListNFRCBased_)
        setupFetchedResultsController();
    else
        reloadData();
}

void ORVOVizletListView::setupFetchedResultsController() {
    // A query that is not a checked one shows no rows (its ERROR line says why).
    if (tableViewManager_)
        tableViewManager_->setFetchedResultsController(
            orvo::detail::fetchedResultsControllerForElementData(elementData_, readingMOC_));
}

std::size_t ORVOVizletListView::numberOfRowsInSection(platform::ui::TableView&, std::size_t) {
    return listItems_.size();
}

std::shared_ptr<platform::ui::TableViewCell> ORVOVizletListView::cellForRowAtIndexPath(platform::ui::TableView&,
                                                                                       const IndexPath& indexPath) {
    const auto& item = indexPath.row < listItems_.size() ? listItems_[indexPath.row] : nullptr;
    auto data = item ? item->childVizletData : nullptr;
    if (!data) {
        // An item without child data: an empty cell (its height is 0).
        return std::make_shared<platform::ui::TableViewCell>();
    }
    // Cells are pooled by template ID, so a reused cell already holds a Vizlet of the right
    // template and only its data has to change.
    const std::string reuseID = data->templateID().value_or("");
    if (!hasRegisteredCell(reuseID))
        registerCell(reuseID, [](const std::string& id) { return ORVOVizletListViewTableViewCell::create(id); });
    auto cell = std::dynamic_pointer_cast<ORVOVizletTableViewCell>(dequeueReusableCell(reuseID));
    if (!cell) return std::make_shared<platform::ui::TableViewCell>();
    auto vizlet = cell->vizlet();
    if (!vizlet) {
        vizlet = makeVizlet(data);
        // The cell goes back empty; the height callback gives such a row 0 too.
        if (!vizlet || !vizlet->view()) return cell;
        cell->updateVizlet(vizlet);
    }
    // Set on reuse as well, since the Vizlet may still hold the receiver of an earlier
    // configuration.
    vizlet->setActionsReceiver(actionsReceiver_);
    if (auto bottom = separatorBottom()) cell->updateCellSeparatorHeight(*bottom);
    cell->setSelectionStyle(platform::ui::TableViewCellSelectionStyle::None);
    vizlet->updateVizletData(data, true);
    return cell;
}

std::optional<double> ORVOVizletListView::heightForRowAtIndexPath(platform::ui::TableView&,
                                                                  const IndexPath& indexPath) {
    // The cache holds the bare Vizlet height and the separator is added on return: a Vizlet of 80
    // with a separator of 8 is cached as 80 and answered as 88. Rows without data or a view answer
    // 0, with no separator, and are not cached.
    const double separator = separatorBottom().value_or(ORVOVizletListViewTableViewCellSeparatorHeight);
    if (auto it = cachedHeights_.find(indexPath.row); it != cachedHeights_.end()) return it->second + separator;
    const auto& item = indexPath.row < listItems_.size() ? listItems_[indexPath.row] : nullptr;
    auto data = item ? item->childVizletData : nullptr;
    if (!data) return 0.0;
    // Measured on a Vizlet of its own, because a height can be asked for before the row has a
    // cell.
    auto vizlet = makeVizlet(data);
    if (!vizlet || !vizlet->view()) return 0.0;
    vizlet->updateVizletData(data, true);
    const double height = detachFromCellAndCalculateHeightOfVizletView(vizlet->view());
    cachedHeights_[indexPath.row] = height;
    return height + separator;
}

double ORVOVizletListView::detachFromCellAndCalculateHeightOfVizletView(
    const std::shared_ptr<platform::ui::View>& view) const {
    if (!view) return 0;
    auto superview = view->superview();
    // Taken out of its superview so that constraints to it cannot affect the measured height, then
    // put back if it had one.
    view->removeFromSuperview();
    const double height = heightForContainerWidth(view, std::max(0.0, bounds().size.width));
    if (superview) orvo_addSameSizedSubView(*superview, view);
    return height;
}

void ORVOVizletListView::setupTableHeaderView() {
    auto data = elementData_ && elementData_->header ? elementData_->header->childVizletData : nullptr;
    if (!tableHeaderWrapperVizlet_) {
        tableHeaderWrapperVizlet_ = makeVizlet(data);
        if (tableHeaderWrapperVizlet_) tableHeaderWrapperVizlet_->setActionsReceiver(actionsReceiver_);
    }
    if (!tableHeaderWrapperVizlet_ || !tableHeaderWrapperVizlet_->view()) return;
    auto header = tableHeaderWrapperVizlet_->view();
    header->setUserInteractionEnabled(true);
    // Installed before the update, because updateTableHeaderViewHeight does nothing unless this
    // view is already the table's header.
    setTableHeaderView(header);
    tableHeaderWrapperVizlet_->updateVizletData(data, true);
    updateTableHeaderViewHeight();
}

void ORVOVizletListView::updateTableHeaderViewHeight() {
    if (!tableHeaderWrapperVizlet_) return;
    auto header = tableHeaderWrapperVizlet_->view();
    if (!header || tableHeaderView() != header) return;
    // Measured apart from the table, then put back as its header: the rows
    // follow a header whose height changed.
    auto frame = header->frame();
    const double height = heightForContainerWidth(header, std::max(0.0, bounds().size.width));
    // The height is set through the frame, which counts in constraint layout only when the mask is
    // translated.
    header->setTranslatesAutoresizingMaskIntoConstraints(true);
    frame.size.height = height;
    header->setFrame(frame);
    setTableHeaderView(header);
}

void ORVOVizletListView::registerWithViewBuilder() {
    orvo::detail::registerCollaboratorView<ORVOVizletListView>(ORVOVizletManager::CollaboratorKind::List);
}

platform::ui::Size ORVOVizletListView::intrinsicContentSize() const {
    // The header is measured before the content size is read, so a changed header height is
    // included. The const_cast is there because this resizes the header from a const method.
    if (elementData_ && elementData_->header) const_cast<ORVOVizletListView*>(this)->updateTableHeaderViewHeight();
    return contentSize();
}

std::optional<bool> ORVOVizletListView::isVizletMessageTableViewVisible(ORVOVizletMessageTableViewManager&) {
    return window() != nullptr;
}

void ORVOVizletListView::didMoveToWindow() {
    TableView::didMoveToWindow();
    // The delegate answers NO to visibility outside a window, so entering one is when the manager
    // gets its chance to catch up.
    if (window() && tableViewManager_) tableViewManager_->reloadIfNeeded();
}
