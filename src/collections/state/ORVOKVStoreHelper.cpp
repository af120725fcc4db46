/*
 * Runs set, get, remove and remove-all on three key-value scopes, and builds user profile access
 * on top of them. An action arrives by name with JSON arguments, which become a request record
 * whose scope name is turned into a number by a registered transformer. The handler checks the
 * request, takes the instance lock and picks the store by that number: the user store, a
 * dictionary in the helper, or a dictionary at the caller's address. Profile getters and setters
 * use the same handlers with the persistent scope fixed. The shared instance has a separate lock
 * and has to be set up before it can be fetched.
 */
#include "collections/state/ORVOKVStoreHelper.h"

#include <string_view>

#include "foundation/DictionaryAdditions.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ValueTransformer.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"

using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

const char* const KVStore = "KVStore";
// The property tables below spell "key", "value" and "scope" out as literals, so a change to one
// of these three constants must be made there too.
const char* const KVStoreKey = "key";
const char* const KVStoreValue = "value";
const char* const KVStoreScope = "scope";
const char* const KVStoreSetValueAction = "setValue";
const char* const KVStoreGetValueAction = "getValue";
const char* const KVStoreRemoveKeyAction = "removeKey";
const char* const KVStoreRemoveAllKeysAction = "removeAllKeys";
const char* const ORVOKVStoreErrorDomain = "ORVOKVStoreErrorDomain";
const char* const ORVOKVStoreScopeTransformerName = "ORVOKVStoreScopeTransformerName";

namespace {

// Getter and setter share each of these keys. Profiles already written to the persistent store sit
// under them, so a changed key would leave those entries unread.
constexpr const char* kCurrentProfileKey = "currentProfile";
constexpr const char* kUserProfilesKey = "userProfiles";

// The index is the scope's number in ORVOKVStoreScope, so the order must follow that enum:
// "Application" at 1, "Persistence" at 2, "Vizlet" at 3. Slot 0 stands for the unknown scope and
// takes part in neither direction of the conversion.
constexpr std::string_view kScopeNames[] = {"", "Application", "Persistence", "Vizlet"};

// The first function turns a name into a number when JSON is read; the second turns the number
// back into a name.
ValueTransformerPtr makeScopeTransformer() {
    return ValueTransformer::make(
        [](const Value& value, bool*, ErrorPtr*) -> Value {
            if (const auto* text = value.asString()) {
                // Counting from 1 keeps slot 0 from matching. "Persistence" matches at i = 2 and
                // gives 2; "persistence" differs in case, matches nothing and falls through to 0.
                for (std::uint64_t i = 1; i < std::size(kScopeNames); ++i)
                    if (*text == kScopeNames[i]) return Value(static_cast<unsigned long long>(i));
            }
            // An unknown name or a value that is not a string is not reported as a conversion
            // error. It becomes 0, and the action handlers then answer with
            // ORVOKVStoreErrorInvalidScope.
            return Value(0ULL);
        },
        [](const Value& value, bool*, ErrorPtr*) -> Value {
            const auto scope = value.asUInt64();
            // The upper bound keeps the index inside the table: with four entries, 3 gives
            // "Vizlet", while 0 and anything from 4 up give nil.
            if (!scope || *scope == 0 || *scope >= std::size(kScopeNames)) return Value();
            return Value(std::string(kScopeNames[*scope]));
        });
}

// The property tables receive a function instead of a transformer, so the name is looked up only
// when that function is called, and the registration it makes first has been done by then.
std::function<ValueTransformerPtr()> scopeTransformer() {
    return [] {
        orvo_registerCollectionsValueTransformers();
        return ValueTransformer::valueTransformerForName(ORVOKVStoreScopeTransformerName);
    };
}

ErrorPtr kvError(long code) { return platform::Error::make(ORVOKVStoreErrorDomain, code); }

ORVOKVStoreResponse failure(long code) { return ORVOKVStoreResponse::withError(kvError(code)); }

// A stored dictionary as log lines show it: its keys only, never its values.
Value payloadKeys(const Value& dictionary) {
    platform::Array keys;
    if (dictionary.isDictionary())
        for (const auto& key : dictionary.dictionaryRef().keys()) keys.push_back(Value(key));
    return Value(std::move(keys));
}

// The Vizlet dictionary behind the caller's address (empty when it holds none).
Dictionary contextDictionary(const Value* context) {
    // Returned by value: a change to the result reaches the caller only when the handler assigns a
    // new Value through the address.
    return context && context->isDictionary() ? context->dictionaryRef() : Dictionary{};
}

}  // namespace

