// Vizlet data: the instance data that fills one Vizlet template, element ID
// to element data, in the legacy form (one element map) or the state form
// "v2" (named states, each with an element map, a default and a current
// state, analytics events, on-load actions and app-data subscriptions).
//
// ORVOVizletDataPayload is the JSON of a templated result or of a stored
// message's templateData, read to find out which form it is.
//
// Vizlet data is made on its maker's thread and then used on one thread at a
// time (the main thread); the current state and the per-state parse cache
// are guarded all the same.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "foundation/ORVOVizletAnalytics.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "vizlets/data/ORVOVizletElementData.h"

CARDSERVICES_API_BEGIN

class ORVOGenericMessagePayload;

extern const char* const ORVOVizletDataVersionV2;  // "v2", compared without regard to case

class ORVOVizletSubscribersConfig : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletSubscribersConfig)
    std::optional<std::vector<std::string>> appData;
};

class ORVOVizletDataPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletDataPayload)
    std::optional<std::string> version;
    std::optional<std::string> defaultState;
    std::optional<platform::Dictionary> states;
    std::shared_ptr<ORVOVizletAnalytics> analytics;
    ORVOVizletElementDataPtr onLoad;
    std::shared_ptr<ORVOVizletSubscribersConfig> subscribersConfig;  // "subscribers"
};

class ORVOVizletData : public platform::Object {
public:
    using ElementMap = std::map<std::string, ORVOVizletElementDataPtr>;

    // The state form; nil unless the version is "v2" in some case.
    static std::shared_ptr<ORVOVizletData> initWithTemplateID(
        std::optional<std::string> templateID, std::optional<std::string> version,
        std::optional<platform::Dictionary> states, std::optional<std::string> defaultState,
        std::shared_ptr<ORVOVizletAnalytics> analytics = nullptr, ORVOVizletElementDataPtr onLoad = nullptr,
        std::shared_ptr<ORVOVizletSubscribersConfig> subscribersConfig = nullptr, platform::Value vizletKVStore = {});
    // The legacy form: the element map parsed at once.
    static std::shared_ptr<ORVOVizletData> initWithTemplateIDElementsData(
        std::optional<std::string> templateID, const platform::Value& elementsData,
        std::shared_ptr<ORVOVizletAnalytics> analytics = nullptr, ORVOVizletElementDataPtr onLoad = nullptr,
        std::shared_ptr<ORVOVizletSubscribersConfig> subscribersConfig = nullptr);
    // The data of a stored generic message (payload1.templateData), or nil.
    static std::shared_ptr<ORVOVizletData> vizletDataWithMessage(const ORVOGenericMessagePayload& message);

    // The parsed element map of the current state (legacy: the one map); nil
    // for an unsupported version or when there is no state.
    std::shared_ptr<const ElementMap> parsedElementsData();

    // The state chosen last, else the default state.
    std::optional<std::string> currentState() const;
    void setCurrentState(std::optional<std::string> state);

    const std::optional<std::string>& templateID() const { return templateID_; }
    const std::optional<platform::Dictionary>& states() const { return states_; }
    const std::optional<std::string>& defaultState() const { return defaultState_; }
    const std::optional<std::string>& version() const { return version_; }
    const std::shared_ptr<ORVOVizletAnalytics>& analytics() const { return analytics_; }
    const ORVOVizletElementDataPtr& onLoad() const { return onLoad_; }
    const std::shared_ptr<ORVOVizletSubscribersConfig>& subscribersConfig() const { return subscribersConfig_; }
    // Never nil: an empty dictionary when none was given.
    const platform::Value& kvStore() const { return kvStore_; }

    // Element map parsing: "__transformer" dropped, entries that do not read
    // as element data skipped (after the mapper's ERROR line).
    static std::shared_ptr<const ElementMap> parseElementMap(const platform::Value& map);

    std::string className() const override { return "ORVOVizletData"; }

private:
    ORVOVizletData() = default;
    // Parses one state into the cache (caller holds the lock).
    void updateParsedElementsDataForState(const std::optional<std::string>& state) CS_REQUIRES(mutex_);

    std::optional<std::string> templateID_;
    std::optional<platform::Dictionary> states_;
    std::optional<std::string> defaultState_;
    std::optional<std::string> version_;
    std::shared_ptr<ORVOVizletAnalytics> analytics_;
    ORVOVizletElementDataPtr onLoad_;
    std::shared_ptr<ORVOVizletSubscribersConfig> subscribersConfig_;
    platform::Value kvStore_;

    mutable platform::Mutex mutex_;
    std::optional<std::string> currentState_ CS_GUARDED_BY(mutex_);
    std::shared_ptr<const ElementMap> oldFormatParsedElementsData_ CS_GUARDED_BY(mutex_);
    std::map<std::string, std::shared_ptr<const ElementMap>> parsedElementsDataPerState_ CS_GUARDED_BY(mutex_);
};

using ORVOVizletDataPtr = std::shared_ptr<ORVOVizletData>;

CARDSERVICES_API_END
