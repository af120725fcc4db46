// What the theme manager needs of the collection it follows: the packaged
// load, the stored items, and the registration that delivers changes. The
// collection sync engine answers it in the product; kept as an interface so
// that the manager's theme logic does not depend on how items are stored.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace ui::detail {

// One stored item of the collection: its ID and its JSON object.
struct ThemeCollectionItem {
    std::string itemID;
    platform::Value itemData;
};

class ThemeCollectionSource {
public:
    virtual ~ThemeCollectionSource() = default;
    // Imports the collection's packaged file (synchronously) and runs
    // `completion` afterwards, whatever the outcome of the import.
    virtual void loadPackagedItems(const std::string& collectionID, std::function<void()> completion) = 0;
    // Every stored item of the collection, read in the host's background
    // reading context before this returns.
    virtual std::vector<ThemeCollectionItem> storedItems(const std::string& collectionID) = 0;
    // Follows the collection (not subscribed to pushes): `changed` for every
    // created or updated item, `deleted` with the ID of every deleted one,
    // on the sync engine's thread.
    virtual void follow(const std::string& collectionID, std::function<void(const ThemeCollectionItem&)> changed,
                        std::function<void(const std::string&)> deleted) = 0;
};

}  // namespace ui::detail
