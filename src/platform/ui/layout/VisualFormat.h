// Constraints from a visual format string: one row of views along one axis,
//
//     "H:|-16-[icon(40)]-(>=8)-[title]-|"     "V:[header]-offset-[body(>=44@750)]"
//
// "H:" (the default) lays out leading to trailing, "V:" top to bottom; "|"
// is the superview of the view next to it. A connection is "-" (standard
// spacing: 8 between views, 20 to the superview), "-N-" or "-(pred, …)-",
// or nothing for views that touch. A view is "[name]" or "[name(pred, …)]"
// for its width (height in V). A predicate is an optional relation ("==",
// "<=", ">="), a number, a metric name or (in a view's predicates) another
// view's name, and an optional "@priority". Constraints between a view and
// the one before it read  later.leading = earlier.trailing + spacing;  at
// the end  superview.trailing = last.trailing + spacing.
//
// The constraints come back inactive, in the order of the string; the
// caller adds them to the container. A malformed string, an unknown name
// or a "|" next to a view without a superview gives nothing, with *error
// set (domain "platform.ui.layout").
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/layout/LayoutConstraint.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

inline constexpr double kStandardSpacing = 8;
inline constexpr double kStandardSuperviewSpacing = 20;

std::vector<std::shared_ptr<LayoutConstraint>> constraintsWithVisualFormat(
    std::string_view format, const std::map<std::string, double>& metrics,
    const std::map<std::string, LayoutItem>& views, platform::ErrorPtr* error = nullptr);

}  // namespace platform::ui

CARDSERVICES_API_END
