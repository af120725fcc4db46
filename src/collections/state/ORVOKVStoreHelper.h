// ORVOKVStoreHelper: the scoped key-value service behind the template
// script object "KVStore". Three scopes: "Application" (1, in memory for the
// life of the shared instance), "Persistence" (2, the user state store's
// persistent map, written to disk on every change) and "Vizlet" (3, a
// dictionary the caller owns and hands in by address; every change replaces
// it with a new dictionary). Four actions, "setValue", "getValue",
// "removeKey" and "removeAllKeys", each with a request record; every outcome
// comes back in an ORVOKVStoreResponse, never as an exception.
//
// The host creates the shared instance with
// setupSharedInstanceWithVantorUserStore. The actions and the shared-instance
// variable are serialised by one lock, so callers on several threads are
// safe. Stored values never reach a log line: lines name keys, scopes and
// value types only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

extern const char* const KVStore;                          // "KVStore", the script object's name
extern const char* const KVStoreKey;                       // "key"
extern const char* const KVStoreValue;                     // "value"
extern const char* const KVStoreScope;                     // "scope"
extern const char* const KVStoreSetValueAction;            // "setValue"
extern const char* const KVStoreGetValueAction;            // "getValue"
extern const char* const KVStoreRemoveKeyAction;           // "removeKey"
extern const char* const KVStoreRemoveAllKeysAction;       // "removeAllKeys"
extern const char* const ORVOKVStoreErrorDomain;           // "ORVOKVStoreErrorDomain"
extern const char* const ORVOKVStoreScopeTransformerName;  // "ORVOKVStoreScopeTransformerName"

enum ORVOKVStoreScope : std::uint64_t {
    ORVOKVStoreScopeUnknown = 0,
    ORVOKVStoreScopeApplication = 1,
    ORVOKVStoreScopePersistence = 2,
    ORVOKVStoreScopeVizlet = 3,
};

enum ORVOKVStoreErrorCode : long {
    ORVOKVStoreErrorUnknownAction = 0,
    ORVOKVStoreErrorInvalidRequest = 1,
    ORVOKVStoreErrorValueNotFound = 2,
    ORVOKVStoreErrorInvalidScope = 3,
    // The value cannot be kept in the persistent scope (not a property-list
    // object), or the store file could not be written.
    ORVOKVStoreErrorNotStored = 4,
};

class ORVOKVStoreGetValueRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOKVStoreGetValueRequest)
    ORVOKVStoreGetValueRequest() = default;
    ORVOKVStoreGetValueRequest(std::optional<std::string> key, std::uint64_t scope)
        : key(std::move(key)), scope(scope) {}
    std::optional<std::string> key;
    std::uint64_t scope = 0;
};

class ORVOKVStoreSetValueRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOKVStoreSetValueRequest)
    ORVOKVStoreSetValueRequest() = default;
    ORVOKVStoreSetValueRequest(std::optional<std::string> key, platform::Value value, std::uint64_t scope)
        : key(std::move(key)), value(std::move(value)), scope(scope) {}
    std::optional<std::string> key;
    platform::Value value;
    std::uint64_t scope = 0;
    // The record without its value, for log lines.
    std::string description() const override;
};

class ORVOKVStoreRemoveKeyRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOKVStoreRemoveKeyRequest)
    ORVOKVStoreRemoveKeyRequest() = default;
    ORVOKVStoreRemoveKeyRequest(std::optional<std::string> key, std::uint64_t scope)
        : key(std::move(key)), scope(scope) {}
    std::optional<std::string> key;
    std::uint64_t scope = 0;
};

class ORVOKVStoreRemoveAllKeysRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOKVStoreRemoveAllKeysRequest)
    ORVOKVStoreRemoveAllKeysRequest() = default;
    explicit ORVOKVStoreRemoveAllKeysRequest(std::uint64_t scope) : scope(scope) {}
    std::uint64_t scope = 0;
};

// The outcome of one action: a value (successful get), an error, or neither.
class ORVOKVStoreResponse {
public:
    ORVOKVStoreResponse() = default;
    static ORVOKVStoreResponse withValue(platform::Value value) {
        ORVOKVStoreResponse r;
        r.value_ = std::move(value);
        return r;
    }
    static ORVOKVStoreResponse withError(platform::ErrorPtr error) {
        ORVOKVStoreResponse r;
        r.error_ = std::move(error);
        return r;
    }
    const platform::Value& value() const { return value_; }
    const platform::ErrorPtr& error() const { return error_; }

private:
    platform::Value value_;
    platform::ErrorPtr error_;
};

// A user profile; keeps the JSON it was read from.
class ORVOUserProfile : public ORVOModel, public ORVOOriginalPayloadModelProtocol {
public:
    ORVO_MODEL(ORVOUserProfile)
    std::optional<std::string> themeID;
    platform::Value originalPayloadValue;

