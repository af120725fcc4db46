// Templates kept as stored collection items in the collection tests' object
// store, with the template index of the user store beside them.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "support/CollectionSyncFixture.h"

namespace vizlettest {

// The item data of a stored template: presentation (as JSON text), data
// template, and optional mappings and field ordering (JSON texts).
platform::Value templateItemData(const std::string& templateID, const std::string& dataTemplate,
                                 std::optional<std::string> mappingsJSON = std::nullopt,
                                 std::optional<std::string> fieldOrderingJSON = std::nullopt);

// Stores the item in the collection (saved) and, when `index`, lists it in
// the user store's template index.
void storeTemplate(synctest::SyncFixture& f, const std::string& collectionID, const std::string& templateID,
                   const platform::Value& itemData, bool index = true);

}  // namespace vizlettest
