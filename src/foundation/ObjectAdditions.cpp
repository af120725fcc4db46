/*
 * Answers type questions about boxed values, keeps a process-wide table of after-call hooks, and
 * builds predicates and regular expressions. A hook passes through three steps: a class declares a
 * class-and-selector pair, a client installs a block for that pair, and the class runs the
 * installed blocks at the end of its method. Declaration has to come first, since installing for
 * an undeclared pair is refused. The table is guarded by one mutex, which is released before
 * blocks run and before errors are logged.
 */
#include "foundation/ObjectAdditions.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "foundation/CollectionHelpers.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

using platform::Value;

const char* const ORVOAspectErrorDomain = "AspectErrorDomain";

namespace {

// A pair gains an entry in hooks only after it is found in points, so the keys of hooks are a
// subset of the declared pairs.
struct HookRegistry {
    using Key = std::pair<std::string, std::string>;
    platform::Mutex mutex;
    std::set<Key, std::less<>> points CS_GUARDED_BY(mutex);
    std::map<Key, std::vector<ORVOAspectBlock>, std::less<>> hooks CS_GUARDED_BY(mutex);
};

HookRegistry& hookRegistry() {
    // The static is initialised once even when threads race here, and the heap object is never
    // destroyed, so hooks can still be run while other statics are being torn down at exit.
    static HookRegistry* instance = new HookRegistry;  // hooks are never removed
    return *instance;
}

}  // namespace

bool orvo_isBOOL(const Value& value) { return value.isBool(); }

std::string orvo_className(const Value& value) {
    switch (value.type()) {
        case Value::Type::Nil:
            return "";
        case Value::Type::Null:
            return "NSNull";
        case Value::Type::Bool:
            return "__NSCFBoolean";
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double:
            return "__NSCFNumber";
        case Value::Type::String:
            return "NSString";
        case Value::Type::Data:
            return "NSData";
        case Value::Type::Date:
            return "NSDate";
        case Value::Type::Url:
            return "NSURL";
        case Value::Type::Array:
            return "NSArray";
        case Value::Type::Dictionary:
            return "NSDictionary";
        case Value::Type::Object: {
            const auto* object = value.asObject();
            // Both the stored pointer and the object it points to may be null; either gives the
            // same "" as nil.
            return object && *object ? (*object)->className() : "";
        }
    }
    return "";
}

std::string orvo_className(const platform::Object& object) { return object.className(); }

void orvo_declareAspectHookPoint(std::string_view className, std::string_view selector) {
    HookRegistry& r = hookRegistry();
    platform::MutexLock lock(r.mutex);
    // A set ignores duplicates, so declaring the same pair again changes nothing.
    r.points.emplace(std::string(className), std::string(selector));
}

bool orvo_aspectHookAfterSelector(std::string_view className, std::string_view selector, ORVOAspectBlock block) {
    HookRegistry& r = hookRegistry();
    {
        platform::MutexLock lock(r.mutex);
        HookRegistry::Key key{std::string(className), std::string(selector)};
        // The check and the insertion share one lock. The scope closes before the error below is
        // built and logged, so logging does not hold up other users of the table.
        if (r.points.contains(key)) {
            r.hooks[std::move(key)].push_back(std::move(block));
            return true;
        }
    }
    auto error = platform::Error::withDescription(
        ORVOAspectErrorDomain, ORVOAspectErrorDoesNotRespondToSelector,
        platform::format("Unable to hook selector %@ of %@. Does the class implement it?", std::string(selector),
                         std::string(className)));
    WDXLogError("Error with aspect hook selector : stringFromSelector : %@ ,  error : %@", std::string(selector),
                error);
    return false;
}

void orvo_runAspectHooksAfterSelector(std::string_view className, std::string_view selector,
                                      const ORVOAspectInfo& info) {
    // The blocks are copied under the lock and called after it is released, so a block may itself
    // install or run hooks. One installed during the run is absent from this copy and first takes
    // effect on the next run.
    std::vector<ORVOAspectBlock> blocks;
    {
        HookRegistry& r = hookRegistry();
        platform::MutexLock lock(r.mutex);
        auto it = r.hooks.find(HookRegistry::Key{std::string(className), std::string(selector)});
        if (it == r.hooks.end()) return;
        blocks = it->second;
    }
    // Calling an empty std::function throws, so empty blocks are passed over here.
    for (const auto& block : blocks)
        if (block) block(info);
}

platform::PredicatePtr predicateWithORConditionForItemsInArray(const platform::Array& items, std::string_view format,
                                                               std::string_view andFormat,
                                                               const platform::Array& arguments,
                                                               platform::ErrorPtr* error) {
    // After the first failure the remaining items map to nullptr without being parsed, so *error
    // keeps the failure that came first.
    bool failed = false;
    auto perItem = wdx_arrayByMappingWithBlock(items, [&](const Value& item) {
        auto predicate = failed ? nullptr : platform::Predicate::predicateWithFormat(format, {item}, error);
        if (!predicate) failed = true;
        return predicate;
    });
    if (failed) return nullptr;
    auto second = platform::Predicate::predicateWithFormat(andFormat, arguments, error);
    if (!second) return nullptr;
    // For items a and b the result reads (format(a) OR format(b)) AND andFormat(arguments).
    return platform::Predicate::andPredicateWithSubpredicates(
        {platform::Predicate::orPredicateWithSubpredicates(std::move(perItem)), std::move(second)});
}

platform::RegularExpressionPtr orvo_regexWithPattern(const std::optional<std::string>& pattern) {
    platform::ErrorPtr error;
    platform::RegularExpressionPtr regex;
    // An absent pattern leaves both regex and error null, so it takes the same logging path as a
    // pattern that does not compile, with a nil pattern in the line.
    if (pattern) regex = platform::RegularExpression::create(*pattern, platform::RegularExpression::None, &error);
    if (!regex) {
        WDXLogError("Unable to create regex with pattern: %@,\n error: %@", pattern ? Value(*pattern) : Value(), error);
    }
    return regex;
}

bool orvo_doesRegexPattern(const std::optional<std::string>& pattern, std::string_view text) {
    auto regex = orvo_regexWithPattern(pattern);
    if (!regex) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "regex");
        WDXLogError("Invalid parameter not satisfying: %s", "regex");
        return false;
    }
    return orvo_doesRegexPatternMatchWithString(*regex, text);
}

bool orvo_doesRegexPatternMatchWithString(const platform::RegularExpression& regex, std::string_view text) {
    return regex.firstMatch(text).has_value();
}
