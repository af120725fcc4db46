/*
 * Shows an element's items as a grid of nested Vizlets, taken from the element data's list items
 * or, when it has none, from stored messages run by a message collection view manager. In list
 * mode the grid is its own data source and delegate: configureWithElementData clears old
 * measurements, works out the geometry, measures the items and reloads. Items are measured by
 * building temporary Vizlets, and those with a height share the tallest one seen, which also feeds
 * the grid's fixed height. In message mode the manager reports the height instead.
 */
#include "vizlets/render/ORVOVizletCollectionView.h"

#include "platform/ui/Application.h"
#include "platform/ui/CollectionViewLayout.h"
#include "ui/additions/ViewConstraints.h"
#include "vizlets/data/ORVOVizletMessageQuery.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/detail/NestedVizletSupport.h"
#include "vizlets/render/detail/VizletListGeometry.h"

using platform::IndexPath;
using platform::ui::Size;

namespace {
std::shared_ptr<platform::ui::CollectionViewFlowLayout> flowLayoutFor(const ORVOVizletElementPtr& element) {
    auto layout = std::make_shared<platform::ui::CollectionViewFlowLayout>();
    // The conditional yields a temporary pointer, whose life the const reference extends to the
    // end of the function.
    const auto& l = element ? element->layout : nullptr;
    layout->setScrollDirection(l && l->orientation == ORVOVizletElementLayout::OrientationHorizontal
                                   ? platform::ui::CollectionViewScrollDirection::Horizontal
                                   : platform::ui::CollectionViewScrollDirection::Vertical);
    // The optional itself is tested, not its value, so an explicit spacing of 0 is kept and only a
    // missing one becomes 1.
    layout->setMinimumLineSpacing(l && l->minLineSpacing ? *l->minLineSpacing : 1);
    layout->setMinimumInteritemSpacing(l && l->minIteritemSpacing ? *l->minIteritemSpacing : 1);
    return layout;
}
// An empty pointer of static lifetime, so that templateLayout can return a reference even without
// an element.
const ORVOVizletElementLayoutPtr kNoLayout;
}  // namespace

ORVOVizletCollectionView::ORVOVizletCollectionView(ORVOVizletElementPtr vizletElement,
                                                   std::shared_ptr<platform::ui::CollectionViewLayout> layout)
    : CollectionView(platform::ui::Rect(), std::move(layout)),
      vizletElement_(std::move(vizletElement)),
      geometry_(std::make_unique<orvo::detail::GridGeometry>()) {
    // Reads the member, as the parameter has been moved from. The template's style and layout go
    // in first, and those of the element data are merged over them later.
    updateAndApplyStyle(vizletElement_ ? vizletElement_->style : nullptr,
                        vizletElement_ ? vizletElement_->layout : nullptr);
}

// Defined here, where the geometry type is complete, because the unique_ptr needs the full type to
// delete it.
ORVOVizletCollectionView::~ORVOVizletCollectionView() = default;

std::shared_ptr<ORVOVizletCollectionView> ORVOVizletCollectionView::initWithVizletManager(
    std::shared_ptr<ORVOVizletManager> vizletManager, ORVOVizletElementPtr vizletElement,
    std::weak_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    platform::ManagedObjectContextPtr readingMOC) {
    // Built from the element before the next line moves the element into the grid.
    auto layout = flowLayoutFor(vizletElement);
    auto grid = std::make_shared<ORVOVizletCollectionView>(std::move(vizletElement), std::move(layout));
    // These members are set after construction, so nothing the constructor calls may rely on them.
    grid->vizletManager_ = std::move(vizletManager);
    grid->authManager_ = std::move(authManager);
    grid->vantorUserStore_ = std::move(vantorUserStore);
    grid->readingMOC_ = std::move(readingMOC);
    return grid;
}

void ORVOVizletCollectionView::registerWithViewBuilder() {
    orvo::detail::registerCollaboratorView<ORVOVizletCollectionView>(ORVOVizletManager::CollaboratorKind::Grid);
}

// The layout as the template gave it, without anything merged from element data. Column and row
// limits, spacing and orientation are read from here, while section mode and padding come from
// currentLayout_.
const ORVOVizletElementLayoutPtr& ORVOVizletCollectionView::templateLayout() const {
    return vizletElement_ ? vizletElement_->layout : kNoLayout;
}

