// Templates served by the Node Door test server's collections: the template
// collections manager keeps the index while the collection manager syncs,
// the resolver picks "offers_EN_UIVIEW"-style IDs with the mappings, and the
// generator runs the resolved template.
#include <gtest/gtest.h>

#include "collections/state/ORVOAppConfig.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/core/JSON.h"
#include "support/CollectionSyncFixture.h"
#include "support/CollectionsServerSupport.h"
#include "support/VizletTestSupport.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletCollectionsManager.h"
#include "vizlets/data/ORVOVizletDataGenerator.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

namespace template_server_test {

using collectionstest::waitFor;
using platform::Value;

namespace {

// One change of a template collection: the item data of a stored template.
std::string templateChange(const std::string& id, const std::string& label, const std::string& extra = "") {
    platform::Dictionary data;
    data.set("templateID", Value(id));
    data.set("presentation",
             Value(R"({"container":{"type":"composite","id":"root"},"elements":[{"type":"text","id":"title"}]})"));
    data.set("dataTemplate", Value(R"({"title":{"label":")" + label + R"( <%= name %>"}})"));
    std::string json = *platform::json::write(Value(std::move(data)));
    if (!extra.empty()) json = json.substr(0, json.size() - 1) + "," + extra + "}";
    return R"({"itemID":")" + id + R"(","data":)" + json + "}";
}

class FieldDelegate : public ORVOTemplateResolverDelegate {
public:
    Value fields;
    std::optional<Value> templateResolverDidRequestCurrentFieldOrderMappings(ORVOTemplateResolver&) override {
        return fields;
    }
};

}  // namespace

TEST(TemplateServerTest, GroupsResolveOverServedTemplates) {
    vizlettest::useTestBundle();
    collectionstest::CollectionsServer server;
    ASSERT_TRUE(server.start());

    // The base template in V2 (with its mappings), a variant in V3, and an
    // older copy of the base in the base collection.
    server.control.change(
        ORVOTemplateCollectionIDV2,
        "[" +
            templateChange("offers_EN_UIVIEW", "Base",
                           R"("mappings":{"BLR_gold":"north","*":"default"},"fieldOrdering":["city","tier"])") +
            "]",
        false);
    server.control.change(ORVOTemplateCollectionIDV3, "[" + templateChange("offers_EN_UIVIEW_north", "North") + "]",
                          false);
    server.control.change(ORVOTemplateCollectionID, "[" + templateChange("offers_EN_UIVIEW", "Old") + "]", false);

    synctest::SyncFixture sync;
    auto collections = ORVOGenericCollectionManager::create(server.client, sync.userStore, sync.backgroundMOC, true);
    ASSERT_TRUE(collections);
    auto templates = ORVOVizletCollectionsManager::create(collections, sync.userStore);
    ASSERT_TRUE(templates);
    sync.userStore->setAppConfig(std::make_shared<ORVOAppConfig>());  // starts the diff runs
    ASSERT_TRUE(waitFor([&] {
        return latestCollectionIDForTemplateID(*sync.userStore, "offers_EN_UIVIEW") == ORVOTemplateCollectionIDV2 &&
               latestCollectionIDForTemplateID(*sync.userStore, "offers_EN_UIVIEW_north") == ORVOTemplateCollectionIDV3;
    }));

    auto readingMOC = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, sync.store);
    ORVOTemplateResolver resolver(readingMOC, sync.userStore);
    auto delegate = std::make_shared<FieldDelegate>();
    resolver.setDelegate(delegate);
    delegate->fields = platform::json::parse(R"({"city":"BLR","tier":"gold"})");
    EXPECT_EQ(resolver.templateIDFromTemplateGroup(std::string("offers")), "offers_EN_UIVIEW_north");
    delegate->fields = platform::json::parse(R"({"city":"DEL","tier":"gold"})");
    EXPECT_EQ(resolver.templateIDFromTemplateGroup(std::string("offers_x")), "offers_EN_UIVIEW");

    // The generator reads each template from its newest collection.
    auto generator = std::make_shared<ORVOVizletDataGenerator>(readingMOC, sync.userStore);
    auto north = generator->generateDataForTemplateID("offers_EN_UIVIEW_north",
                                                      platform::json::parse(R"({"name":"Zoë"})"), Value());
    ASSERT_TRUE(north);
    EXPECT_EQ(north->parsedElementsData()->at("title")->label, "North Zoë");
    auto base =
        generator->generateDataForTemplateID("offers_EN_UIVIEW", platform::json::parse(R"({"name":"A"})"), Value());
    ASSERT_TRUE(base);
    EXPECT_EQ(base->parsedElementsData()->at("title")->label, "Base A");

    templates.reset();
    sync.drain(collections);
}

}  // namespace template_server_test
