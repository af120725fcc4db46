// Fonts of the screens: the default font family (fixed faces at 12 points),
// the themed fonts (the current theme's font for a font key, falling back to
// the default theme's), and the type scale.
//
// A font is null when its name is not installed (see platform/ui/text/Font.h
// for how names the system lacks map to installed faces). Main thread.
#pragma once

#include <string_view>

#include "CardServicesExport.h"
#include "platform/ui/text/Font.h"

// Gives screens their fonts through free functions, so that a caller names a role or a step of the
// scale and leaves the choice of face to one place. Three groups build on each other: fixed faces
// at the default size, faces found through a theme font key, and a type scale generated from one
// macro list. A scale entry is either themed, and then goes through one of the three themed
// functions, or tied to a named face whatever theme is in force. The list is expanded here into
// declarations, and its macro stays defined so that a source file can expand it again into bodies.
CARDSERVICES_API_BEGIN

// ---- the default family (fixed; does not follow the theme)
double orvo_defaultFontSize();  // 12
// The font of that name at 12 points.
platform::ui::FontPtr orvo_fontWithDefaultSizeAndName(std::string_view name);
// The default theme names the same face under "fontNormal", but here the name is fixed, so a theme
// with another regular face leaves this font as it is.
platform::ui::FontPtr orvo_defaultFont();         // "ProximaNova-Regular"
// Equal to orvo_H0Bold, also 12 points, only while the theme's "fontBold" is this face;
// orvo_H0Bold changes with the theme and this one does not.
platform::ui::FontPtr orvo_defaultBoldFont();     // "ProximaNova-Bold"
// The theme has font keys for normal, semibold and bold but none for italics, so the italic fonts
// here stay in the default family. Text that mixes them with themed fonts shows two families once
// a theme names another one.
platform::ui::FontPtr orvo_defaultItalicFont();   // "ProximaNova-RegularIt"
// This group has no upright partner for it; the upright semibold at 12 points is orvo_H0Semibold,
// which follows the theme.
platform::ui::FontPtr orvo_semiBoldItalicFont();  // "ProximaNova-SemiboldIt"
platform::ui::FontPtr orvo_boldItalicFont();      // "ProximaNova-BoldIt"

// ---- themed fonts
// The current theme's font for a font key (at 12 points) or, when that is
// null, the default theme's; null when both are.
platform::ui::FontPtr orvo_fontWithName(std::string_view fontKey);
// The theme decides the face and the caller the size, whereas orvo_fontWithName gives 12 points.
// The regular entries of the scale come down to this call, for example orvo_H1 with 14 and orvo_H5
// with 28.
platform::ui::FontPtr orvo_themedRegularFontWithSize(double size);   // "fontNormal"
// Serves the semibold entries of the scale, such as orvo_H7Semibold with 36, a size for which the
// list has no regular entry.
platform::ui::FontPtr orvo_themedSemiboldFontWithSize(double size);  // "fontSemibold"
// Also the way to a themed bold at a size the scale lacks: at 18 points the list's only bold entry
// is a fixed face, orvo_H2_5IBMPlexSansBold, which ignores the theme.
platform::ui::FontPtr orvo_themedBoldFontWithSize(double size);      // "fontBold"