// Merges a style and a layout into this view's own copies and applies the result. Either argument
// may be null, which leaves the matching copy as it is.
void ORVOVizletCollectionView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style,
                                                   const ORVOVizletElementLayoutPtr& layout) {
    // The first style is copied rather than shared, because later merges write into it and would
    // otherwise change the template's object. The layout below follows the same rule.
    if (!currentStyle_)
        currentStyle_ = style ? std::make_shared<ORVOVizletElementStyle>(*style) : nullptr;
    else if (style)
        currentStyle_->styleByMergingStyle(style);
    if (!currentLayout_)
        currentLayout_ = layout ? std::make_shared<ORVOVizletElementLayout>(*layout) : nullptr;
    else if (layout)
        currentLayout_->layoutByMergingLayout(layout);
    if (currentStyle_) {
        setBackgroundColor(currentStyle_->fetchThemedBackgroundColor());
        setBounces(currentStyle_->bounces);
    }
    // Applied even when there is no layout, in which case the default insets are used.
    ORVOEdgeInsets insets = currentLayout_ ? currentLayout_->insetsFromPadding() : ORVOEdgeInsets{};
    setContentInset({insets.top, insets.left, insets.bottom, insets.right});
}

// Serves both measuring and display, so a measured Vizlet and a shown one are built with the same
// context, user store and auth manager.
ORVONestedVizletPtr ORVOVizletCollectionView::makeVizlet(const std::shared_ptr<ORVOVizletData>& data) const {
    return orvo::detail::makeNestedVizlet(data, {}, readingMOC_, authManager_, vantorUserStore_);
}

// Takes new element data and chooses the mode by whether listItems is present, not by whether it
// has entries: an empty list gives an empty grid, and only an absent one brings in the message
// manager. The style and layout are merged first, because the later steps read section mode from
// the merged layout.
void ORVOVizletCollectionView::configureWithElementData(
    const ORVOVizletElementDataPtr& elementData, const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) {
    elementData_ = elementData;
    updateAndApplyStyle(elementData ? elementData->style : nullptr, elementData ? elementData->layout : nullptr);
    actionsReceiver_ = actionsReceiver;
    // Requires the grid to be owned by a shared pointer, as initWithVizletManager makes it;
    // otherwise shared_from_this throws.
    auto self = std::static_pointer_cast<ORVOVizletCollectionView>(shared_from_this());
    if (elementData && elementData->listItems) {
        // Passed weakly here and below, since the grid is its own delegate and data source and a
        // strong reference would keep it alive for good.
        setDelegate(std::weak_ptr<platform::ui::CollectionViewDelegate>(self));
        setDataSource(std::weak_ptr<platform::ui::CollectionViewDataSource>(self));
        listItems_ = *elementData->listItems;
        // With no item to measure, nothing else would change the height kept from earlier items.
        if (listItems_.empty()) maxCollectionItemHeight_ = 0;
    } else {
        isListNFRCBased_ = true;
        collectionViewManager_ = ORVOVizletMessageCollectionViewManager::initWithCollectionView(
            self, authManager_.lock(), vantorUserStore_, {}, readingMOC_, {});
        // Through this link the manager asks whether the grid is visible and reports its height.
        collectionViewManager_->setDelegate(std::weak_ptr<ORVOVizletMessageCollectionViewManagerDelegate>(self));
        collectionViewManager_->updateActionsReceiver(actionsReceiver_);
    }
    // Heights and width belong to the previous content and must go before the new items are
    // measured through the same cache below.
    cachedHeights_.clear();
    collectionItemWidth_.reset();
    invalidateIntrinsicContentSize();
    if (isListNFRCBased_) {
        setupFetchedResultsController();
    } else {
        // Comes before the reload, so that in a grid without sections the first sizes asked for
        // already use the tallest item.
        configureCollectionViewLayoutAttributes();
        reloadData();
    }
}

// Gives the manager a results controller for the current element data and reading context. Does
// nothing without a manager.
void ORVOVizletCollectionView::setupFetchedResultsController() {
    if (collectionViewManager_)
        collectionViewManager_->setFetchedResultsController(
            orvo::detail::fetchedResultsControllerForElementData(elementData_, readingMOC_));
}

