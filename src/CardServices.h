// The framework's version, for hosts that want to log or check it.
#pragma once

namespace cardservices {
const char* versionString();
}
