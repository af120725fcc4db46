/*
 * Turns the template data of a message into element maps that can be looked up by state. Two
 * formats exist: versioned data, whose elements are grouped under named states, and an older one
 * without a version, which has a single map for everything. An unset version_ is what marks the
 * older format later on. For versioned data the default state is parsed at creation and other
 * states on first request, with the results cached per state. The mutex guards that cache together
 * with the current state.
 */
#include "vizlets/data/ORVOVizletData.h"

#include "collections/state/ORVOGenericMessagePayload.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "vizlets/data/detail/VizletMapping.h"

const char* const ORVOVizletDataVersionV2 = "v2";

namespace {

// A missing version is not v2, and case is ignored, so "V2" passes as well. Callers that must tell
// "missing" from "unsupported" test the optional themselves first.
bool isV2(const std::optional<std::string>& version) {
    return version && wdx_caseInsensitiveEqual(*version, ORVOVizletDataVersionV2);
}

}  // namespace

ORVO_MODEL_PROPERTIES(ORVOVizletSubscribersConfig, property("appData", &ORVOVizletSubscribersConfig::appData)
                                                       .transformer(vizlets::detail::stringArrayTransformer()))

ORVO_MODEL_PROPERTIES(
    ORVOVizletDataPayload,
    property("version", &ORVOVizletDataPayload::version).transformer(ORVOStringValueTransformerName),
    property("defaultState", &ORVOVizletDataPayload::defaultState), property("states", &ORVOVizletDataPayload::states),
    property("analytics", &ORVOVizletDataPayload::analytics).transformer(orvo_nestedModel<ORVOVizletAnalytics>()),
    property("onLoad", &ORVOVizletDataPayload::onLoad).transformer(orvo_nestedModel<ORVOVizletElementData>()),
    property("subscribersConfig", &ORVOVizletDataPayload::subscribersConfig)
        .key("subscribers")
        .transformer(orvo_nestedModel<ORVOVizletSubscribersConfig>()))

std::shared_ptr<const ORVOVizletData::ElementMap> ORVOVizletData::parseElementMap(const platform::Value& map) {
    auto parsed = std::make_shared<ElementMap>();
    const platform::Dictionary* d = map.asDictionary();
    // Anything but a dictionary yields an empty map, not null, so a state without usable elements
    // can still be cached and returned.
    if (!d) return parsed;
    for (const auto& [key, value] : *d) {
        // This key is reserved and does not name an element, so it is kept out of the result.
        if (key == "__transformer") continue;
        // An entry that gives no model is left out on its own; the remaining elements are still
        // parsed.
        if (auto element = orvo_modelFromJSONDictionary<ORVOVizletElementData>(value)) parsed->emplace(key, element);
    }
    return parsed;
}

std::shared_ptr<ORVOVizletData> ORVOVizletData::initWithTemplateID(
    std::optional<std::string> templateID, std::optional<std::string> version,
    std::optional<platform::Dictionary> states, std::optional<std::string> defaultState,
    std::shared_ptr<ORVOVizletAnalytics> analytics, ORVOVizletElementDataPtr onLoad,
    std::shared_ptr<ORVOVizletSubscribersConfig> subscribersConfig, platform::Value vizletKVStore) {
    // Only the versioned format is built here. A missing version is refused too, since data
    // without one belongs to initWithTemplateIDElementsData.
    if (!isV2(version)) return nullptr;
    std::shared_ptr<ORVOVizletData> data(new ORVOVizletData());
    data->templateID_ = std::move(templateID);
    data->version_ = std::move(version);
    data->states_ = std::move(states);
    data->defaultState_ = std::move(defaultState);
    data->analytics_ = std::move(analytics);
    data->onLoad_ = std::move(onLoad);
    data->subscribersConfig_ = std::move(subscribersConfig);
    // Guarantees that kvStore_ holds a dictionary, whatever was passed in.
    data->kvStore_ = vizletKVStore.isDictionary() ? std::move(vizletKVStore) : platform::Value(platform::Dictionary());
    // The update below changes the per-state cache and takes no lock itself, so its caller must
    // hold mutex_.
    platform::MutexLock guard(data->mutex_);
    // Without a default state this logs an error and caches nothing, but the object is still
    // returned and becomes usable once a current state is set.
    data->updateParsedElementsDataForState(data->defaultState_);
    return data;
}

