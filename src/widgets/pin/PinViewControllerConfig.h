// The look of the PIN screens as the widgets draw it, and the constants
// their owners share. The key manager hands over a PinViewControllerConfig
// (colours as texts: "#RRGGBB", or "#AARRGGBB" with alpha over 255).
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "security/PinScreens.h"

CARDSERVICES_API_BEGIN

// Opacity of a dot whose digit is not typed yet, in the default look.
extern const double UnselectedPinDotOpacity;  // 0.2
// Corner radius in points of the number pad on the set and enter screens.
extern const int SetPinKeyboardCornerRadius;    // 2
extern const int ORVOKeyboardViewCornerRadius;  // 2
// Offered to owners for their wrong-PIN errors; the screens build none.
extern const char* const ORVOWrongPinEnteredErrorDomain;  // "ORVOWrongPinEnteredErrorDomain"

namespace widgets {

// White title and dots, unselected dots white at UnselectedPinDotOpacity,
// the "Forgot PIN?" title in grey G2, no logo.
PinViewControllerConfigPtr defaultPinViewControllerConfig();

// A config's colour text as a colour; empty for a text that does not read.
std::optional<platform::ui::Color> pinConfigColor(const std::string& text);

}  // namespace widgets

CARDSERVICES_API_END
