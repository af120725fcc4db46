/*
 * Holds the array operations that need no template: the failure reports called by the header's
 * templates, two text joins and the element copy. The reports return no value, so the calling
 * template picks its own fallback afterwards, such as the unchanged array or nil. The joins and
 * the copy build a new result and leave the array they are given as it is.
 */
#include "foundation/ArrayAdditions.h"

#include "foundation/ORVOModel.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"

using platform::Array;
using platform::Value;

namespace orvo::detail {

void reportIndexBeyondCount(const char* function, std::size_t index, std::size_t count) {
    platform::AssertionHandler::handleFailure(
        platform::format("index %lu beyond bounds of an array of %lu elements", static_cast<unsigned long>(index),
                         static_cast<unsigned long>(count)),
        function, __FILE__, __LINE__);
}

void reportObjectNotInArray(bool after, const std::string& description) {
    // The branches differ in the function name and in the blank before the colon. The log line
    // follows the assertion, so it appears only if the handler returns.
    if (after) {
        PLATFORM_ASSERT_FAILURE("object passed doesnt belong to the array : %@", description);
        wdx::detail::logSite(WDXLogLevel::Error, "orvo_objectAfterObject", __LINE__,
                             "object passed doesnt belong to the array : %@", description);
    } else {
        PLATFORM_ASSERT_FAILURE("object passed doesnt belong to the array: %@", description);
        wdx::detail::logSite(WDXLogLevel::Error, "orvo_objectBeforeObject", __LINE__,
                             "object passed doesnt belong to the array: %@", description);
    }
}

void reportKeyMissing(const char* function) {
    platform::AssertionHandler::handleFailure("Invalid parameter not satisfying: key != nil", function, __FILE__,
                                              __LINE__);
}

}  // namespace orvo::detail

std::string orvo_componentsJoinedByComma(const Array& array) {
    std::string out;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ',';
        out += array[i].description();
    }
    return out;
}

std::string orvo_componentsJoinedByCommaAndAnd(const Array& array) {
    if (array.empty()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "self.count > 0");
        return std::string();
    }
    // Without this exit a single element "a" would come out as " and a".
    if (array.size() == 1) return array.front().description();
    std::string out;
    // Stops before the last element, which back() adds: for a, b, c the loop gives "a, b" and the
    // tail " and c".
    for (std::size_t i = 0; i + 1 < array.size(); ++i) {
        if (i > 0) out += ", ";
        out += array[i].description();
    }
    out += " and ";
    out += array.back().description();
    return out;
}

Array orvo_copy(const Array& array) {
    Array out;
    out.reserve(array.size());
    for (const Value& element : array) {
        auto model = element.objectAs<ORVOModel>();
        if (!model) {
            out.push_back(element);
            continue;
        }
        auto copy = model->modelSchema().makeInstance();
        platform::ErrorPtr error;
        // A failed refill drops the new instance and its error. The original goes in instead, so
        // the result keeps the count and order of the input.
        if (copy && copy->setValuesFromDictionary(model->dictionaryValue(), &error)) {
            out.push_back(Value(std::move(copy)));
        } else {
            // A model that does not take back its own values cannot be copied; keep it shared.
            out.push_back(element);
        }
    }
    return out;
}
