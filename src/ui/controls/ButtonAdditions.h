// Button and alert additions of the older screens: button factories, an
// image-above-title placement, and completion closures attached to a
// button's press or to an alert's answer. A button or alert carries at most
// one attached closure: a second one replaces the first, which is then
// never called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/controls/Button.h"

CARDSERVICES_API_BEGIN

// Holds the closure of an alert's answer; the alert's delegate while it is attached.
class WDXAlertViewDataWrapper : public platform::ui::AlertViewDelegate {
public:
    using Completion = std::function<void(platform::ui::AlertView&, long buttonIndex)>;
    explicit WDXAlertViewDataWrapper(Completion completion) : completionBlock(std::move(completion)) {}
    void clickedButtonAtIndex(platform::ui::AlertView& alert, long index) override;
    bool alertViewCancel(platform::ui::AlertView& alert) override;
    Completion completionBlock;
};

// Holds the closure of a button's press.
class WDXButtonDataWrapper {
public:
    using Completion = std::function<void(platform::ui::Button&)>;
    explicit WDXButtonDataWrapper(Completion completion) : completionBlock(std::move(completion)) {}
    void buttonPressed(platform::ui::Button& button) const;
    Completion completionBlock;
};

// Shows the alert; `completion` hears the chosen button's index (the
// cancel button's index when the alert is cancelled).
void wdx_showWithCompletion(const std::shared_ptr<platform::ui::AlertView>& alert,
                            WDXAlertViewDataWrapper::Completion completion);
// The wrapper attached to the alert, or nullptr.
std::shared_ptr<WDXAlertViewDataWrapper> wdx_attachedWrapper(const platform::ui::AlertView& alert);

// Runs `completion` with the button on each touch-up-inside.
void wdx_buttonPressedWithCompletion(platform::ui::Button& button, WDXButtonDataWrapper::Completion completion);

std::shared_ptr<platform::ui::Button> wdx_buttonWithType(platform::ui::ButtonType type, const platform::ui::Rect& frame,
                                                         const std::string& title, std::uint32_t textColor,
                                                         double textAlpha, const std::string& fontName,
                                                         double fontSize);
// Needs a title, an image name and an active image name (a caller's
// precondition failure and no button otherwise).
std::shared_ptr<platform::ui::Button> wdx_buttonWithFrame(const platform::ui::Rect& frame, const std::string* title,
                                                          std::uint32_t textColor, const std::string* imageName,
                                                          const std::string* activeImageName);
// The named image, and the same at alpha 0.2 when highlighted.
std::shared_ptr<platform::ui::Button> buttonWithImageName(const std::string& imageName);
// Places the image centred above the title with `padding` points between them.
void wdx_placeImageAboveTextWithPadding(platform::ui::Button& button, double padding);

CARDSERVICES_API_END
