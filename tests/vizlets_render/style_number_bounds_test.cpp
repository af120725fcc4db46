// Server numbers at the edges of what JSON and numeric texts hold reach the
// text views, the layout and the drawing only inside the ranges their
// conversions take (sanitizer builds stop at any conversion out of range),
// and a text of many attribute runs is laid out with a bounded number of
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/JSON.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/Font.h"
#include "support/LogCapture.h"
#include "support/RenderTestSupport.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/ORVOVizletTextViews.h"

namespace style_number_bounds_test {

using namespace platform::ui;

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();

int darkPixels(const Bitmap& bitmap) {
    int dark = 0;
    for (int y = 0; y < bitmap.pixelHeight(); ++y)
        for (int x = 0; x < bitmap.pixelWidth(); ++x) {
            Pixel p = bitmap.pixelAt(x, y);
            dark += p.a > 128 && p.r < 100 && p.g < 100 && p.b < 100;
        }
    return dark;
}

}  // namespace

TEST(StyleNumberBounds, LineLimitsFromEdgeNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> number;
        int lines;
    } cases[] = {
        {std::nullopt, 0},
        {0.0, 0},
        {-0.0, 0},
        {0.5, 0},
        {1.0, 1},
        {2.7, 2},
        {-3.0, 0},
        {1e9, 1000000000},
        {2147483647.0, kIntMax},
        {2147483648.0, kIntMax},
        {1e18, kIntMax},
        {1e308, kIntMax},
        {-1e308, 0},
        {inf, kIntMax},
        {-inf, 0},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvo_vizletLineLimit(c.number), c.lines) << (c.number ? *c.number : -1234);
    }
}

// A text element, a button and an attributed text whose style and layout
// carry the same edge number in every numeric field, built, laid out and
// drawn: the text views take sane values and the "Hello" of a plain text
// element next to them still draws.
TEST(StyleNumberBounds, EdgeNumbersInStylesLayOutAndDraw) {
    const char* const numbers[] = {"1e308", "-1e308", "1e18",      "-1e18",      "1e9",     "2147483648", "-0",
                                   "0",     "2.5",    "\"1e999\"", "\"-1e999\"", "\"nan\"", "\"NaN\""};
    for (const char* n : numbers) {
        SCOPED_TRACE(n);
        const std::string s(n);
        const std::string style = R"("numberOfLines":)" + s + R"(,"lineHeight":)" + s + R"(,"letterSpacing":)" + s +
                                  R"(,"minimumScaleFactor":)" + s + R"(,"inlineImageWidth":)" + s +
                                  R"(,"inlineImageHeight":)" + s + R"(,"borderWidth":)" + s + R"(,"cornerRadius":)" +
                                  s + R"(,"textColor":"#000000")";
        const std::string layout = R"("paddingLeft":)" + s + R"(,"paddingTop":)" + s +
                                   R"(,"ios:compressionPriority:YAxis":)" + s + R"(,"ios:compressionPriority:XAxis":)" +
                                   s + R"(,"zIndex":)" + s;
        const std::string templateJSON =
            R"({"container":{"type":"composite","id":"root","style":{"backgroundColor":"#FFFFFF"}},"elements":[
            {"type":"text","id":"a","layout":{"alignParentTop":true,"alignParentLeft":true,"width":150,"height":60,)" +
            layout + R"(},"style":{)" + style + R"(}},
            {"type":"attributedText","id":"b","layout":{"alignParentTop":true,"alignParentRight":true,"width":150,"height":60,)" +
            layout + R"(},"style":{)" + style + R"(}},
            {"type":"button","id":"c","layout":{"alignParentBottom":true,"alignParentRight":true,"width":150,"height":60,)" +
            layout + R"(},"style":{)" + style + R"(}},
            {"type":"text","id":"d","layout":{"alignParentBottom":true,"alignParentLeft":true,"width":150,"height":60},
             "style":{"textSize":30,"textColor":"#000000"}}]})";
        const std::string dataJSON =
            R"({"a":{"label":"Hello <b>bold</b> <inlineImage>file://missing</inlineImage> text"},
                "b":{"label":"<a href=orvo://x,textSize=12>link</a> and more"},"c":{"label":"Open"},"d":{"label":"Hello"}})";
        auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
        auto view =
            builder->createViewForTemplateJSON(platform::json::parse(templateJSON), platform::json::parse(dataJSON));
        ASSERT_TRUE(view);
        auto window = Window::make(Rect{0, 0, 300, 200});
        view->setTranslatesAutoresizingMaskIntoConstraints(true);
        view->setFrame(Rect{0, 0, 300, 200});
        window->addSubview(view);
        window->layoutIfNeeded();
        for (const auto& sub : view->subviews()) {
            if (auto label = std::dynamic_pointer_cast<Label>(sub)) {
                EXPECT_GE(label->numberOfLines(), 0);
                Size size = label->intrinsicContentSizeForWidth(150);
                EXPECT_TRUE(std::isfinite(size.width) && std::isfinite(size.height));
            }
        }
        auto picture = Renderer::render(*window);
        ASSERT_TRUE(picture);
        auto corner = Renderer::render(*view->subviews().back());
        ASSERT_TRUE(corner);
        EXPECT_GT(darkPixels(*corner), 100);
    }
}