void collections::detail::registerValueTransformers() {
    ValueTransformer::setValueTransformer(makeScopeTransformer(), ORVOKVStoreScopeTransformerName);
    registerMoneyValueTransformers();
}

// Called again on each scope conversion set up here and by getTransformedScope, so it has to stay
// harmless to repeat.
void orvo_registerCollectionsValueTransformers() {
    orvo::detail::addValueTransformerRegistrar(&collections::detail::registerValueTransformers);
    (void)ValueTransformer::valueTransformerForName(ORVOKVStoreScopeTransformerName);
}

// In all the request tables the scope travels as a name: {"key": "a", "scope": "Vizlet"} gives key
// "a" and scope 3. The value property has no transformer, since it may be of any kind.
ORVO_MODEL_PROPERTIES(ORVOKVStoreGetValueRequest,
                      property("key", &ORVOKVStoreGetValueRequest::key).transformer(ORVOStringValueTransformerName),
                      property("scope", &ORVOKVStoreGetValueRequest::scope).transformer(scopeTransformer()))
ORVO_MODEL_PROPERTIES(ORVOKVStoreSetValueRequest,
                      property("key", &ORVOKVStoreSetValueRequest::key).transformer(ORVOStringValueTransformerName),
                      property("value", &ORVOKVStoreSetValueRequest::value),
                      property("scope", &ORVOKVStoreSetValueRequest::scope).transformer(scopeTransformer()))
ORVO_MODEL_PROPERTIES(ORVOKVStoreRemoveKeyRequest,
                      property("key", &ORVOKVStoreRemoveKeyRequest::key).transformer(ORVOStringValueTransformerName),
                      property("scope", &ORVOKVStoreRemoveKeyRequest::scope).transformer(scopeTransformer()))
ORVO_MODEL_PROPERTIES(ORVOKVStoreRemoveAllKeysRequest,
                      property("scope", &ORVOKVStoreRemoveAllKeysRequest::scope).transformer(scopeTransformer()))
ORVO_MODEL_PROPERTIES(ORVOUserProfile,
                      property("themeID", &ORVOUserProfile::themeID).transformer(ORVOStringValueTransformerName))
ORVO_MODEL_PROPERTIES(ORVOUserProfileConfig, property("employeeProfiles", &ORVOUserProfileConfig::employeeProfiles)
                                                 .transformer(orvo_arrayOfModels<ORVOUserProfile>()))

std::string ORVOKVStoreSetValueRequest::description() const {
    // The handlers put this text in their log lines, so the value is replaced by its type name.
    // Key "a" without a value in scope 2 reads "key = a, value = <nil>, scope = 2".
    return "<ORVOKVStoreSetValueRequest: key = " + key.value_or("(null)") + ", value = <" +
           (value.isNil() ? std::string("nil") : std::string(value.typeName())) +
           ">, scope = " + std::to_string(scope) + ">";
}

// The three IDs are not mapped properties, so they come from the raw payload the profile keeps. A
// profile filled in by hand, without that payload, gets no identifier.
std::optional<std::string> ORVOUserProfile::uniqueIdentifier() const {
    const Value empID = originalPayloadValue["empID"];
    const Value corpID = originalPayloadValue["corpID"];
    const Value companyID = originalPayloadValue["companyID"];
    if (!empID.hasValue() || !corpID.hasValue() || !companyID.hasValue()) {
        WDXLogError("Failed to generate unique ID for profile [ %@ ] due to missing %@, %@ or %@",
                    payloadKeys(originalPayloadValue), Value("empID"), Value("corpID"), Value("companyID"));
        return std::nullopt;
    }
    // An ID may arrive as something other than a string, such as a JSON number; its description is
    // used then. corpID "C1", companyID "20" and empID "7" give "C1_20_7", which is not the order
    // in which they are read above.
    auto text = [](const Value& v) { return v.isString() ? v.stringRef() : v.description(); };
    return text(corpID) + "_" + text(companyID) + "_" + text(empID);
}

// ---- shared instance ----

namespace {
// Guards only the pointer to the shared helper. The helper's own contents are guarded by its
// mutex_.
platform::Mutex gSharedMutex;
std::shared_ptr<ORVOKVStoreHelper> gShared CS_GUARDED_BY(gSharedMutex);
}  // namespace

