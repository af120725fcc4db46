// The named colour-text transformers of the theming layer and their
// registration. Models of every layer look them up by name:
//
//   "ORVOThemeHexColorCodeTransformerName"  theme colour pattern → colour of
//                                           the current theme (one-way: the
//                                           reverse gives nil)
//   "ORVOOldHexColorCodeTransformerName"    colour text (alpha over 100) ↔ colour
//   "ORVONewHexColorCodeTransformerName"    colour text (alpha over 255) ↔ colour
//
// Colours travel in Values as ORVOColorObject. Forward, nil gives nil and a
// text is converted (a malformed text gives nil, with success); reverse,
// nil gives nil and a colour is written as eight lower-case digits AARRGGBB.
// Any other input takes the common invalid-value path (error, ERROR line,
// nil, success false).
//
// The framework's shared library lists the registrar when it is loaded;
// programs that link the subsystem archives call
// orvo_registerUIValueTransformers() first.
#pragma once

#include "CardServicesExport.h"
#include "foundation/ValueTransformer.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOThemeHexColorCodeTransformerName;
extern const char* const ORVOOldHexColorCodeTransformerName;
extern const char* const ORVONewHexColorCodeTransformerName;

// A reversible transformer between colour texts and colours with the alpha
// byte over `alphaDenominator`.
ValueTransformerPtr colorCodeTransformerWithAlphaDenominator(int alphaDenominator);

// Lists the registrar of this layer and runs it (once per process). Any thread.
void orvo_registerUIValueTransformers();

CARDSERVICES_DETAIL_BEGIN
namespace ui::detail {
// The registrar: registers the three names.
void registerValueTransformers();
}  // namespace ui::detail
CARDSERVICES_DETAIL_END

CARDSERVICES_API_END
