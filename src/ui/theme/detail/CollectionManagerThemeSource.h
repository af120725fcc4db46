// The theme manager's collection source over the collection sync engine:
// the packaged file through the collection manager's dump import, the stored
// items read in the host's background reading context, and the collection
// registered (not subscribed) with ORVOCollectionItem as its stored entity.
#pragma once

#include <memory>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/storage/ManagedObjectContext.h"
#include "ui/theme/detail/ThemeCollectionSource.h"

namespace ui::detail {

class CollectionManagerThemeSource : public ThemeCollectionSource {
public:
    CollectionManagerThemeSource(std::shared_ptr<ORVOGenericCollectionManager> collectionsManager,
                                 platform::ManagedObjectContextPtr backgroundReadingMOC)
        : collectionsManager_(std::move(collectionsManager)), backgroundReadingMOC_(std::move(backgroundReadingMOC)) {}

    void loadPackagedItems(const std::string& collectionID, std::function<void()> completion) override;
    std::vector<ThemeCollectionItem> storedItems(const std::string& collectionID) override;
    void follow(const std::string& collectionID, std::function<void(const ThemeCollectionItem&)> changed,
                std::function<void(const std::string&)> deleted) override;

private:
    std::shared_ptr<ORVOGenericCollectionManager> collectionsManager_;
    platform::ManagedObjectContextPtr backgroundReadingMOC_;
};

}  // namespace ui::detail