ORVOKVStoreHelper::ORVOKVStoreHelper(ORVOVantorUserStorePtr vantorUserStore)
    : vantorUserStore_(std::move(vantorUserStore)) {}

ORVOKVStoreHelper::~ORVOKVStoreHelper() { WDXLogInfo("Deallocated"); }

void ORVOKVStoreHelper::setupSharedInstanceWithVantorUserStore(ORVOVantorUserStorePtr vantorUserStore) {
    auto helper = std::make_shared<ORVOKVStoreHelper>(std::move(vantorUserStore));
    // Declared outside the block so that the old helper, if this was its last owner, is destroyed
    // after gSharedMutex is released. Its destructor logs and lets go of the user store, and
    // neither should happen under this lock.
    std::shared_ptr<ORVOKVStoreHelper> previous;
    {
        platform::MutexLock lock(gSharedMutex);
        previous = std::exchange(gShared, std::move(helper));
    }
}

std::shared_ptr<ORVOKVStoreHelper> ORVOKVStoreHelper::sharedInstance() {
    std::shared_ptr<ORVOKVStoreHelper> shared;
    {
        platform::MutexLock lock(gSharedMutex);
        // The copy is an owning pointer, so a caller can finish its work on this helper even if
        // reset() or a new setup replaces it meanwhile.
        shared = gShared;
    }
    if (!shared) WDXLogInfo("Attempt to access instance before setup.");
    return shared;
}

void ORVOKVStoreHelper::reset() {
    // Must stay above the lock: locals are destroyed in reverse order, so the mutex is released
    // first and the old helper goes afterwards. With the two lines swapped, its destructor would
    // run while gSharedMutex is held.
    std::shared_ptr<ORVOKVStoreHelper> previous;
    platform::MutexLock lock(gSharedMutex);
    previous = std::move(gShared);
}

std::uint64_t ORVOKVStoreHelper::getTransformedScope(const Value& scope) {
    // Has to precede the lookup, whose result is dereferenced directly.
    orvo_registerCollectionsValueTransformers();
    return ValueTransformer::valueTransformerForName(ORVOKVStoreScopeTransformerName)
        ->transformedValue(scope)
        .uint64Value();
}

// Can replace vantorUserStore_ during a const call, which is why that member is mutable. The
// result refers to the member itself and may be null, so use it only while mutex_ is held;
// vantorUserStore() hands out an owning copy instead.
const ORVOVantorUserStorePtr& ORVOKVStoreHelper::currentUserStoreLocked() const {
    // A reset of the user store retires the object this helper was given;
    // the persistent scope goes on in the store that replaced it, never in
    // the removed user's values.
    if (vantorUserStore_ && vantorUserStore_->isRetired())
        vantorUserStore_ = ORVOVantorUserStore::currentStore(vantorUserStore_);
    return vantorUserStore_;
}

ORVOVantorUserStorePtr ORVOKVStoreHelper::vantorUserStore() const {
    platform::RecursiveMutexLock lock(mutex_);
    return currentUserStoreLocked();
}

Dictionary ORVOKVStoreHelper::applicationLevelKVStore() const {
    platform::RecursiveMutexLock lock(mutex_);
    return applicationLevelKVStore_;
}

// ---- actions ----

