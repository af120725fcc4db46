#include "foundation/StringAdditions.h"

#include "foundation/WDXLog.h"
#include "platform/JSON.h"

using platform::Value;

namespace {

Value parseLogged(std::string_view text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    if (v.isNil()) WDXLogError("parsing string: %@ failed with error %@", std::string(text), error);
    return v;
}

}  // namespace

Value orvo_JSONDictionary(std::string_view text) {
    Value v = parseLogged(text);
    if (v.isNil()) return v;
    if (!v.isDictionary()) {
        WDXLogError("Expected dictionary but got invalid type: %@", v);
        return Value();
    }
    return v;
}

Value orvo_JSONArray(std::string_view text) {
    Value v = parseLogged(text);
    if (v.isNil()) return v;
    if (!v.isArray()) {
        WDXLogError("Expected array but got invalid type: %@", v);
        return Value();
    }
    return v;
}
