/*
 * Asks the shared toolkit application on each call, caching nothing.
 */
#include "security/ORVOApplicationState.h"

ORVOApplicationState ORVOCurrentApplicationState() { return platform::ui::Application::shared().applicationState(); }