ORVOKVStoreResponse ORVOKVStoreHelper::handleSetValueAction(const std::shared_ptr<ORVOKVStoreSetValueRequest>& request,
                                                            Value* contextLevelKVStore) {
    if (!request) {
        WDXLogError("No request found in SetValue KVStore operation.");
        return failure(ORVOKVStoreErrorInvalidRequest);
    }
    // A set without a value is refused, so it cannot serve to delete a key; handleRemoveKeyAction
    // does that.
    if (!request->key || !request->value.hasValue()) {
        WDXLogError("Invalid KVStore Set Operation: [request = %@]", request->description());
        return failure(ORVOKVStoreErrorInvalidRequest);
    }
    const std::string& key = *request->key;
    // Held from the choice of store to the end of the write, so another action on this helper
    // cannot swap the store or change the application dictionary in between.
    platform::RecursiveMutexLock lock(mutex_);
    if (request->scope == ORVOKVStoreScopePersistence) {
        const auto& store = currentUserStoreLocked();
        // Having no store and having a store that refuses the value both give
        // ORVOKVStoreErrorNotStored. The other actions treat a missing store differently: get
        // reports the value as not found, and the removals succeed.
        if (!store || !store->setValueToKVStore(request->value, key)) {
            WDXLogError("Could not keep the value for [key: %@] in the persistent KVStore", key);
            return failure(ORVOKVStoreErrorNotStored);
        }
    } else if (request->scope == ORVOKVStoreScopeVizlet && contextLevelKVStore) {
        Dictionary updated = contextDictionary(contextLevelKVStore);
        updated.set(key, request->value);
        *contextLevelKVStore = Value(std::move(updated));
    } else if (request->scope == ORVOKVStoreScopeApplication) {
        Dictionary updated = applicationLevelKVStore_;
        updated.set(key, request->value);
        applicationLevelKVStore_ = std::move(updated);
    } else {
        // Reached for scope 0, for numbers above 3, and for the Vizlet scope when the caller
        // passed no address. The cast makes the argument match %lu, as std::uint64_t is a
        // different type on some platforms.
        WDXLogError("Error occured in setting value to KVStore for [key: %@] & [value: %@] & [scope: %lu]", key,
                    std::string("<") + request->value.typeName() + ">", static_cast<unsigned long>(request->scope));
        return failure(ORVOKVStoreErrorInvalidScope);
    }
    WDXLogInfo("KVStore set action success for request = %@", request->description());
    return ORVOKVStoreResponse();
}

ORVOKVStoreResponse ORVOKVStoreHelper::handleGetValueAction(const std::shared_ptr<ORVOKVStoreGetValueRequest>& request,
                                                            Value* contextLevelKVStore) {
    if (!request) {
        WDXLogError("No request found in GetValue KVStore operation.");
        return failure(ORVOKVStoreErrorInvalidRequest);
    }
    if (!request->key) {
        WDXLogError("Invalid KVStore Get Operation: [request = %@]", request->description());
        return failure(ORVOKVStoreErrorInvalidRequest);
    }
    const std::string& key = *request->key;
    Value value;
    platform::RecursiveMutexLock lock(mutex_);
    if (request->scope == ORVOKVStoreScopePersistence) {
        // Without a store, value stays nil and the check below answers with
        // ORVOKVStoreErrorValueNotFound.
        if (const auto& store = currentUserStoreLocked()) value = store->getValueFromKVStoreForKey(key);
    } else if (request->scope == ORVOKVStoreScopeVizlet && contextLevelKVStore) {
        value = contextDictionary(contextLevelKVStore).get(key);
    } else if (request->scope == ORVOKVStoreScopeApplication) {
        value = applicationLevelKVStore_.get(key);
    } else {
        WDXLogError("Error occured in getting value from KVStore for [key: %@] & [scope: %lu]", key,
                    static_cast<unsigned long>(request->scope));
        return failure(ORVOKVStoreErrorInvalidScope);
    }
    // The three scopes meet here: an absent key is an error to the caller, but is logged only at
    // info level, unlike a bad request or scope.
    if (value.isNil()) {
        WDXLogInfo("Error occured in getting value from KVStore for [key: %@] & [scope: %lu]", key,
                   static_cast<unsigned long>(request->scope));
        return failure(ORVOKVStoreErrorValueNotFound);
    }
    // Logged before the return, because the return moves value away and its type could no longer
    // be read.
    WDXLogInfo("KVStore get action success for request = %@ value = %@", request->description(),
               std::string("<") + value.typeName() + ">");
    return ORVOKVStoreResponse::withValue(std::move(value));
}

