/*
 * Builds a template's item data as a dictionary value and writes it as a stored collection item
 * through the fixture's background object context. The item is saved before its ID goes into the
 * user store's index, so a reader following the index finds the record already there.
 */
#include "TemplateStoreSupport.h"

#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/core/JSON.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

namespace vizlettest {

platform::Value templateItemData(const std::string& templateID, const std::string& dataTemplate,
                                 std::optional<std::string> mappingsJSON,
                                 std::optional<std::string> fieldOrderingJSON) {
    platform::Dictionary d;
    d.set("templateID", platform::Value(templateID));
    d.set(
        "presentation",
        platform::Value(R"({"container":{"type":"composite","id":"root"},"elements":[{"type":"text","id":"title"}]})"));
    d.set("dataTemplate", platform::Value(dataTemplate));
    // An absent option leaves its key out altogether. A given one is set as a parsed value,
    // whereas the presentation above stays JSON text.
    if (mappingsJSON) d.set("mappings", platform::json::parse(*mappingsJSON));
    if (fieldOrderingJSON) d.set("fieldOrdering", platform::json::parse(*fieldOrderingJSON));
    return platform::Value(std::move(d));
}

void storeTemplate(synctest::SyncFixture& f, const std::string& collectionID, const std::string& templateID,
                   const platform::Value& itemData, bool index) {
    auto moc = f.backgroundMOC;
    moc->performAndWait([&] {
        ORVOStringCollectionItem wire;
        wire.itemID = templateID;
        wire.updatedAt = "20240101000000_000001";
        platform::ErrorPtr error;
        // EXPECT records a failed create or save without stopping, so the index entry is still
        // added.
        EXPECT_TRUE(ORVOCollectionItem::createOrUpdateCollectionID(collectionID, wire, itemData, std::nullopt, false,
                                                                   moc, &error));
        EXPECT_TRUE(moc->save(&error)) << (error ? error->description() : "");
    });
    if (index) addTemplateID(*f.userStore, templateID, collectionID);
}

}  // namespace vizlettest
