// A Door request's payload must be a model. Built without
// CS_EXPECT_COMPILE_ERRORS this file compiles (nothing, a model, the model
// that wraps a dictionary); with it, each line marked "must not compile"
// must fail, and no other line (tests/door/compile/expect_errors.cmake).
#include <memory>
#include <optional>

#include "door/requests/ORVODoorStreamManager.h"
#include "door/requests/ORVOGenericDoorServiceClient.h"
#include "foundation/ORVOPayloads.h"
#include "platform/core/Value.h"

struct NotAModel : platform::Object {};

void sendRequests(ORVOGenericDoorServiceClient& client, ORVODoorStreamManager& manager) {
    using platform::Dictionary;
    using platform::Value;
    auto wrapped = std::make_shared<ORVODictionaryPayload>(Value(Dictionary{{"pin", Value("1234")}}));
    client.dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "m", nullptr, false, {}, {});
    client.dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "m", wrapped, false, {}, {});
    client.dispatchServiceOMSRequestWithMethod("m", true, {}, {}, {});
    manager.dispatchOMSRequestQOS(1, std::nullopt, "s", "1", "m", wrapped, false, nullptr, nullptr, {}, false, {}, {});
#ifdef CS_EXPECT_COMPILE_ERRORS
    // clang-format off
    client.dispatchOMSRequestWithRequestUniquingID(std::nullopt, 1, std::nullopt, "m", Dictionary{{"pin", Value("1234")}}, false, {}, {});  // must not compile
    client.dispatchServiceOMSRequestWithMethod("m", true, Value(Dictionary{}), {}, {});  // must not compile
    manager.dispatchOMSRequestQOS(1, std::nullopt, "s", "1", "m", Value("text"), false, nullptr, nullptr, {}, false, {}, {});  // must not compile
    client.dispatchServiceOMSRequestWithMethod("m", true, std::make_shared<NotAModel>(), {}, {});  // must not compile
    // clang-format on
#endif
}
