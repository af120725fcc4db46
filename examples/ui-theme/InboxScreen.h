// The inbox page of the example: the stored Vizlet messages of a synced
// object store, the collection "offers" as a carousel of cards at the top
// and the collection "inbox" as a message list below it, each row and card
// a live Vizlet. The host syncs the store and shows the page in the GTK
// window; the tests feed the store from the Node Door test server.
#pragma once

#include <memory>

#include "collections/state/ORVOVantorUserStore.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "vizlets/render/ORVOVizletMessageCollectionViewManager.h"
#include "vizlets/render/ORVOVizletMessageTableViewManager.h"

namespace theme_example {

class InboxPage : public ORVOVizletMessageCollectionViewManagerDelegate,
                  public std::enable_shared_from_this<InboxPage> {
public:
    static constexpr const char* kListCollectionID = "inbox";
    static constexpr const char* kCarouselCollectionID = "offers";

    // Builds the page (375 × 667 points) over the store `readingMOC` reads
    // (a main-queue context) and makes its window key. Rows and cards are
    // live Vizlets of the templates the store holds; the shared template
    // resolver must be set up.
    static std::shared_ptr<InboxPage> build(platform::ManagedObjectContextPtr readingMOC,
                                            std::shared_ptr<ORVOVantorUserStore> userStore);

    std::optional<bool> isVizletMessageCollectionViewVisible(ORVOVizletMessageCollectionViewManager&) override {
        return true;
    }
    // The list starts below the carousel, whose height follows its cards.
    void vizletMessageCollectionViewManagerDidUpdateCollectionViewHeight(ORVOVizletMessageCollectionViewManager&,
                                                                         double height) override;

    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> home;
    std::shared_ptr<platform::ui::CollectionView> carousel;
    std::shared_ptr<platform::ui::TableView> list;
    std::shared_ptr<ORVOVizletMessageCollectionViewManager> carouselManager;
    std::shared_ptr<ORVOVizletMessageTableViewManager> listManager;

private:
    void layOut(double carouselHeight);
};

}  // namespace theme_example
