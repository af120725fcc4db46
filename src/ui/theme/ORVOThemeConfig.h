// ORVOThemeConfig: one theme, as the server's collection "theme_config"
// holds it (one item per theme, the item ID being the theme ID), and the
// built-in default theme. A theme maps colour keys to colour texts and font
// keys to font names; the texts become colours and fonts only when asked
// for, so every read parses the stored text again.
//
// Records are immutable once made and may be read from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

// Theme colour keys (the constants' values are the key texts).
extern const char* const ORVOThemeColorBackgroundTop;       // "backgroundTop"
extern const char* const ORVOThemeColorBackgroundBottom;    // "backgroundBottom"
extern const char* const ORVOThemeColorTabbar;              // "bottomToolbarColor"
extern const char* const ORVOThemeColorNavigationBar;       // "toolbarColor"
extern const char* const ORVOThemeColorPrimaryTop;          // "primaryTop"
extern const char* const ORVOThemeColorPrimaryBottom;       // "primaryBottom"
extern const char* const ORVOThemeColorAccent;              // "accentColor"
extern const char* const ORVOThemeColorSecondary;           // "secondaryColor"
extern const char* const ORVOThemeColorPostive;             // "positiveColor"
extern const char* const ORVOThemeColorNegative;            // "negativeColor"
extern const char* const ORVOThemeColorNeutral;             // "neutralColor"
extern const char* const ORVOThemeColorTextDark;            // "textColorDark"
extern const char* const ORVOThemeColorTextLight;           // "textColorLight"
extern const char* const ORVOThemeColorLink;                // "linkColor"
extern const char* const ORVOThemeColorComplementaryOne;    // "complementaryColor1"
extern const char* const ORVOThemeColorComplimentaryTwo;    // "complementaryColor2"
extern const char* const ORVOThemeColorComplimentaryThree;  // "complementaryColor3"
extern const char* const ORVOThemeColorTextOnPrimary;       // "textColorOnPrimary"
extern const char* const ORVOThemeColorTextOnBackground;    // "textColorOnBackground"
extern const char* const ORVOThemeColorTextOnSecondary;     // "textColorOnSecondary"
extern const char* const ORVOThemeColorTextOnToolbar;       // "textColorOnToolbar"

// Theme font keys (value = key text).
extern const char* const ORVOThemeFontNormal;    // "fontNormal"
extern const char* const ORVOThemeFontSemibold;  // "fontSemibold"
extern const char* const ORVOThemeFontBold;      // "fontBold"

// The denominator of the two alpha digits of a theme colour pattern.
extern const int ORVOThemedAlphaDenominator;  // 255

class ORVOThemeConfig : public ORVOModel {
public:
    ORVO_MODEL(ORVOThemeConfig)

    ORVOThemeConfig() = default;
    ORVOThemeConfig(std::optional<std::string> themeID, std::optional<std::string> themeName,
                    std::optional<platform::Dictionary> colors, std::optional<platform::Dictionary> fonts)
        : themeID(std::move(themeID)),
          themeName(std::move(themeName)),
          colors(std::move(colors)),
          fonts(std::move(fonts)) {}

    // The record of the item data of a "theme_config" item (nil after the
    // mapper's ERROR line when it does not map).
    static std::shared_ptr<ORVOThemeConfig> fromJSONDictionary(const platform::Value& itemData);

    // The shared default record: themeID "1", "Orvo Purple Theme", the
    // default colours and fonts.
    static std::shared_ptr<const ORVOThemeConfig> defaultConfig();
    // The default theme's colour map (key → text) and font map (key → name).
    static const platform::Dictionary& defaultThemeColors();
    static const platform::Dictionary& defaultThemeFonts();
    // Upper-case default colour text → a key that has it. Where several keys
    // share a value, the first of them in the order of the key constants
    // above ("#633EA5" → "backgroundTop", "#38235C" → "backgroundBottom",
    // "#FFBC00" → "secondaryColor", "#000000" → "textColorDark", "#FFFFFF"
    // → "textColorLight").
    static const platform::Dictionary& defaultThemeColorsReverseMap();

    // The colour of a key read with the alpha over 255, or over the given
    // denominator; nothing for a key the theme lacks (or whose value is no
    // colour text).
    std::optional<platform::ui::Color> getColor(std::string_view key) const;
    std::optional<platform::ui::Color> getColor(std::string_view key, int alphaDenominator) const;
    // The font named under a font key at 12 points; nothing for a key the
    // theme lacks or a font name that is not installed.
    platform::ui::FontPtr getFont(std::string_view key) const;
    // A theme colour pattern "#AA{key}", "#{key}" or "{key}": the theme's
    // colour for the key with its alpha replaced by AA/255 (1 without the
    // digits); nothing for a pattern without braces or a key the theme lacks.
    std::optional<platform::ui::Color> getColorFromPattern(std::string_view pattern) const;
    // The receiver's colour for the key whose default-theme value is the
    // given text (six or eight digits; eight replace the alpha with AA/d);
    // nothing when no default colour has that value.
    std::optional<platform::ui::Color> currentThemeColorForDefaultThemeColorHexCode(std::string_view hexCode,
                                                                                    int alphaDenominator) const;

    std::optional<std::string> themeID;
    std::optional<std::string> themeName;
    std::optional<platform::Dictionary> colors;
    std::optional<platform::Dictionary> fonts;
};

using ORVOThemeConfigPtr = std::shared_ptr<const ORVOThemeConfig>;

CARDSERVICES_API_END
