// Font sizes from servers outside 0 to 1000 points are refused as invalid
// input (in element styles and in link marks) and never reach the text
// engine; after them other text still draws.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/JSON.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/Font.h"
#include "support/LogCapture.h"
#include "vizlets/render/ORVOVizletManager.h"

namespace font_size_bounds_test {

namespace {

// Dark pixels of `bitmap` inside the rectangle.
int darkPixels(const platform::ui::Bitmap& bitmap, int x0, int y0, int x1, int y1) {
    int dark = 0;
    // The right and bottom edges are excluded, so a caller can pass the bitmap's width and height
    // as they are.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            auto p = bitmap.pixelAt(x, y);
            // More than half opaque, with every channel below 100: black text on white counts,
            // while the pale pixels at glyph edges, such as a grey of 180, do not.
            if (p.a > 128 && p.r < 100 && p.g < 100 && p.b < 100) ++dark;
        }
    return dark;
}

// A white 300 by 200 Vizlet: "big" at the top, "t" (Hello, 30 points) at
// the bottom.
const char* const kTwoTexts = R"({"container":{"type":"composite","id":"root","layout":{"width":300,"height":200},
    "style":{"backgroundColor":"#FFFFFF"}},"elements":[
    {"type":"attributedText","id":"big","layout":{"alignParentTop":true,"alignParentLeft":true,"width":300,"height":60}},
    {"type":"text","id":"t","layout":{"alignParentBottom":true,"alignParentLeft":true,"width":300,"height":60},
     "style":{"textSize":30,"textColor":"#000000"}}]})";

}  // namespace

// Each case puts one odd size next to the ordinary text "t" in the same data, then builds,
// configures and draws both, so damage done by the first would show in the second.
TEST(FontSizeBounds, HostileSizesAreRefusedAndOtherTextStillDraws) {
    const std::string invalid = "Got invalid input while transforming value";
    struct Case {
        std::string name;
        std::string bigJSON;  // the "big" element's data
        bool refusedEntry;    // the whole entry is dropped (its style failed to read)
    };
    // The upper limit itself is allowed: 1000 passes and 1001 is refused. The text "1e999" is too
    // large for a double, so it can only be read as infinite or fail.
    const std::vector<Case> cases = {
        {"huge", R"({"label":"Huge","style":{"textSize":1e9}})", true},
        {"negative", R"({"label":"Small","style":{"textSize":-12}})", true},
        {"over the top", R"({"label":"Big","style":{"textSize":1001}})", true},
        {"infinite text", R"({"label":"Inf","style":{"textSize":"1e999"}})", true},
        {"selected size", R"({"label":"Sel","style":{"selectedTextSize":1e12}})", true},
        // The link's own attributes fail to read: a plain link.
        {"link", R"({"label":"<a href=orvo://x,textSize=1000000000,font=NotoSans-Regular>link</a>"})", false},
        {"largest", R"({"label":"L","style":{"textSize":1000}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so errors of one case are not counted for the next.
        cstest::LogCapture log;
        auto data = ORVOVizletManager::parseElementsInsideTemplateData(
            platform::json::parse(R"({"big":)" + c.bigJSON + R"(,"t":{"label":"Hello"}})"));
        EXPECT_EQ(data->count("big") == 0, c.refusedEntry);
        auto errors = log.messages("ERROR");
        // A position of 0 means the message starts with the expected text; whatever follows it is
        // ignored.
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [&](const std::string& e) { return e.rfind(invalid, 0) == 0; }) > 0,
                  c.name != "largest" && c.name != "link");
        // The template is passed in as JSON below, so the builder needs neither a store context
        // nor a user store.
        auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
        auto view = builder->createViewForTemplateJSON(platform::json::parse(kTwoTexts));
        ASSERT_TRUE(view);
        builder->configureVizletView(view, data);
        view->setTranslatesAutoresizingMaskIntoConstraints(true);
        view->setFrame({0, 0, 300, 200});
        view->layoutIfNeeded();
        auto picture = platform::ui::Renderer::render(*view);
        ASSERT_TRUE(picture);
        // "t" takes the bottom 60 of the 200 points, from y 140, and "big" the top 60, so only the
        // pixels of "t" are counted.
        EXPECT_GT(darkPixels(*picture, 0, 140, 300, 200), 100);
        // The link's attributes are read after parsing, once the label is turned into styled text,
        // so the log is fetched again here.
        if (c.name == "link") {
            auto errorsAfter = log.messages("ERROR");
            EXPECT_TRUE(std::any_of(errorsAfter.begin(), errorsAfter.end(),
                                    [&](const std::string& e) { return e.rfind(invalid, 0) == 0; }));
        }
    }
}

// Unlike the style reader, which refuses such sizes, the toolkit caps them: asking for 5000 gives
// a font of 1000.
TEST(FontSizeBounds, TheToolkitMakesNoFontOverItsLargestSize) {
    for (double size : {1e9, 1e300, 5000.0}) {
        auto font = platform::ui::Font::systemFont(size);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->pointSize(), 1000) << size;
    }
    // Drawn after the capped fonts were made, to show that text of a normal size still comes out.
    platform::ui::Label label({0, 0, 200, 60});
    label.setFont(platform::ui::Font::systemFont(30));
    label.setText("Hello");
    label.setTextColor(platform::ui::Color::rgba(0, 0, 0, 1));
    label.setBackgroundColor(platform::ui::Color::rgba(1, 1, 1, 1));
    auto picture = platform::ui::Renderer::render(label);
    ASSERT_TRUE(picture);
    EXPECT_GT(darkPixels(*picture, 0, 0, 200, 60), 100);
}

}  // namespace font_size_bounds_test
