/*
 * Fills a table from a fetched-results controller with two kinds of rows: messages drawn by a
 * nested Vizlet and store receipts whose labels are set directly. Both cellForRowAtIndexPath and
 * heightForRowAtIndexPath measure a Vizlet when heights_ has no entry for its message, so
 * whichever comes first supplies the number for the other. Changes go straight to the table
 * between beginUpdates and endUpdates, with applyingBatch_ marking an open pair; a batch that
 * begins while the table is hidden sets needsReload_ instead. State reported by a Vizlet is stored
 * in heights_ and returns with the data when the row is next built.
 */
#include "vizlets/render/ORVOVizletMessageTableViewManager.h"

#include "vizlets/render/detail/VizletMessageHeightCache.h"

#include "vizlets/render/detail/NestedVizletSupport.h"

#include <cctype>
#include <mutex>

#include "foundation/BundleAdditions.h"
#include "foundation/VantorUtils.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"

using platform::IndexPath;
using platform::ui::TableView;
using platform::ui::TableViewRowAnimation;

namespace {
// One presenter for the whole process, shared by all managers. The mutex guards it because the
// static setter is not tied to any one manager.
struct SharedAlertPresenter {
    platform::Mutex mutex;
    ORVOVizletMessageTableViewManager::AlertPresenter presenter CS_GUARDED_BY(mutex);
    static SharedAlertPresenter& get() {
        // A function-local static is constructed once, on first use, even when several threads
        // arrive together.
        static SharedAlertPresenter shared;
        return shared;
    }
};
}  // namespace

// Leaves the table untouched: its delegate and data source are set in setFetchedResultsController,
// so the table shows nothing from this manager before that call.
std::shared_ptr<ORVOVizletMessageTableViewManager> ORVOVizletMessageTableViewManager::initWithTableView(
    const std::shared_ptr<TableView>& tableView, ORVOVizletElementPtr tableViewVizletElement,
    std::weak_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> userStore,
    std::weak_ptr<platform::ui::ViewController> presentingViewController, platform::ManagedObjectContextPtr readingMOC,
    CellFactory tableViewCellClass) {
    // The private constructor rules out make_shared. Ownership by a shared_ptr is required for the
    // weak_from_this calls made later.
    std::shared_ptr<ORVOVizletMessageTableViewManager> manager(new ORVOVizletMessageTableViewManager());
    manager->tableView_ = tableView;
    manager->tableViewVizletElement_ = std::move(tableViewVizletElement);
    manager->userStore_ = std::move(userStore);
    manager->authManager_ = std::move(authManager);
    manager->presentingViewController_ = std::move(presentingViewController);
    manager->readingMOC_ = std::move(readingMOC);
    manager->cellFactory_ = tableViewCellClass ? std::move(tableViewCellClass) : [](const std::string& id) {
        return ORVOOffersTableViewCell::create(id);
    };
    // Uses the member because the userStore parameter has already been moved from.
    manager->heights_ = std::make_unique<orvo::detail::VizletMessageHeightCache>(manager->userStore_);
    // A strong capture would let the background observer keep the manager alive, and the
    // destructor that removes the observer would not run.
    std::weak_ptr<ORVOVizletMessageTableViewManager> weak = manager;
    manager->backgroundObservation_ = orvo::detail::observeEnteringBackground([weak] {
        if (auto self = weak.lock()) self->persistVizletMessageItemsHeight();
    });
    return manager;
}

ORVOVizletMessageTableViewManager::ORVOVizletMessageTableViewManager() = default;

ORVOVizletMessageTableViewManager::~ORVOVizletMessageTableViewManager() {
    platform::NotificationCenter::defaultCenter().removeObserver(backgroundObservation_);
}

// Replaces the presenter for every manager. An empty function switches the alerts off, as
// didSelectRowAtIndexPath checks before calling.
void ORVOVizletMessageTableViewManager::setAlertPresenter(AlertPresenter presenter) {
    auto& shared = SharedAlertPresenter::get();
    platform::MutexLock lock(shared.mutex);
    shared.presenter = std::move(presenter);
}

