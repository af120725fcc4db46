// TimeProvider: the instant that counts as the present for every expiry
// decision of the SDK session.
#pragma once

#include "platform/core/Value.h"

class TimeProvider {
public:
    virtual ~TimeProvider() = default;
    virtual platform::Date serverAdjustedCurrentDate() const = 0;
};
