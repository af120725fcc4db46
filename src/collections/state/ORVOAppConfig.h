// ORVOAppConfig: the server's app configuration (support hours, the current
// version of each collection, default currency, country codes, locales,
// theme, app ID, deep-link name, screen-capture-restricted templates and the
// dynamic collection fetch settings). The host reads it from the server's
// JSON and hands it to the user state store, which keeps it as a keyed
// archive whose fields sit under their property names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

// How a dynamic collection is synchronised: JSON "completeSync" / "lazySync".
enum class ORVODynamicCollectionSyncMode : std::uint64_t { Complete = 0, Lazy = 1 };
// What starts a dynamic collection's fetch: JSON "doorAuth", "appConfig",
// "doorConnect", "onDemand".
enum class ORVODynamicCollectionFetchTrigger : std::uint64_t {
    DoorAuth = 0,
    AppConfig = 1,
    DoorConnect = 2,
    OnDemand = 3
};

// The fetch settings of one dynamic collection.
class ORVODynamicCollectionFetchConfig : public ORVOModel, public platform::KeyedCoding {
public:
    ORVO_MODEL(ORVODynamicCollectionFetchConfig)

    ORVODynamicCollectionFetchConfig() = default;
    ORVODynamicCollectionFetchConfig(std::optional<std::string> collectionID, bool shouldSubscribe,
                                     std::optional<double> batchSize, ORVODynamicCollectionSyncMode syncMode,
                                     ORVODynamicCollectionFetchTrigger fetchTrigger)
        : collectionID(std::move(collectionID)),
          subscribe(shouldSubscribe),
          batchSize(batchSize),
          syncMode(syncMode),
          fetchTrigger(fetchTrigger) {}

    std::optional<std::string> collectionID;
    bool subscribe = false;
    std::optional<double> batchSize;
    ORVODynamicCollectionSyncMode syncMode = ORVODynamicCollectionSyncMode::Complete;
    ORVODynamicCollectionFetchTrigger fetchTrigger = ORVODynamicCollectionFetchTrigger::DoorAuth;

    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
};

// The dynamic collection settings: the fetch settings of the Vizlet collections.
class ORVODynamicCollectionConfig : public ORVOModel, public platform::KeyedCoding {
public:
    ORVO_MODEL(ORVODynamicCollectionConfig)

    // JSON "vizlet": an array of objects, or JSON text holding one.
    std::vector<std::shared_ptr<ORVODynamicCollectionFetchConfig>> vizlet;

    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
};

class ORVOAppConfig : public ORVOModel, public platform::KeyedCoding {
public:
    ORVO_MODEL(ORVOAppConfig)

    std::optional<double> supportStartTimeInHrs;
    std::optional<double> supportEndTimeInHrs;
    std::optional<std::string> billUploadProcessingText;
    // Collection ID to collection version text; read only (never written to JSON).
    std::optional<platform::Dictionary> currentVersionPerCollectionIDs;
    std::optional<double> A2APublicKeysLastUpdateTime;
    std::optional<std::vector<std::string>> screenCaptureRestrictedTemplateIDs;
    std::optional<std::string> defaultCurrency;
    std::optional<std::string> countryISOCode;
    std::optional<std::vector<std::string>> supportedLocales;
    std::optional<std::string> themeID;
    std::optional<std::string> countryCode;
    std::optional<std::string> appID;
    std::optional<std::string> deeplinkName;
    // JSON "dynamicCollections".
    std::shared_ptr<ORVODynamicCollectionConfig> dynamicCollectionsConfig;

    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    // The classes an archived configuration may hold.
    static platform::KeyedClassList archiveClasses();
};

using ORVOAppConfigPtr = std::shared_ptr<ORVOAppConfig>;

CARDSERVICES_API_END
