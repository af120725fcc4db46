/*
 * Builds view trees from JSON descriptions, renders one to check that the described properties
 * reach the pixels, and dumps it back to see that building and dumping agree. Malformed or
 * oversized descriptions must give no tree and an error whose text names the place in the JSON.
 * Parsed JSON goes straight into buildTree, which answers with a root view or fills the error it
 * was handed.
 */
#include "platform/core/JSON.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TreeDump.h"
#include "support/UITestFixture.h"

namespace tree_dump_test {

using namespace platform::ui;

using TreeDumpTest = UITest;

TEST_F(TreeDumpTest, BuildsRendersAndDumpsBack) {
    const char* text = R"({"type": "View", "frame": [0, 0, 100, 80], "backgroundColor": "#FFFFFF",
        "subviews": [
          {"type": "View", "frame": [10, 10, 30, 30], "backgroundColor": "#FF0000", "cornerRadius": 4, "tag": 3},
          {"type": "View", "frame": [50, 10, 40, 30], "backgroundColor": "#800000FF", "accessibilityIdentifier": "half"},
          {"type": "Text", "frame": [0, 45, 100, 30], "text": "Hi", "font": "DejaVu Sans 20px", "textColor": "#000000"}
        ]})";
    platform::ErrorPtr error;
    auto root = buildTree(platform::json::parse(text), &error);
    ASSERT_TRUE(root) << error->description();
    EXPECT_EQ(root->viewWithTag(3)->frame(), Rect(10, 10, 30, 30));
    auto image = Renderer::render(*root);
    EXPECT_EQ(image->pixelAt(25, 25), (Pixel{255, 0, 0, 255}));
    // The leading byte of the colour is alpha, 0x80 = 128. Blue over white leaves red at 255 - 128
    // = 127 and blue at 255; one step of rounding is allowed.
    Pixel half = image->pixelAt(70, 25);
    EXPECT_NEAR(half.r, 127, 1);
    EXPECT_EQ(half.b, 255);
    // Counting dark pixels among the text's rows avoids tying the test to exact glyph shapes.
    int ink = 0;
    for (int y = 45; y < 75; ++y)
        for (int x = 0; x < 40; ++x) ink += image->pixelAt(x, y).r < 100;
    EXPECT_GT(ink, 20);  // the text was drawn
    // Dumping the built tree and building again gives the same dump.
    platform::Value dump = dumpTree(*root);
    auto again = buildTree(dump);
    ASSERT_TRUE(again);
    EXPECT_EQ(*platform::json::write(dumpTree(*again)), *platform::json::write(dump));
}

TEST_F(TreeDumpTest, BadDumpsAreRefusedWithTheirPlace) {
    // Paths start at $ for the root and add keys and indexes on the way down, so a bad tag in the
    // first subview is reported at $.subviews[0].tag.
    struct Case {
        const char* json;
        const char* where;
    } cases[] = {
        {R"([])", "$: not an object"},
        {R"({"type": "Slider"})", "$.type"},
        {R"({"frame": [0, 0, 10]})", "$.frame"},
        {R"({"frame": [0, 0, -1, 5]})", "negative size"},
        {R"({"frame": [0, 0, 1e300, 5]})", "$.frame[2]"},
        // Within the extent bound on each side, but 9 * 10^9 pixels in all.
        {R"({"frame": [0, 0, 90000, 100000]})", "$.frame: too large an area"},
        {R"({"subviews": [{"frame": [0, 0, 20000, 20000]}]})", "$.subviews[0].frame: too large"},
        {R"({"backgroundColor": "#12345"})", "$.backgroundColor"},
        {R"({"alpha": 2})", "$.alpha"},
        {R"({"subviews": [{"tag": "x"}]})", "$.subviews[0].tag"},
        {R"({"subviews": {}})", "$.subviews"},
    };
    for (auto& c : cases) {
        platform::ErrorPtr error;
        EXPECT_FALSE(buildTree(platform::json::parse(c.json, {.fragmentsAllowed = true}), &error)) << c.json;
        ASSERT_TRUE(error) << c.json;
        // Each row gives a part of the message, so the wording around it is free to change.
        EXPECT_NE(error->description().find(c.where), std::string::npos) << error->description();
    }
    // Depth and node count are bounded.
    std::string deep = "{}";
    // Each turn wraps the text in one more object, which puts the innermost view 100 levels below
    // the root.
    for (int i = 0; i < 100; ++i) deep = R"({"subviews": [)" + deep + "]}";
    platform::ErrorPtr error;
    EXPECT_FALSE(buildTree(platform::json::parse(deep), &error));
    EXPECT_NE(error->description().find("deeply"), std::string::npos);
    TreeDumpLimits small;
    // The root and its two subviews make three nodes, one more than this limit.
    small.maxNodes = 2;
    EXPECT_FALSE(buildTree(platform::json::parse(R"({"subviews": [{}, {}]})"), &error, small));
}

}  // namespace tree_dump_test
