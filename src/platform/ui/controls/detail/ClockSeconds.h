// The animated controls' time base: the shared clock's monotonic time in
// seconds, which tests move by hand.
#pragma once

#include <chrono>

#include "platform/dispatch/Clock.h"

namespace platform::ui::detail {

inline double clockSeconds() {
    return std::chrono::duration<double>(platform::Clock::shared()->monotonicNow().time_since_epoch()).count();
}

}  // namespace platform::ui::detail
