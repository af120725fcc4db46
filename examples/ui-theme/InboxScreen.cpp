/*
 * Shows two stored message collections on one page, a carousel above a list. InboxPage::build
 * creates the window and both views, then gives each view a manager fed by its own fetched results
 * controller over the same context. The carousel's manager reports height changes to the page as
 * its delegate, and layOut then divides the fixed 375 by 667 area between the two views.
 */
#include "InboxScreen.h"

#include "platform/storage/Predicate.h"
#include "platform/ui/controls/Label.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/screens/ORVOVizletRegistration.h"
#include "widgets/tables/ORVOInboxItemTableViewCell.h"

using namespace platform::ui;

namespace theme_example {

namespace {

// The stored messages of one collection, in their sort order.
std::shared_ptr<platform::FetchedResultsController> messagesOf(const char* collectionID,
                                                               const platform::ManagedObjectContextPtr& readingMOC) {
    platform::FetchRequest request(VizletAppDataEntityName);
    request.setPredicate(platform::Predicate::equal("collectionID", platform::Value(std::string(collectionID))));
    // The item ID breaks ties, so messages with the same sortOrder still come in a fixed order.
    request.setSortDescriptors({{"sortOrder", true}, {"collectionItemID", true}});
    return platform::FetchedResultsController::create(request, readingMOC);
}

}  // namespace

std::shared_ptr<InboxPage> InboxPage::build(platform::ManagedObjectContextPtr readingMOC,
                                            std::shared_ptr<ORVOVantorUserStore> userStore) {
    ORVOVizletRegisterElementKindsAndScreens();
    auto page = std::make_shared<InboxPage>();
    page->window = Window::make(Rect(0, 0, 375, 667));
    page->window->setBackgroundColor(Color::white(1));
    page->home = std::make_shared<ViewController>();
    page->window->setRootController(page->home);
    page->window->makeKeyAndVisible();
    auto root = page->home->view();
    root->setBackgroundColor(Color::white(1));

    // These first frames use the default carousel height; layOut replaces them once the manager
    // knows its items.
    page->carousel = std::make_shared<CollectionView>(Rect(0, 0, 375, ORVOVizletCarouselDefaultHeight), nullptr);
    page->list = std::make_shared<TableView>(
        Rect(0, ORVOVizletCarouselDefaultHeight, 375, 667 - ORVOVizletCarouselDefaultHeight));
    root->addSubview(page->carousel);
    root->addSubview(page->list);
    // Store receipts among the messages show in the receipt row.
    page->list->registerCell(ORVOInboxItemTableViewCellReuseIdentifier, [](const std::string& id) {
        auto cell = std::make_shared<ORVOInboxItemTableViewCell>(id);
        auto name = std::make_shared<Label>();
        // The width of 343 leaves 16 points on either side of a row 375 wide.
        name->setFrame(Rect(16, 8, 343, 20));
        cell->contentView()->addSubview(name);
        cell->nameLabel = name;
        return std::static_pointer_cast<TableViewCell>(cell);
    });

    page->carouselManager = ORVOVizletMessageCollectionViewManager::initWithCollectionView(
        page->carousel, nullptr, userStore, page->home, readingMOC, {});
    // The delegate is set before the results, so a height change reported while they load already
    // reaches layOut. That is possible because both views exist by now, and layOut does not use
    // listManager.
    page->carouselManager->setDelegate(page);
    page->carouselManager->setFetchedResultsController(messagesOf(kCarouselCollectionID, readingMOC));
    page->listManager = ORVOVizletMessageTableViewManager::initWithTableView(page->list, nullptr, {}, userStore,
                                                                             page->home, readingMOC, {});
    page->listManager->setFetchedResultsController(messagesOf(kListCollectionID, readingMOC));
    // Sets the frames even if the manager has reported no height change, for example when the
    // carousel is empty.
    page->layOut(page->carouselManager->collectionViewHeight());
    page->window->layoutIfNeeded();
    return page;
}

void InboxPage::vizletMessageCollectionViewManagerDidUpdateCollectionViewHeight(ORVOVizletMessageCollectionViewManager&,
                                                                                double height) {
    layOut(height);
}

void InboxPage::layOut(double carouselHeight) {
    // Both views are needed to divide the area, so a call before they exist does nothing.
    if (!carousel || !list) return;
    // Without items the carousel collapses whatever height was passed in, and the list fills all
    // 667 points. With items and a height of 200, the list starts at 200 and is 467 high.
    const double top = carouselManager && carouselManager->hasItems() ? carouselHeight : 0;
    carousel->setFrame(Rect(0, 0, 375, top));
    list->setFrame(Rect(0, top, 375, 667 - top));
}

}  // namespace theme_example
