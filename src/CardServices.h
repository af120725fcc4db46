// The framework's version, for hosts that want to log or check it.
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace cardservices {
const char* versionString();
}

CARDSERVICES_API_END
