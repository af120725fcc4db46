// Templates served by the Node Door test server's collections: the template
// collections manager keeps the index while the collection manager syncs,
// the resolver picks "offers_EN_UIVIEW"-style IDs with the mappings, and the
// generator runs the resolved template.
#include <gtest/gtest.h>

#include "collections/state/ORVOAppConfig.h"
#include "collections/sync/ORVOCollectionsClient.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "door/support/KnockFixture.h"
#include "door/support/OMSServerFixture.h"
#include "platform/core/JSON.h"
#include "support/CollectionSyncFixture.h"
#include "support/CollectionsServerSupport.h"
#include "support/VizletTestSupport.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletCollectionsManager.h"
#include "vizlets/data/ORVOVizletDataGenerator.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

using platform::Value;

namespace {

bool waitFor(const std::function<bool()>& done) {
    return doortest::KnockFixture::waitFor(done, std::chrono::seconds(60));
}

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
    doortest::OMSServerFixture::Options options;
    options.extraArguments = {"--control-port=0"};
    doortest::OMSServerFixture door(options);
    ASSERT_TRUE(door.server->isRunning());
    collectionstest::CollectionsControl control(collectionstest::CollectionsControl::portOf(*door.server));
    door.makeManager();
    auto bridge = std::make_shared<collectionstest::PushNotificationBridge>();
    door.manager->setPushMessageDelegate(bridge);
    auto client = std::make_shared<ORVOCollectionsClient>(door.manager, nullptr);
    door.manager->connectStream();
    ASSERT_TRUE(door.waitAuthenticated());

    // The base template in V2 (with its mappings), a variant in V3, and an
    // older copy of the base in the base collection.
    control.change(
        ORVOTemplateCollectionIDV2,
        "[" +
            templateChange("offers_EN_UIVIEW", "Base",
                           R"("mappings":{"BLR_gold":"north","*":"default"},"fieldOrdering":["city","tier"])") +
            "]",
        false);
    control.change(ORVOTemplateCollectionIDV3, "[" + templateChange("offers_EN_UIVIEW_north", "North") + "]", false);
    control.change(ORVOTemplateCollectionID, "[" + templateChange("offers_EN_UIVIEW", "Old") + "]", false);

    synctest::SyncFixture sync;
    auto collections = ORVOGenericCollectionManager::create(client, sync.userStore, sync.backgroundMOC, true);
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
