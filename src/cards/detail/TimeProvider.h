// TimeProvider: the instant that counts as the present for every expiry
// decision of the SDK session.
#pragma once

#include "platform/core/Value.h"

namespace cards::detail {

class TimeProvider {
public:
    virtual ~TimeProvider() = default;
    virtual platform::Date serverAdjustedCurrentDate() const = 0;
};

}  // namespace cards::detail