// Works out the grid geometry and, without sections, measures the items ahead of layout. Scrolling
// and the preview factor come from the template's style, section mode from the merged layout, and
// the previous row count is passed in along with them.
void ORVOVizletCollectionView::configureCollectionViewLayoutAttributes() {
    const auto& layout = templateLayout();
    const auto& style = vizletElement_ ? vizletElement_->style : nullptr;
    orvo::detail::GridGeometryInput input;
    input.maxColumnCount = layout ? layout->maxColumnCount : std::nullopt;
    input.maxRowCount = layout ? layout->maxRowCount : std::nullopt;
    input.horizontal = layout && layout->orientation == ORVOVizletElementLayout::OrientationHorizontal;
    input.itemCount = listItems_.size();
    input.sectionEnabled = currentLayout_ && currentLayout_->sectionEnabled;
    input.scrollEnabled = style && style->scrollEnabled;
    input.nextItemPreviewWidthFactor = style ? style->nextItemPreviewWidthFactor : std::nullopt;
    *geometry_ = orvo::detail::gridGeometry(input, geometry_->rowCount);
    setScrollEnabled(geometry_->scrollEnabled);
    // With sections, the items lie nested inside the list entries and are measured when the layout
    // asks for their sizes.
    if (input.sectionEnabled) return;
    // Every item measured before the first layout, so the fixed height is known.
    for (std::size_t i = 0; i < listItems_.size(); ++i) sizeOfCollectionItemAtIndex({0, i});
}

// One width for items, headers and footers, kept from the first successful computation until
// configureWithElementData clears it.
double ORVOVizletCollectionView::collectionItemWidth() {
    if (collectionItemWidth_) return *collectionItemWidth_;
    const auto& layout = templateLayout();
    const auto& style = vizletElement_ ? vizletElement_->style : nullptr;
    auto width =
        orvo::detail::gridItemWidth(bounds().size.width, *geometry_, layout ? layout->maxColumnCount : std::nullopt,
                                    style && style->useFullWidth, layout ? layout->minIteritemSpacing : std::nullopt);
    // Not laid out yet: 0 now, computed again at the next request.
    if (!width) return 0;
    collectionItemWidth_ = width;
    return *width;
}

// Derived from the tallest item, the template's line spacing and the row count. It is used only
// when the geometry calls for a fixed height.
double ORVOVizletCollectionView::collectionViewHeight() const {
    const auto& layout = templateLayout();
    return orvo::detail::gridFixedHeight(maxCollectionItemHeight_, layout ? layout->minLineSpacing : std::nullopt,
                                         geometry_->rowCount);
}

// With sections, the section picks a list entry and the row one of its nested items; otherwise the
// row alone picks the list entry. Path {1, 2} is thus the third nested item of the second entry,
// or simply the third entry. An index out of range gives null, so callers must check.
ORVOVizletElementDataPtr ORVOVizletCollectionView::vizletElementDataForItemAtIndexPath(
    const IndexPath& indexPath) const {
    if (currentLayout_ && currentLayout_->sectionEnabled) {
        if (indexPath.section >= listItems_.size() || !listItems_[indexPath.section]) return nullptr;
        const auto& nested = listItems_[indexPath.section]->nestedItems;
        return nested && indexPath.row < nested->size() ? (*nested)[indexPath.row] : nullptr;
    }
    return indexPath.row < listItems_.size() ? listItems_[indexPath.row] : nullptr;
}

// The header or footer data of one list entry. Null for a section out of range, an empty entry, an
// entry without that part or any other kind.
ORVOVizletElementDataPtr ORVOVizletCollectionView::vizletElementDataForSupplementaryViewAtSection(
    std::size_t section, const std::string& kind) const {
    if (section >= listItems_.size() || !listItems_[section]) return nullptr;
    if (kind == platform::ui::kCollectionElementKindSectionHeader) return listItems_[section]->header;
    if (kind == platform::ui::kCollectionElementKindSectionFooter) return listItems_[section]->footer;
    return nullptr;
}

// Builds a Vizlet only to measure it and lets it go on return. That is costly, so the callers
// cache the result.
double ORVOVizletCollectionView::heightForViewFromVizletData(const std::shared_ptr<ORVOVizletData>& data) {
    // An item without child data, or whose Vizlet has no view, measures 0.
    if (!data) return 0;
    auto vizlet = makeVizlet(data);
    if (!vizlet || !vizlet->view()) return 0;
    // The data goes in before measuring because the content decides the height.
    vizlet->updateVizletData(data, true);
    return heightForContainerWidth(vizlet->view(), collectionItemWidth());
}

