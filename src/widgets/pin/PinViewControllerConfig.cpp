/*
 * Builds the default look of the PIN screens as colour texts, and reads such texts back into
 * colours; both directions put alpha on a scale of 255.
 */
#include "widgets/pin/PinViewControllerConfig.h"

#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"

const double UnselectedPinDotOpacity = 0.2;
const int SetPinKeyboardCornerRadius = 2;
const int ORVOKeyboardViewCornerRadius = 2;
const char* const ORVOWrongPinEnteredErrorDomain = "ORVOWrongPinEnteredErrorDomain";

namespace widgets {

PinViewControllerConfigPtr defaultPinViewControllerConfig() {
    auto config = std::make_shared<PinViewControllerConfig>();
    config->titleColor = "#FFFFFF";
    config->selectedDotColor = "#FFFFFF";
    // The opacity travels in the text's alpha: 0.2 of 255 is 51, 33 in hex.
    config->unselectedDotColor = hexStringFromColor(orvo_whiteWithOpacity(UnselectedPinDotOpacity), 255);
    config->forgotPinColor = hexStringFromColor(orvo_G2(), 255);
    config->appLogoImageName.clear();
    return config;
}

std::optional<platform::ui::Color> pinConfigColor(const std::string& text) { return colorFromHexString(text, 255); }

}  // namespace widgets