void ORVOVizletMessageTableViewManager::setFetchedResultsController(
    std::shared_ptr<platform::FetchedResultsController> controller) {
    // Locked once and held to the end, so the table that is connected here is also the one
    // reloaded after the fetch.
    auto table = tableView_.lock();
    if (table) {
        table->setDelegate(weak_from_this());
        table->setDataSource(weak_from_this());
    }
    controller_ = std::move(controller);
    // The full reload below replaces any reload still owed to the previous controller.
    needsReload_ = false;
    applyingBatch_ = false;
    // With a null controller the counts become 0 and the reload empties the table.
    if (controller_) {
        controller_->setDelegate(weak_from_this());
        orvo::detail::performFetchReportingFailure(*controller_);
    }
    if (table) table->reloadData();
}

void ORVOVizletMessageTableViewManager::reloadIfNeeded() {
    // The flag is left set on this return, so a call made while hidden or inside a batch only
    // postpones the reload.
    if (!needsReload_ || applyingBatch_ || !isTableViewVisible()) return;
    needsReload_ = false;
    if (auto table = tableView_.lock()) table->reloadData();
}

void ORVOVizletMessageTableViewManager::persistVizletMessageItemsHeight() {
    orvo::detail::persistHeights(*heights_, readingMOC_);
}

// Null without a controller or for an object of another class. Such rows get a blank cell and the
// fixed other-row height.
ORVOVizletMessagePtr ORVOVizletMessageTableViewManager::messageAt(const IndexPath& indexPath) const {
    if (!controller_) return nullptr;
    return std::dynamic_pointer_cast<ORVOVizletMessage>(controller_->objectAtIndexPath(indexPath));
}

// Without a value here, heightForRowAtIndexPath falls back to the constant separator height and
// cells keep their own separator.
std::optional<double> ORVOVizletMessageTableViewManager::separatorBottom() const {
    if (tableViewVizletElement_ && tableViewVizletElement_->layout)
        return tableViewVizletElement_->layout->listSeparatorBottom;
    return std::nullopt;
}

bool ORVOVizletMessageTableViewManager::isTableViewVisible() {
    auto delegate = delegate_.lock();
    // A table without a delegate counts as visible, so its batches are applied at once.
    if (!delegate) return true;
    return delegate->isVizletMessageTableViewVisible(*this).value_or(true);
}

// ---- table

std::optional<std::size_t> ORVOVizletMessageTableViewManager::numberOfSectionsInTableView(TableView&) {
    return controller_ ? controller_->numberOfSections() : 0;
}

std::size_t ORVOVizletMessageTableViewManager::numberOfRowsInSection(TableView&, std::size_t section) {
    return controller_ ? controller_->numberOfObjectsInSection(section) : 0;
}

// Cells are pooled by template key, so a recycled cell comes with a Vizlet built for the same key.
// Returns null when the table is gone or the dequeued cell is of another class, which the caller
// turns into a blank cell.
std::shared_ptr<ORVOVizletTableViewCell> ORVOVizletMessageTableViewManager::vizletCell(
    const ORVOVizletMessage& message) {
    auto table = tableView_.lock();
    if (!table) return nullptr;
    const std::string reuseID = orvo::detail::VizletMessageHeightCache::uniqueTemplateKeyForVizletMessage(message);
    if (!table->hasRegisteredCell(reuseID)) {
        // Copied so that the registered closure does not reach back into the manager.
        auto factory = cellFactory_;
        table->registerCell(reuseID, [factory](const std::string& id) { return factory(id); });
    }
    return std::dynamic_pointer_cast<ORVOVizletTableViewCell>(table->dequeueReusableCell(reuseID));
}