// Returns the shared item size, raising the common height as taller items are met. Starting from
// 0, items of 80, 120 and 100 measured in turn get 80, 120 and 120; asked again, the first gets
// 120 too. This is why items are measured before the first layout where possible.
Size ORVOVizletCollectionView::sizeOfCollectionItemAtIndex(const IndexPath& indexPath) {
    const auto key = std::make_pair(indexPath.section, indexPath.row);
    auto it = cachedHeights_.find(key);
    if (it == cachedHeights_.end()) {
        auto data = vizletElementDataForItemAtIndexPath(indexPath);
        // A height of 0 is cached as well, so an item that has nothing to show is not measured
        // again.
        it = cachedHeights_.emplace(key, heightForViewFromVizletData(data ? data->childVizletData : nullptr)).first;
    }
    // An item with nothing to show takes no space, rather than being stretched to the common
    // height.
    if (it->second == 0) return Size{0, 0};
    maxCollectionItemHeight_ = std::max(maxCollectionItemHeight_, it->second);
    return Size{collectionItemWidth(), maxCollectionItemHeight_};
}

// Headers and footers keep their own measured height and neither use nor raise the common item
// height.
Size ORVOVizletCollectionView::sizeOfSupplementaryItemAtSection(std::size_t section, const std::string& kind) {
    // The kind is part of the key because the header and footer of one section may differ in
    // height.
    const auto key = std::make_pair(kind, section);
    auto it = supplementaryItemCachedHeights_.find(key);
    if (it == supplementaryItemCachedHeights_.end()) {
        auto data = vizletElementDataForSupplementaryViewAtSection(section, kind);
        // A missing header or footer returns before anything is cached.
        if (!data) return Size{0, 0};
        it = supplementaryItemCachedHeights_.emplace(key, heightForViewFromVizletData(data->childVizletData)).first;
    }
    if (it->second == 0) return Size{0, 0};
    return Size{collectionItemWidth(), it->second};
}

std::optional<std::size_t> ORVOVizletCollectionView::numberOfSectionsInCollectionView(platform::ui::CollectionView&) {
    // Each list entry is a section here, so three entries give three sections, with the items in
    // their nestedItems.
    if (currentLayout_ && currentLayout_->sectionEnabled) return listItems_.size();
    return 1;
}

std::size_t ORVOVizletCollectionView::numberOfItemsInSection(platform::ui::CollectionView&, std::size_t section) {
    if (currentLayout_ && currentLayout_->sectionEnabled) {
        if (section >= listItems_.size() || !listItems_[section] || !listItems_[section]->nestedItems) return 0;
        return listItems_[section]->nestedItems->size();
    }
    return listItems_.size();
}

// Cells are reused by template ID, so the Vizlet found in a reused cell was built for the same
// template and only needs new data. A Vizlet is built only when the cell holds none yet.
std::shared_ptr<platform::ui::CollectionViewCell> ORVOVizletCollectionView::cellForItemAtIndexPath(
    platform::ui::CollectionView&, const IndexPath& indexPath) {
    auto item = vizletElementDataForItemAtIndexPath(indexPath);
    auto data = item ? item->childVizletData : nullptr;
    const std::string reuseID = data ? data->templateID().value_or("") : std::string();
    // Registered on each request, since the template IDs become known only from the data.
    registerCell(reuseID, [](const std::string&) { return ORVOVizletCollectionViewCell::create({}); });
    auto cell = std::dynamic_pointer_cast<ORVOVizletCollectionViewCell>(dequeueReusableCell(reuseID, indexPath));
    // Falls back to a fresh, empty cell so that the collection still gets one.
    if (!cell) return ORVOVizletCollectionViewCell::create({});
    if (!data) return cell;  // an empty cell of height 0
    auto vizlet = cell->vizlet();
    if (!vizlet) {
        vizlet = makeVizlet(data);
        // The cell stays empty and does not keep this Vizlet, so its next use tries again.
        if (!vizlet || !vizlet->view()) return cell;
        cell->updateVizlet(vizlet);
    }
    // Set on every use, because the receiver may have changed since the cell got its Vizlet.
    vizlet->setActionsReceiver(actionsReceiver_);
    vizlet->updateVizletData(data, true);
    return cell;
}

