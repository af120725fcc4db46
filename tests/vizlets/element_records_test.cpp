// Element, layout and style records: kinds, "ios:" key priority, enumeration
// defaults, in-place merges, themed colours and the font chains.
#include <gtest/gtest.h>

#include <array>

#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/theme/ORVOColorObject.h"
#include "ui/theme/ORVOThemeConfig.h"
#include "ui/theme/ORVOThemeConfigManager.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "ui/theme/detail/ThemeCollectionSource.h"
#include "vizlets/data/ORVOVizletElement.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"

namespace element_records_test {

using platform::Value;
using platform::ui::Color;

namespace {

// Programs built on the subsystem archives register the named transformers
// themselves (the framework's library does it when loaded).
const bool kTransformersRegistered = [] {
    // Runs while the program's static objects are initialised, before main starts the tests. The
    // lambda returns a value only so that a constant can trigger the call.
    orvo_registerUIValueTransformers();
    return true;
}();

// Gives an empty pointer when a property's transformer refuses its value, which several tests
// below rely on.
template <class M>
std::shared_ptr<M> read(const std::string& json) {
    return orvo_modelFromJSONDictionary<M>(platform::json::parse(json));
}

// Style records keep colours as plain values. This turns one into a colour, or into nothing when
// its text can't be read as one.
std::optional<Color> color(const Value& v) { return orvo_colorFromValue(v); }

// The fatal check leaves this helper before a missing colour is dereferenced; the calling test
// goes on. The tolerance is tight enough to tell the two alpha scales apart: 0.5 (50 of 100)
// against about 0.502 (128 of 255).
void expectColor(const std::optional<Color>& c, double r, double g, double b, double a) {
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->red, r, 1e-6);
    EXPECT_NEAR(c->green, g, 1e-6);
    EXPECT_NEAR(c->blue, b, 1e-6);
    EXPECT_NEAR(c->alpha, a, 1e-6);
}

}  // namespace

