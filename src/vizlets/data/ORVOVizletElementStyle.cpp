/*
 * Ties style fields to their JSON keys and resolves themed colours for drawing. The table fills
 * two parallel sets: plain colours, converted while reading, and themed texts, kept as strings. A
 * themed fetch joins them by trying the text against the current theme, then as hexadecimal, and
 * falling back to the plain colour. Because the text is resolved at fetch time and the result is
 * not stored, callers should fetch again after a theme change. Merging overwrites this style in
 * place, so the later style wins.
 */
#include "vizlets/data/ORVOVizletElementStyle.h"

#include "foundation/NamedValueTransformers.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColorObject.h"
#include "ui/theme/ORVOThemeConfig.h"
#include "ui/theme/ORVOThemeConfigManager.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/detail/VizletMapping.h"

using vizlets::detail::multiKeyProperty;
using vizlets::detail::prefixedEnumProperty;
using vizlets::detail::prefixedFontSizeProperty;
using vizlets::detail::prefixedProperty;
using S = ORVOVizletElementStyle;

namespace {

// true or 1: YES; false or 0: NO; anything else (strings included): YES.
ValueTransformerPtr loopTransformer() {
    // The success flag is left alone, so this conversion never reports a failure, whatever type
    // arrives.
    return ValueTransformer::make([](const platform::Value& v, bool*, platform::ErrorPtr*) {
        // The number test comes first, so the text "0" is not taken as 0 and still means looping.
        if (v.isNumber() && (v == platform::Value(0))) return platform::Value(false);
        return platform::Value(true);
    });
}

// The order is the order of preference. For "textColor" it gives "ios:textColorWithOpacity",
// "textColorWithOpacity", "ios:textColor", "textColor".
std::vector<std::string> opacityKeys(const std::string& name) {
    return {"ios:" + name + "WithOpacity", name + "WithOpacity", "ios:" + name, name};
}

}  // namespace

