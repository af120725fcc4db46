// Text, attributed text, button and separator views: padding, line limits,
// button alignment and backgrounds, and inline link taps that reach the
// container's delegate with their action.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Window.h"
#include "platform/ui/text/TextLayout.h"
#include "support/RenderTestSupport.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/ORVOVizletTextViews.h"

namespace text_views_test {

using namespace platform::ui;

using rendertest::element;

namespace {

// Keeps calls in the tests short; the JSON holds one element's values, not a whole template.
ORVOVizletElementDataPtr data(const std::string& json) { return rendertest::elementData(json); }

// Keeps the actions of the taps in order of arrival, one entry per call, so a test can count
// deliveries as well as read their URLs.
struct Recorder : ORVOVizletViewDelegate {
    std::vector<ORVOVizletActionPtr> taps;
    bool vizletViewDidReceiveTapAction(ORVOVizletView&, ORVOTapGestureRecognizer&,
                                       const ORVOVizletActionPtr& action) override {
        taps.push_back(action);
        return true;
    }
};

// The centre of a character range of an attributed label, in window space.
Point centreOfRange(ORVOVizletAttributedLabelView& label, TextRange range) {
    // The text is laid out here a second time at the label's current bounds, so the label must
    // already have its frame and text; before layout the point would be meaningless.
    Size size = label.bounds().size;
    TextContainer container;
    container.width = size.width;
    container.height = size.height;
    TextLayout layout(label.attributedText(), container);
    Rect used = layout.usedRect();
    Rect box = layout.boundingRectForRange(range);
    // Takes the text block to be centred in the label on both axes. For bounds of 300 x 40 and a
    // used rect of 120 x 20 at the origin the offset is (90, 10); subtracting the used origin
    // covers a block that does not start at zero.
    Point offset{(size.width - used.size.width) * 0.5 - used.origin.x,
                 (size.height - used.size.height) * 0.5 - used.origin.y};
    // The range's box is in layout coordinates and needs the same offset. Choose ranges that stay
    // on one line: the box of a wrapped range covers several lines, and its centre may miss the
    // characters.
    Point local{box.origin.x + box.size.width / 2 + offset.x, box.origin.y + box.size.height / 2 + offset.y};
    return label.convertPointTo(local, nullptr);
}

}  // namespace

TEST(TextViews, LabelsTakeLinesScalingAndPaddingFromStyleAndLayout) {
    auto plain = ORVOVizletLabelView::initWithVizletElement(element(R"({"type":"text","id":"a"})"));
    auto padded = ORVOVizletLabelView::initWithVizletElement(element(
        R"({"type":"text","id":"b","style":{"numberOfLines":2,"minimumScaleFactor":0.5},"layout":{"paddingLeft":8,"paddingTop":4}})"));
    auto hello = data(R"({"label":"Hello"})");
    plain->configureWithElementData(hello, nullptr);
    padded->configureWithElementData(hello, nullptr);
    // Without a style the limit is 0, which means as many lines as the text needs.
    EXPECT_EQ(plain->numberOfLines(), 0);
    EXPECT_EQ(padded->numberOfLines(), 2);
    EXPECT_EQ(padded->minimumScaleFactor(), 0.5);
    // The style names only minimumScaleFactor; shrinking to fit has to be switched on along with
    // it.
    EXPECT_TRUE(padded->adjustsFontSizeToFitWidth());
    EXPECT_EQ(padded->lineBreakMode(), LineBreakMode::TruncatingTail);
    // Both labels hold the same text and neither style names a font, so their sizes differ by the
    // padding alone: 8 on the left, 4 on top.
    Size a = plain->intrinsicContentSize(), b = padded->intrinsicContentSize();
    EXPECT_DOUBLE_EQ(b.width, a.width + 8);
    EXPECT_DOUBLE_EQ(b.height, a.height + 4);
}

// A wrapping label with padding of 16 on each side asked for its size at a
// width: the padding counts once at every width, also at or below the
// padding, where no text fits and the label answers its one-line size.
TEST(TextViews, PaddingCountsOnceAtEveryWidth) {
    auto plain = ORVOVizletLabelView::initWithVizletElement(element(R"({"type":"text","id":"a"})"));
    auto padded = ORVOVizletLabelView::initWithVizletElement(element(
        R"({"type":"text","id":"b","layout":{"paddingLeft":16,"paddingRight":16,"paddingTop":4,"paddingBottom":4}})"));
    auto text = data(R"({"label":"A label long enough to wrap onto a few lines at two hundred points"})");
    plain->configureWithElementData(text, nullptr);
    padded->configureWithElementData(text, nullptr);
    // The width queries below only make sense for a label whose height follows its width, so the
    // test ends here otherwise.
    ASSERT_TRUE(padded->intrinsicHeightDependsOnWidth());
    const Size oneLine = plain->intrinsicContentSize();
    // With 32 points of horizontal padding these widths leave -32, -12 and 0 for the text.
    for (double width : {0.0, 20.0, 32.0}) {
        const Size size = padded->intrinsicContentSizeForWidth(width);
        EXPECT_DOUBLE_EQ(size.width, oneLine.width + 32) << width;
        EXPECT_DOUBLE_EQ(size.height, oneLine.height + 8) << width;
    }
    // 168 is 200 less the 32 points of padding, so both labels wrap their text at the same width.
    const Size wrapped = plain->intrinsicContentSizeForWidth(168);
    const Size at200 = padded->intrinsicContentSizeForWidth(200);
    EXPECT_DOUBLE_EQ(at200.width, wrapped.width + 32);
    EXPECT_DOUBLE_EQ(at200.height, wrapped.height + 8);
    // Shows that the text did wrap; on a single line the two checks before it would prove nothing
    // about wrapping.
    EXPECT_GT(at200.height, oneLine.height + 8);
}

TEST(TextViews, ButtonAlignmentAndStateBackgrounds) {
    struct Case {
        std::string style;
        std::optional<TextAlignment> align;  // nullopt: the title label's default
        // Whether the highlighted state is expected to have a background image other than the
        // normal one.
        bool highlighted;
    };
    // LEFT is expected to leave the title label's default alone, while a style without "align"
    // gives Natural. A backgroundColor by itself must not set the two states apart.
    const std::vector<Case> cases = {
        {R"({"align":"LEFT"})", std::nullopt, false},
        {R"({"align":"RIGHT","highlightedBackgroundColor":"#00FF00"})", TextAlignment::Right, true},
        {R"({"backgroundColor":"#FF0000"})", TextAlignment::Natural, false},
    };
    // Read from a fresh button, so the expectation follows the toolkit's default instead of
    // repeating it.
    auto defaultAlign = Button::make()->titleLabel()->textAlignment();
    for (const auto& c : cases) {
        auto button = ORVOVizletButtonView::initWithVizletElement(
            element(R"({"type":"button","id":"b","style":)" + c.style + "}"));
        EXPECT_EQ(button->titleLabel()->textAlignment(), c.align.value_or(defaultAlign)) << c.style;
        EXPECT_EQ(button->backgroundImageForState(ControlStateHighlighted) !=
                      button->backgroundImageForState(ControlStateNormal),
                  c.highlighted)
            << c.style;
    }
}

TEST(TextViews, InlineLinkTapsReachTheReceiverWithTheirAction) {
    auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
    auto view =
        builder->createViewForTemplateJSON(platform::json::parse(R"({"container":{"type":"composite"},"elements":[
        {"type":"attributedText","id":"t","layout":{"alignParentLeft":true,"alignParentTop":true,"alignParentRight":true,"height":40}}]})"));
    ASSERT_TRUE(view);
    auto recorder = std::make_shared<Recorder>();
    view->setDelegate(recorder);
    auto window = Window::make(Rect(0, 0, 300, 100));
    // Turns the frame into constraints, which gives the element's alignParent rules a parent of
    // fixed size to resolve against.
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(Rect(0, 0, 300, 100));
    window->addSubview(view);
    // Layout runs with every configuration because the tap points are computed from the label's
    // bounds, which must match the new text.
    auto configure = [&](const std::string& json) {
        builder->configureVizletView(view,
                                     ORVOVizletManager::parseElementsInsideTemplateData(platform::json::parse(json)));
        window->layoutIfNeeded();
    };
    configure(R"({"t":{"label":"Go <a href=orvo://next>Next</a> or stay",
                       "actions":[{"type":"inlineLinkTap","url":"orvo://next"},{"type":"tap","url":"orvo://row"}]}})");
    auto label = std::dynamic_pointer_cast<ORVOVizletAttributedLabelView>(view->elementViewForItemID("t"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Go Next or stay");
    // The link's address is the key and its visible text the value.
    EXPECT_EQ(label->actionDict().at("orvo://next"), "Next");
    EventInjector inject(window);

    // The row's own tap fires on any tap; the link only on its characters.
    inject.tap(centreOfRange(*label, {4, 2}));
    // Characters 4 and 5 are the "ex" of "Next", inside the link, so both actions arrive.
    ASSERT_EQ(recorder->taps.size(), 2u);
    std::vector<std::string> urls;
    for (const auto& action : recorder->taps) urls.push_back(action->URL->text);
    // Sorted because the order in which the two recognizers deliver is not part of the test.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"orvo://next", "orvo://row"}));
    recorder->taps.clear();
    inject.tap(centreOfRange(*label, {11, 3}));
    // Characters 11 to 13 are the "sta" of "stay", outside the link.
    ASSERT_EQ(recorder->taps.size(), 1u);
    EXPECT_EQ(recorder->taps[0]->URL->text, "orvo://row");

    // Without marks the whole label is the link text.
    recorder->taps.clear();
    // The new actions replace the old ones: no row tap is left, so a single delivery is expected.
    // The label found earlier is used again, which relies on the view being kept across
    // configurations.
    configure(R"({"t":{"label":"Pay now","actions":[{"type":"inlineLinkTap","url":"orvo://pay"}]}})");
    inject.tap(centreOfRange(*label, {0, 1}));
    ASSERT_EQ(recorder->taps.size(), 1u);
    EXPECT_EQ(recorder->taps[0]->URL->text, "orvo://pay");
}

}  // namespace text_views_test