// Kinds are matched exactly, so "TEXT" gives 0, as do a number and a missing type. An unknown kind
// leaves a readable element of kind 0 instead of failing the record.
TEST(VizletElementRecords, ElementKinds) {
    struct Case {
        const char* json;
        std::uint64_t kind;
    } cases[] = {{R"({"type":"text"})", 1},
                 {R"({"type":"TEXT"})", 0},
                 {R"({"type":"youtubeVideo"})", 5},
                 {R"({"type":"attributedText"})", 10},
                 {R"({"type":"lottie"})", 13},
                 {R"({"type":7})", 0},
                 {R"({})", 0}};
    for (const auto& c : cases) {
        auto e = read<ORVOVizletElement>(c.json);
        ASSERT_TRUE(e) << c.json;
        EXPECT_EQ(e->type, c.kind) << c.json;
    }
    auto e = read<ORVOVizletElement>(R"({"type":"composite","id":"row","templateID":"child","layout":{"width":10}})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->itemID, "row");
    EXPECT_EQ(e->templateID, "child");
    ASSERT_TRUE(e->layout);
    EXPECT_EQ(e->layout->width, 10);
    // Nested records that aren't in the JSON stay empty, so code using an element has to check its
    // style and layout before reading them.
    EXPECT_FALSE(e->style);
    e->setType(ORVOVizletElementTypeList);
    EXPECT_EQ(e->type, 7u);
}

// Shows how a layout picks and converts its values. With both keys given, "ios:marginLeft" 8 beats
// "marginLeft" 16; the plain key counts once the prefixed one is absent.
TEST(VizletElementRecords, LayoutKeyPriorityAndDefaults) {
    auto l = read<ORVOVizletElementLayout>(R"({"ios:marginLeft":8,"marginLeft":16})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->marginLeft, 8);
    l = read<ORVOVizletElementLayout>(R"({"marginLeft":16,"rightOf":7,"alignParentTop":"true","centerVertical":1})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->marginLeft, 16);
    // Conversions go both ways: the number 7 becomes text for a sibling's ID, while the text
    // "true" and the number 1 both become a true flag.
    EXPECT_EQ(l->rightOf, "7");
    EXPECT_TRUE(l->alignParentTop);
    EXPECT_TRUE(l->centerVertical);
    // Defaults of the enumerations, and their exact matching.
    l = read<ORVOVizletElementLayout>("{}");
    ASSERT_TRUE(l);
    // The animation type defaults to 1, not 0, so an empty layout differs from one that names
    // "lottie", which gives 0 below. Measures such as width have no default and stay unset.
    EXPECT_EQ(l->animationType, 1u);
    EXPECT_EQ(l->visibility, 0u);
    EXPECT_FALSE(l->width);
    l = read<ORVOVizletElementLayout>(
        R"({"animationType":"lottie","visibility":"gone","ios:listType":"grid","orientation":"Horizontal"})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->animationType, 0u);
    EXPECT_EQ(l->visibility, 2u);
    EXPECT_EQ(l->listType, 1u);
    EXPECT_EQ(l->orientation, 0u);
    // Compression priorities have their prefixed key only.
    l = read<ORVOVizletElementLayout>(R"({"ios:compressionPriority:XAxis":"750","ios:compressionPriority:YAxis":250})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->compressionPriorityXAxis, 750);
    EXPECT_EQ(l->compressionPriorityYAxis, 250);
    l = read<ORVOVizletElementLayout>(R"({"compressionPriorityXAxis":750})");
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->compressionPriorityXAxis);
    // Padding as insets.
    l = read<ORVOVizletElementLayout>(R"({"paddingTop":4})");
    ASSERT_TRUE(l);
    // Sides without a padding become 0, so a top padding of 4 alone gives the insets 4, 0, 0, 0.
    EXPECT_EQ(l->insetsFromPadding(), (ORVOEdgeInsets{4, 0, 0, 0}));
    // A value no transformer takes fails the element that holds it.
    EXPECT_FALSE(read<ORVOVizletElement>(R"({"type":"text","layout":{"width":[1]}})"));
}

// A JSON null is a present value: under the prefixed key it wins over the
// plain key, and for a number, text, flag or colour it fails the whole
// record with the transformer's ERROR line; an enumeration takes its
// default; an absent key leaves the property unset.
TEST(VizletElementRecords, NullIsPresentAndFailsTheRecordForAValueProperty) {
    // The flag chooses the record type to read, since layout and style share no common result
    // type. The textSize case uses an array instead of null and ends in the same failure.
    struct Case {
        const char* json;
        bool layout;  // else a style
    } failing[] = {
        {R"({"ios:marginLeft":null,"marginLeft":16})", true},
        {R"({"marginLeft":null})", true},
        {R"({"ios:alignLeft":null,"alignLeft":"title"})", true},
        {R"({"ios:centerVertical":null,"centerVertical":true})", true},
        {R"({"ios:textColor":null,"textColor":"FF0000"})", false},
        {R"({"textColorWithOpacity":null,"textColor":"FF0000"})", false},
        {R"({"textSize":[14]})", false},
        {R"({"ios:font":null,"font":"ProximaNova-Bold"})", false},
    };
    for (const auto& c : failing) {
        // A new capture for each case makes each one produce its own error line; a shared one
        // could pass on a line left by an earlier case.
        cstest::LogCapture log;
        const bool read_ = c.layout ? static_cast<bool>(read<ORVOVizletElementLayout>(c.json))
                                    : static_cast<bool>(read<ORVOVizletElementStyle>(c.json));
        EXPECT_FALSE(read_) << c.json;
        EXPECT_TRUE(log.anyLineContains("Got invalid input while transforming value: ")) << c.json;
    }
    // The null under the prefixed key still hides "gone", which would have given 2; the
    // enumeration then takes its default 0 and the rest of the layout is read as usual.
    auto l = read<ORVOVizletElementLayout>(R"({"ios:visibility":null,"visibility":"gone","marginTop":4})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->visibility, 0u);
    EXPECT_EQ(l->marginTop, 4);
    EXPECT_FALSE(l->marginLeft);
    EXPECT_FALSE(read<ORVOVizletElement>(R"({"type":"text","layout":{"ios:marginLeft":null,"marginLeft":16}})"));
}

// Style keys have their own priority: "textColorWithOpacity" comes even before "ios:textColor", so
// the result is red, not green.
TEST(VizletElementRecords, StyleKeysColoursAndEnumerations) {
    auto s = read<ORVOVizletElementStyle>(R"({"textColorWithOpacity":"FF0000","ios:textColor":"00FF00"})");
    ASSERT_TRUE(s);
    expectColor(color(s->textColor), 1, 0, 0, 1);
    // Style colours carry alpha out of 100.
    s = read<ORVOVizletElementStyle>(R"({"backgroundColor":"#32000000","borderColor":"zz"})");
    ASSERT_TRUE(s);
    expectColor(color(s->backgroundColor), 0, 0, 0, 0.5);
    EXPECT_FALSE(color(s->borderColor));

    // These defaults aren't zero, so an empty style already has an alignment of 4, an indicator
    // location of 2 and a looping animation.
    s = read<ORVOVizletElementStyle>("{}");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->align, 4);
    EXPECT_EQ(s->selectionIndicatorLocation, 2);
    EXPECT_TRUE(s->loopLottieAnimation);
    // The loop flag is turned off by the boolean false or the number 0. The text "false" leaves it
    // on, unlike the layout flags, where the text "true" is converted. The last case shows the
    // prefixed key winning with a false value.
    struct Loop {
        const char* json;
        bool loops;
    } loops[] = {{R"({"loopLottieAnimation":"false"})", true},
                 {R"({"loopLottieAnimation":false})", false},
                 {R"({"loopLottieAnimation":0})", false},
                 {R"({"loopLottieAnimation":1})", true},
                 {R"({"ios:loopLottieAnimation":false,"loopLottieAnimation":true})", false}};
    for (const auto& c : loops) {
        auto st = read<ORVOVizletElementStyle>(c.json);
        ASSERT_TRUE(st) << c.json;
        EXPECT_EQ(st->loopLottieAnimation, c.loops) << c.json;
    }
    // "CENTER" is the spelling matched for align, giving 1. "top" gives 0 for the indicator, which
    // differs from the default of 2, so the key was really read.
    s = read<ORVOVizletElementStyle>(
        R"({"align":"CENTER","contentMode":"scaleAspectFill","segmentType":"textImages","overflow":"ellipse","selectionIndicatorLocation":"top"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->align, 1);
    EXPECT_EQ(s->contentMode, 2);
    EXPECT_EQ(s->segmentType, 2);
    EXPECT_EQ(s->overflow, 0u);
    EXPECT_EQ(s->selectionIndicatorLocation, 0);
}

// A merge changes the receiver and returns a reference to it, so a style shared between elements
// would change for all of them. Values the argument has set replace the receiver's, unset ones
// leave it alone: textSize goes from 12 to 20 and the font stays.
TEST(VizletElementRecords, MergesWriteInPlace) {
    auto style = read<ORVOVizletElementStyle>(R"({"align":"CENTER","font":"ProximaNova-Bold","textSize":12})");
    auto data = read<ORVOVizletElementStyle>(R"({"textSize":20})");
    ASSERT_TRUE(style && data);
    ORVOVizletElementStyle& merged = style->styleByMergingStyle(data);
    EXPECT_EQ(&merged, style.get());
    // The argument never mentioned align, yet its default 4 overwrites the receiver's 1, because a
    // scalar can't tell "unset" from "default".
    EXPECT_EQ(style->align, 4);  // scalars take the argument's default
    EXPECT_EQ(style->textSize, 20);
    EXPECT_EQ(style->font, "ProximaNova-Bold");
    // Merging nothing is allowed and returns the same style.
    EXPECT_EQ(&style->styleByMergingStyle(nullptr), style.get());

    auto layout = read<ORVOVizletElementLayout>(R"({"visibility":"gone","width":30,"marginTop":2})");
    auto dataLayout = read<ORVOVizletElementLayout>(R"({"width":40})");
    ASSERT_TRUE(layout && dataLayout);
    layout->layoutByMergingLayout(dataLayout);
    // The same scalar rule applies to layouts: "gone" (2) is lost to the argument's default 0,
    // while the optional marginTop keeps its 2.
    EXPECT_EQ(layout->visibility, 0u);
    EXPECT_EQ(layout->width, 40);
    EXPECT_EQ(layout->marginTop, 2);
}

namespace {

// A source without themes. It reports loading as complete at once, has no stored items, and drops
// the callbacks it is given, so no theme arrives from it and the fixture's own config stays in
// force.
class NoThemeItems : public ui::detail::ThemeCollectionSource {
public:
    void loadPackagedItems(const std::string&, std::function<void()> completion) override { completion(); }
    std::vector<ui::detail::ThemeCollectionItem> storedItems(const std::string&) override { return {}; }
    void follow(const std::string&, std::function<void(const ui::detail::ThemeCollectionItem&)>,
                std::function<void(const std::string&)>) override {}
};

// Gives each test a theme with one colour, "brand", and one font, "heading". The manager is shared
// by the whole process, so it is set up before each test and reset after it.
class ThemedStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder root is moved to the temporary directory before the store and the manager are
        // created.
        platform::AppFolders::setRoot(dir.path());
        store = std::make_shared<ORVOVantorUserStore>();
        ORVOThemeConfigManager::setupWithCollectionSource(std::make_shared<NoThemeItems>(), store, {});
        auto manager = ORVOThemeConfigManager::sharedManager();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
        // manager being present. TearDown still runs.
        ASSERT_TRUE(manager);
        platform::Dictionary colors, fonts;
        colors.set("brand", Value("#336699"));
        fonts.set("heading", Value("ProximaNova-Bold"));
        manager->setCurrentThemeConfig(std::make_shared<ORVOThemeConfig>("7", "Test", colors, fonts));
    }
    void TearDown() override {
        // The manager goes first, then the folder root, while the temporary directory and the
        // store are still alive as members of the fixture.
        ORVOThemeConfigManager::resetSharedManager();
        platform::AppFolders::setRoot({});
    }
    cstest::TempDir dir;
    std::shared_ptr<ORVOVantorUserStore> store;
};

}  // namespace

// A themed colour is resolved in steps: a key in braces is looked up in the theme, then the text
// is tried as hexadecimal, then the plain colour is used. "#80{brand}" puts an alpha of 128/255 on
// the theme's colour; "nonsense" with no plain colour gives nothing.
TEST_F(ThemedStyleTest, ThemedColoursFallThrough) {
    struct Case {
        const char* json;
        std::optional<std::array<double, 4>> expected;
    } cases[] = {
        // An unknown key: not hexadecimal either, so the plain colour.
        {R"({"themedTextColor":"{missing}","textColor":"00FF00"})", std::array<double, 4>{0, 1, 0, 1}},
        {R"({"themedTextColor":"#80{brand}"})",
         std::array<double, 4>{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 128 / 255.0}},
        {R"({"themedTextColor":"{brand}"})", std::array<double, 4>{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}},
        // Themed hexadecimal text carries alpha out of 255.
        {R"({"themedTextColor":"112233"})", std::array<double, 4>{0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 1}},
        {R"({"themedTextColor":"#80112233"})",
         std::array<double, 4>{0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 128 / 255.0}},
        {R"({"themedTextColor":"nonsense"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto s = read<ORVOVizletElementStyle>(c.json);
        ASSERT_TRUE(s);
        auto got = s->fetchThemedTextColor();
        // An expected absence is checked and the case ends here, since the comparison below needs
        // both colours.
        if (!c.expected) {
            EXPECT_FALSE(got);
            continue;
        }
        expectColor(got, (*c.expected)[0], (*c.expected)[1], (*c.expected)[2], (*c.expected)[3]);
    }
    // Each property falls back on its own: the background comes from the theme, the border has no
    // themed value and takes its plain colour, and the selection indicator has neither and stays
    // empty.
    auto s = read<ORVOVizletElementStyle>(R"({"themedBackgroundColor":"{brand}","borderColor":"FF0000"})");
    ASSERT_TRUE(s);
    expectColor(s->fetchThemedBackgroundColor(), 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1);
    expectColor(s->fetchThemedBorderColor(), 1, 0, 0, 1);
    EXPECT_FALSE(s->fetchThemedSelectionIndicatorColor());
}

// The font is chosen in a similar chain. A themed font may be a theme key or a font name, a plain
// name is used as given, and a missing or unknown font ends at ProximaNova-Regular. Without a
// textSize the size is 12.
TEST_F(ThemedStyleTest, FontChains) {
    struct Case {
        const char* json;
        const char* fontName;
        double size;
    } cases[] = {
        {R"({"textSize":18})", "ProximaNova-Regular", 18},
        {R"({"textSize":18,"font":"NoSuchFont-Anywhere"})", "ProximaNova-Regular", 18},
        {R"({"textSize":18,"themedFont":"heading"})", "ProximaNova-Bold", 18},
        {R"({"themedFont":"ProximaNova-RegularIt","textSize":9})", "ProximaNova-RegularIt", 9},
        {R"({"font":"ProximaNova-Bold"})", "ProximaNova-Bold", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto s = read<ORVOVizletElementStyle>(c.json);
        ASSERT_TRUE(s);
        auto f = orvo_fontWithVizletStyle(*s);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->fontName(), c.fontName);
        EXPECT_DOUBLE_EQ(f->pointSize(), c.size);
    }
    // Italic and bold variants start from the style's own font: Bold becomes BoldIt and Semibold
    // becomes SemiboldIt. The bold variant of Semibold is Bold, at the style's size.
    auto s = read<ORVOVizletElementStyle>(R"({"font":"ProximaNova-Bold"})");
    auto italic = orvo_italicFontWithVizletStyle(*s);
    ASSERT_TRUE(italic);
    EXPECT_EQ(italic->fontName(), "ProximaNova-BoldIt");
    EXPECT_DOUBLE_EQ(italic->pointSize(), 12);
    s = read<ORVOVizletElementStyle>(R"({"font":"ProximaNova-Semibold","textSize":15})");
    EXPECT_EQ(orvo_italicFontWithVizletStyle(*s)->fontName(), "ProximaNova-SemiboldIt");
    EXPECT_EQ(orvo_boldFontWithVizletStyle(*s)->fontName(), "ProximaNova-Bold");
    EXPECT_DOUBLE_EQ(orvo_boldFontWithVizletStyle(*s)->pointSize(), 15);
    // Without fallback a missing font gives nothing.
    EXPECT_FALSE(orvo_fontWithName(std::string("NoSuchFont-Anywhere"), 10.0, false));
    // The selected font takes the text size.
    s = read<ORVOVizletElementStyle>(R"({"selectedFont":"ProximaNova-Bold","textSize":16,"selectedTextSize":30})");
    // The result is 16, not the 30 given as selectedTextSize, which has no say in this font's
    // size.
    EXPECT_DOUBLE_EQ(orvo_selectedFontWithVizletStyle(*s)->pointSize(), 16);
}

// The hexadecimal helper accepts "x" as well as "#" in front of the digits. Unreadable digits give
// opaque black, so unlike the value conversion above, a caller can't detect bad text from the
// result.
TEST(VizletElementRecords, ColourHelpers) {
    expectColor(orvo_defaultTextColor(), 34 / 255.0, 34 / 255.0, 34 / 255.0, 1);
    expectColor(orvo_defaultBackgroundColor(), 0, 0, 0, 0);
    expectColor(orvo_colorFromHexValue("#336699"), 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1);
    expectColor(orvo_colorFromHexValue("x336699"), 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1);
    expectColor(orvo_colorFromHexValue("#zz"), 0, 0, 0, 1);
}

}  // namespace element_records_test