// A label of N repeats of a bold run and a red link keeps the attributes of
// its first ORVOVizletMaxTextRuns runs; past them every character is still
// there with its font, in the element's base colour without links, and one
// ERROR says so. At the bound nothing changes and nothing is logged.
TEST(StyleNumberBounds, TextRunsPastTheBoundTakeTheBaseStyle) {
    const std::size_t atBound = ORVOVizletMaxTextRuns / 2;
    for (std::size_t repeats : {atBound, atBound + 1, 4 * ORVOVizletMaxTextRuns}) {
        SCOPED_TRACE(repeats);
        std::string label;
        for (std::size_t i = 0; i < repeats; ++i) label += "<b>x</b><a href=orvo://l,textColor=#FF0000>l</a>";
        cstest::LogCapture log;
        auto view = ORVOVizletLabelView::initWithVizletElement(
            rendertest::element(R"({"type":"text","id":"t","style":{"textSize":14,"textColor":"#000000"}})"));
        platform::Dictionary data{{"label", platform::Value(label)}};
        view->configureWithElementData(rendertest::elementData(*platform::json::write(platform::Value(data))), nullptr);
        const AttributedString text = view->attributedText();
        ASSERT_EQ(text.length(), 2 * repeats);
        std::size_t runs = 0;
        text.enumerateAttributes([&](const Attributes&, TextRange, bool&) { ++runs; });
        const bool over = 2 * repeats > ORVOVizletMaxTextRuns;
        auto font = [&](std::size_t i) { return text.attributeAs<FontPtr>(attr::kFont, i).value_or(nullptr); };
        auto colour = [&](std::size_t i) { return text.attributeAs<Color>(attr::kForegroundColor, i); };
        const FontPtr bold = font(0), regular = font(1);
        ASSERT_TRUE(bold && regular);
        EXPECT_NE(bold->fontName(), regular->fontName());
        // The last run kept is a red link, whatever comes after it.
        const std::size_t lastKept = std::min(2 * repeats, ORVOVizletMaxTextRuns) - 1;
        const auto red = colour(1);
        ASSERT_TRUE(red);
        EXPECT_NE(red, Color::rgba(0, 0, 0, 1));
        EXPECT_EQ(colour(lastKept), red);
        const std::size_t end = 2 * repeats;
        // Colour runs (the drawing attributes Pango walks for every run of
        // glyphs) past the bound are the base colour: neither red nor a link,
        // while the characters keep their fonts.
        std::size_t colourRuns = 0;
        text.enumerateAttribute(attr::kForegroundColor, {0, end},
                                [&](const AttributeValue*, TextRange, bool&) { ++colourRuns; });
        EXPECT_EQ(font(end - 2)->fontName(), bold->fontName());
        if (over) {
            EXPECT_EQ(colourRuns, ORVOVizletMaxTextRuns + 1);
            EXPECT_EQ(colour(end - 1), Color::rgba(0, 0, 0, 1));
            EXPECT_FALSE(text.attributeAt(attr::kLink, end - 1));
        } else {
            EXPECT_EQ(runs, 2 * repeats);
            EXPECT_EQ(colourRuns, 2 * repeats);
        }
        std::size_t reported = 0;
        for (const auto& line : log.messages("ERROR")) reported += line.find("attribute runs") != std::string::npos;
        EXPECT_EQ(reported, over ? 1u : 0u);
        // The label measures and draws what it holds.
        Size size = view->intrinsicContentSizeForWidth(343);
        EXPECT_GT(size.height, 0);
    }
}

}  // namespace style_number_bounds_test
