// ORVOVizletElementStyle: the style of one Vizlet element (text, colours,
// borders, list, segment, image and animation options), read from the
// template or from element data. Every property K is read from "ios:" + K
// when present, else from K; four colours also take an opacity spelling
// first ("ios:KWithOpacity", "KWithOpacity", "ios:K", "K"). Colours of a
// style carry alpha out of 100; themed colour texts carry it out of 255.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/ui/Color.h"

CARDSERVICES_API_BEGIN

class ORVOVizletElementStyle : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletElementStyle)

    // The platform's text alignments (4: natural).
    enum Align : std::int64_t { AlignLeft = 0, AlignCenter = 1, AlignRight = 2, AlignJustified = 3, AlignNatural = 4 };
    enum Overflow : std::uint64_t { OverflowNone = 0, OverflowEllipse = 1, OverflowMarquee = 2 };
    enum ListSeparatorStyle : std::uint64_t { ListSeparatorNone = 0, ListSeparatorLine = 1 };
    enum Visible : std::uint64_t { VisibleUnset = 0, VisibleVisible = 1, VisibleGone = 2 };
    enum SegmentType : std::int64_t { SegmentText = 0, SegmentImages = 1, SegmentTextImages = 2 };
    enum SelectionIndicatorLocation : std::int64_t { IndicatorTop = 0, IndicatorBottom = 1, IndicatorNone = 2 };

    std::optional<double> numberOfLines, textSize, lineHeight, letterSpacing;
    std::int64_t align = AlignNatural;
    platform::Value textColor;  // a colour (ORVOColorObject) or nil
    std::optional<std::string> font;
    platform::Value borderColor;
    std::optional<double> borderWidth, cornerRadius;
    platform::Value backgroundColor, highlightedBackgroundColor;
    std::optional<double> inlineImageWidth, inlineImageHeight;
    std::uint64_t overflow = OverflowNone;
    std::uint64_t listSeparatorStyle = ListSeparatorNone;
    platform::Value sliderBackgroundColor;
    bool imageDesaturation = false, scrollEnabled = false, bounces = false;
    bool loopLottieAnimation = true;
    bool useFullWidth = false;
    std::optional<double> nextItemPreviewWidthFactor;
    std::uint64_t visible = VisibleUnset;
    std::int64_t contentMode = 0;
    std::optional<std::string> themedBorderColor, themedBackgroundColor, themedTextColor, themedListSeparatorColor,
        themedSliderBackgroundColor, themedHighlightedBackgroundColor, themedSelectedTextColor,
        themedSelectionIndicatorColor;
    std::optional<double> minimumScaleFactor;
    platform::Value listSeparatorColor;
    std::int64_t segmentType = SegmentText;
    std::int64_t selectionIndicatorLocation = IndicatorNone;
    std::optional<double> selectedTextSize;
    platform::Value selectedTextColor;
    std::optional<std::string> selectedFont;
    platform::Value selectionIndicatorColor;
    std::optional<double> selectionIndicatorWidth;
    std::optional<std::string> themedFont, themedSelectedFont;

    // Writes the other style's values into this one and returns this one
    // (changed in place); see ORVOVizletElementLayout::layoutByMergingLayout.
    ORVOVizletElementStyle& styleByMergingStyle(const std::shared_ptr<ORVOVizletElementStyle>& other);

    // Each themed colour text resolved against the current theme, falling
    // back to the colour of the same name.
    std::optional<platform::ui::Color> fetchThemedBackgroundColor() const;
    std::optional<platform::ui::Color> fetchThemedBorderColor() const;
    std::optional<platform::ui::Color> fetchThemedTextColor() const;
    std::optional<platform::ui::Color> fetchThemedListSeparatorColor() const;
    std::optional<platform::ui::Color> fetchThemedSliderBackgroundColor() const;
    std::optional<platform::ui::Color> fetchThemedHighlightedBackgroundColor() const;
    std::optional<platform::ui::Color> fetchThemedSelectedTextColor() const;
    std::optional<platform::ui::Color> fetchThemedSelectionIndicatorColor() const;
    // A themed colour text: a theme colour pattern ("{key}", "#AA{key}"),
    // else hexadecimal colour text with alpha out of 255, else the fallback.
    static std::optional<platform::ui::Color> fetchColorFromVizletInput(
        const std::optional<std::string>& input, const std::optional<platform::ui::Color>& defaultColor);
};

using ORVOVizletElementStylePtr = std::shared_ptr<ORVOVizletElementStyle>;

CARDSERVICES_API_END
