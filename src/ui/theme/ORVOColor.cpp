/*
 * Generates the definitions of the named colours by expanding ORVO_NAMED_COLORS with one defining
 * macro per kind of row. Fixed and grey colours are built directly from the numbers in the row or
 * the caller's alpha, whereas themed ones go through orvo_currentThemeColor on each call and can
 * be absent.
 */
#include "ui/theme/ORVOColor.h"

#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOThemeConfigManager.h"

// Nothing is cached, so a colour asked for before the manager exists can still be found by a later
// call. Both the manager and its theme may be missing, and each is tested before it is used.
std::optional<platform::ui::Color> orvo_currentThemeColor(const char* key) {
    auto manager = ORVOThemeConfigManager::sharedManager();
    if (!manager) return std::nullopt;
    auto theme = manager->currentThemeConfig();
    if (!theme) return std::nullopt;
    return theme->getColor(key);
}

#define ORVO_DEFINE_FIXED_COLOR(name, rgb) \
    platform::ui::Color name() { return wdx_colorWithIntegerValue(rgb, 1.0); }
#define ORVO_DEFINE_FIXED_ALPHA_COLOR(name, rgb, alpha) \
    platform::ui::Color name() { return wdx_colorWithIntegerValue(rgb, alpha); }
// The row gives the level, 1.0 for white or 0.0 for black, and the caller gives the alpha.
#define ORVO_DEFINE_GREY_ALPHA_COLOR(name, level) \
    platform::ui::Color name(double alpha) { return platform::ui::Color::white(level, alpha); }
#define ORVO_DEFINE_THEMED_COLOR(name, key) \
    std::optional<platform::ui::Color> name() { return orvo_currentThemeColor(key); }
// The caller's alpha replaces the theme colour's own instead of multiplying it. An absent colour
// stays absent, since there is nothing to apply the alpha to.
#define ORVO_DEFINE_THEMED_ALPHA_COLOR(name, key)                      \
    std::optional<platform::ui::Color> name(double alpha) {            \
        auto color = orvo_currentThemeColor(key);                      \
        return color ? std::optional(color->withAlpha(alpha)) : color; \
    }

// The macros are matched to the kinds of row by position, so their order must be that of the
// parameters of ORVO_NAMED_COLORS.
ORVO_NAMED_COLORS(ORVO_DEFINE_FIXED_COLOR, ORVO_DEFINE_FIXED_ALPHA_COLOR, ORVO_DEFINE_GREY_ALPHA_COLOR,
                  ORVO_DEFINE_THEMED_COLOR, ORVO_DEFINE_THEMED_ALPHA_COLOR)