// As in the layout table, the member name is also the JSON key, so a renamed field reads a
// different key.
#define ORVO_STYLE_NUMBER(name) prefixedProperty(#name, &S::name, ORVONumberValueTransformerName)
#define ORVO_STYLE_STRING(name) prefixedProperty(#name, &S::name, ORVOStringValueTransformerName)
#define ORVO_STYLE_FLAG(name) prefixedProperty(#name, &S::name, ORVOBooleanValueTransformerName)
#define ORVO_STYLE_COLOR(name) prefixedProperty(#name, &S::name, ORVOOldHexColorCodeTransformerName)
// All four spellings go through the same colour transformer; only the choice of key differs from
// ORVO_STYLE_COLOR.
#define ORVO_STYLE_OPACITY_COLOR(name) \
    multiKeyProperty(#name, &S::name, opacityKeys(#name), ORVOOldHexColorCodeTransformerName)

// Enum numbers must agree with the enums of the class, since the fields are plain integers. The
// fallback of align is 4, natural, which no JSON text can select. contentMode has no enum, so this
// table is where its numbers are set. loopLottieAnimation names its keys twice: once for the
// property, and once for the wrapper that takes the value from those paths and hands it to
// loopTransformer().
ORVO_MODEL_PROPERTIES(
    ORVOVizletElementStyle, ORVO_STYLE_NUMBER(numberOfLines), prefixedFontSizeProperty("textSize", &S::textSize),
    ORVO_STYLE_NUMBER(lineHeight), ORVO_STYLE_NUMBER(letterSpacing),
    prefixedEnumProperty("align", &S::align, {{"LEFT", 0}, {"CENTER", 1}, {"RIGHT", 2}, {"JUSTIFIED", 3}}, 4),
    ORVO_STYLE_OPACITY_COLOR(textColor), ORVO_STYLE_STRING(font), ORVO_STYLE_COLOR(borderColor),
    ORVO_STYLE_NUMBER(borderWidth), ORVO_STYLE_NUMBER(cornerRadius), ORVO_STYLE_OPACITY_COLOR(backgroundColor),
    ORVO_STYLE_OPACITY_COLOR(highlightedBackgroundColor), ORVO_STYLE_NUMBER(inlineImageWidth),
    ORVO_STYLE_NUMBER(inlineImageHeight),
    prefixedEnumProperty("overflow", &S::overflow, {{"ELLIPSE", 1}, {"MARQUEE", 2}}, 0),
    prefixedEnumProperty("listSeparatorStyle", &S::listSeparatorStyle, {{"NONE", 0}, {"LINE", 1}}, 0),
    ORVO_STYLE_COLOR(sliderBackgroundColor), ORVO_STYLE_FLAG(imageDesaturation), ORVO_STYLE_FLAG(scrollEnabled),
    ORVO_STYLE_FLAG(bounces),
    property("loopLottieAnimation", &S::loopLottieAnimation)
        .keys(vizlets::detail::prefixedKeys("loopLottieAnimation"))
        .transformer(ValueTransformer::orvo_multiplePathsTransformerWithTransformer(
            loopTransformer(), vizlets::detail::prefixedKeys("loopLottieAnimation"))),
    ORVO_STYLE_FLAG(useFullWidth), ORVO_STYLE_NUMBER(nextItemPreviewWidthFactor),
    prefixedEnumProperty("visible", &S::visible, {{"visible", 1}, {"gone", 2}}, 0),
    prefixedEnumProperty("contentMode", &S::contentMode,
                         {{"scaleToFill", 0},
                          {"scaleAspectFit", 1},
                          {"scaleAspectFill", 2},
                          {"redraw", 3},
                          {"center", 4},
                          {"top", 5},
                          {"bottom", 6},
                          {"left", 7},
                          {"right", 8},
                          {"topLeft", 9},
                          {"topRight", 10},
                          {"bottomLeft", 11},
                          {"bottomRight", 12}},
                         0),
    ORVO_STYLE_STRING(themedBorderColor), ORVO_STYLE_STRING(themedBackgroundColor), ORVO_STYLE_STRING(themedTextColor),
    ORVO_STYLE_STRING(themedListSeparatorColor), ORVO_STYLE_STRING(themedSliderBackgroundColor),
    ORVO_STYLE_STRING(themedHighlightedBackgroundColor), ORVO_STYLE_STRING(themedSelectedTextColor),
    ORVO_STYLE_STRING(themedSelectionIndicatorColor), ORVO_STYLE_NUMBER(minimumScaleFactor),
    ORVO_STYLE_COLOR(listSeparatorColor),
    prefixedEnumProperty("segmentType", &S::segmentType, {{"text", 0}, {"images", 1}, {"textImages", 2}}, 0),
    prefixedEnumProperty("selectionIndicatorLocation", &S::selectionIndicatorLocation,
                         {{"top", 0}, {"bottom", 1}, {"none", 2}}, 2),
    prefixedFontSizeProperty("selectedTextSize", &S::selectedTextSize), ORVO_STYLE_OPACITY_COLOR(selectedTextColor),
    ORVO_STYLE_STRING(selectedFont), ORVO_STYLE_COLOR(selectionIndicatorColor),
    ORVO_STYLE_NUMBER(selectionIndicatorWidth), ORVO_STYLE_STRING(themedFont), ORVO_STYLE_STRING(themedSelectedFont))

ORVOVizletElementStyle& ORVOVizletElementStyle::styleByMergingStyle(
    const std::shared_ptr<ORVOVizletElementStyle>& other) {
    // A null style is skipped because the merge needs an object to read from.
    if (other) vizlets::detail::mergeInto(*this, *other);
    return *this;
}

std::optional<platform::ui::Color> ORVOVizletElementStyle::fetchColorFromVizletInput(
    const std::optional<std::string>& input, const std::optional<platform::ui::Color>& defaultColor) {
    // Without a themed text the theme is not consulted at all.
    if (!input) return defaultColor;
    // The theme is read on every call, so a theme switch shows at once.
    if (auto manager = ORVOThemeConfigManager::sharedManager()) {
        // With no manager or no current theme the text can still be read as hexadecimal below.
        if (auto theme = manager->currentThemeConfig()) {
            // The theme goes first; only a text it cannot resolve moves on to the hexadecimal
            // reading.
            if (auto color = theme->getColorFromPattern(*input)) return color;
        }
    }
    // 255 is the alpha scale of themed texts. The plain colours of a style use 100, so the two
    // readings must not be swapped.
    if (auto color = colorFromHexString(*input, 255)) return color;
    return defaultColor;
}

// Name is pasted after fetchThemed, so BackgroundColor defines fetchThemedBackgroundColor(). The
// plain colour is converted before the call, even when the themed text ends up being used.
#define ORVO_THEMED_FETCH(Name, themed, plain)                                             \
    std::optional<platform::ui::Color> ORVOVizletElementStyle::fetchThemed##Name() const { \
        return fetchColorFromVizletInput(themed, orvo_colorFromValue(plain));              \
    }
// Each entry pairs a themed text with the plain colour it falls back to. A new themed colour needs
// both fields, a declaration in the class and an entry here.
ORVO_THEMED_FETCH(BackgroundColor, themedBackgroundColor, backgroundColor)
ORVO_THEMED_FETCH(BorderColor, themedBorderColor, borderColor)
ORVO_THEMED_FETCH(TextColor, themedTextColor, textColor)
ORVO_THEMED_FETCH(ListSeparatorColor, themedListSeparatorColor, listSeparatorColor)
ORVO_THEMED_FETCH(SliderBackgroundColor, themedSliderBackgroundColor, sliderBackgroundColor)
ORVO_THEMED_FETCH(HighlightedBackgroundColor, themedHighlightedBackgroundColor, highlightedBackgroundColor)
ORVO_THEMED_FETCH(SelectedTextColor, themedSelectedTextColor, selectedTextColor)
ORVO_THEMED_FETCH(SelectionIndicatorColor, themedSelectionIndicatorColor, selectionIndicatorColor)
