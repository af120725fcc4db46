/*
 * Builds the transformers that turn JSON values into record fields, and copies one record over
 * another. Most of them report bad input through the success flag and error, while an enumeration
 * quietly takes its fallback. The lambdas own their tables and key lists, so a transformer can
 * outlive the code that built it. For a list of keys, the value is first checked for null under
 * the preferred key and then passed to the named transformer.
 */
#include "vizlets/data/detail/VizletMapping.h"

#include <cmath>

#include "foundation/NamedValueTransformers.h"

namespace vizlets::detail {

ValueTransformerPtr stringArrayTransformer() {
    return ValueTransformer::make([](const platform::Value& v, bool* success, platform::ErrorPtr* error) {
        const platform::Array* a = v.asArray();
        if (!a) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
        auto strings = ValueTransformer::valueTransformerForName(ORVOStringValueTransformerName);
        platform::Array out;
        for (const auto& e : *a) {
            // If no string transformer is registered under the name, entries are copied unchanged.
            platform::Value s = strings ? strings->transformedValue(e, success, error) : e;
            // One bad entry abandons the whole array. A caller that passes no success flag gets no
            // such stop, and the entry's result is kept.
            if (success && !*success) return platform::Value();
            out.push_back(std::move(s));
        }
        return platform::Value(std::move(out));
    });
}

ValueTransformerPtr enumTransformer(EnumTable table, long long fallback) {
    // Both directions share one immutable table, not a copy each.
    auto shared = std::make_shared<const EnumTable>(std::move(table));
    return ValueTransformer::make(
        [shared, fallback](const platform::Value& v, bool*, platform::ErrorPtr*) {
            if (const std::string* s = v.asString()) {
                // The first match wins in both directions, so when two texts share a number, the
                // earlier one is written back.
                for (const auto& [text, number] : *shared)
                    if (text == *s) return platform::Value(number);
            }
            return platform::Value(fallback);
        },
        [shared](const platform::Value& v, bool*, platform::ErrorPtr*) {
            if (v.isNumber()) {
                for (const auto& [text, number] : *shared)
                    if (platform::Value(number) == v) return platform::Value(text);
            }
            return platform::Value();
        });
}

ValueTransformerPtr fontSizeTransformer() {
    static const ValueTransformerPtr transformer = ValueTransformer::make(
        [](const platform::Value& v, bool* success, platform::ErrorPtr* error) {
            auto number = ValueTransformer::valueTransformerForName(ORVONumberValueTransformerName);
            platform::Value read = number ? number->transformedValue(v, success, error) : platform::Value();
            // A nil result is passed on as it is, and a failure was already reported by the number
            // transformer.
            if (read.isNil() || (success && !*success)) return read;
            const double size = read.doubleValue();
            // The finite check is needed for NaN, which would slip past both comparisons. A size
            // of exactly 1000 is accepted.
            if (!read.isNumber() || !std::isfinite(size) || size < 0 || size > kMaxFontSize)
                return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return read;
        },
        [](const platform::Value& v, bool*, platform::ErrorPtr*) { return v; });
    return transformer;
}

ValueTransformerPtr keyListTransformer(const char* transformerName, std::vector<std::string> keys) {
    auto named = ValueTransformer::orvo_multiplePathsTransformerWithTransformerName(transformerName, keys);
    return ValueTransformer::make(
        [named, keys = std::move(keys)](const platform::Value& present, bool* success, platform::ErrorPtr* error) {
            const platform::Value chosen = ValueTransformer::preferredValueFromDictionary(present, keys);
            // Tested before the named transformer runs, so a null under the first key is an error
            // even when a later key holds a usable value. An absent key is nil, not null, and goes
            // on to the named transformer.
            if (chosen.isNull()) return ValueTransformer::orvo_handleInvalidValue(chosen, success, error);
            return named->transformedValue(present, success, error);
        });
}

// The order is the priority: the prefixed key overrides the plain one.
std::vector<std::string> prefixedKeys(const std::string& name) { return {"ios:" + name, name}; }

void mergeInto(ORVOModel& receiver, const ORVOModel& other) {
    // Property accessors belong to one class, so records with different schemas are left
    // untouched.
    if (&receiver.modelSchema() != &other.modelSchema()) return;
    for (const auto& p : receiver.modelSchema().properties()) {
        if (!p.isMapped()) continue;
        platform::Value v = p.get(other);
        // Nil values are skipped, so a merge can't clear a field. A scalar has no nil state, so a
        // 0 in the other record overwrites the receiver's number.
        if (!v.isNil()) p.set(receiver, v, nullptr);
    }
}

}  // namespace vizlets::detail