std::shared_ptr<ORVOVizletData> ORVOVizletData::initWithTemplateIDElementsData(
    std::optional<std::string> templateID, const platform::Value& elementsData,
    std::shared_ptr<ORVOVizletAnalytics> analytics, ORVOVizletElementDataPtr onLoad,
    std::shared_ptr<ORVOVizletSubscribersConfig> subscribersConfig) {
    // version_, states_ and defaultState_ stay unset on this path; parsedElementsData relies on
    // the missing version to choose the single map.
    std::shared_ptr<ORVOVizletData> data(new ORVOVizletData());
    data->templateID_ = std::move(templateID);
    data->analytics_ = std::move(analytics);
    data->onLoad_ = std::move(onLoad);
    data->subscribersConfig_ = std::move(subscribersConfig);
    data->kvStore_ = platform::Value(platform::Dictionary());
    // Parsing needs no shared state, so it is done before the lock is taken.
    auto parsed = parseElementMap(elementsData);
    platform::MutexLock guard(data->mutex_);
    data->oldFormatParsedElementsData_ = std::move(parsed);
    return data;
}

void ORVOVizletData::updateParsedElementsDataForState(const std::optional<std::string>& state) {
    if (!state) {
        WDXLogError("Can't parse templateData for nil state");
        return;
    }
    platform::Value map;
    if (states_) map = states_->get(*state);
    // Stored even when the map came out empty, so a state without elements is parsed once and then
    // found in the cache. An existing entry is replaced, while holders of the earlier map keep it
    // through their shared pointer.
    parsedElementsDataPerState_[*state] = parseElementMap(map);
}

std::shared_ptr<const ORVOVizletData::ElementMap> ORVOVizletData::parsedElementsData() {
    if (version_ && !isV2(version_)) {
        WDXLogError("Unsupported version of Vizlet Data received");
        return nullptr;
    }
    platform::MutexLock guard(mutex_);
    // Old-format data has one map for all states, so the current state plays no part in the
    // answer.
    if (!version_) return oldFormatParsedElementsData_;
    // A state set explicitly wins over the default. With default "small" and current "large", the
    // first call parses "large" and later calls reuse it.
    const std::optional<std::string> state = currentState_ ? currentState_ : defaultState_;
    if (!state) return nullptr;
    auto it = parsedElementsDataPerState_.find(*state);
    if (it == parsedElementsDataPerState_.end()) {
        updateParsedElementsDataForState(state);
        // The earlier iterator is the end marker and does not point at the new entry, so the
        // lookup is repeated. It succeeds because the state is known to be set and the update then
        // stores an entry for it.
        it = parsedElementsDataPerState_.find(*state);
    }
    return it->second;
}

std::optional<std::string> ORVOVizletData::currentState() const {
    platform::MutexLock guard(mutex_);
    return currentState_ ? currentState_ : defaultState_;
}

void ORVOVizletData::setCurrentState(std::optional<std::string> state) {
    platform::MutexLock guard(mutex_);
    // Only the name is recorded; its elements are parsed at the next parsedElementsData call.
    // Passing no state goes back to the default.
    currentState_ = std::move(state);
}

std::shared_ptr<ORVOVizletData> ORVOVizletData::vizletDataWithMessage(const ORVOGenericMessagePayload& message) {
    platform::Value payload1 = message.payloads ? message.payloads->get("payload1") : platform::Value();
    platform::Value templateData = payload1["templateData"];
    // A payload1 or templateData that is not an object counts as missing.
    if (!templateData.isDictionary()) {
        WDXLogInfo(
            "Ignoring generic messages with missing payload1 or templateData fields while parsing for "
            "templateData");
        return nullptr;
    }
    // Missing attributes only leave the data without a template ID; they do not stop it from being
    // built.
    std::optional<std::string> templateID = message.attributes ? message.attributes->templateID : std::nullopt;
    auto payload = orvo_modelFromJSONDictionary<ORVOVizletDataPayload>(templateData);
    // A version selects the stateful format and must then be v2. With no version, or no payload
    // model at all, the old format is assumed.
    if (payload && payload->version) {
        if (!isV2(payload->version)) {
            WDXLogError("Ignoring, unsupported version of vizlet data received");
            return nullptr;
        }
        return initWithTemplateID(templateID, payload->version, payload->states, payload->defaultState,
                                  payload->analytics, payload->onLoad, payload->subscribersConfig);
    }
    // Here the whole templateData dictionary is the element map. The payload model supplies just
    // the extras, and since it may be null each one is checked.
    return initWithTemplateIDElementsData(templateID, templateData, payload ? payload->analytics : nullptr,
                                          payload ? payload->onLoad : nullptr,
                                          payload ? payload->subscribersConfig : nullptr);
}
