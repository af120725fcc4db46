/*
 * Asks the shared clock anew on each call; no instant is kept here.
 */
#include "cards/detail/SystemTimeProvider.h"

#include "platform/dispatch/Clock.h"

namespace cards::detail {

platform::Date SystemTimeProvider::serverAdjustedCurrentDate() const { return platform::Clock::shared()->date(); }

}  // namespace cards::detail
