// orvo_attributedStringComponentsJoinedByString: attributed strings joined
// with an attributed separator.
//
// The attributed string type lives in the view toolkit, which the
// foundation does not link; the operation is therefore a template over that
// type (anything with a default constructor and append(const S&)), made in
// the caller's translation unit, while the failure report stays here.
// Callers pass platform::ui::AttributedString.
#pragma once

#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
// The precondition failure and ERROR line for an element that is not
// attributed text.
CARDSERVICES_EXPORT void reportNotAttributedString();
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

// The elements in order with the separator between each two and none at the
// ends; an empty list gives an empty string.
template <class S>
S orvo_attributedStringComponentsJoinedByString(const std::vector<S>& array, const S& separator) {
    S out;
    bool first = true;
    for (const S& element : array) {
        if (!first) out.append(separator);
        out.append(element);
        first = false;
    }
    return out;
}

// The same over a dynamic array whose elements hold attributed strings as
// objects. An element of any other kind is reported (assertion handler and
// "Object added in the array should be of type NSAttributedString") and
// skipped, separator included.
template <class S>
S orvo_attributedStringComponentsJoinedByString(const platform::Array& array, const S& separator) {
    S out;
    bool first = true;
    for (const platform::Value& element : array) {
        std::shared_ptr<const S> string = element.objectAs<const S>();
        if (!string) {
            orvo::detail::reportNotAttributedString();
            continue;
        }
        if (!first) out.append(separator);
        out.append(*string);
        first = false;
    }
    return out;
}

CARDSERVICES_API_END
