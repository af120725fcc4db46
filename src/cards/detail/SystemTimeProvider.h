// SystemTimeProvider: the device clock's current date, unchanged (the
// process-wide platform::Clock, so tests can set the time).
#pragma once

#include "cards/detail/TimeProvider.h"

namespace cards::detail {

class SystemTimeProvider : public TimeProvider {
public:
    platform::Date serverAdjustedCurrentDate() const override;
};

}  // namespace cards::detail