// Returns a cell in every case; whatever cannot be shown becomes a plain blank one.
// heightForRowAtIndexPath also calls this directly to get a cell to measure, so it must work for
// rows that are not on screen.
std::shared_ptr<platform::ui::TableViewCell> ORVOVizletMessageTableViewManager::cellForRowAtIndexPath(
    TableView& table, const IndexPath& indexPath) {
    auto message = messageAt(indexPath);
    if (message && message->isStaticStoreReceipt()) {
        // This manager registers only template keys, so the receipt cell has to be registered on
        // the table beforehand. Checking first turns a missing registration into a logged error
        // and a blank row.
        if (!table.hasRegisteredCell(ORVOInboxItemTableViewCellReuseIdentifier)) {
            WDXLogError("No receipt cell is registered under %@",
                        std::string(ORVOInboxItemTableViewCellReuseIdentifier));
            return std::make_shared<platform::ui::TableViewCell>();
        }
        auto cell = table.dequeueReusableCell(ORVOInboxItemTableViewCellReuseIdentifier);
        auto receiptCell = std::dynamic_pointer_cast<ORVOInboxItemTableViewCell>(cell);
        auto receipt = message->staticStoreReceipt();
        // A cell of another class is still returned, just without its labels filled.
        if (receiptCell && receipt) configureStoreCell(*receiptCell, *receipt);
        return cell ? cell : std::make_shared<platform::ui::TableViewCell>();
    }
    if (message && message->isVizletData()) {
        // Merges in the state saved by vizletDidUpdateData, so a row that is rebuilt shows its
        // Vizlet as it was last reported.
        auto data = heights_->vizletDataWithCurrentStateFromMessage(*message);
        auto cell = vizletCell(*message);
        if (!cell) return std::make_shared<platform::ui::TableViewCell>();
        auto vizlet = cell->vizlet();
        // Becomes false when no Vizlet with a view can be made; the cell is then shown without
        // data and nothing is measured here.
        bool configured = true;
        if (!vizlet) {
            vizlet =
                orvo::detail::makeNestedVizlet(data, presentingViewController_, readingMOC_, authManager_, userStore_);
            if (vizlet && vizlet->view())
                cell->updateVizlet(vizlet);
            else
                configured = false;
        }
        if (vizlet) {
            // Done before configureVizletCell passes the data on, so the Vizlet already has its
            // delegate and receiver when it is updated. Recycled Vizlets get them again on each
            // pass.
            vizlet->setNestedVizletDelegate(weak_from_this());
            vizlet->setActionsReceiver(actionsReceiver_);
        }
        if (auto bottom = separatorBottom()) cell->updateCellSeparatorHeight(*bottom);
        cell->setSelectionStyle(platform::ui::TableViewCellSelectionStyle::None);
        if (configured) configureVizletCell(*cell, *message, data);
        return cell;
    }
    WDXLogError("Received an unsupported type of data from the datasource");
    return std::make_shared<platform::ui::TableViewCell>();
}

void ORVOVizletMessageTableViewManager::configureVizletCell(ORVOVizletTableViewCell& cell,
                                                            const ORVOVizletMessage& message,
                                                            const std::shared_ptr<ORVOVizletData>& data) {
    // Set even for a cell without a Vizlet. heightForRowAtIndexPath compares this key to tell
    // whether an on-screen cell still belongs to the message at its row.
    cell.setVizletUniqueMessageKey(orvo::detail::VizletMessageHeightCache::uniqueMessageKeyForVizletMessage(message));
    if (!cell.vizlet()) return;
    // The data goes in before the measuring, since the height depends on the content.
    cell.vizlet()->updateVizletData(data, true);
    if (!heights_->cachedHeightForVizletMessage(message))
        heights_->setCachedHeight(detachFromCellAndCalculateHeightForVizletView(cell.vizlet()->view()), message);
}

// Measures the view at the table's width less the padding on both sides. If the padding were 10, a
// table 375 wide would give 355. A null view counts as height 0.
double ORVOVizletMessageTableViewManager::detachFromCellAndCalculateHeightForVizletView(
    const std::shared_ptr<platform::ui::View>& view) const {
    if (!view) return 0;
    auto table = tableView_.lock();
    const double width = (table ? table->bounds().size.width : 0) - 2 * ORVOVizletTableViewCellLeftPadding;
    // Kept because the removal clears it. The view is measured detached, so the cell's present
    // size does not affect the result, and then goes back to the same parent.
    auto superview = view->superview();
    view->removeFromSuperview();
    // A missing or very narrow table would make the width negative; it is raised to 0.
    const double height = heightForContainerWidth(view, std::max(0.0, width));
    if (superview) orvo_addSameSizedSubView(*superview, view);
    return height;
}

