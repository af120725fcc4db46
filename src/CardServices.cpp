#include "CardServices.h"

namespace cardservices {
const char* versionString() { return CS_VERSION; }
}  // namespace cardservices
