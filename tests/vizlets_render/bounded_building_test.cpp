// What one template can make the builder build: a template holding itself
// (directly or through others) is refused at the composite, one build makes
// at most kMaxVizletViews views and a template holds at most
// kMaxTemplateElements elements (both tried exactly at the bound).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "support/TemplateStoreSupport.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/render/ORVOVizletManager.h"

namespace bounded_building_test {

using platform::ui::View;

namespace {

platform::Value presentationItem(const std::string& templateID, const std::string& presentation) {
    auto data = vizlettest::templateItemData(templateID, "{}");
    platform::Dictionary d = data.dictionaryRef();
    d.set("presentation", platform::Value(presentation));
    return platform::Value(d);
}

// `count` elements of `type`, ids prefix0, prefix1, ...; composites name
// `child`.
std::string elements(std::size_t count, const std::string& type, const std::string& prefix,
                     const std::string& child = "") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += (i ? "," : "") + std::string(R"({"type":")") + type + R"(","id":")" + prefix + std::to_string(i) + "\"";
        if (!child.empty()) out += R"(,"templateID":")" + child + "\"";
        out += "}";
    }
    return out;
}

std::string presentation(const std::string& elementList) {
    return R"({"container":{"type":"composite","id":"root"},"elements":[)" + elementList + "]}";
}

// Views the builder made: the container and every element view, nested
// containers included (each carries its item ID).
std::size_t builtViews(const View& view) {
    std::size_t count = view.accessibilityIdentifier().empty() ? 0 : 1;
    for (const auto& sub : view.subviews()) count += builtViews(*sub);
    return count;
}

int nestedDepth(const std::shared_ptr<View>& view) {
    int depth = 0;
    for (const auto& sub : view->subviews()) {
        if (std::dynamic_pointer_cast<ORVOVizletView>(sub)) depth = std::max(depth, 1 + nestedDepth(sub));
    }
    return depth;
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

class BoundedBuilds : public ::testing::Test {
protected:
    void store(const std::string& id, const std::string& presentation) {
        vizlettest::storeTemplate(f, ORVOTemplateCollectionID, id, presentationItem(id, presentation));
    }
    std::shared_ptr<ORVOVizletManager> builder() {
        return ORVOVizletManager::initWithReadingMOC(f.backgroundMOC, f.userStore, {});
    }
    synctest::SyncFixture f;
};

}  // namespace

TEST_F(BoundedBuilds, ATemplateThatHoldsItselfIsRefusedAtTheComposite) {
    // "fan" holds four composites of itself: unbounded, that is 4^9 views.
    store("fan", presentation(elements(4, "composite", "f", "fan") + R"(,{"type":"text","id":"leaf"})"));
    store("ping", presentation(R"({"type":"composite","id":"p","templateID":"pong"})"));
    store("pong", presentation(R"({"type":"composite","id":"q","templateID":"ping"},{"type":"text","id":"t"})"));
    const std::string refused = "Composite element includes a template that is being built around it";
    struct Case {
        std::string templateID;
        int depth;
        std::size_t views;
        std::size_t refusals;
    };
    for (const Case& c : {Case{"fan", 0, 6, 4}, Case{"ping", 1, 4, 1}}) {
        cstest::LogCapture log;
        auto view = builder()->createViewForTemplateID(c.templateID);
        ASSERT_TRUE(view) << c.templateID;
        EXPECT_EQ(nestedDepth(view), c.depth) << c.templateID;
        EXPECT_EQ(builtViews(*view), c.views) << c.templateID;
        auto errors = log.messages("ERROR");
        EXPECT_EQ(errors.size(), c.refusals) << c.templateID;
        EXPECT_EQ(startingWith(errors, refused).size(), c.refusals) << c.templateID;
    }
    // The refused composite is a plain view; the rest of the template stands.
    auto view = builder()->createViewForTemplateID("pong");
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->elementViewForItemID("t"));
    auto p = view->elementViewForItemID("p");
    ASSERT_TRUE(p);
    EXPECT_FALSE(std::dynamic_pointer_cast<ORVOVizletView>(p));
}

TEST_F(BoundedBuilds, DistinctTemplatesStillNestToTheDepthLimit) {
    // c0 -> c1 -> ... -> c10: no template repeats, the depth limit stops it.
    for (int i = 0; i <= 10; ++i) {
        store("c" + std::to_string(i),
              presentation(R"({"type":"composite","id":"n","templateID":"c)" + std::to_string(i + 1) + R"("})"));
    }
    cstest::LogCapture log;
    auto view = builder()->createViewForTemplateID("c0");
    ASSERT_TRUE(view);
    EXPECT_EQ(nestedDepth(view), ORVOVizletManager::kMaxCompositeDepth);
    auto errors = log.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Composite element nests templates deeper than 8 levels", 0), 0u) << errors[0];
}

TEST_F(BoundedBuilds, OneBuildMakesAtMostTheViewLimit) {
    static_assert(ORVOVizletManager::kMaxVizletViews == 10000, "the cases below are counted for 10,000 views");
    // Each composite of "leaf" is 100 views: itself and 99 lines.
    store("leaf", presentation(elements(99, "line", "l")));
    // 1 + 99 * 100 + 99 = 10,000: all of it.
    store("full", presentation(elements(99, "composite", "c", "leaf") + "," + elements(99, "line", "x")));
    // 1 + 100 * 100 = 10,001: the last line of the last leaf is left out.
    store("over", presentation(elements(100, "composite", "c", "leaf")));
    // Far over: 100 composites of 100 composites of "leaf".
    store("mid", presentation(elements(100, "composite", "m", "leaf")));
    store("huge", presentation(elements(100, "composite", "h", "mid")));
    const std::string limit = "Vizlet reached the limit of 10000 views";
    struct Case {
        std::string templateID;
        std::size_t views;
        std::size_t limitErrors;
    };
    for (const Case& c : {Case{"full", 10000, 0}, Case{"over", 10000, 1}, Case{"huge", 10000, 1}}) {
        cstest::LogCapture log;
        auto b = builder();
        auto view = b->createViewForTemplateID(c.templateID);
        ASSERT_TRUE(view) << c.templateID;
        EXPECT_EQ(builtViews(*view), c.views) << c.templateID;
        auto errors = log.messages("ERROR");
        EXPECT_EQ(errors.size(), c.limitErrors) << c.templateID;
        EXPECT_EQ(startingWith(errors, limit).size(), c.limitErrors) << c.templateID;
        // The next build of the same builder starts counting again.
        auto again = b->createViewForTemplateID("leaf");
        ASSERT_TRUE(again);
        EXPECT_EQ(builtViews(*again), 100u);
    }
}

TEST(TemplateElementBound, ATemplateHoldsAtMostTheElementLimit) {
    auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
    const std::size_t bound = ORVOVizletManager::kMaxTemplateElements;
    {
        cstest::LogCapture log;
        auto view =
            builder->createViewForTemplateJSON(platform::json::parse(presentation(elements(bound, "line", "e"))));
        ASSERT_TRUE(view);
        EXPECT_EQ(builtViews(*view), bound + 1);
        EXPECT_TRUE(log.messages("ERROR").empty());
    }
    cstest::LogCapture log;
    auto view =
        builder->createViewForTemplateJSON(platform::json::parse(presentation(elements(bound + 1, "line", "e"))));
    EXPECT_FALSE(view);
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Template with templateID: (null) holds 5001 elements, more than the 5000 a "
                                       "template may hold; it is not built"});
}

}  // namespace bounded_building_test
