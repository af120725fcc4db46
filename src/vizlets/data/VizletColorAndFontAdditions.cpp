/*
 * Resolves the colours and fonts of Vizlet elements from style values that may be missing. A font
 * lookup is a chain in which a step runs when the one before found nothing: the current theme,
 * then an installed font of that name, then the default font. The text and selected-font functions
 * merely choose which style fields enter the chain. Bold and italic faces skip the theme and
 * resize fixed default faces instead.
 */
#include "vizlets/data/VizletColorAndFontAdditions.h"

#include <cstdlib>

#include "ui/theme/ORVOFont.h"
#include "ui/theme/ORVOThemeConfig.h"
#include "ui/theme/ORVOThemeConfigManager.h"
#include "ui/theme/detail/DefaultFont.h"

platform::ui::Color orvo_defaultTextColor() { return platform::ui::Color::rgba(34 / 255.0, 34 / 255.0, 34 / 255.0, 1); }

platform::ui::Color orvo_defaultBackgroundColor() { return platform::ui::Color::clear(); }

// "#FF8000" gives red 255, green 128 and blue 0, each divided by 255.
platform::ui::Color orvo_colorFromHexValue(std::string_view text) {
    std::uint32_t value = 0;
    if (text.size() > 1) {
        const std::string digits(text.substr(1));
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(digits.c_str(), &end, 16);
        // Parsing stops at the first character that is not a hexadecimal digit, so "#12zz" reads
        // as 0x12, a dark blue. With eight digits the masks below keep the last six and drop the
        // leading pair.
        if (end != digits.c_str()) value = static_cast<std::uint32_t>(parsed);
    }
    return platform::ui::Color::rgba(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                                     (value & 0xFF) / 255.0, 1);
}

namespace {
platform::ui::FontPtr resized(platform::ui::FontPtr font, std::optional<double> size) {
    // A null font passes through, and without a size the font keeps its own.
    if (font && size) return font->withSize(*size);
    return font;
}
}  // namespace

platform::ui::FontPtr orvo_fontWithName(const std::optional<std::string>& fontName, std::optional<double> size,
                                        bool allowFallbackFont) {
    // A font made at the size asked for is the one the default size's font
    // resizes to (fonts are the same by name and size).
    platform::ui::FontPtr font;
    if (fontName)
        font = size ? platform::ui::Font::withName(*fontName, *size) : orvo_fontWithDefaultSizeAndName(*fontName);
    // Without fallback a failed lookup returns null, which lets orvo_themedFontForVizletInput go
    // on to its next name.
    if (font || !allowFallbackFont) return font;
    return size ? ui::detail::defaultFontOfSize(*size) : orvo_defaultFont();
}

platform::ui::FontPtr orvo_themedFontForVizletInput(const std::optional<std::string>& themeFontKey,
                                                    std::optional<double> textSize,
                                                    const std::optional<std::string>& defaultFontName) {
    if (themeFontKey) {
        if (auto manager = ORVOThemeConfigManager::sharedManager()) {
            if (auto theme = manager->currentThemeConfig()) {
                // The manager, the theme and the font may each be missing, and then the name
                // lookups below take over. An unset size is handed on as 0 here.
                if (auto font = theme->getFont(*themeFontKey)) return font->withSize(textSize.value_or(0));
            }
        }
    }
    // Fallback is off for this step; otherwise the default font would be returned here and the
    // style's own font name would never be tried.
    if (auto font = orvo_fontWithName(themeFontKey, textSize, false)) return font;
    return orvo_fontWithName(defaultFontName, textSize, true);
}

platform::ui::FontPtr orvo_fontWithVizletStyle(const ORVOVizletElementStyle& style) {
    return orvo_themedFontForVizletInput(style.themedFont, style.textSize, style.font);
}

platform::ui::FontPtr orvo_selectedFontWithVizletStyle(const ORVOVizletElementStyle& style) {
    return orvo_themedFontForVizletInput(style.themedSelectedFont, style.textSize, style.selectedFont);
}

platform::ui::FontPtr orvo_boldFontWithVizletStyle(const ORVOVizletElementStyle& style) {
    return resized(orvo_defaultBoldFont(), style.textSize);
}

platform::ui::FontPtr orvo_italicFontWithVizletStyle(const ORVOVizletElementStyle& style) {
    platform::ui::FontPtr font = orvo_defaultItalicFont();
    // The comparison is exact, and an unset font name equals neither string, so it keeps the
    // regular italic.
    if (style.font == "ProximaNova-Semibold")
        font = orvo_semiBoldItalicFont();
    else if (style.font == "ProximaNova-Bold")
        font = orvo_boldItalicFont();
    return resized(std::move(font), style.textSize);
}
