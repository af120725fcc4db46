// Live Vizlets as the nested Vizlets of lists, and a list element built by
// the view builder inside a live Vizlet's template.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "support/LiveTestSupport.h"
#include "support/TemplateStoreSupport.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/live/ORVONestedLiveVizlet.h"
#include "vizlets/render/ORVOVizletListView.h"

namespace {
ORVOVizletElementDataPtr elementData(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(json));
}
}  // namespace

TEST(NestedLiveVizlets, ListRowsHostLiveVizletsOfTheirTemplates) {
    livetest::LiveFixture fx;
    // A row template 48 points tall.
    platform::Dictionary row{
        {"templateID", platform::Value("tallrow")},
        {"presentation", platform::Value(R"({"container":{"type":"composite","id":"root","layout":{"height":48}},)"
                                         R"("elements":[{"type":"text","id":"title"}]})")}};
    vizlettest::storeTemplate(fx.f, ORVOTemplateCollectionIDV2, "tallrow", platform::Value(std::move(row)));
    ORVOVizletRegisterNestedVizlets();
    auto element = orvo_modelFromJSONDictionary<ORVOVizletElement>(
        platform::json::parse(R"({"type":"list","id":"rows","layout":{"listSeparatorBottom":4}})"));
    auto list = ORVOVizletListView::initWithVizletManager(nullptr, element, {}, fx.f.userStore, fx.f.backgroundMOC);
    list->setFrame(platform::ui::Rect(0, 0, 375, 800));
    list->configureWithElementData(
        elementData(R"({"listItems":[{"templateID":"tallrow","templateData":{"title":{"label":"First"}}},)"
                    R"({"templateID":"tallrow","templateData":{"title":{"label":"Second"}}},)"
                    R"({"templateID":"missing","templateData":{"title":{"label":"None"}}}]})"),
        nullptr);
    list->layoutIfNeeded();
    ASSERT_EQ(list->numberOfRowsInSection(0), 3u);
    EXPECT_DOUBLE_EQ(list->rectForRowAtIndexPath({0, 0}).size.height, 48 + 4);
    EXPECT_DOUBLE_EQ(list->rectForRowAtIndexPath({0, 1}).size.height, 48 + 4);
    // A row whose template does not exist: no Vizlet view, height 0.
    EXPECT_DOUBLE_EQ(list->rectForRowAtIndexPath({0, 2}).size.height, 0);
    auto cell = std::dynamic_pointer_cast<ORVOVizletTableViewCell>(list->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell && cell->vizlet());
    auto live = std::dynamic_pointer_cast<ORVONestedLiveVizlet>(cell->vizlet());
    ASSERT_TRUE(live && live->vizlet());
    EXPECT_EQ(live->vizlet()->templateID(), "tallrow");
    ORVONestedVizletFactory::setShared(nullptr);
}