// Returns the cached height plus the separator, measuring first if needed. Rows that are not
// Vizlet messages take a fixed height and never reach the cache.
std::optional<double> ORVOVizletMessageTableViewManager::heightForRowAtIndexPath(TableView& table,
                                                                                 const IndexPath& indexPath) {
    auto message = messageAt(indexPath);
    if (!message || !message->isVizletData()) return ORVOVizletMessageOtherRowHeight;
    if (!heights_->cachedHeightForVizletMessage(*message)) {
        const std::string key = orvo::detail::VizletMessageHeightCache::uniqueMessageKeyForVizletMessage(*message);
        auto onScreen = std::dynamic_pointer_cast<ORVOVizletTableViewCell>(table.cellForRowAtIndexPath(indexPath));
        std::shared_ptr<ORVOVizletTableViewCell> cell;
        // During changes the cell on screen at this path may still show another message. Its view
        // is measured only if the key matches; otherwise a cell is built for the right message.
        if (onScreen && onScreen->vizlet() && onScreen->vizletUniqueMessageKey() == key)
            cell = onScreen;
        else
            cell = std::dynamic_pointer_cast<ORVOVizletTableViewCell>(cellForRowAtIndexPath(table, indexPath));
        // A Vizlet without a view measures 0: the row keeps only its separator.
        double height = 0;
        if (cell && cell->vizlet()) height = detachFromCellAndCalculateHeightForVizletView(cell->vizlet()->view());
        // Building the cell above may already have cached a height through configureVizletCell,
        // and that first value is kept.
        if (!heights_->cachedHeightForVizletMessage(*message)) heights_->setCachedHeight(height, *message);
    }
    // The cast rounds to float precision, so 100.1 becomes about 100.0999985 before the separator
    // is added.
    const double cached = static_cast<float>(heights_->cachedHeightForVizletMessage(*message).value_or(0));
    // A cached height of 120 with a separator of 8 makes a row of 128. Without a configured
    // separator the constant plus 1 is added instead.
    if (auto bottom = separatorBottom()) return cached + *bottom;
    return cached + ORVOOffersTableViewCellSeparatorHeight + 1;
}

// Answers from constants alone, so estimating a long table does not build or measure any Vizlet.
std::optional<double> ORVOVizletMessageTableViewManager::estimatedHeightForRowAtIndexPath(TableView&,
                                                                                          const IndexPath& indexPath) {
    auto message = messageAt(indexPath);
    return message && message->isVizletData() ? ORVOVizletMessageRowEstimatedHeight : ORVOVizletMessageOtherRowHeight;
}

// Posts the display event of an unread message and tells the delegate when the very last row is
// about to show. Nothing here marks the message as read, so the event depends on isUnread() at
// each display.
void ORVOVizletMessageTableViewManager::willDisplayCell(TableView& table, platform::ui::TableViewCell&,
                                                        const IndexPath& indexPath) {
    auto message = messageAt(indexPath);
    if (!message) return;
    if (message->isUnread()) {
        auto data = message->vizletData();
        // Null if the data, its analytics or the display entry is absent; a missing event name
        // also means no event.
        auto display = data && data->analytics() ? data->analytics()->display : nullptr;
        if (display && display->eventName)
            VantorUtils::postNotificationForAnalyticsEventWithName(*display->eventName, display->eventAttributes);
    }
    const std::size_t sectionCount = controller_ ? controller_->numberOfSections() : 0;
    // The test for more than 0 sections comes first because sectionCount is unsigned and 0 - 1
    // would wrap around. With two sections and five rows in the second, only section 1, row 4
    // matches, as 4 + 1 equals 5.
    if (sectionCount > 0 && indexPath.section == sectionCount - 1 &&
        indexPath.row + 1 == controller_->numberOfObjectsInSection(indexPath.section)) {
        if (auto delegate = delegate_.lock()) delegate->tableViewDidScrollToEndItem(table, message);
    }
}

