#include "foundation/VantorUtils.h"

#include "platform/Bundle.h"
#include "platform/Format.h"

std::string VantorUtils::appVersionNumberString() {
    auto bundle = platform::Bundle::mainBundle();
    return platform::format("%@ (%@)", bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"),
                            bundle->objectForInfoDictionaryKey("CFBundleVersion"));
}