    platform::Value originalPayload() const override { return originalPayloadValue; }
    void setOriginalPayload(platform::Value payload) override { originalPayloadValue = std::move(payload); }
    // corpID, companyID and empID of the payload joined by "_"; nil (with
    // an ERROR line) when one is missing.
    std::optional<std::string> uniqueIdentifier() const;
};

// The configuration listing the employee profiles; keeps the JSON it was read from.
class ORVOUserProfileConfig : public ORVOModel, public ORVOOriginalPayloadModelProtocol {
public:
    ORVO_MODEL(ORVOUserProfileConfig)
    std::vector<std::shared_ptr<ORVOUserProfile>> employeeProfiles;
    platform::Value originalPayloadValue;

    platform::Value originalPayload() const override { return originalPayloadValue; }
    void setOriginalPayload(platform::Value payload) override { originalPayloadValue = std::move(payload); }
};

class ORVOKVStoreHelper {
public:
    explicit ORVOKVStoreHelper(ORVOVantorUserStorePtr vantorUserStore);
    ~ORVOKVStoreHelper();

    // Makes a new shared instance on the store, replacing any earlier one.
    static void setupSharedInstanceWithVantorUserStore(ORVOVantorUserStorePtr vantorUserStore);
    // The shared instance; null (with an INFO line) before setup or after reset.
    static std::shared_ptr<ORVOKVStoreHelper> sharedInstance();
    static void reset();
    // "Application", "Persistence", "Vizlet" (exact) give 1, 2, 3; anything else 0.
    static std::uint64_t getTransformedScope(const platform::Value& scope);

    // The user state store in use: the one the helper was made with, or the
    // store a reset of it put in its place.
    ORVOVantorUserStorePtr vantorUserStore() const;
    platform::Dictionary applicationLevelKVStore() const;

    // The actions. A null request fails with code 1. `contextLevelKVStore`
    // is the Vizlet scope's dictionary: read and replaced by scope 3 only
    // (a nil or non-dictionary value counts as an empty dictionary); without
    // it a scope-3 action fails with code 3.
    ORVOKVStoreResponse handleSetValueAction(const std::shared_ptr<ORVOKVStoreSetValueRequest>& request,
                                             platform::Value* contextLevelKVStore);
    ORVOKVStoreResponse handleGetValueAction(const std::shared_ptr<ORVOKVStoreGetValueRequest>& request,
                                             platform::Value* contextLevelKVStore);
    ORVOKVStoreResponse handleRemoveKeyAction(const std::shared_ptr<ORVOKVStoreRemoveKeyRequest>& request,
                                              platform::Value* contextLevelKVStore);
    ORVOKVStoreResponse handleRemoveAllKeysAction(const std::shared_ptr<ORVOKVStoreRemoveAllKeysRequest>& request,
                                                  platform::Value* contextLevelKVStore);

    // The plug-in entry: routes by exact action name; the arguments are the
    // JSON form of the matching request record.
    ORVOKVStoreResponse handleAction(const std::string& action, const platform::Value& args,
                                     platform::Value* contextLevelKVStore);
    ORVOKVStoreResponse handleSetActionWithArgs(const platform::Value& args, platform::Value* contextLevelKVStore);
    ORVOKVStoreResponse handleGetActionWithArgs(const platform::Value& args, platform::Value* contextLevelKVStore);
    ORVOKVStoreResponse handleRemoveKeyArgs(const platform::Value& args, platform::Value* contextLevelKVStore);
    ORVOKVStoreResponse handleRemoveAllKeysArgs(const platform::Value& args, platform::Value* contextLevelKVStore);

    // User profiles, kept in the persistent scope under "currentProfile" and "userProfiles".
    std::shared_ptr<ORVOUserProfile> getCurrentUserProfile();
    std::shared_ptr<ORVOUserProfileConfig> getUserProfileConfig();
    void setCurrentUserProfile(const std::shared_ptr<ORVOUserProfile>& profile);
    void setUserProfileConfig(const std::shared_ptr<ORVOUserProfileConfig>& config);

private:
    // The store in use (see vantorUserStore()).
    const ORVOVantorUserStorePtr& currentUserStoreLocked() const CS_REQUIRES(mutex_);

    mutable ORVOVantorUserStorePtr vantorUserStore_ CS_GUARDED_BY(mutex_);
    mutable platform::RecursiveMutex mutex_;
    platform::Dictionary applicationLevelKVStore_ CS_GUARDED_BY(mutex_);
};

// Registers "ORVOKVStoreScopeTransformerName" and
// "ORVOCurrencyValueTransformerName" (once per process; any thread).
void orvo_registerCollectionsValueTransformers();

CARDSERVICES_DETAIL_BEGIN
namespace collections::detail {
// The registrar the framework lists when it is loaded.
void registerValueTransformers();
// The money amounts' part of it (ORVOCurrency.cpp).
void registerMoneyValueTransformers();
}  // namespace collections::detail
CARDSERVICES_DETAIL_END

CARDSERVICES_API_END
