/*
 * Shows the messages of a fetched-results controller as cards in a horizontal collection view and
 * keeps one height for the whole strip. Displaying and sizing meet in configureVizletCell, which
 * measures a card only when heights_ has no entry for its message, so both read the same number.
 * Changes are queued as closures between controllerWillChangeContent and
 * controllerDidChangeContent, then replayed in one batch update. If the strip is hidden when a
 * batch begins, needsReload_ is set instead and a full reload follows later. The collection view
 * and the delegate are held weakly and locked at each use.
 */
#include "vizlets/render/ORVOVizletMessageCollectionViewManager.h"

#include "vizlets/render/detail/VizletMessageHeightCache.h"

#include "vizlets/render/detail/NestedVizletSupport.h"

#include <algorithm>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/ui/Application.h"
#include "ui/additions/ViewConstraints.h"

using platform::IndexPath;
using platform::ui::CollectionView;

std::shared_ptr<ORVOVizletMessageCollectionViewManager> ORVOVizletMessageCollectionViewManager::initWithCollectionView(
    const std::shared_ptr<CollectionView>& collectionView, std::shared_ptr<ORVOVizletAuthManager> authManager,
    std::shared_ptr<ORVOVantorUserStore> userStore,
    std::weak_ptr<platform::ui::ViewController> presentingViewController, platform::ManagedObjectContextPtr readingMOC,
    CellFactory collectionViewCellClass) {
    // The constructor is private, which rules out make_shared. The shared_ptr must own the manager
    // before setupCollectionView runs, because weak_from_this yields an empty pointer until then.
    std::shared_ptr<ORVOVizletMessageCollectionViewManager> manager(new ORVOVizletMessageCollectionViewManager());
    manager->collectionView_ = collectionView;
    manager->authManager_ = std::move(authManager);
    manager->userStore_ = std::move(userStore);
    manager->presentingViewController_ = std::move(presentingViewController);
    manager->readingMOC_ = std::move(readingMOC);
    // An empty factory falls back to the plain card cell, which is created without using the reuse
    // identifier.
    manager->cellFactory_ = collectionViewCellClass ? std::move(collectionViewCellClass) : [](const std::string&) {
        return ORVOVizletCollectionViewCell::create({});
    };
    // Reads the member, not the parameter: userStore was moved from a few lines up and is empty by
    // now.
    manager->heights_ = std::make_unique<orvo::detail::VizletMessageHeightCache>(manager->userStore_);
    // The observer holds the manager weakly, so waiting for the background event does not keep it
    // alive.
    std::weak_ptr<ORVOVizletMessageCollectionViewManager> weak = manager;
    manager->backgroundObservation_ = orvo::detail::observeEnteringBackground([weak] {
        if (auto self = weak.lock()) self->persistVizletMessageItemsHeight();
    });
    // No delegate can be set yet, so the starting height of 160 is stored here without being
    // reported to anyone.
    manager->setupCollectionView();
    return manager;
}

ORVOVizletMessageCollectionViewManager::ORVOVizletMessageCollectionViewManager() = default;

ORVOVizletMessageCollectionViewManager::~ORVOVizletMessageCollectionViewManager() {
    platform::NotificationCenter::defaultCenter().removeObserver(backgroundObservation_);
    WDXLogInfo("Deallocated");
}

void ORVOVizletMessageCollectionViewManager::setupCollectionView() {
    if (auto view = collectionView_.lock()) {
        view->setDataSource(weak_from_this());
        view->setDelegate(weak_from_this());
        // A layout the view already has is left as it is, with its own direction and spacing.
        if (!view->collectionViewLayout()) {
            auto layout = std::make_shared<platform::ui::CollectionViewFlowLayout>();
            layout->setScrollDirection(platform::ui::CollectionViewScrollDirection::Horizontal);
            layout->setMinimumLineSpacing(CollectionViewCellSpacing);
            layout->setMinimumInteritemSpacing(CollectionViewCellSpacing);
            view->setCollectionViewLayout(layout);
        }
    }
    setCollectionViewHeightAndFireDelegate(ORVOVizletCarouselDefaultHeight);
}

// Swaps the source and starts over: fetch, reset the height, reload, then measure the cards. With
// cards of 120, 210 and 180 the height goes from 160 to 210 and stays there, since measuring only
// raises it. A null controller leaves an empty strip of height 0.
void ORVOVizletMessageCollectionViewManager::setFetchedResultsController(
    std::shared_ptr<platform::FetchedResultsController> controller) {
    controller_ = std::move(controller);
    // The reload below covers whatever an earlier hidden batch had left pending.
    needsReload_ = false;
    collectingBatch_ = false;
    bool found = false;
    if (controller_) {
        controller_->setDelegate(weak_from_this());
        orvo::detail::performFetchReportingFailure(*controller_);
        found = !controller_->fetchedObjects().empty();
    }
    // Must come before the measuring pass. Set afterwards, it would overwrite the height of a card
    // taller than 160.
    setCollectionViewHeightAndFireDelegate(found ? ORVOVizletCarouselDefaultHeight : 0);
    if (auto view = collectionView_.lock()) view->reloadData();
    calculateAllCellSizes();
}

