/*
 * Carries the app configuration in and out of two forms, JSON and a keyed archive. The property
 * tables drive the JSON side: they pair fields with value transformers, some looked up by name and
 * some built by the helpers here, which drop or default input they cannot use. The encodeWithCoder
 * and initWithCoder pairs drive the archive side and bypass those transformers, so enumerations
 * are names in JSON but numbers in an archive. Both methods of a pair must use the same key text
 * for a field. The classes nest, with the app configuration holding the collection settings and
 * those holding the fetch settings.
 */
#include "collections/state/ORVOAppConfig.h"

#include <array>
#include <string_view>
#include <utility>

#include "collections/detail/OptionalText.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ValueTransformer.h"
#include "foundation/WDXLog.h"

using platform::Dictionary;
using platform::ErrorPtr;
using platform::KeyedClass;
using platform::Value;
namespace keyed = platform::keyed;
using orvo::collections::detail::optionalText;

namespace {

// A string-to-number enumeration: an unknown or missing text reads as 0; a
// number outside the table writes no value.
template <std::size_t N>
ValueTransformerPtr enumTransformer(const std::array<std::string_view, N>& names) {
    // Both lambdas copy the array, so the transformer does not depend on the caller's reference
    // staying alive; the copied views point at string literals, which last for the whole program.
    return ValueTransformer::make(
        [names](const Value& value, bool*, ErrorPtr*) -> Value {
            // The match is exact and case-sensitive: with the sync mode names, "lazySync" gives 1
            // while "LazySync" matches nothing and gives 0.
            if (const auto* text = value.asString()) {
                for (std::size_t i = 0; i < N; ++i)
                    if (*text == names[i]) return Value(static_cast<unsigned long long>(i));
            }
            // Zero is also the index of the first name, so unrecognised input cannot be told apart
            // from "completeSync" or "doorAuth" afterwards.
            return Value(0ULL);
        },
        [names](const Value& value, bool*, ErrorPtr*) -> Value {
            const auto number = value.asUInt64();
            // The bound keeps the index inside the table. With two names, 1 writes "lazySync" and
            // 2 writes an empty value.
            if (!number || *number >= N) return Value();
            return Value(std::string(names[*number]));
        });
}

// A name's position is the number it reads as, so the order must follow the enumerator values in
// the header. Inserting a name in the middle would shift the meaning of each name after it.
constexpr std::array<std::string_view, 2> kSyncModeNames{"completeSync", "lazySync"};
constexpr std::array<std::string_view, 4> kFetchTriggerNames{"doorAuth", "appConfig", "doorConnect", "onDemand"};

ValueTransformerPtr stringTransformer() {
    return ValueTransformer::valueTransformerForName(ORVOStringValueTransformerName);
}

// Collection ID to version text, each key and value through the string
// transformer; entries that give nil are left out. Forward only.
ValueTransformerPtr collectionVersionsTransformer() {
    return ValueTransformer::make([](const Value& value, bool*, ErrorPtr*) -> Value {
        // Anything but a dictionary gives an empty dictionary, not nil, so the outcome differs
        // from that of the string array transformer below, which gives nil for a value of the
        // wrong type.
        if (!value.isDictionary()) {
            WDXLogError("Received unknown input: %@", value);
            return Value(Dictionary{});
        }
        const auto strings = stringTransformer();
        Dictionary result;
        for (const auto& [key, entry] : value.dictionaryRef()) {
            const Value k = strings->transformedValue(Value(key));
            const Value v = strings->transformedValue(entry);
            // Both sides are checked before stringRef is used on the key. One bad entry costs only
            // itself; the remaining entries are still converted.
            if (!k.isString() || !v.isString()) {
                WDXLogError("Ignoring entry since key/value is nil, key: %@, value: %@", k, v);
                continue;
            }
            result.set(k.stringRef(), v);
        }
        return Value(std::move(result));
    });
}

// An array whose elements each pass through the string transformer;
// elements that give nil are left out, a value that is not an array reads
// as nil.
ValueTransformerPtr stringArrayTransformer() {
    // Dropped elements close up: if the second of three elements gives nil, the result has two and
    // the third moves to index 1. An empty array stays an empty array.
    auto map = [](const Value& value, bool*, ErrorPtr*) -> Value {
        if (!value.isArray()) return Value();
        const auto strings = stringTransformer();
        platform::Array result;
        for (const auto& element : value.arrayRef()) {
            Value text = strings->transformedValue(element);
            if (text.isString()) result.push_back(std::move(text));
        }
        return Value(std::move(result));
    };
    // The same function serves both directions, so writing filters elements just as reading does.
    return ValueTransformer::make(map, map);
}

// An absent number becomes an empty value, while a stored 0 stays a number, so "not set" and zero
// remain distinct.
Value optionalNumber(const std::optional<double>& number) { return number ? Value(*number) : Value(); }
// An absent list gives an empty value and a present list without elements gives an empty array;
// decodeStrings keeps the same distinction by returning nullopt only when no array is decoded.
Value optionalStrings(const std::optional<std::vector<std::string>>& texts) {
    if (!texts) return Value();
    platform::Array array;
    for (const auto& t : *texts) array.push_back(Value(t));
    return Value(std::move(array));
}

std::optional<double> decodeOptionalNumber(platform::KeyedUnarchiver& coder, std::string_view key) {
    return coder.decodeNumber(key).asNumber();
}

std::optional<std::vector<std::string>> decodeStrings(platform::KeyedUnarchiver& coder, std::string_view key) {
    auto array = coder.decodeArrayOf({keyed::kString}, key);
    if (!array) return std::nullopt;
    std::vector<std::string> result;
    for (const auto& v : *array)
        if (v.isString()) result.push_back(v.stringRef());
    return result;
}

}  // namespace