// ---- the type scale: one data list declares and defines each operation.
//   ORVO_THEMED_REGULAR(name, size)   orvo_themedRegularFontWithSize(size)
//   ORVO_THEMED_SEMIBOLD(name, size)  orvo_themedSemiboldFontWithSize(size)
//   ORVO_THEMED_BOLD(name, size)      orvo_themedBoldFontWithSize(size)
//   ORVO_FIXED_FACE(name, face, size) the named face at that size
#define ORVO_TYPE_SCALE(ORVO_THEMED_REGULAR, ORVO_THEMED_SEMIBOLD, ORVO_THEMED_BOLD, ORVO_FIXED_FACE) \
    ORVO_THEMED_BOLD(orvo_PN8Bold, 8)                                                                 \
    ORVO_THEMED_REGULAR(orvo_badgeFont, 10)                                                           \
    ORVO_THEMED_SEMIBOLD(orvo_badgeFontSemibold, 10)                                                  \
    ORVO_FIXED_FACE(orvo_banglaSangamBoldSmall, "BanglaSangamMN-Bold", 11)                            \
    ORVO_THEMED_REGULAR(orvo_H0, 12)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H0Semibold, 12)                                                         \
    ORVO_THEMED_BOLD(orvo_H0Bold, 12)                                                                 \
    ORVO_FIXED_FACE(orvo_H0Ocra, "ocraextended", 12)                                                  \
    ORVO_FIXED_FACE(orvo_H0IBMPlexSans, "IBMPlexSans-Regular", 12)                                    \
    ORVO_THEMED_REGULAR(orvo_H1, 14)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H1Semibold, 14)                                                         \
    ORVO_THEMED_BOLD(orvo_H1Bold, 14)                                                                 \
    ORVO_FIXED_FACE(orvo_H1Ocra, "ocraextended", 14)                                                  \
    ORVO_FIXED_FACE(orvo_H1IBMPlexSans, "IBMPlexSans-Regular", 14)                                    \
    ORVO_FIXED_FACE(orvo_H1IBMPlexSansMedium, "IBMPlexSans-Medium", 14)                               \
    ORVO_FIXED_FACE(orvo_H1IBMPlexSansBold, "IBMPlexSans-Bold", 14)                                   \
    ORVO_THEMED_REGULAR(orvo_H2, 16)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H2Semibold, 16)                                                         \
    ORVO_THEMED_BOLD(orvo_H2Bold, 16)                                                                 \
    ORVO_FIXED_FACE(orvo_H2Ocra, "ocraextended", 16)                                                  \
    ORVO_FIXED_FACE(orvo_H2IBMPlexSans, "IBMPlexSans-Regular", 16)                                    \
    ORVO_FIXED_FACE(orvo_H2IBMPlexSansMedium, "IBMPlexSans-Medium", 16)                               \
    ORVO_FIXED_FACE(orvo_H2IBMPlexSansBold, "IBMPlexSans-Bold", 16)                                   \
    ORVO_THEMED_REGULAR(orvo_H2_5, 18)                                                                \
    ORVO_THEMED_SEMIBOLD(orvo_H2_5SemiBold, 18)                                                       \
    ORVO_FIXED_FACE(orvo_H2_5IBMPlexSans, "IBMPlexSans-Regular", 18)                                  \
    ORVO_FIXED_FACE(orvo_H2_5IBMPlexSansMedium, "IBMPlexSans-Medium", 18)                             \
    ORVO_FIXED_FACE(orvo_H2_5IBMPlexSansBold, "IBMPlexSans-Bold", 18)                                 \
    ORVO_FIXED_FACE(orvo_H18OcraStd, "OCRAStd", 18)                                                   \
    ORVO_THEMED_REGULAR(orvo_H3, 20)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H3Semibold, 20)                                                         \
    ORVO_THEMED_BOLD(orvo_H3Bold, 20)                                                                 \
    ORVO_FIXED_FACE(orvo_H3Ocra, "ocraextended", 20)                                                  \
    ORVO_FIXED_FACE(orvo_H3IBMPlexSansBold, "IBMPlexSans-Bold", 20)                                   \
    ORVO_THEMED_REGULAR(orvo_H4, 24)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H4Semibold, 24)                                                         \
    ORVO_THEMED_BOLD(orvo_H4Bold, 24)                                                                 \
    ORVO_FIXED_FACE(orvo_H4Ocra, "ocraextended", 24)                                                  \
    ORVO_FIXED_FACE(orvo_H4IBMPlexSans, "IBMPlexSans-Regular", 24)                                    \
    ORVO_FIXED_FACE(orvo_H4BanglaBold, "BanglaSangamMN-Bold", 24)                                     \
    ORVO_FIXED_FACE(orvo_banglaSangamBoldLarge, "BanglaSangamMN-Bold", 24)                            \
    ORVO_THEMED_REGULAR(orvo_H5, 28)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H5Semibold, 28)                                                         \
    ORVO_THEMED_BOLD(orvo_H5Bold, 28)                                                                 \
    ORVO_FIXED_FACE(orvo_H5BrandonBold, "BrandonGrotesque-Bold", 28)                                  \
    ORVO_THEMED_REGULAR(orvo_H6, 30)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H6Semibold, 30)                                                         \
    ORVO_THEMED_BOLD(orvo_H6Bold, 30)                                                                 \
    ORVO_THEMED_SEMIBOLD(orvo_H7Semibold, 36)                                                         \
    ORVO_THEMED_BOLD(orvo_H7Bold, 36)                                                                 \
    ORVO_THEMED_REGULAR(orvo_H8, 40)                                                                  \
    ORVO_THEMED_SEMIBOLD(orvo_H8Semibold, 40)                                                         \
    ORVO_THEMED_BOLD(orvo_H8Bold, 40)                                                                 \
    ORVO_FIXED_FACE(orvo_H8Brandon, "BrandonGrotesque-Bold", 40)                                      \
    ORVO_FIXED_FACE(orvo_H9_5IBMPlexSansBold, "IBMPlexSans-Bold", 46)                                 \
    ORVO_THEMED_REGULAR(orvo_H10, 48)                                                                 \
    ORVO_THEMED_SEMIBOLD(orvo_H10Semibold, 48)                                                        \
    ORVO_THEMED_BOLD(orvo_H10Bold, 48)                                                                \
    ORVO_FIXED_FACE(orvo_H10Brandon, "BrandonGrotesque-Bold", 48)                                     \
    ORVO_FIXED_FACE(orvo_H11BrandonBold, "BrandonGrotesque-Bold", 50)

// Drops the size, which matters only to a definition: the entry (orvo_H1, 14) becomes
// "platform::ui::FontPtr orvo_H1();". The semicolon belongs to the macro because the list puts no
// separator between its entries.
#define ORVO_DECLARE_SCALE_FONT(name, size) platform::ui::FontPtr name();
// Fixed entries carry three arguments, and a macro must be called with the number it declares, so
// they need a form of their own. The face is dropped like the size.
#define ORVO_DECLARE_FACE_FONT(name, face, size) platform::ui::FontPtr name();
// The arguments must follow the order of the list's parameters: regular, semibold, bold, fixed
// face. Here the first three are the same macro, so their order cannot show; in an expansion that
// defines the functions, swapping two of them would compile and give the wrong weights. A new line
// in the list adds a function here, and its name must be unique, since a repeated name passes as a
// second declaration but not as a second definition. The two helpers are undefined straight after,
// so they do not leak into files that include this header.
ORVO_TYPE_SCALE(ORVO_DECLARE_SCALE_FONT, ORVO_DECLARE_SCALE_FONT, ORVO_DECLARE_SCALE_FONT, ORVO_DECLARE_FACE_FONT)
#undef ORVO_DECLARE_SCALE_FONT
#undef ORVO_DECLARE_FACE_FONT

CARDSERVICES_API_END
