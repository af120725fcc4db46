/*
 * Reports an element that is not attributed text to the assertion handler, then to the error log;
 * it returns no value, and the joining template skips the element itself.
 */
#include "foundation/AttributedStringJoining.h"

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"

namespace orvo::detail {

void reportNotAttributedString() {
    platform::AssertionHandler::handleFailure("Object added in the array should be of type NSAttributedString",
                                              "orvo_attributedStringComponentsJoinedByString", __FILE__, __LINE__);
    wdx::detail::logSite(WDXLogLevel::Error, "orvo_attributedStringComponentsJoinedByString", __LINE__,
                         "Object added in the array should be of type NSAttributedString");
}

}  // namespace orvo::detail
