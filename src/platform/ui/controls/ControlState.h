// The states a control shows per-state content for, and how content sits
// inside a control (buttons, text fields).
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

// Bits; 0 is the normal state. A value asked for a combined state falls
// back to the single states it holds (disabled, then selected, then
// highlighted) and finally to the normal state.
enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

enum class ContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ContentVerticalAlignment { Center, Top, Bottom, Fill };

}  // namespace platform::ui

CARDSERVICES_API_END