void ORVOVizletMessageCollectionViewManager::setCollectionViewHeightAndFireDelegate(double height) {
    // Stored before the call, so a delegate that reads collectionViewHeight() gets the new value.
    // The delegate is told even when the height is unchanged.
    collectionViewHeight_ = height;
    if (auto delegate = delegate_.lock())
        delegate->vizletMessageCollectionViewManagerDidUpdateCollectionViewHeight(*this, height);
}

// Falls back to the screen width while the view is gone or has no width yet. A view 375 wide with
// a left inset of 16 gives 375 - 12 - 20 - 16 = 327; very narrow views end at 0 instead of a
// negative width.
double ORVOVizletMessageCollectionViewManager::vizletCellWidth() const {
    auto view = collectionView_.lock();
    double width = view ? view->bounds().size.width : 0;
    if (width <= 0) width = platform::ui::Application::shared().screen().bounds().size.width;
    const double inset = view ? view->contentInset().left : 0;
    return std::max(0.0, width - CollectionViewCellSpacing - 20 - inset);
}

// Asks the collection view for its counts, not controller_, because controllerDidChangeContent
// needs to know what the view holds before and after a batch.
bool ORVOVizletMessageCollectionViewManager::hasItems() const {
    auto view = collectionView_.lock();
    if (!view) return false;
    for (std::size_t s = 0, n = view->numberOfSections(); s < n; ++s)
        if (view->numberOfItemsInSection(s) > 0) return true;
    return false;
}

// Null without a controller, and also when the stored object is not an ORVOVizletMessage, so
// callers have to check.
ORVOVizletMessagePtr ORVOVizletMessageCollectionViewManager::messageAt(const IndexPath& indexPath) const {
    if (!controller_) return nullptr;
    return std::dynamic_pointer_cast<ORVOVizletMessage>(controller_->objectAtIndexPath(indexPath));
}

bool ORVOVizletMessageCollectionViewManager::isCollectionViewVisible() {
    auto delegate = delegate_.lock();
    // Without a delegate the strip counts as visible, so changes are still applied.
    if (!delegate) return true;
    return delegate->isVizletMessageCollectionViewVisible(*this).value_or(true);
}

bool ORVOVizletMessageCollectionViewManager::shouldProceed(platform::FetchedResultsController& controller) {
    return isCollectionViewVisible() && &controller == controller_.get();
}

void ORVOVizletMessageCollectionViewManager::reloadIfNeeded() {
    // needsReload_ survives this return, so a call made while hidden or in the middle of a batch
    // loses nothing and a later one does the work.
    if (!needsReload_ || collectingBatch_ || !isCollectionViewVisible()) return;
    needsReload_ = false;
    if (auto view = collectionView_.lock()) view->reloadData();
    // A taller height is kept, so 210 stays 210, while 0 rises to 160. An empty result always
    // gives 0.
    setCollectionViewHeightAndFireDelegate(controller_ && !controller_->fetchedObjects().empty()
                                               ? std::max(collectionViewHeight_, ORVOVizletCarouselDefaultHeight)
                                               : 0);
}

void ORVOVizletMessageCollectionViewManager::persistVizletMessageItemsHeight() {
    orvo::detail::persistHeights(*heights_, readingMOC_);
}

// Used for displayed cards and for the scratch card in sizeForItemAtIndexPath, so both are built
// from the same dependencies.
ORVONestedVizletPtr ORVOVizletMessageCollectionViewManager::makeVizlet(
    const std::shared_ptr<ORVOVizletData>& data) const {
    return orvo::detail::makeNestedVizlet(data, presentingViewController_, readingMOC_, authManager_, userStore_);
}

// ---- collection

std::optional<std::size_t> ORVOVizletMessageCollectionViewManager::numberOfSectionsInCollectionView(CollectionView&) {
    return controller_ ? controller_->numberOfSections() : 0;
}

std::size_t ORVOVizletMessageCollectionViewManager::numberOfItemsInSection(CollectionView&, std::size_t section) {
    return controller_ ? controller_->numberOfObjectsInSection(section) : 0;
}

