/*
 * Passes usage events to the analytics sink, whether they arrive by direct call or by
 * notification. The constructor configures the sink before it adds the observer, so no
 * notification is handled with the sink still unconfigured. A notification is unpacked and goes
 * through the same logEventWithName() path as a direct call, which merges the defaults, cuts names
 * and text, and then calls the sink. The defaults are shared between callers behind Synchronized,
 * and the limits are atomics read anew for each event.
 */
#include "foundation/ORVOAnalyticsManager.h"

#include "foundation/CollectionHelpers.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/PropertyList.h"

using platform::Dictionary;
using platform::Value;

std::atomic<std::int64_t> AnalyticsEventNameMaxLength{40};
std::atomic<std::int64_t> AnalyticsParamNameMaxLength{40};
std::atomic<std::int64_t> AnalyticsParamValueMaxLength{100};

const char* const ORVOAnalyticsNotification = "ORVOAnalyticsNotification";
const char* const ORVOAnalyticsEventName = "ORVOAnalyticsNotificationEventName";
const char* const ORVOAnalyticsEventParams = "ORVOAnalyticsNotificationEventParams";

namespace {

// The options of the sink from the host's property list, if it has a readable one.
Dictionary optionsFromBundle(const std::string& configFileName) {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return {};
    auto path = bundle->pathForResource(configFileName, "plist");
    if (!path) return {};
    const Value options = platform::PropertyList::readFile(*path);
    // A property list may have an array or another type at its root; that counts as no options.
    return options.isDictionary() ? options.dictionaryRef() : Dictionary{};
}

}  // namespace

ORVOAnalyticsManager::ORVOAnalyticsManager(const std::string& configFileName,
                                           std::shared_ptr<platform::AnalyticsSink> sink,
                                           platform::NotificationCenter* center)
    : sink_(sink ? std::move(sink) : platform::AnalyticsSink::shared()) {
    sink_->configure(optionsFromBundle(configFileName));
    if (!center) center = &platform::NotificationCenter::defaultCenter();
    // The token is ended first thing in the destructor, and the centre lets
    // no delivery start or run on past that, so `this` outlives every call.
    auto handler = [this](const platform::Notification& notification) { logEventFromNotification(notification); };
    observation_ = center->addObserverOnCurrentQueue(ORVOAnalyticsNotification, nullptr, handler).scoped();
}

void ORVOAnalyticsManager::logEventFromNotification(const platform::Notification& notification) {
    const Value name = notification.userInfo[ORVOAnalyticsEventName];
    const Value params = notification.userInfo[ORVOAnalyticsEventParams];
    // An event without a name cannot be logged.
    if (!name.isString()) return;
    // Parameters that are missing or not a dictionary don't stop the event: it goes out with the
    // defaults alone.
    logEventWithName(name.stringRef(), params.isDictionary() ? params.dictionaryRef() : Dictionary{});
}

ORVOAnalyticsManager::~ORVOAnalyticsManager() { observation_.reset(); }

// Steps through the text by UTF-8 lead byte, adding up UTF-16 units until the next character would
// pass the limit. With limit 3, "ab" followed by an emoji gives "ab": the letters use 2 units, the
// emoji needs 2 more, and 4 exceeds 3.
std::string ORVOAnalyticsManager::limitLength(const std::string& text, std::int64_t limit) {
    if (limit <= 0) return {};
    const std::size_t n = text.size();
    std::int64_t units = 0;
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c >= 0xF0) {
            length = 4;
        } else if (c >= 0xE0) {
            length = 3;
        } else if (c >= 0xC0) {
            length = 2;
        }
        // A sequence cut short by the end of the text counts only the bytes that are left, so i
        // never passes n.
        if (length > n - i) length = n - i;
        // Four-byte sequences are the characters outside the BMP: a surrogate pair.
        const std::int64_t width = length == 4 ? 2 : 1;
        if (units + width > limit) break;
        units += width;
        i += length;
    }
    return text.substr(0, i);
}

void ORVOAnalyticsManager::logEventWithName(const std::string& name, const Dictionary& params) {
    const std::string eventName = limitLength(name, AnalyticsEventNameMaxLength.load());
    // The second dictionary wins, so the order of arguments is what puts defaults above event
    // values. Merging comes before cutting, so names are matched here at full length.
    const Dictionary merged = wdx_dictionaryByMergingDictionary(params, defaultParams());
    // Both limits are read once, so a change made during the loop can't apply to half an event.
    const std::int64_t nameLimit = AnalyticsParamNameMaxLength.load();
    const std::int64_t valueLimit = AnalyticsParamValueMaxLength.load();
    Dictionary cut;
    cut.reserve(merged.size());
    for (const auto& [key, value] : merged) {
        Value v = value;
        if (const auto* text = value.asString()) {
            // Cutting only drops bytes from the end, so an equal size means the text is unchanged
            // and the original value can be kept.
            if (std::string shortened = limitLength(*text, valueLimit); shortened.size() != text->size())
                v = Value(std::move(shortened));
        }
        cut.set(limitLength(key, nameLimit), std::move(v));
    }
    sink_->logEvent(eventName, cut);
}

void ORVOAnalyticsManager::logEventWithName(const std::string& name) { logEventWithName(name, Dictionary{}); }

void ORVOAnalyticsManager::addDefaultParams(const Dictionary& params) {
    // Reading, merging and replacing happen under one lock; a separate get and set could lose
    // parameters added by another thread in between.
    defaultParams_.withLock([&](Dictionary& current) { current = wdx_dictionaryByMergingDictionary(current, params); });
}

void ORVOAnalyticsManager::setUserPropertyForKey(const std::string& key, const std::string& value) {
    // The sink takes the value first and the key second, the reverse of this method.
    sink_->setUserProperty(value, key);
}

Dictionary ORVOAnalyticsManager::defaultParams() const { return defaultParams_.get(); }

void ORVOAnalyticsManager::setDefaultParams(Dictionary params) { defaultParams_.set(std::move(params)); }
