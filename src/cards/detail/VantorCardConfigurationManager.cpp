/*
 * Finds the settings property list through the main bundle's Info.plist, parses it on first demand
 * and keeps the dictionary for the life of the instance. The key getters go through
 * configurationDictionary(), so whichever is called first triggers the file read, done with mutex_
 * held. The getters do not judge what they return; configViolation is the separate check that a
 * caller runs before relying on the values.
 */
#include "cards/detail/VantorCardConfigurationManager.h"

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/PropertyList.h"

namespace cards::detail {

namespace {

platform::Mutex sharedMutex;
std::shared_ptr<VantorCardConfigurationManager> sharedInstance CS_GUARDED_BY(sharedMutex);

bool isHTTPSURL(const platform::Url& url) {
    auto parts = platform::parseURL(url.text);
    return parts && parts->scheme == "https" && parts->host && !parts->host->empty();
}

}  // namespace

std::shared_ptr<VantorCardConfigurationManager> VantorCardConfigurationManager::sharedManager() {
    platform::MutexLock lock(sharedMutex);
    if (!sharedInstance) sharedInstance = std::make_shared<VantorCardConfigurationManager>();
    return sharedInstance;
}

// Code that already holds the old instance keeps it alive, along with the dictionary it has read.
// Only later sharedManager calls get a new one.
void VantorCardConfigurationManager::resetSharedProvider() {
    platform::MutexLock lock(sharedMutex);
    sharedInstance.reset();
}

std::optional<std::string> VantorCardConfigurationManager::configFileName() const {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    platform::Value name = bundle->objectForInfoDictionaryKey(kInfoPlistKey);
    // A value that is not text counts as no name.
    if (const auto* text = name.asString()) return *text;
    return std::nullopt;
}

platform::Value VantorCardConfigurationManager::configurationDictionary() {
    platform::MutexLock lock(mutex_);
    if (!configurationDictionary_.isNil()) return configurationDictionary_;
    auto name = configFileName();
    auto bundle = platform::Bundle::mainBundle();
    if (!name || name->empty() || !bundle) return platform::Value();
    auto path = bundle->pathForResource(*name, "plist");
    if (!path) return platform::Value();
    platform::PropertyList::ReadOptions options;
    // Size and nesting are both capped, because the file comes from the host and not from the SDK.
    options.maxBytes = kMaxConfigurationBytes;
    options.maxDepth = 16;
    platform::ErrorPtr error;
    platform::Value dictionary = platform::PropertyList::readFile(*path, options, nullptr, &error);
    // A list that parses but has another root, such as an array, ends here too. Nothing is kept,
    // so configurationDictionary_ stays nil and the next call starts over.
    if (!dictionary.isDictionary()) {
        WDXLogError("The card SDK property list %@ could not be read: %@", *name, error);
        return platform::Value();
    }
    configurationDictionary_ = dictionary;
    return configurationDictionary_;
}

platform::Value VantorCardConfigurationManager::numberForKey(const std::string& key) {
    return configurationDictionary()[key];
}

platform::Value VantorCardConfigurationManager::stringForKey(const std::string& key) {
    return configurationDictionary()[key];
}

std::optional<platform::Url> VantorCardConfigurationManager::URLForKey(const std::string& key) {
    platform::Value value = configurationDictionary()[key];
    const auto* text = value.asString();
    if (!text) return std::nullopt;
    return platform::urlWithString(*text);
}

std::optional<std::string> VantorCardConfigurationManager::configViolation() {
    // These four tests look only for nil: an empty text, or a number where a text is expected,
    // passes.
    if (tenantID().isNil()) return violationMessageForProperty(kTenantID);
    if (storeAppID().isNil()) return violationMessageForProperty(kStoreAppID);
    if (sdkName().isNil()) return violationMessageForProperty(kSDKName);
    if (apiKey().isNil()) return violationMessageForProperty(kAPIKey);
    for (const char* key : {kSDKAuthURL, kCardsURL}) {
        auto url = URLForKey(key);
        // Text that does not form a URL, or a value that is not text, is reported as missing too,
        // since URLForKey answers empty for each of these.
        if (!url) return violationMessageForProperty(key);
        // Session tokens and card data only ever travel over TLS.
        if (!isHTTPSURL(*url)) return "[ " + std::string(key) + " ] must be an https URL in externally added plist";
    }
    return std::nullopt;
}

std::string VantorCardConfigurationManager::violationMessageForProperty(const std::string& key) {
    return "[ " + key + " ] is missing in externally added plist";
}

}  // namespace cards::detail