// The two enumeration fields are given a function that builds their transformer, since
// enumTransformer needs a name table and has no registered name to look up. The number it yields
// is the enumerator's value.
ORVO_MODEL_PROPERTIES(
    ORVODynamicCollectionFetchConfig,
    property("collectionID", &ORVODynamicCollectionFetchConfig::collectionID)
        .transformer(ORVOStringValueTransformerName),
    property("subscribe", &ORVODynamicCollectionFetchConfig::subscribe).transformer(ORVOBooleanValueTransformerName),
    property("batchSize", &ORVODynamicCollectionFetchConfig::batchSize).transformer(ORVONumberValueTransformerName),
    property("syncMode", &ORVODynamicCollectionFetchConfig::syncMode)
        .transformer(std::function<ValueTransformerPtr()>([] { return enumTransformer(kSyncModeNames); })),
    property("fetchTrigger", &ORVODynamicCollectionFetchConfig::fetchTrigger)
        .transformer(std::function<ValueTransformerPtr()>([] { return enumTransformer(kFetchTriggerNames); })))

ORVO_MODEL_PROPERTIES(ORVODynamicCollectionConfig,
                      property("vizlet", &ORVODynamicCollectionConfig::vizlet)
                          .transformer(orvo_arrayOfModels<ORVODynamicCollectionFetchConfig>()))

ORVO_MODEL_PROPERTIES(
    ORVOAppConfig,
    property("supportStartTimeInHrs", &ORVOAppConfig::supportStartTimeInHrs)
        .transformer(ORVONumberValueTransformerName),
    property("supportEndTimeInHrs", &ORVOAppConfig::supportEndTimeInHrs).transformer(ORVONumberValueTransformerName),
    property("billUploadProcessingText", &ORVOAppConfig::billUploadProcessingText)
        .transformer(ORVOStringValueTransformerName),
    property("currentVersionPerCollectionIDs", &ORVOAppConfig::currentVersionPerCollectionIDs)
        .transformer(std::function<ValueTransformerPtr()>(collectionVersionsTransformer)),
    property("A2APublicKeysLastUpdateTime", &ORVOAppConfig::A2APublicKeysLastUpdateTime)
        .transformer(ORVONumberValueTransformerName),
    property("screenCaptureRestrictedTemplateIDs", &ORVOAppConfig::screenCaptureRestrictedTemplateIDs)
        .transformer(std::function<ValueTransformerPtr()>(stringArrayTransformer)),
    property("defaultCurrency", &ORVOAppConfig::defaultCurrency).transformer(ORVOStringValueTransformerName),
    property("countryISOCode", &ORVOAppConfig::countryISOCode).transformer(ORVOStringValueTransformerName),
    property("supportedLocales", &ORVOAppConfig::supportedLocales)
        .transformer(std::function<ValueTransformerPtr()>(stringArrayTransformer)),
    property("themeID", &ORVOAppConfig::themeID).transformer(ORVOStringValueTransformerName),
    property("countryCode", &ORVOAppConfig::countryCode).transformer(ORVOStringValueTransformerName),
    property("appID", &ORVOAppConfig::appID).transformer(ORVOStringValueTransformerName),
    property("deeplinkName", &ORVOAppConfig::deeplinkName).transformer(ORVOStringValueTransformerName),
    property("dynamicCollectionsConfig", &ORVOAppConfig::dynamicCollectionsConfig)
        .key("dynamicCollections")
        .transformer(orvo_nestedModel<ORVODynamicCollectionConfig>()))

void ORVODynamicCollectionFetchConfig::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(optionalText(collectionID), "collectionID");
    coder.encodeBool(subscribe, "subscribe");
    coder.encodeObject(optionalNumber(batchSize), "batchSize");
    // Enumerations are archived by number, not by JSON name, so changing an enumerator's value
    // changes what existing archives mean.
    coder.encodeInt64(static_cast<std::int64_t>(syncMode), "syncMode");
    coder.encodeInt64(static_cast<std::int64_t>(fetchTrigger), "fetchTrigger");
}

bool ORVODynamicCollectionFetchConfig::initWithCoder(platform::KeyedUnarchiver& coder) {
    collectionID = coder.decodeString("collectionID");
    subscribe = coder.decodeBool("subscribe");
    batchSize = decodeOptionalNumber(coder, "batchSize");
    syncMode = static_cast<ORVODynamicCollectionSyncMode>(coder.decodeInt64("syncMode"));
    fetchTrigger = static_cast<ORVODynamicCollectionFetchTrigger>(coder.decodeInt64("fetchTrigger"));
    // The error is checked once, after all reads, so on a false return the fields have already
    // been overwritten.
    return !coder.error();
}

