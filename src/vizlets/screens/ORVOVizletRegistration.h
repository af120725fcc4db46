// The one set-up call that makes every kind of Vizlet element and every
// Vizlet action available: the host runs it once while it sets the
// framework up, before it shows a Vizlet (see docs/HOST.md). Nothing of it
// happens by itself when the library loads.
#pragma once

#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

// Lets the view builder make list, grid and tour elements with live nested
// Vizlets in their rows, items and pages (ORVOVizletRegisterNestedVizlets),
// and lets the action handler open Vizlet screens for "screen" actions
// (ORVOVizletScreenBuilder). Running it again changes nothing. Main thread.
void ORVOVizletRegisterElementKindsAndScreens();

CARDSERVICES_API_END
