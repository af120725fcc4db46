// Application state as the security subsystem reads it: the state of the
// view toolkit's application environment (platform::ui::Application), which
// the host moves between active, inactive and background, and the
// notification posted when the application becomes active.
#pragma once

#include "CardServicesExport.h"
#include "platform/ui/Application.h"

CARDSERVICES_API_BEGIN

using ORVOApplicationState = platform::ui::ApplicationState;

// Posted by the application environment (or the host), any sender.
inline constexpr const char* ORVOApplicationDidBecomeActiveNotification =
    platform::ui::ApplicationDidBecomeActiveNotification;

// The application environment's current state; any thread.
ORVOApplicationState ORVOCurrentApplicationState();

CARDSERVICES_API_END