void ORVODynamicCollectionConfig::encodeWithCoder(platform::KeyedArchiver& coder) const {
    platform::Array array;
    // Null entries are left out, so the archived array can be shorter than the vector.
    for (const auto& config : vizlet)
        if (config) array.push_back(Value(config));
    // The test looks at the vector, not the filtered array: an empty vector writes an empty value,
    // while a vector holding only null entries writes an empty array.
    coder.encodeObject(vizlet.empty() ? Value() : Value(std::move(array)), "vizlet");
}

bool ORVODynamicCollectionConfig::initWithCoder(platform::KeyedUnarchiver& coder) {
    // Clearing first keeps a decode into an already filled object from appending to its old
    // entries, and leaves the vector empty when no array is decoded.
    vizlet.clear();
    // Only the fetch settings class is named as allowed for the elements; one that does not
    // convert to it is skipped instead of being stored as a null pointer.
    if (auto array = coder.decodeArrayOf({KeyedClass::classNameOf<ORVODynamicCollectionFetchConfig>()}, "vizlet")) {
        for (const auto& v : *array)
            if (auto config = v.objectAs<ORVODynamicCollectionFetchConfig>()) vizlet.push_back(std::move(config));
    }
    return !coder.error();
}

void ORVOAppConfig::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(optionalNumber(supportStartTimeInHrs), "supportStartTimeInHrs");
    coder.encodeObject(optionalNumber(supportEndTimeInHrs), "supportEndTimeInHrs");
    coder.encodeObject(optionalText(billUploadProcessingText), "billUploadProcessingText");
    // The versions are archived even though their JSON transformer has no reverse direction, so
    // the archive is the one form here that writes them back out.
    coder.encodeObject(currentVersionPerCollectionIDs ? Value(*currentVersionPerCollectionIDs) : Value(),
                       "currentVersionPerCollectionIDs");
    coder.encodeObject(optionalNumber(A2APublicKeysLastUpdateTime), "A2APublicKeysLastUpdateTime");
    coder.encodeObject(optionalStrings(screenCaptureRestrictedTemplateIDs), "screenCaptureRestrictedTemplateIDs");
    coder.encodeObject(optionalText(defaultCurrency), "defaultCurrency");
    coder.encodeObject(optionalText(countryISOCode), "countryISOCode");
    coder.encodeObject(optionalStrings(supportedLocales), "supportedLocales");
    coder.encodeObject(optionalText(themeID), "themeID");
    coder.encodeObject(optionalText(countryCode), "countryCode");
    coder.encodeObject(optionalText(appID), "appID");
    coder.encodeObject(optionalText(deeplinkName), "deeplinkName");
    // The archive key is the property name, whereas the JSON key is "dynamicCollections"; the two
    // are not interchangeable. A null pointer is written as an empty value.
    coder.encodeObject(dynamicCollectionsConfig ? Value(dynamicCollectionsConfig) : Value(),
                       "dynamicCollectionsConfig");
}

bool ORVOAppConfig::initWithCoder(platform::KeyedUnarchiver& coder) {
    supportStartTimeInHrs = decodeOptionalNumber(coder, "supportStartTimeInHrs");
    supportEndTimeInHrs = decodeOptionalNumber(coder, "supportEndTimeInHrs");
    billUploadProcessingText = coder.decodeString("billUploadProcessingText");
    // Decoding names strings as the allowed class, which fits what the JSON transformer lets
    // through: text keys with text values.
    currentVersionPerCollectionIDs = coder.decodeDictionaryOf({keyed::kString}, "currentVersionPerCollectionIDs");
    A2APublicKeysLastUpdateTime = decodeOptionalNumber(coder, "A2APublicKeysLastUpdateTime");
    screenCaptureRestrictedTemplateIDs = decodeStrings(coder, "screenCaptureRestrictedTemplateIDs");
    defaultCurrency = coder.decodeString("defaultCurrency");
    countryISOCode = coder.decodeString("countryISOCode");
    supportedLocales = decodeStrings(coder, "supportedLocales");
    themeID = coder.decodeString("themeID");
    countryCode = coder.decodeString("countryCode");
    appID = coder.decodeString("appID");
    deeplinkName = coder.decodeString("deeplinkName");
    dynamicCollectionsConfig = coder.decodeObjectOfClass<ORVODynamicCollectionConfig>("dynamicCollectionsConfig");
    return !coder.error();
}

// Follows the nesting from the outermost class to the innermost. A new archived class placed
// inside any of these has to be added here as well.
platform::KeyedClassList ORVOAppConfig::archiveClasses() {
    return {KeyedClass::of<ORVOAppConfig>(), KeyedClass::of<ORVODynamicCollectionConfig>(),
            KeyedClass::of<ORVODynamicCollectionFetchConfig>()};
}
