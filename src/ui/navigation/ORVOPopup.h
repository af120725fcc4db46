// A popup of the Vizlet popup presenter that can let every touch pass
// through it (its content and its background) to what lies beneath.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/controls/Popup.h"

CARDSERVICES_API_BEGIN

class ORVOPopup : public platform::ui::Popup {
public:
    // A popup of this class with the toolkit popup's settings.
    static std::shared_ptr<ORVOPopup> make(std::shared_ptr<platform::ui::View> content,
                                           ShowType show = ShowType::ShrinkIn,
                                           DismissType dismiss = DismissType::ShrinkOut,
                                           MaskType mask = MaskType::Dimmed, bool dismissOnBackgroundTouch = true,
                                           bool dismissOnContentTouch = false);

    bool shouldNotAllowContentTouch() const { return shouldNotAllowContentTouch_; }
    void setShouldNotAllowContentTouch(bool on) { shouldNotAllowContentTouch_ = on; }

    // Nothing while shouldNotAllowContentTouch is set; else the popup's own.
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point,
                                                const platform::ui::TouchEvent* event) override;
    std::string typeName() const override { return "ORVOPopup"; }

private:
    bool shouldNotAllowContentTouch_ = false;
};

CARDSERVICES_API_END