void ORVOVizletMessageTableViewManager::didSelectRowAtIndexPath(TableView& table, const IndexPath& indexPath) {
    // Done before any of the returns below, so no row stays highlighted whatever its kind.
    table.deselectRowAtIndexPath(indexPath, true);
    auto message = messageAt(indexPath);
    if (!message || !message->isStaticStoreReceipt()) return;
    auto receipt = message->staticStoreReceipt();
    auto action = receipt && receipt->presentationMarkup ? receipt->presentationMarkup->tapAction : nullptr;
    // Only an action with both type and medium 0 leads to an alert; any other combination is
    // ignored.
    if (!action || action->type != 0 || action->medium != 0) return;
    // Copied under the lock and called after its release, so a presenter may call
    // setAlertPresenter or take its time without blocking other threads.
    AlertPresenter presenter;
    {
        auto& shared = SharedAlertPresenter::get();
        platform::MutexLock lock(shared.mutex);
        presenter = shared.presenter;
    }
    if (presenter) presenter(action->text.value_or(""));
}

// Fills new cells and also refreshes visible ones from reloadRowAtIndexPath. Each label that
// exists is written every time, since a recycled cell still carries the previous receipt's text.
void ORVOVizletMessageTableViewManager::configureStoreCell(ORVOInboxItemTableViewCell& cell,
                                                           const ORVOInboxTemplateStoreReceipt& receipt) {
    cell.setSelectionStyle(platform::ui::TableViewCellSelectionStyle::Gray);
    const auto& info = receipt.claimInfo;
    // An absent name and an empty one are treated alike: both show the localized fallback.
    if (auto label = cell.nameLabel.lock())
        label->setText(info && info->storeName && !info->storeName->empty() ? *info->storeName
                                                                            : ORVOLocalizedString("Orvo Merchant", ""));
    if (auto label = cell.locationLabel.lock())
        label->setText(info && info->storeLocation && !info->storeLocation->empty()
                           ? *info->storeLocation
                           : ORVOLocalizedString("Unknown location", ""));
    // Amount and status have no fallback text. They are blanked when unknown, which also removes a
    // recycled cell's old value.
    if (auto label = cell.amountLabel.lock())
        label->setText(info && info->txnAmount ? info->txnAmount->getAmountWithSymbol() : std::string());
    if (auto label = cell.statusLabel.lock()) {
        label->setText(info && info->txnStatus ? *info->txnStatus : std::string());
        // A colour without hex digits takes the fixed grey.
        const auto& markup = receipt.presentationMarkup;
        std::optional<std::string> hex = markup ? markup->statusColor : std::nullopt;
        bool hasDigits = false;
        // A single hex digit is enough to pass, so "#--" takes the grey while "#1" is converted.
        // The cast matters because isxdigit is undefined for negative char values.
        if (hex)
            for (char c : *hex) hasDigits = hasDigits || std::isxdigit(static_cast<unsigned char>(c));
        const platform::ui::Color color =
            hasDigits ? wdx_colorWithIntegerValue(integerFromHexString(*hex), 1.0) : orvo_G2();
        label->setTextColor(color);
        label->setBorderColor(color);
    }
}

// ---- change batches

void ORVOVizletMessageTableViewManager::controllerWillChangeContent(platform::FetchedResultsController&) {
    applyingBatch_ = false;
    if (!isTableViewVisible()) {
        // Item changes are now skipped, as applyingBatch_ is false, and the table catches up with
        // one reload later.
        needsReload_ = true;
        return;
    }
    // A table that missed a batch reloads at the end of this one instead.
    if (needsReload_) return;
    // applyingBatch_ is set only together with beginUpdates, so controllerDidChangeContent calls
    // endUpdates only for a pair that was opened. If the table is gone, the whole batch is
    // ignored.
    if (auto table = tableView_.lock()) {
        table->beginUpdates();
        applyingBatch_ = true;
    }
}

