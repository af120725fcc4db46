// VantorCardConfigurationManager: the card SDK's settings, read from the
// property list that the host names under "TrelvaneSdk" in the Info.plist of
// its main bundle (a resource of type "plist" holding a dictionary), once
// per shared instance. It checks the six keys the SDK needs and names the
// first that is missing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

namespace cards::detail {

class VantorCardConfigurationManager {
public:
    static constexpr const char* kInfoPlistKey = "TrelvaneSdk";
    static constexpr const char* kTenantID = "tenantId";
    static constexpr const char* kStoreAppID = "storeAppId";
    static constexpr const char* kSDKName = "sdkName";
    static constexpr const char* kAPIKey = "apiKey";
    static constexpr const char* kSDKAuthURL = "sdkAuthUrl";
    static constexpr const char* kCardsURL = "cardsUrl";
    // Larger configuration files are refused.
    static constexpr std::size_t kMaxConfigurationBytes = 256 * 1024;

    // The process-wide instance, made on first use (once, whichever threads ask).
    static std::shared_ptr<VantorCardConfigurationManager> sharedManager();
    // Drops the instance; the next sharedManager reads the property list again.
    static void resetSharedProvider();

    // The Info.plist text under "TrelvaneSdk", or empty (no lookup is made then).
    std::optional<std::string> configFileName() const;
    // The dictionary of the property list, or empty (read again on the next
    // call until one is held).
    platform::Value configurationDictionary();

    // The value unchanged, without a type test.
    platform::Value numberForKey(const std::string& key);
    platform::Value stringForKey(const std::string& key);
    // A URL from the value's text; empty when it is not text or not a URL.
    std::optional<platform::Url> URLForKey(const std::string& key);

    platform::Value tenantID() { return numberForKey(kTenantID); }
    platform::Value storeAppID() { return stringForKey(kStoreAppID); }
    platform::Value sdkName() { return stringForKey(kSDKName); }
    platform::Value apiKey() { return stringForKey(kAPIKey); }
    std::optional<platform::Url> sdkAuthUrl() { return URLForKey(kSDKAuthURL); }
    std::optional<platform::Url> cardsUrl() { return URLForKey(kCardsURL); }

    // Nil when all six keys give a value and both URLs are https URLs with a
    // host; else the message for the first key (in the table's order) that
    // does not.
    std::optional<std::string> configViolation();
    // "[ <key> ] is missing in externally added plist"
    static std::string violationMessageForProperty(const std::string& key);

private:
    platform::Mutex mutex_;
    platform::Value configurationDictionary_ CS_GUARDED_BY(mutex_);
};

}  // namespace cards::detail
