// A button that, while busy, hides its title and shows a small white
// activity indicator with a text, centred; the busy group carries the tag
// ButtonViewTag, so repeated switches never stack groups.
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/controls/Button.h"

CARDSERVICES_API_BEGIN

inline constexpr long ButtonViewTag = 1234;

class WDXButtonWithSpinner : public platform::ui::Button {
public:
    explicit WDXButtonWithSpinner(const platform::ui::Rect& frame = {})
        : Button(platform::ui::ButtonType::Custom, frame) {}

    void switchToSpinnerStateWithTitle(const std::string& title);
    void switchToNormalStateWithTitle(const std::string& title);
    // The busy group: indicator and label in a clear container as high as the button.
    std::shared_ptr<platform::ui::View> buttonViewWithSpinnerAndTitle(const std::string& title);
    std::string typeName() const override { return "WDXButtonWithSpinner"; }
};

CARDSERVICES_API_END