// The reuse identifier is the message's template key, so a recycled cell that already holds a
// Vizlet only needs new data. A Vizlet is built only for a cell that has none.
std::shared_ptr<platform::ui::CollectionViewCell> ORVOVizletMessageCollectionViewManager::cellForItemAtIndexPath(
    CollectionView& view, const IndexPath& indexPath) {
    auto message = messageAt(indexPath);
    if (!message) {
        WDXLogWarn(
            "Bad state: vizletMessage should not be nil for indexPath: [row-%ld, section-%ld] collectionView: [%@]",
            static_cast<long>(indexPath.row), static_cast<long>(indexPath.section), view.typeName());
        return ORVOVizletCollectionViewCell::create({});
    }
    // Only logged: the card is still built from whatever data the message has.
    if (!message->templateID() || message->templateID()->empty())
        WDXLogError("Received invalid vizlet message: %@", message->messageID().value_or(""));
    auto data = heights_->vizletDataWithCurrentStateFromMessage(*message);
    const std::string reuseID = orvo::detail::VizletMessageHeightCache::uniqueTemplateKeyForVizletMessage(*message);
    // The registered closure owns a copy of the factory and therefore does not depend on this
    // manager's lifetime.
    auto factory = cellFactory_;
    view.registerCell(reuseID, [factory](const std::string& id) { return factory(id); });
    auto cell = std::dynamic_pointer_cast<ORVOVizletCollectionViewCell>(view.dequeueReusableCell(reuseID, indexPath));
    if (!cell) return ORVOVizletCollectionViewCell::create({});
    auto vizlet = cell->vizlet();
    // Turns false when no Vizlet with a view could be made. The cell is then returned unconfigured
    // and no height is cached for its message.
    bool configured = true;
    if (!vizlet) {
        vizlet = makeVizlet(data);
        if (vizlet && vizlet->view())
            cell->updateVizlet(vizlet);
        else
            configured = false;
    }
    // Set for recycled Vizlets too, so a receiver changed through updateActionsReceiver reaches a
    // card the next time its cell is requested.
    if (vizlet) vizlet->setActionsReceiver(actionsReceiver_);
    if (configured) configureVizletCell(*cell, *message, data);
    return cell;
}

void ORVOVizletMessageCollectionViewManager::configureVizletCell(ORVOVizletCollectionViewCell& cell,
                                                                 const ORVOVizletMessage& message,
                                                                 const std::shared_ptr<ORVOVizletData>& data) {
    cell.setVizletMessageID(message.messageID());
    if (!cell.vizlet()) return;
    cell.vizlet()->updateVizletData(data, true);
    // The data has been refreshed by now; only the measuring is skipped for a known height.
    if (heights_->cachedHeightForVizletMessage(message)) return;
    auto view = cell.vizlet()->view();
    if (!view) return;
    // Remembered before the removal, which clears it. The view is measured on its own so that the
    // cell's size does not influence the result, then put back where it was.
    auto superview = view->superview();
    view->removeFromSuperview();
    const double height = heightForContainerWidth(view, vizletCellWidth());
    if (superview) orvo_addSameSizedSubView(*superview, view);
    // Cached before the delegate hears of it, so a size request made in response finds the height
    // and does not measure again.
    heights_->setCachedHeight(height, message);
    if (height > collectionViewHeight_) setCollectionViewHeightAndFireDelegate(height);
}

std::optional<platform::ui::Size> ORVOVizletMessageCollectionViewManager::sizeForItemAtIndexPath(
    CollectionView& view, platform::ui::CollectionViewLayout&, const IndexPath& indexPath) {
    auto message = messageAt(indexPath);
    if (!message) {
        WDXLogWarn(
            "Bad state: vizletMessage should not be nil for indexPath: [row-%ld, section-%ld] collectionView: [%@]",
            static_cast<long>(indexPath.row), static_cast<long>(indexPath.section), view.typeName());
        return platform::ui::Size{0, 0};
    }
    if (!heights_->cachedHeightForVizletMessage(*message)) {
        auto data = heights_->vizletDataWithCurrentStateFromMessage(*message);
        // Measuring uses a throwaway cell that is never registered or dequeued, so it works for
        // cards that are not on screen.
        auto scratch = ORVOVizletCollectionViewCell::create(
            platform::ui::Rect(0, 0, vizletCellWidth(), ORVOVizletCarouselDefaultHeight));
        auto vizlet = makeVizlet(data);
        // Without a view nothing is cached: the item gets height 0 below and the next size request
        // tries again.
        if (vizlet && vizlet->view()) {
            scratch->updateVizlet(vizlet);
            configureVizletCell(*scratch, *message, data);
        }
    }
    const double height = heights_->cachedHeightForVizletMessage(*message).value_or(0);
    // Needed for heights that were already cached, where configureVizletCell does not run. A
    // cached 210 thus raises a strip that was just reset to 160.
    if (height > collectionViewHeight_) setCollectionViewHeightAndFireDelegate(height);
    return platform::ui::Size{vizletCellWidth(), height};
}