ORVOKVStoreResponse ORVOKVStoreHelper::handleRemoveKeyAction(
    const std::shared_ptr<ORVOKVStoreRemoveKeyRequest>& request, Value* contextLevelKVStore) {
    if (!request) {
        WDXLogError("No request found in RemoveKey KVStore operation.");
        return failure(ORVOKVStoreErrorInvalidRequest);
    }
    if (!request->key) {
        WDXLogError("Invalid KVStore Remove Key Operation: [request = %@]", request->description());
        return failure(ORVOKVStoreErrorInvalidRequest);
    }
    const std::string& key = *request->key;
    platform::RecursiveMutexLock lock(mutex_);
    if (request->scope == ORVOKVStoreScopePersistence) {
        const auto& store = currentUserStoreLocked();
        // With no persistent store there is nothing to remove, so the action counts as done; only
        // a store that reports failure gives ORVOKVStoreErrorNotStored.
        if (store && !store->removeKeyFromKVStore(key)) return failure(ORVOKVStoreErrorNotStored);
    } else if (request->scope == ORVOKVStoreScopeVizlet && contextLevelKVStore) {
        Dictionary updated = contextDictionary(contextLevelKVStore);
        updated.remove(key);
        *contextLevelKVStore = Value(std::move(updated));
    } else if (request->scope == ORVOKVStoreScopeApplication) {
        Dictionary updated = applicationLevelKVStore_;
        updated.remove(key);
        applicationLevelKVStore_ = std::move(updated);
    } else {
        WDXLogError("Error occured in removing key from KVStore for [key: %@] & [scope: %lu]", key,
                    static_cast<unsigned long>(request->scope));
        return failure(ORVOKVStoreErrorInvalidScope);
    }
    WDXLogInfo("KVStore remove key action success for request = %@", request->description());
    return ORVOKVStoreResponse();
}

// This request has no key, so a null record is the only invalid request. A record left at its
// default scope of 0 gets past that check and is refused as an invalid scope, without clearing
// anything.
ORVOKVStoreResponse ORVOKVStoreHelper::handleRemoveAllKeysAction(
    const std::shared_ptr<ORVOKVStoreRemoveAllKeysRequest>& request, Value* contextLevelKVStore) {
    if (!request) {
        WDXLogError("No request found in RemoveAllKeys KVStore operation.");
        return failure(ORVOKVStoreErrorInvalidRequest);
    }
    platform::RecursiveMutexLock lock(mutex_);
    if (request->scope == ORVOKVStoreScopePersistence) {
        const auto& store = currentUserStoreLocked();
        // As in handleRemoveKeyAction, a missing store counts as success and a failing one does
        // not.
        if (store && !store->removeAllKeysFromKVStore()) return failure(ORVOKVStoreErrorNotStored);
    } else if (request->scope == ORVOKVStoreScopeVizlet && contextLevelKVStore) {
        *contextLevelKVStore = Value(Dictionary{});
    } else if (request->scope == ORVOKVStoreScopeApplication) {
        // Clears the entries of every caller of this helper, since the application scope is a
        // single dictionary per instance.
        applicationLevelKVStore_ = Dictionary{};
    } else {
        WDXLogError("Error occured in removing all keys from KVStore for [scope: %lu]",
                    static_cast<unsigned long>(request->scope));
        return failure(ORVOKVStoreErrorInvalidScope);
    }
    WDXLogInfo("KVStore remove all keys action success for request = %@", request->description());
    return ORVOKVStoreResponse();
}

// ---- plug-in entry ----

namespace {
// The request record of the arguments, or null. Arguments that are not a
// dictionary give no request (without the model layer's precondition report).
template <class Request>
std::shared_ptr<Request> requestFromArgs(const Value& args) {
    if (!args.isDictionary()) return nullptr;
    return orvo_modelFromJSONDictionary<Request>(args);
}
}  // namespace

ORVOKVStoreResponse ORVOKVStoreHelper::handleAction(const std::string& action, const Value& args,
                                                    Value* contextLevelKVStore) {
    // Names are compared exactly, case included: "setValue" is routed, "SetValue" ends in the
    // error below.
    if (action == KVStoreSetValueAction) return handleSetActionWithArgs(args, contextLevelKVStore);
    if (action == KVStoreGetValueAction) return handleGetActionWithArgs(args, contextLevelKVStore);
    if (action == KVStoreRemoveKeyAction) return handleRemoveKeyArgs(args, contextLevelKVStore);
    if (action == KVStoreRemoveAllKeysAction) return handleRemoveAllKeysArgs(args, contextLevelKVStore);
    WDXLogError("Unknown action passed to KVStore helper : %@", action);
    // This code is 0, so a caller must test whether error() is null and not whether the code is
    // non-zero.
    return failure(ORVOKVStoreErrorUnknownAction);
}

ORVOKVStoreResponse ORVOKVStoreHelper::handleSetActionWithArgs(const Value& args, Value* contextLevelKVStore) {
    // Arguments that yield no record are passed on as a null request, which the handler answers
    // with ORVOKVStoreErrorInvalidRequest. The three methods below rely on the same check.
    return handleSetValueAction(requestFromArgs<ORVOKVStoreSetValueRequest>(args), contextLevelKVStore);
}

