/*
 * Supplies fonts in two ways: by theme key, looked up in the current theme and then in the default
 * configuration, or by a fixed face name that ignores the theme. The themed functions look up a
 * font first and then resize it, so the theme decides the face and the caller the size. The type
 * scale at the end is generated from the rows of ORVO_TYPE_SCALE, most kinds of which lead to the
 * themed functions. Nothing is cached here, so each call repeats the lookup.
 */
#include "ui/theme/ORVOFont.h"

#include "ui/theme/ORVOThemeConfig.h"
#include "ui/theme/ORVOThemeConfigManager.h"
#include "ui/theme/detail/DefaultFont.h"

namespace {

// Passes a missing font on as null, so the themed functions can hand over a lookup's result
// without testing it.
platform::ui::FontPtr resized(const platform::ui::FontPtr& font, double size) {
    return font ? font->withSize(size) : nullptr;
}

}  // namespace

double orvo_defaultFontSize() { return 12; }

platform::ui::FontPtr orvo_fontWithDefaultSizeAndName(std::string_view name) {
    return platform::ui::Font::withName(name, orvo_defaultFontSize());
}

namespace {
// Used by both orvo_defaultFont and defaultFontOfSize, which keeps the two on the same face.
constexpr std::string_view kDefaultFontName = "ProximaNova-Regular";
}  // namespace

// These five name their faces directly, so a theme's fonts don't affect them, and all have the
// size from orvo_defaultFontSize, 12.
platform::ui::FontPtr orvo_defaultFont() { return orvo_fontWithDefaultSizeAndName(kDefaultFontName); }
platform::ui::FontPtr orvo_defaultBoldFont() { return orvo_fontWithDefaultSizeAndName("ProximaNova-Bold"); }
platform::ui::FontPtr orvo_defaultItalicFont() { return orvo_fontWithDefaultSizeAndName("ProximaNova-RegularIt"); }
platform::ui::FontPtr orvo_semiBoldItalicFont() { return orvo_fontWithDefaultSizeAndName("ProximaNova-SemiboldIt"); }
platform::ui::FontPtr orvo_boldItalicFont() { return orvo_fontWithDefaultSizeAndName("ProximaNova-BoldIt"); }

// The result is null only when neither the current theme nor the default configuration yields a
// font for the key.
platform::ui::FontPtr orvo_fontWithName(std::string_view fontKey) {
    platform::ui::FontPtr font;
    // A missing manager, a missing theme or a theme without this font all leave `font` null and so
    // reach the same fallback below.
    if (auto manager = ORVOThemeConfigManager::sharedManager())
        if (auto theme = manager->currentThemeConfig()) font = theme->getFont(fontKey);
    // The fallback works per key: a theme that defines only some of the fonts keeps those and
    // takes the rest from here. The default configuration is used without a test, so it must exist
    // whenever this runs.
    if (!font) font = ORVOThemeConfig::defaultConfig()->getFont(fontKey);
    return font;
}

// The size replaces whatever size the theme's font came with; the semibold and bold versions below
// differ only in the key.
platform::ui::FontPtr orvo_themedRegularFontWithSize(double size) {
    return resized(orvo_fontWithName(ORVOThemeFontNormal), size);
}

platform::ui::FontPtr orvo_themedSemiboldFontWithSize(double size) {
    return resized(orvo_fontWithName(ORVOThemeFontSemibold), size);
}

platform::ui::FontPtr orvo_themedBoldFontWithSize(double size) {
    return resized(orvo_fontWithName(ORVOThemeFontBold), size);
}

// The size is fixed by the row, but the font is looked up when the generated function is called,
// not when it is defined.
#define ORVO_DEFINE_REGULAR_FONT(name, size) \
    platform::ui::FontPtr name() { return orvo_themedRegularFontWithSize(size); }
#define ORVO_DEFINE_SEMIBOLD_FONT(name, size) \
    platform::ui::FontPtr name() { return orvo_themedSemiboldFontWithSize(size); }
#define ORVO_DEFINE_BOLD_FONT(name, size) \
    platform::ui::FontPtr name() { return orvo_themedBoldFontWithSize(size); }
// Unlike the three kinds above, such a row names its face itself and bypasses both the theme and
// the default configuration.
#define ORVO_DEFINE_FACE_FONT(name, face, size) \
    platform::ui::FontPtr name() { return platform::ui::Font::withName(face, size); }

// Arguments are matched by position: regular, semibold, bold, then named face. The first three
// macros take the same parameters, so swapping them would still compile and give the wrong
// weights.
ORVO_TYPE_SCALE(ORVO_DEFINE_REGULAR_FONT, ORVO_DEFINE_SEMIBOLD_FONT, ORVO_DEFINE_BOLD_FONT, ORVO_DEFINE_FACE_FONT)

platform::ui::FontPtr ui::detail::defaultFontOfSize(double size) {
    // The face of orvo_defaultFont at a size the caller chooses, with no theme lookup.
    return platform::ui::Font::withName(kDefaultFontName, size);
}