void ORVOVizletMessageCollectionViewManager::didSelectItemAtIndexPath(CollectionView& view,
                                                                      const IndexPath& indexPath) {
    view.deselectItemAtIndexPath(indexPath, true);
}

// Calls the sizing method for its side effects, filling the height cache and raising the strip's
// height, and drops the returned sizes. Without a layout it does nothing, since
// sizeForItemAtIndexPath takes one by reference.
void ORVOVizletMessageCollectionViewManager::calculateAllCellSizes() {
    auto view = collectionView_.lock();
    if (!view || !controller_) return;
    auto layout = view->collectionViewLayout();
    if (!layout) return;
    for (std::size_t s = 0; s < controller_->numberOfSections(); ++s)
        for (std::size_t r = 0; r < controller_->numberOfObjectsInSection(s); ++r)
            sizeForItemAtIndexPath(*view, *layout, {s, r});
}

// ---- change batches

void ORVOVizletMessageCollectionViewManager::controllerWillChangeContent(platform::FetchedResultsController& c) {
    collectingBatch_ = false;
    if (&c != controller_.get()) return;
    if (!isCollectionViewVisible()) {
        // collectingBatch_ stays false, so the item changes that follow are ignored and the later
        // reload picks them up together.
        needsReload_ = true;
        return;
    }
    // A batch that ended in reloadData leaves its closures behind; they must not be replayed with
    // this one.
    sectionsBlocks_.clear();
    itemsBlocks_.clear();
    // A strip that already missed a batch does not collect this one, because its item positions no
    // longer match the controller's. It reloads at the end instead.
    collectingBatch_ = !needsReload_;
}

// Only queues the change; the view is not altered until controllerDidChangeContent. An insert uses
// the new path, a delete the old one, and a move needs both.
void ORVOVizletMessageCollectionViewManager::controller(platform::FetchedResultsController& c,
                                                        const platform::ManagedObjectPtr&,
                                                        std::optional<IndexPath> indexPath,
                                                        platform::FetchedResultsChangeType type,
                                                        std::optional<IndexPath> newIndexPath) {
    if (!collectingBatch_ || &c != controller_.get()) return;
    auto view = collectionView_.lock();
    if (!view) return;
    std::weak_ptr<CollectionView> weak = view;
    using Type = platform::FetchedResultsChangeType;
    switch (type) {
        case Type::Insert:
            if (newIndexPath)
                itemsBlocks_.push_back([weak, p = *newIndexPath] {
                    if (auto v = weak.lock()) v->insertItemsAtIndexPaths({p});
                });
            break;
        case Type::Delete:
            if (indexPath)
                itemsBlocks_.push_back([weak, p = *indexPath] {
                    if (auto v = weak.lock()) v->deleteItemsAtIndexPaths({p});
                });
            break;
        case Type::Move:
            if (indexPath && newIndexPath)
                itemsBlocks_.push_back([weak, from = *indexPath, to = *newIndexPath] {
                    if (auto v = weak.lock()) v->moveItemAtIndexPath(from, to);
                });
            break;
        case Type::Update:
            // A card without a cell needs no reload, as it reads the current message when its cell
            // is requested.
            if (indexPath && view->cellForItemAtIndexPath(*indexPath))
                itemsBlocks_.push_back([weak, p = *indexPath] {
                    if (auto v = weak.lock()) v->reloadItemsAtIndexPaths({p});
                });
            break;
    }
}

void ORVOVizletMessageCollectionViewManager::controllerDidChangeContent(platform::FetchedResultsController& c) {
    if (&c != controller_.get()) return;
    if (!collectingBatch_) {
        reloadIfNeeded();
        return;
    }
    collectingBatch_ = false;
    auto view = collectionView_.lock();
    if (!view) return;
    // Tested before the batch is applied: a view that shows no items is reloaded instead of
    // receiving inserts.
    if (hasItems()) {
        // Moved to locals, so the members are free for another batch during the replay. The
        // closure captures the locals by reference and must therefore run before this block ends.
        auto sections = std::move(sectionsBlocks_);
        auto items = std::move(itemsBlocks_);
        view->performBatchUpdates([&] {
            for (auto& block : sections) block();
            for (auto& block : items) block();
        });
    } else {
        view->reloadData();
    }
    // Counted again after the update. A first card takes the height from 0 to 160, removing the
    // last one returns it to 0, and any other height is kept.
    if (hasItems()) {
        if (collectionViewHeight_ == 0) setCollectionViewHeightAndFireDelegate(ORVOVizletCarouselDefaultHeight);
    } else {
        setCollectionViewHeightAndFireDelegate(0);
    }
}