// Follows the same reuse path as the cells. It returns null where there is no data, the same case
// in which sizeOfSupplementaryItemAtSection answers a zero size.
std::shared_ptr<platform::ui::CollectionReusableView> ORVOVizletCollectionView::viewForSupplementaryElementOfKind(
    platform::ui::CollectionView&, const std::string& kind, const IndexPath& indexPath) {
    auto item = vizletElementDataForSupplementaryViewAtSection(indexPath.section, kind);
    auto data = item ? item->childVizletData : nullptr;
    if (!data) return nullptr;
    const std::string reuseID = data->templateID().value_or("");
    registerSupplementaryView(
        kind, reuseID, [](const std::string& id) { return std::make_shared<ORVOVizletCollectionReusableView>(id); });
    auto view = std::dynamic_pointer_cast<ORVOVizletCollectionReusableView>(
        dequeueReusableSupplementaryView(kind, reuseID, indexPath));
    if (!view) return nullptr;
    auto vizlet = view->vizlet();
    if (!vizlet) {
        vizlet = makeVizlet(data);
        if (!vizlet || !vizlet->view()) return view;
        view->updateVizlet(vizlet);
    }
    vizlet->setActionsReceiver(actionsReceiver_);
    vizlet->updateVizletData(data, true);
    return view;
}

std::optional<Size> ORVOVizletCollectionView::sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                                     platform::ui::CollectionViewLayout&,
                                                                     const IndexPath& indexPath) {
    return sizeOfCollectionItemAtIndex(indexPath);
}

std::optional<Size> ORVOVizletCollectionView::referenceSizeForHeaderInSection(platform::ui::CollectionView&,
                                                                              platform::ui::CollectionViewLayout&,
                                                                              std::size_t section) {
    // Without sections the list entries are the items themselves, so their header data must not be
    // taken for a section header. The footer method checks the same.
    if (!currentLayout_ || !currentLayout_->sectionEnabled) return Size{0, 0};
    return sizeOfSupplementaryItemAtSection(section, platform::ui::kCollectionElementKindSectionHeader);
}

std::optional<Size> ORVOVizletCollectionView::referenceSizeForFooterInSection(platform::ui::CollectionView&,
                                                                              platform::ui::CollectionViewLayout&,
                                                                              std::size_t section) {
    if (!currentLayout_ || !currentLayout_->sectionEnabled) return Size{0, 0};
    return sizeOfSupplementaryItemAtSection(section, platform::ui::kCollectionElementKindSectionFooter);
}

std::optional<bool> ORVOVizletCollectionView::isVizletMessageCollectionViewVisible(
    ORVOVizletMessageCollectionViewManager&) {
    // Being in a window counts as visible, even when the grid is scrolled out of sight.
    return window() != nullptr;
}

void ORVOVizletCollectionView::vizletMessageCollectionViewManagerDidUpdateCollectionViewHeight(
    ORVOVizletMessageCollectionViewManager&, double height) {
    // Kept for intrinsicContentSize, which takes it as the height in message mode.
    collectionViewHeightSourcedFromManager_ = height;
}

// Starts from the content size and lets later rules win: a fixed geometry replaces the height,
// then message mode sets both the width from the bounds and the height from the manager.
Size ORVOVizletCollectionView::intrinsicContentSize() const {
    Size size = contentSize();
    if (geometry_->shouldFixHeight) size.height = collectionViewHeight();
    if (isListNFRCBased_) {
        size.width = bounds().size.width;
        size.height = collectionViewHeightSourcedFromManager_;
    }
    // A width of 0, as before the first layout, is replaced by the screen's width.
    if (size.width == 0) size.width = platform::ui::Application::shared().screen().bounds().size.width;
    return size;
}

void ORVOVizletCollectionView::didMoveToWindow() {
    CollectionView::didMoveToWindow();
    // On entering a window the visibility answer above becomes true, so the manager gets a chance
    // to reload. Leaving a window does nothing here.
    if (window() && collectionViewManager_) collectionViewManager_->reloadIfNeeded();
}
