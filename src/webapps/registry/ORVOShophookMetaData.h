// The web mini-app records: one mini-app (ORVOShophookMetaData) with its
// behaviour flags, the mini-app categories, and the registry's content as
// Vizlet template data. Every record except the loader configuration keeps
// the JSON it was read from and writes back the keys it does not declare.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// The Vizlet a page shows while its mini-app starts.
class ORVOShophookLoaderConfig : public ORVOModel {
public:
    ORVO_MODEL(ORVOShophookLoaderConfig)
    std::optional<std::string> templateID;
    std::optional<platform::Dictionary> templateData;
};

class ORVOShophookPayloadKeeper : public ORVOOriginalPayloadModelProtocol {
public:
    platform::Value originalPayloadValue;
    platform::Value originalPayload() const override { return originalPayloadValue; }
    void setOriginalPayload(platform::Value payload) override { originalPayloadValue = std::move(payload); }
};

class ORVOShophookCommonAttributes : public ORVOModel, public ORVOShophookPayloadKeeper {
public:
    ORVO_MODEL(ORVOShophookCommonAttributes)
    bool addUserIdentificationToken = false;
    bool addSessionAuthToken = false;
    bool addUserID = false;
    std::optional<std::vector<std::string>> requiredPlugins;
    bool useBasicPlugins = false;
    bool removeNavigationBar = false;
    bool enableBackNavigationGesture = false;
    bool loadInBackground = false;
    bool removeBlockingLoader = false;
    std::shared_ptr<ORVOShophookLoaderConfig> startLoader;
    std::optional<std::string> category;
    std::optional<std::vector<std::string>> ifiList;
    std::optional<std::vector<std::string>> corpIDList;
};

class ORVOShophookIOSAttributes : public ORVOModel, public ORVOShophookPayloadKeeper {
public:
    ORVO_MODEL(ORVOShophookIOSAttributes)
    std::optional<std::string> minSupportedVersion;
    std::optional<std::string> maxSupportedVersion;
    bool isDisabled = false;
    bool disableWebViewBounce = false;
};

class ORVOShophookAttributes : public ORVOModel, public ORVOShophookPayloadKeeper {
public:
    ORVO_MODEL(ORVOShophookAttributes)
    std::shared_ptr<ORVOShophookCommonAttributes> common;
    std::shared_ptr<ORVOShophookIOSAttributes> ios;

    // Answers from `common` (NO or nil when it is absent).
    bool addUserIdentificationToken() const { return common && common->addUserIdentificationToken; }
    bool addSessionAuthToken() const { return common && common->addSessionAuthToken; }
    bool removeNavigationBar() const { return common && common->removeNavigationBar; }
    bool addUserID() const { return common && common->addUserID; }
    std::optional<std::vector<std::string>> requiredPlugins() const {
        return common ? common->requiredPlugins : std::nullopt;
    }
    bool useBasicPlugins() const { return common && common->useBasicPlugins; }
    bool removeBlockingLoader() const { return common && common->removeBlockingLoader; }
    bool enableBackNavigationGesture() const { return common && common->enableBackNavigationGesture; }
    // Answers from `ios`.
    bool isDisabled() const { return ios && ios->isDisabled; }
    std::optional<std::string> minSupportedVersion() const { return ios ? ios->minSupportedVersion : std::nullopt; }
    std::optional<std::string> maxSupportedVersion() const { return ios ? ios->maxSupportedVersion : std::nullopt; }
};

// One mini-app: the item data of one item of the mini-app collection.
class ORVOShophookMetaData : public ORVOModel, public ORVOShophookPayloadKeeper {
public:
    ORVO_MODEL(ORVOShophookMetaData)
    std::optional<std::string> shophookID;
    std::optional<std::string> displayName;
    std::optional<platform::Url> launchURL;
    std::optional<platform::Url> iconURL;
    std::optional<platform::Url> scriptBundleURL;
    std::optional<double> sortOrder;
    std::shared_ptr<ORVOShophookAttributes> attributes;

    // A new record with the same field values (the attribute objects are shared).
    std::shared_ptr<ORVOShophookMetaData> copy() const;
};

using ORVOShophookMetaDataPtr = std::shared_ptr<ORVOShophookMetaData>;

class ORVOShophookCategory : public ORVOModel, public ORVOShophookPayloadKeeper {
public:
    ORVO_MODEL(ORVOShophookCategory)
    std::optional<std::string> category;
    std::optional<std::string> displayName;
    std::optional<double> sortOrder;
};

using ORVOShophookCategoryPtr = std::shared_ptr<ORVOShophookCategory>;

class ORVOShophooksManager;

// The registry's content as data for a Vizlet template: every record as
// stored (unfiltered, unsorted, launch URLs as received).
class ORVOShophooksVizletModel : public ORVOModel {
public:
    ORVO_MODEL(ORVOShophooksVizletModel)
    std::vector<ORVOShophookMetaDataPtr> shophooks;
    std::vector<ORVOShophookCategoryPtr> shophooksCategory;

    static std::shared_ptr<ORVOShophooksVizletModel> initWithShophooksManager(const ORVOShophooksManager& manager);
};

CARDSERVICES_API_END
