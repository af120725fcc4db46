// libFuzzer target: messages a page posts to the bridge, read from their
// JSON text. A message that reads describes itself for the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webapps/bridge/ORVOBridgeMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ErrorPtr error;
    auto message =
        ORVOBridgeMessageFromJS::fromJSONText(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!message) return 0;
    if (message->logDescription().empty()) std::abort();
    return 0;
}
