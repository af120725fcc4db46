// The named colours every screen is drawn with. A named colour is a fixed
// value, white or black at a given alpha, or the current theme's colour for
// a theme key (read from the shared theme manager at every call, so it is
// absent before the manager is set up or when the theme lacks the key).
//
// The list below is the one source of the colours: each row declares one
// operation (in this order) and its definition is generated from the same
// row. Main thread (as every colour user is); the operations keep no state.
//
//   ORVO_FIXED(name, 0xRRGGBB)            Color name()                 opaque
//   ORVO_FIXED_ALPHA(name, 0xRRGGBB, a)   Color name()                 at alpha a
//   ORVO_GREY_ALPHA(name, white)          Color name(double alpha)     white 1 or 0
//   ORVO_THEMED(name, key)                optional<Color> name()       theme colour
//   ORVO_THEMED_ALPHA(name, key)          optional<Color> name(double) theme colour, alpha replaced
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"

// Declares the named colours by expanding one list macro whose parameters are themselves macros.
// Each row calls the parameter for its kind, so whoever expands the list decides what a row
// becomes: here a declaration, in ORVOColor.cpp a definition. The row for orvo_PT0 turns into
// "platform::ui::Color orvo_PT0();" here and into a function returning the colour of 0xF89C4D
// there. The values and theme keys are dropped by the declaring macros, so a caller sees only the
// name, the alpha parameter and whether the result is optional. Several names may share a theme
// key, as orvo_yellow and orvo_KYCYellow do.
CARDSERVICES_API_BEGIN

#define ORVO_NAMED_COLORS(ORVO_FIXED, ORVO_FIXED_ALPHA, ORVO_GREY_ALPHA, ORVO_THEMED, ORVO_THEMED_ALPHA) \
    ORVO_FIXED(orvo_PT0, 0xF89C4D)                                                                       \
    ORVO_FIXED(orvo_PT1, 0xF78727)                                                                       \
    ORVO_FIXED(orvo_PT2, 0xF37A11)                                                                       \
    ORVO_FIXED(orvo_G7, 0x4A4A4A)                                                                        \
    ORVO_FIXED(orvo_G8, 0xF4F4F4)                                                                        \
    ORVO_FIXED(orvo_G6, 0xD8D8D8)                                                                        \
    ORVO_FIXED(orvo_G5, 0xF1F1F1)                                                                        \
    ORVO_FIXED(orvo_G4, 0x222222)                                                                        \
    ORVO_FIXED(orvo_G3, 0x5A5A5A)                                                                        \
    ORVO_FIXED(orvo_G2, 0xA5A5A5)                                                                        \
    ORVO_FIXED(orvo_G1, 0xE6E6E6)                                                                        \
    ORVO_FIXED(orvo_G0, 0xF9F9F9)                                                                        \
    ORVO_FIXED(orvo_red, 0xDB4436)                                                                       \
    ORVO_FIXED(orvo_pdf_red, 0xDB5565)                                                                   \
    ORVO_FIXED(orvo_green, 0x7ED321)                                                                     \
    ORVO_FIXED(orvo_green2, 0x62B600)                                                                    \
    ORVO_THEMED(orvo_trelvaneButtonGreen, "positiveColor")                                               \
    ORVO_GREY_ALPHA(orvo_whiteWithOpacity, 1.0)                                                          \
    ORVO_FIXED(orvo_blue, 0x4A90E2)                                                                      \
    ORVO_FIXED(orvo_intentGreyColor, 0xF0F0F0)                                                           \
    ORVO_FIXED(orvo_labelBrown, 0x69400F)                                                                \
    ORVO_FIXED(orvo_purple1, 0x32264C)                                                                   \
    ORVO_FIXED(orvo_purple4, 0x503B7F)                                                                   \
    ORVO_FIXED(orvo_socialBlue, 0x3B5998)                                                                \
    ORVO_FIXED(orvo_purple5, 0x6A44AC)                                                                   \
    ORVO_FIXED(orvo_purple6, 0x484058)                                                                   \
    ORVO_FIXED(orvo_purple7, 0x2B2042)                                                                   \
    ORVO_FIXED(orvo_purple8, 0x625579)                                                                   \
    ORVO_FIXED(orvo_purple9, 0x3C334D)                                                                   \
    ORVO_FIXED(orvo_purple10, 0x895EC9)                                                                  \
    ORVO_FIXED(orvo_purple11, 0x6336A5)                                                                  \
    ORVO_THEMED(orvo_purple12, "accentColor")                                                            \
    ORVO_FIXED(orvo_purple13, 0x170D24)                                                                  \
    ORVO_FIXED(orvo_G9, 0x141414)                                                                        \
    ORVO_FIXED(orvo_G10, 0xFAFAFA)                                                                       \
    ORVO_FIXED(orvo_G11, 0xECECEC)                                                                       \
    ORVO_FIXED(orvo_G12, 0x838188)                                                                       \
    ORVO_FIXED(orvo_G13, 0xE5E5E5)                                                                       \
    ORVO_FIXED_ALPHA(orvo_G14, 0x070707, 0.5)                                                            \
    ORVO_FIXED(orvo_G15, 0x070707)                                                                       \
    ORVO_FIXED(orvo_G16, 0xF5F5F5)                                                                       \
    ORVO_FIXED(orvo_G17, 0x979797)                                                                       \
    ORVO_FIXED(orvo_G18, 0x4F4F4F)                                                                       \
    ORVO_FIXED(orvo_G19, 0xF2F2F2)                                                                       \
    ORVO_GREY_ALPHA(orvo_blackWithOpacity, 0.0)                                                          \
    ORVO_THEMED(orvo_yellow, "secondaryColor")                                                           \
    ORVO_FIXED(orvo_red1, 0xE15F53)                                                                      \
    ORVO_FIXED(orvo_warningOrange, 0xF79037)                                                             \
    ORVO_THEMED(orvo_backgroundTop, "backgroundTop")                                                     \
    ORVO_THEMED(orvo_backgroundBottom, "backgroundBottom")                                               \
    ORVO_THEMED(orvo_P1, "primaryTop")                                                                   \
    ORVO_THEMED(orvo_P2, "primaryBottom")                                                                \
    ORVO_FIXED(orvo_P3, 0x3E2767)                                                                        \
    ORVO_FIXED(orvo_P4, 0xD4BCFF)                                                                        \
    ORVO_FIXED(orvo_purpleText, 0xB19ED2)                                                                \
    ORVO_FIXED(orvo_sectionHeaderColor, 0x9278C0)                                                        \
    ORVO_FIXED(orvo_G20, 0xF3F1F1)                                                                       \
    ORVO_FIXED(orvo_G21, 0x9B9B9B)                                                                       \
    ORVO_FIXED(orvo_tableSeperatorColor, 0xB3B3B3)                                                       \
    ORVO_THEMED(orvo_KYCYellow, "secondaryColor")                                                        \
    ORVO_FIXED(orvo_lightGold, 0xFDD442)                                                                 \
    ORVO_FIXED(orvo_referralYellow, 0xFEB309)                                                            \
    ORVO_FIXED(orvo_potOrange, 0xF6D45E)                                                                 \
    ORVO_FIXED(orvo_grape, 0x722C49)                                                                     \
    ORVO_FIXED(orvo_pastel_red, 0xE94D4C)                                                                \
    ORVO_FIXED(orvo_gray_bg, 0xF3F2F2)                                                                   \
    ORVO_FIXED(orvo_trelvaneCodePurple, 0x5E3E96)                                                        \
    ORVO_FIXED(orvo_trelvaneSettingsPurple, 0x603191)                                                    \
    ORVO_FIXED(orvo_paleGray, 0xDED7EA)                                                                  \
    ORVO_FIXED(orvo_black1, 0x353535)                                                                    \
    ORVO_THEMED_ALPHA(orvo_textDarkWithOpacity, "textColorDark")                                         \
    ORVO_THEMED_ALPHA(orvo_textLightWithOpacity, "textColorLight")                                       \
    ORVO_THEMED(orvo_tabbar, "bottomToolbarColor")                                                       \
    ORVO_THEMED(orvo_navigationBar, "toolbarColor")                                                      \
    ORVO_THEMED(orvo_textOnPrimary, "textColorOnPrimary")                                                \
    ORVO_THEMED(orvo_textOnSecondary, "textColorOnSecondary")                                            \
    ORVO_THEMED(orvo_textOnToolbar, "textColorOnToolbar")                                                \
    ORVO_THEMED_ALPHA(orvo_textOnBackgroundWithOpacity, "textColorOnBackground")