// Passes each change to the table at once, inside the open update. indexPath is where the row was
// and newIndexPath where it ends up, so deletes use the first and inserts the second.
void ORVOVizletMessageTableViewManager::controller(platform::FetchedResultsController&,
                                                   const platform::ManagedObjectPtr&,
                                                   std::optional<IndexPath> indexPath,
                                                   platform::FetchedResultsChangeType type,
                                                   std::optional<IndexPath> newIndexPath) {
    if (!applyingBatch_) return;
    auto table = tableView_.lock();
    if (!table) return;
    using Type = platform::FetchedResultsChangeType;
    switch (type) {
        case Type::Insert:
            if (newIndexPath) table->insertRowsAtIndexPaths({*newIndexPath}, TableViewRowAnimation::Fade);
            break;
        case Type::Delete:
            if (indexPath) table->deleteRowsAtIndexPaths({*indexPath}, TableViewRowAnimation::Fade);
            break;
        case Type::Move:
            // A move to the same place is only a change of content and is treated as an update. A
            // real move, such as row 3 to row 0, becomes a delete and an insert, so the row's cell
            // is requested afresh.
            if (indexPath && newIndexPath && *indexPath == *newIndexPath) {
                reloadRowAtIndexPath(*indexPath);
            } else {
                if (indexPath) table->deleteRowsAtIndexPaths({*indexPath}, TableViewRowAnimation::Fade);
                if (newIndexPath) table->insertRowsAtIndexPaths({*newIndexPath}, TableViewRowAnimation::Fade);
            }
            break;
        case Type::Update:
            if (indexPath) reloadRowAtIndexPath(*indexPath);
            break;
    }
}

void ORVOVizletMessageTableViewManager::controllerDidChangeContent(platform::FetchedResultsController&) {
    auto table = tableView_.lock();
    if (applyingBatch_) {
        // Begun while visible: the batch ends as it began, whatever the
        // visibility now, so the table's updates stay balanced.
        applyingBatch_ = false;
        if (table) table->endUpdates();
        return;
    }
    // Reached when the batch was not applied. If the table is visible by now it reloads here; if
    // still hidden, the flag stays set for a later call.
    reloadIfNeeded();
}

// Rows without a cell on screen are skipped, because their cell is built from the current message
// when they scroll in.
void ORVOVizletMessageTableViewManager::reloadRowAtIndexPath(const IndexPath& indexPath) {
    auto table = tableView_.lock();
    if (!table || !table->cellForRowAtIndexPath(indexPath)) return;
    auto message = messageAt(indexPath);
    if (!message) return;
    // A receipt is rewritten in its existing cell, with no fade and no new cell. Other rows go
    // through the table, which asks cellForRowAtIndexPath again.
    if (message->isStaticStoreReceipt()) {
        auto cell = std::dynamic_pointer_cast<ORVOInboxItemTableViewCell>(table->cellForRowAtIndexPath(indexPath));
        auto receipt = message->staticStoreReceipt();
        if (cell && receipt) configureStoreCell(*cell, *receipt);
        return;
    }
    table->reloadRowsAtIndexPaths({indexPath}, TableViewRowAnimation::Fade);
}

// Finds the row by walking up from the Vizlet's view to the table cell around it, then saves the
// state under that row's message.
void ORVOVizletMessageTableViewManager::vizletDidUpdateData(ORVONestedVizlet& vizlet) {
    auto table = tableView_.lock();
    auto view = vizlet.view();
    if (!table || !view) return;
    // The row whose cell hosts the Vizlet; a Vizlet no longer in a row changes nothing.
    for (auto v = view->superview(); v; v = v->superview()) {
        auto cell = std::dynamic_pointer_cast<ORVOVizletTableViewCell>(v);
        if (!cell) continue;
        // The cell may have no row at the moment; without a path there is no message to save the
        // state for, and the update is dropped.
        auto indexPath = table->indexPathForCell(*cell);
        auto message = indexPath ? messageAt(*indexPath) : nullptr;
        if (!message) return;
        // Must precede the reload: cellForRowAtIndexPath reads the saved state back while
        // rebuilding the row, and would otherwise show the old one.
        heights_->setCurrentVizletState(vizlet.currentState(), *message);
        table->reloadData();
        return;
    }
}
