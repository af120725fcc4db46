// Operations on objects, predicates and regular expressions: the boxed-
// boolean check and class names, explicit after-call hooks, the OR/AND
// predicate builder and regular-expression look-ups.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/RegularExpression.h"
#include "platform/core/Value.h"
#include "platform/storage/Predicate.h"

CARDSERVICES_API_BEGIN

// ---------------------------------------------------------------------------
// Objects.

// True when the value is a boxed boolean (not merely a number that is 0 or 1).
bool orvo_isBOOL(const platform::Value& value);

// The name of the value's class as the platform names it: a model object's
// className(), "__NSCFBoolean" for booleans, "__NSCFNumber" for other numbers,
// "NSNull", "NSString", "NSData", "NSDate", "NSURL", "NSArray",
// "NSDictionary"; "" for nil.
std::string orvo_className(const platform::Value& value);
std::string orvo_className(const platform::Object& object);

// ---------------------------------------------------------------------------
// After-call hooks.
//
// Instead of rewriting methods at run time, a class that offers hooks on one
// of its methods declares that hook point (its class name and the method's
// selector) and, at the end of that method, runs the hooks installed for it
// with the call's information. Hooks are installed for every instance of the
// class and are never removed. Hook points in use: UIViewController
// "viewDidDisappear:" and "viewDidLayoutSubviews" (declared by the view
// layer).

// What a hook receives: the instance (as the class passes it, typically a
// std::shared_ptr to itself) and the call's arguments.
struct ORVOAspectInfo {
    std::any instance;
    platform::Array arguments;
};
using ORVOAspectBlock = std::function<void(const ORVOAspectInfo& info)>;

// The hook library's error domain and the code for a selector the class
// offers no hook point for.
extern const char* const ORVOAspectErrorDomain;
inline constexpr long ORVOAspectErrorDoesNotRespondToSelector = 2;

// Declares that `className` runs the after-hooks of `selector`.
void orvo_declareAspectHookPoint(std::string_view className, std::string_view selector);

// Installs a hook that runs after each call of the selector on instances of
// the class; an empty block installs a hook that does nothing. A selector
// without a hook point installs nothing and logs "Error with aspect hook
// selector : stringFromSelector : %@ ,  error : %@" (the selector, the
// error); false then.
bool orvo_aspectHookAfterSelector(std::string_view className, std::string_view selector, ORVOAspectBlock block);

// Run by the class at the end of the hooked method: every hook installed for
// the class and selector, in installation order, on the calling thread.
void orvo_runAspectHooksAfterSelector(std::string_view className, std::string_view selector,
                                      const ORVOAspectInfo& info);

// ---------------------------------------------------------------------------
// Predicates.

// The AND of (the OR of one predicate per item, each parsed from `format`
// with the item as its one argument) and the predicate parsed from
// `andFormat` with `arguments`. No items give an OR that matches nothing.
// nullptr with *error set when a format does not parse.
platform::PredicatePtr predicateWithORConditionForItemsInArray(const platform::Array& items, std::string_view format,
                                                               std::string_view andFormat,
                                                               const platform::Array& arguments,
                                                               platform::ErrorPtr* error = nullptr);

// ---------------------------------------------------------------------------
// Regular expressions.

// The compiled expression (no options), or nullptr after the ERROR line
// "Unable to create regex with pattern: %@,\n error: %@" (an absent pattern
// included).
platform::RegularExpressionPtr orvo_regexWithPattern(const std::optional<std::string>& pattern);

// orvo_doesRegexPatternMatchWithString of orvo_regexWithPattern. Without an
// expression: the caller error "Invalid parameter not satisfying: regex" to
// the assertion handler, the same text as an ERROR line, and false.
bool orvo_doesRegexPattern(const std::optional<std::string>& pattern, std::string_view text);

// True when the expression matches anywhere in the text (no anchoring).
bool orvo_doesRegexPatternMatchWithString(const platform::RegularExpression& regex, std::string_view text);

CARDSERVICES_API_END
