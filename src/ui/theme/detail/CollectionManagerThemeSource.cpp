/*
 * Supplies the theme manager with the packaged import, the stored items and later changes, using
 * the collection manager and a managed object context. Stored items and changes are both handed
 * over as a plain pair of ID and data, so the receiver never handles a stored object. Items
 * without an ID are dropped on either path.
 */
#include "ui/theme/detail/CollectionManagerThemeSource.h"

#include "collections/sync/ORVOCollectionItem.h"

namespace ui::detail {

void CollectionManagerThemeSource::loadPackagedItems(const std::string& collectionID,
                                                     std::function<void()> completion) {
    collectionsManager_->loadItemsFromDiskForCollectionID(collectionID, true, std::move(completion));
}

std::vector<ThemeCollectionItem> CollectionManagerThemeSource::storedItems(const std::string& collectionID) {
    std::vector<ThemeCollectionItem> items;
    // performAndWait returns only after the block has run, so the locals can be captured by
    // reference and the list is filled before it is returned. A null fetch result leaves it empty.
    backgroundReadingMOC_->performAndWait([&] {
        auto stored = ORVOCollectionItem::collectionItemsWithCollectionID(collectionID, backgroundReadingMOC_);
        if (!stored) return;
        for (const auto& item : *stored)
            if (auto itemID = item->itemID()) items.push_back({*itemID, item->itemData()});
    });
    return items;
}

void CollectionManagerThemeSource::follow(const std::string& collectionID,
                                          std::function<void(const ThemeCollectionItem&)> changed,
                                          std::function<void(const std::string&)> deleted) {
    // The callbacks move into the registered closure, so whatever they capture must stay valid
    // after this call returns.
    collectionsManager_->addCollectionID(
        collectionID, false, ORVOCollectionItem::collectionItemClass(), nullptr,
        [changed = std::move(changed), deleted = std::move(deleted)](const platform::Value& object, bool isDeleted) {
            // Anything else than a stored item or a deleted item's ID is ignored.
            if (!isDeleted) {
                auto item = object.objectAs<ORVOCollectionItem>();
                if (item && item->itemID()) changed({*item->itemID(), item->itemData()});
            } else if (object.isString()) {
                deleted(object.stringRef());
            }
        });
}

}  // namespace ui::detail