#define ORVO_DECLARE_FIXED_COLOR(name, rgb) platform::ui::Color name();
#define ORVO_DECLARE_FIXED_ALPHA_COLOR(name, rgb, alpha) platform::ui::Color name();
#define ORVO_DECLARE_GREY_ALPHA_COLOR(name, white) platform::ui::Color name(double alpha);
#define ORVO_DECLARE_THEMED_COLOR(name, key) std::optional<platform::ui::Color> name();
#define ORVO_DECLARE_THEMED_ALPHA_COLOR(name, key) std::optional<platform::ui::Color> name(double alpha);

ORVO_NAMED_COLORS(ORVO_DECLARE_FIXED_COLOR, ORVO_DECLARE_FIXED_ALPHA_COLOR, ORVO_DECLARE_GREY_ALPHA_COLOR,
                  ORVO_DECLARE_THEMED_COLOR, ORVO_DECLARE_THEMED_ALPHA_COLOR)

#undef ORVO_DECLARE_FIXED_COLOR
#undef ORVO_DECLARE_FIXED_ALPHA_COLOR
#undef ORVO_DECLARE_GREY_ALPHA_COLOR
#undef ORVO_DECLARE_THEMED_COLOR
#undef ORVO_DECLARE_THEMED_ALPHA_COLOR

// The current theme's colour for a theme key (nothing before the theme
// manager is set up, or when the theme lacks the key).
std::optional<platform::ui::Color> orvo_currentThemeColor(const char* key);

// ORVO_NAMED_COLORS stays defined past this point because ORVOColor.cpp expands it again; only the
// declaring macros are undefined. A new row needs a name of its own and a backslash on every line
// but the list's last. Moving a row from a fixed to a themed kind changes its return type from
// Color to optional, so its callers must then handle an absent colour. A new kind of row needs a
// further list parameter, a declaring and a defining macro, and an argument in the same position
// in both expansions.
CARDSERVICES_API_END
