// Live Vizlets as the nested Vizlets of lists, and a list element built by
// the view builder inside a live Vizlet's template.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "support/LiveTestSupport.h"
#include "support/TemplateStoreSupport.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/live/ORVONestedLiveVizlet.h"
#include "vizlets/render/ORVOVizletListView.h"

namespace nested_vizlets_test {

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

// Static rows as drawn in a window 375 points wide: each row's Vizlet
// fills its row from edge to edge and from its top, the next row starts
// right below it, and a list without a style draws no separator line.
TEST(NestedLiveVizlets, StaticRowsFillTheirRowsWithNoGapAndNoSeparator) {
    livetest::LiveFixture fx;
    for (const char* colour : {"red", "green"}) {
        const std::string hex = std::string(colour) == "red" ? "#DB4436" : "#00B898";
        platform::Dictionary row{
            {"templateID", platform::Value(std::string(colour) + "row")},
            {"presentation",
             platform::Value(
                 R"({"container":{"type":"composite","id":"root","layout":{"height":60},"style":{"backgroundColor":")" +
                 hex + R"("}},"elements":[{"type":"text","id":"title"}]})")}};
        vizlettest::storeTemplate(fx.f, ORVOTemplateCollectionIDV2, std::string(colour) + "row",
                                  platform::Value(std::move(row)));
    }
    ORVOVizletRegisterNestedVizlets();
    auto window = platform::ui::Window::make(platform::ui::Rect(0, 0, 375, 300));
    window->setBackgroundColor(platform::ui::Color::white(1));
    window->makeKeyAndVisible();
    auto element =
        orvo_modelFromJSONDictionary<ORVOVizletElement>(platform::json::parse(R"({"type":"list","id":"rows"})"));
    auto list = ORVOVizletListView::initWithVizletManager(nullptr, element, {}, fx.f.userStore, fx.f.backgroundMOC);
    list->setFrame(platform::ui::Rect(0, 0, 375, 300));
    window->addSubview(list);
    list->configureWithElementData(
        elementData(R"({"listItems":[{"templateID":"redrow","templateData":{"title":{"label":"First"}}},)"
                    R"({"templateID":"greenrow","templateData":{"title":{"label":"Second"}}}]})"),
        nullptr);
    EXPECT_EQ(list->separatorStyle(), platform::ui::TableViewCellSeparatorStyle::None);
    window->layoutIfNeeded();
    auto picture = platform::ui::Renderer::render(*window);
    ASSERT_TRUE(picture);
    auto rgb = [&](int x, int y) {
        auto p = picture->pixelAt(x, y);
        return (p.r << 16) | (p.g << 8) | p.b;
    };
    for (int x : {1, 187, 373}) {
        EXPECT_EQ(rgb(x, 1), 0xDB4436) << x;   // row 0 from its top
        EXPECT_EQ(rgb(x, 59), 0xDB4436) << x;  // to its bottom, no line
        EXPECT_EQ(rgb(x, 60), 0x00B898) << x;  // row 1 right below
        EXPECT_EQ(rgb(x, 119), 0x00B898) << x;
        EXPECT_EQ(rgb(x, 121), 0xFFFFFF) << x;
    }
    ORVONestedVizletFactory::setShared(nullptr);
}

}  // namespace nested_vizlets_test