ORVOKVStoreResponse ORVOKVStoreHelper::handleGetActionWithArgs(const Value& args, Value* contextLevelKVStore) {
    return handleGetValueAction(requestFromArgs<ORVOKVStoreGetValueRequest>(args), contextLevelKVStore);
}

ORVOKVStoreResponse ORVOKVStoreHelper::handleRemoveKeyArgs(const Value& args, Value* contextLevelKVStore) {
    return handleRemoveKeyAction(requestFromArgs<ORVOKVStoreRemoveKeyRequest>(args), contextLevelKVStore);
}

ORVOKVStoreResponse ORVOKVStoreHelper::handleRemoveAllKeysArgs(const Value& args, Value* contextLevelKVStore) {
    return handleRemoveAllKeysAction(requestFromArgs<ORVOKVStoreRemoveAllKeysRequest>(args), contextLevelKVStore);
}

// ---- user profiles ----

std::shared_ptr<ORVOUserProfile> ORVOKVStoreHelper::getCurrentUserProfile() {
    // The null context is enough here, because only the Vizlet scope reads it.
    auto response = handleGetValueAction(
        std::make_shared<ORVOKVStoreGetValueRequest>(kCurrentProfileKey, ORVOKVStoreScopePersistence), nullptr);
    // A response carries either a value or an error, so this test covers a missing entry and a
    // missing store alike. The caller sees null in both cases, and the error code is dropped.
    if (response.value().isNil()) return nullptr;
    if (!response.value().isDictionary()) {
        WDXLogError("Value [ %@ ] in KVStore for key [ %@ ] is not of type NSDictionary",
                    std::string("<") + response.value().typeName() + ">", kCurrentProfileKey);
        return nullptr;
    }
    // Runs after the handler has released mutex_, so the conversion to a model does not hold up
    // other actions.
    auto profile = orvo_modelFromJSONDictionary<ORVOUserProfile>(response.value());
    if (!profile)
        WDXLogError("Failed to deserialize currentUserProfile from dictionary [ %@ ]", payloadKeys(response.value()));
    return profile;
}

std::shared_ptr<ORVOUserProfileConfig> ORVOKVStoreHelper::getUserProfileConfig() {
    // Takes the same path as getCurrentUserProfile: null for an absent entry, for one that is not
    // a dictionary and for one that cannot be converted, with an error line of its own for the
    // last two.
    auto response = handleGetValueAction(
        std::make_shared<ORVOKVStoreGetValueRequest>(kUserProfilesKey, ORVOKVStoreScopePersistence), nullptr);
    if (response.value().isNil()) return nullptr;
    if (!response.value().isDictionary()) {
        WDXLogError("Value [ %@ ] in KVStore for key [ %@ ] is not of type NSDictionary",
                    std::string("<") + response.value().typeName() + ">", kUserProfilesKey);
        return nullptr;
    }
    // The property table turns the entries of employeeProfiles into ORVOUserProfile records during
    // this call.
    auto config = orvo_modelFromJSONDictionary<ORVOUserProfileConfig>(response.value());
    if (!config)
        WDXLogError("Failed to deserialize userProfileConfig from dictionary [ %@ ]", payloadKeys(response.value()));
    return config;
}

// Stores the profile's JSON dictionary, the form getCurrentUserProfile reads back. A null profile
// becomes an empty Value, which handleSetValueAction refuses, so the stored profile stays as it
// was. The response is not passed on; a failed write shows only in the log.
void ORVOKVStoreHelper::setCurrentUserProfile(const std::shared_ptr<ORVOUserProfile>& profile) {
    handleSetValueAction(
        std::make_shared<ORVOKVStoreSetValueRequest>(
            kCurrentProfileKey, profile ? profile->orvo_JSONDictionary() : Value(), ORVOKVStoreScopePersistence),
        nullptr);
}

// Behaves like setCurrentUserProfile: a null config leaves the stored entry in place, and the
// outcome is not returned.
void ORVOKVStoreHelper::setUserProfileConfig(const std::shared_ptr<ORVOUserProfileConfig>& config) {
    handleSetValueAction(
        std::make_shared<ORVOKVStoreSetValueRequest>(kUserProfilesKey, config ? config->orvo_JSONDictionary() : Value(),
                                                     ORVOKVStoreScopePersistence),
        nullptr);
}
