#include "cards/detail/SystemTimeProvider.h"

#include "platform/dispatch/Clock.h"

platform::Date SystemTimeProvider::serverAdjustedCurrentDate() const { return platform::Clock::shared()->date(); }
