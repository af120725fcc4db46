/*
 * Holds one user's app state in memory, guarded by a recursive mutex, and persists it through a
 * named key-value store. Construction either loads the saved entries or starts from defaults, then
 * writes the result back. Most small fields travel together in one data record that save()
 * rebuilds, while collection versions, sync records, the persistent map and template IDs have
 * top-level entries and save methods of their own. Plain setters change memory only, so callers
 * must follow them with the matching save. A reset empties the file, retires this object and links
 * it to a successor, which currentStore() finds.
 */
#include "collections/state/ORVOVantorUserStore.h"

#include <utility>

#include "foundation/CollectionHelpers.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ValueTransformer.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/PropertyList.h"

using platform::Dictionary;
using platform::ErrorPtr;
using platform::KeyedClass;
using platform::KeyedClassList;
using platform::Value;
namespace keyed = platform::keyed;

// Names the backing store. A store made by a reset opens the same name, which is why a retired
// object must stop writing.
const char* const VantorUserStoreName = "VantorUserStoreName";

namespace {

// The keys from here to kTemplateIDsKey are top-level entries of the backing store, and a reset
// removes each of them. A new top-level key has to be added to the list in
// storeByRemovingAllItems() too, or its value would outlive a reset.
constexpr const char* kVersionKey = "VantorUserStoreVersion";
constexpr const char* kDataKey = "VantorUserStoreDataKey";
constexpr const char* kCollectionVersionsKey = "CollectionVersions";
constexpr const char* kSyncInfoKey = "CollectionSyncInfoPerCollectionIDKey";
constexpr const char* kPersistentKVStoreKey = "PersistentKVStoreDictionary";
constexpr const char* kTemplateIDsKey = "TemplateIDsPerCollectionID";

// The keys from here on live inside the record stored under kDataKey, not at the top level.
// Changing one of these strings makes loadStore() miss values that were saved under the old one.
constexpr const char* kServerTimeDiffKey = "ServerTimeDiff";
constexpr const char* kLastSeenAppVersionKey = "LastSeenAppVersion";
constexpr const char* kAppConfigKey = "AppConfig";
constexpr const char* kLoadedFromFileKey = "IsCollectionLoadedFromFilePerCollectionIDKey";
constexpr const char* kSubscribedKey = "IsCollectionSubscribedPerCollectionIDKey";
constexpr const char* kGatekeepersKey = "Gatekeepers";
constexpr const char* kInboxItemsHeightKey = "InboxItemsHeight";
constexpr const char* kSpotlightKey = "LastReadSpotlightMessage";
constexpr const char* kUserTriggersKey = "UserTriggersInjectedDataKey";
constexpr const char* kPushTokenKey = "PushTokenKey";
constexpr const char* kPushTokenSyncedKey = "LastPushTokenSyncedTime";
constexpr const char* kSkippedExperienceKey = "HasUserSkippedLoadingYourOrvoExperienceScreen";
constexpr const char* kCertPinningKey = "CertPinningEnabledKey";
constexpr const char* kLastLaunchKey = "LastLaunch";

// The platform's value classes: what archived maps of plain values may hold.
KeyedClassList valueClasses() {
    // Decoding is limited to the classes passed to the unarchiver, so a value kind that isn't
    // listed here can't be read back from these archives.
    return {KeyedClass::named(keyed::kString), KeyedClass::named(keyed::kNumber), KeyedClass::named(keyed::kData),
            KeyedClass::named(keyed::kDate),   KeyedClass::named(keyed::kArray),  KeyedClass::named(keyed::kDictionary),
            KeyedClass::named(keyed::kNull),   KeyedClass::named(keyed::kUrl)};
}

// Takes the list by value, so the caller's own copy stays as it was. Archives of model objects
// need the plain value classes as well, for the containers and fields around the objects.
KeyedClassList withValueClasses(KeyedClassList classes) {
    for (auto& c : valueClasses()) classes.push_back(std::move(c));
    return classes;
}

// A missing entry and one of the wrong type both read as an empty map, so loading goes on past a
// damaged entry.
Dictionary dictionaryOrEmpty(const Value& value) { return value.isDictionary() ? value.dictionaryRef() : Dictionary{}; }

// Anything but a string becomes nullopt, so a wrong stored type looks the same as a field that was
// never set.
std::optional<std::string> optionalString(const Value& value) {
    if (const auto* s = value.asString()) return *s;
    return std::nullopt;
}

std::optional<platform::Date> optionalDate(const Value& value) { return value.asDate(); }

// A value the persistent map can keep: a property-list object, with null
// markers allowed inside (the map is stored as a keyed archive, which holds them).
bool isStorableValue(const Value& value) {
    // Uses the archiver's own depth limit, so that the check agrees with what archiving the map
    // will later accept.
    return platform::PropertyList::hasPropertyListKinds(value, true, platform::KeyedArchiver::kMaxDepth);
}

// The entry passes through the named boolean transformer before it is read, so the transformer
// decides which stored forms count as true.
bool booleanFlag(const Dictionary& map, const std::string& collectionID) {
    const auto transformer = ValueTransformer::valueTransformerForName(ORVOBooleanValueTransformerName);
    return transformer->transformedValue(map.get(collectionID)).boolValue();
}

// Gives nullopt on failure after logging it under the name in what. dataRecordLocked() then leaves
// that key out of the record, while setArchive() reports the failure to its caller.
std::optional<platform::Bytes> archive(const Value& object, const char* what) {
    ErrorPtr error;
    auto data = platform::KeyedArchiver::archivedData(object, &error);
    if (!data) WDXLogError("Could not archive %s: %@", what, error);
    return data;
}

// Yields an empty value in three cases: nothing stored, which is normal and not logged; a stored
// value that isn't bytes; and bytes that don't decode. The last two are logged, and callers then
// carry on with an empty map, a null object or the field's present value.
Value unarchiveBytes(const Value& stored, const KeyedClassList& classes, const char* what) {
    const auto* bytes = stored.asData();
    if (!bytes) {
        if (stored.hasValue())
            WDXLogError("Ignoring %s: the stored value is a %s, not an archive", what, stored.typeName());
        return Value();
    }
    ErrorPtr error;
    Value object = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes, &error);
    if (object.isNil()) WDXLogError("Ignoring %s: the stored archive does not decode: %@", what, error);
    return object;
}

}  // namespace

// The stored version entry decides the path: if it is present the old state is loaded, if absent
// the defaults apply. Should execution continue past the assertion for a different version, the
// state is still loaded and then stamped with kVersion.
ORVOVantorUserStore::ORVOVantorUserStore() : kvStore_(VantorUserStoreName) {
    // The mutex has to be recursive: save() and saveCollectionVersions() below take it again on
    // this same thread, as do many other methods that save while holding it.
    platform::RecursiveMutexLock lock(mutex_);
    const Value version = kvStore_.getValueForKey(kVersionKey);
    if (version.hasValue()) {
        if (version != Value(kVersion)) {
            PLATFORM_ASSERT_FAILURE("Unknown user store version %@", version);
            WDXLogError("Unknown user store version %@", version);
        }
        loadStore();
    } else {
        applyFreshDefaults();
    }
    // Set before save(), so the file written there already carries the version. Without it the
    // next launch would take the defaults path and overwrite the saved state.
    kvStore_.setValue(Value(kVersion), kVersionKey);
    save();
    // Collection versions sit under their own top-level key, so save() doesn't put them into the
    // store.
    saveCollectionVersions();
}

// Nothing is saved on destruction. Changes made through plain setters are lost unless a save
// followed them.
ORVOVantorUserStore::~ORVOVantorUserStore() = default;

// Fields not named here, such as the push token, the app config and the dates, keep the initial
// values they have on construction.
void ORVOVantorUserStore::applyFreshDefaults() {
    serverTimeDiff_ = 0;
    collectionVersions_ = {};
    collectionSyncInfoPerCollectionID_ = {};
    isCollectionLoadedFromFilePerCollectionID_ = {};
    isCollectionSubscribedPerCollectionID_ = {};
    gatekeepers_ = {};
    inboxItemsHeight_ = {};
    persistentKVStoreDictionary_ = {};
    templateIDsPerCollectionID_ = {};
    userTriggersInjectedData_ = {};
}

// Runs from the constructor with the lock held. It pairs with dataRecordLocked(): a field added to
// one needs the same key and the same encoding in the other, or it won't survive a restart.
void ORVOVantorUserStore::loadStore() {
    const Dictionary data = dictionaryOrEmpty(kvStore_.getValueForKey(kDataKey));
    serverTimeDiff_ = data.get(kServerTimeDiffKey).doubleValue();
    lastSeenAppVersion_ = optionalString(data.get(kLastSeenAppVersionKey));
    // Read from the backing store itself and not from data, since saveCollectionVersions() writes
    // it at the top level as a plain map.
    collectionVersions_ = dictionaryOrEmpty(kvStore_.getValueForKey(kCollectionVersionsKey));

    // The archive holds a map whose values are sync records, so both the record class and the
    // value classes must be allowed for it to decode.
    const Value syncInfo = unarchiveBytes(kvStore_.getValueForKey(kSyncInfoKey),
                                          withValueClasses({KeyedClass::of<ORVOCollectionSyncInfo>()}), kSyncInfoKey);
    collectionSyncInfoPerCollectionID_ = dictionaryOrEmpty(syncInfo);

    isCollectionLoadedFromFilePerCollectionID_ = dictionaryOrEmpty(data.get(kLoadedFromFileKey));
    isCollectionSubscribedPerCollectionID_ = dictionaryOrEmpty(data.get(kSubscribedKey));
    gatekeepers_ = dictionaryOrEmpty(data.get(kGatekeepersKey));
    inboxItemsHeight_ = dictionaryOrEmpty(data.get(kInboxItemsHeightKey));

    const Value config =
        unarchiveBytes(data.get(kAppConfigKey), withValueClasses(ORVOAppConfig::archiveClasses()), kAppConfigKey);
    // Loaded fields are set directly: no observer hears of them.
    appConfig_.set(config.objectAs<ORVOAppConfig>());

    persistentKVStoreDictionary_ = dictionaryOrEmpty(
        unarchiveBytes(kvStore_.getValueForKey(kPersistentKVStoreKey), valueClasses(), kPersistentKVStoreKey));
    templateIDsPerCollectionID_ =
        dictionaryOrEmpty(unarchiveBytes(kvStore_.getValueForKey(kTemplateIDsKey), valueClasses(), kTemplateIDsKey));

    // A message that is missing or doesn't decode leaves the field at its initial value, and the
    // rest of the load continues.
    if (data.contains(kSpotlightKey)) {
        const Value message = unarchiveBytes(data.get(kSpotlightKey),
                                             withValueClasses(ORVOSpotlightMessage::archiveClasses()), kSpotlightKey);
        if (auto m = message.objectAs<ORVOSpotlightMessage>()) lastReadSpotlightMessage_ = std::move(m);
    }
    if (data.contains(kUserTriggersKey)) {
        const Value triggers = unarchiveBytes(data.get(kUserTriggersKey), valueClasses(), kUserTriggersKey);
        // Checked by type and not through dictionaryOrEmpty(), so a failed decode leaves the field
        // untouched instead of assigning an empty map.
        if (triggers.isDictionary()) userTriggersInjectedData_ = triggers.dictionaryRef();
    }

    pushToken_ = optionalString(data.get(kPushTokenKey));
    lastPushTokenSyncedTime_ = optionalDate(data.get(kPushTokenSyncedKey));
    lastLaunch_ = optionalDate(data.get(kLastLaunchKey));
    hasUserSkippedLoadingYourOrvoExperienceScreen_ = data.get(kSkippedExperienceKey).boolValue();
    isCertPinningEnabled_ = data.get(kCertPinningKey).boolValue();
}

// ---- persistence ----

bool ORVOVantorUserStore::writeFileLocked(const char* what) {
    // The successor writes to the same named store. A late save from someone still holding this
    // object would otherwise put old state over the new store's file.
    if (retired_) {
        WDXLogWarn("Ignoring a write of %s: this store object was replaced by a reset", what);
        return false;
    }
    // A failed write doesn't roll anything back: the changed members stay in memory, and false
    // tells the caller that they haven't reached the file.
    if (!kvStore_.save()) {
        WDXLogError("Could not write the user store file (%s); the change is kept in memory only", what);
        return false;
    }
    return true;
}

// Call with the lock held, so that the record is a consistent picture of the fields. Unset
// optionals are left out instead of being stored as null, and loading turns a missing key back
// into an unset field.
Dictionary ORVOVantorUserStore::dataRecordLocked() const {
    Dictionary record;
    record.set(kServerTimeDiffKey, Value(serverTimeDiff_));
    if (lastSeenAppVersion_) record.set(kLastSeenAppVersionKey, Value(*lastSeenAppVersion_));
    if (auto config = appConfig_.get()) {
        // Model objects are stored as archive bytes because the record itself is a map of plain
        // values. If archiving fails the key is absent, so the next load finds no config.
        if (auto bytes = archive(Value(config), kAppConfigKey)) record.set(kAppConfigKey, Value(std::move(*bytes)));
    }
    record.set(kLoadedFromFileKey, Value(isCollectionLoadedFromFilePerCollectionID_));
    record.set(kSubscribedKey, Value(isCollectionSubscribedPerCollectionID_));
    record.set(kGatekeepersKey, Value(gatekeepers_));
    record.set(kInboxItemsHeightKey, Value(inboxItemsHeight_));
    if (lastReadSpotlightMessage_) {
        if (auto bytes = archive(Value(lastReadSpotlightMessage_), kSpotlightKey))
            record.set(kSpotlightKey, Value(std::move(*bytes)));
    }
    // Archived even when the map is empty. loadStore() expects bytes under this key, so a plain
    // map stored here would be ignored.
    if (auto bytes = archive(Value(userTriggersInjectedData_), kUserTriggersKey))
        record.set(kUserTriggersKey, Value(std::move(*bytes)));
    if (pushToken_) record.set(kPushTokenKey, Value(*pushToken_));
    if (lastPushTokenSyncedTime_) record.set(kPushTokenSyncedKey, Value(*lastPushTokenSyncedTime_));
    record.set(kSkippedExperienceKey, Value(hasUserSkippedLoadingYourOrvoExperienceScreen_));
    record.set(kCertPinningKey, Value(isCertPinningEnabled_));
    if (lastLaunch_) record.set(kLastLaunchKey, Value(*lastLaunch_));
    return wdx_dictionaryByRemovingNulls(record);
}

// Rebuilds the whole data record, so one call also persists earlier changes from other setters.
// For example, setPushToken() followed by markCollectionLoadedFromFileForCollectionID() stores
// both the token and the flag.
bool ORVOVantorUserStore::save() {
    platform::RecursiveMutexLock lock(mutex_);
    if (!kvStore_.setValue(Value(dataRecordLocked()), kDataKey)) {
        WDXLogError("Could not put the data record into the user store");
        return false;
    }
    return writeFileLocked(kDataKey);
}

// The counterpart of setCollectionVersion() and setCollectionVersions(), which change memory only.
// Several versions can be set first and then written with one call.
bool ORVOVantorUserStore::saveCollectionVersions() {
    platform::RecursiveMutexLock lock(mutex_);
    if (!kvStore_.setValue(Value(collectionVersions_), kCollectionVersionsKey)) return false;
    return writeFileLocked(kCollectionVersionsKey);
}

// If archiving fails, the && stops before the store is touched, so the previous entry under this
// key stays in place.
bool ORVOVantorUserStore::setArchive(const Value& object, const char* key) {
    auto bytes = archive(object, key);
    return bytes && kvStore_.setValue(Value(std::move(*bytes)), key);
}

// Archives all the sync records together, so changing one collection rewrites the entry for all of
// them. Callers that already hold the lock rely on it being recursive.
bool ORVOVantorUserStore::saveCollectionSyncInfoPerCollectionID() {
    platform::RecursiveMutexLock lock(mutex_);
    if (!setArchive(Value(collectionSyncInfoPerCollectionID_), kSyncInfoKey)) return false;
    return writeFileLocked(kSyncInfoKey);
}

// Stored as an archive because this map may contain null markers, which a plain property list
// can't hold.
bool ORVOVantorUserStore::savePersistentKVStore() {
    platform::RecursiveMutexLock lock(mutex_);
    if (!setArchive(Value(persistentKVStoreDictionary_), kPersistentKVStoreKey)) return false;
    return writeFileLocked(kPersistentKVStoreKey);
}

bool ORVOVantorUserStore::saveTemplateIDsPerCollectionIDs() {
    platform::RecursiveMutexLock lock(mutex_);
    if (!setArchive(Value(templateIDsPerCollectionID_), kTemplateIDsKey)) return false;
    return writeFileLocked(kTemplateIDsKey);
}

// The order matters. The keys are removed and the file written while this object may still write;
// then it is retired; then the successor is built, finds no version entry and starts from
// defaults. Callers should go on with the returned store, since later file writes through this one
// are refused.
std::shared_ptr<ORVOVantorUserStore> ORVOVantorUserStore::storeByRemovingAllItems() {
    platform::RecursiveMutexLock lock(mutex_);
    for (const char* key :
         {kVersionKey, kDataKey, kCollectionVersionsKey, kSyncInfoKey, kPersistentKVStoreKey, kTemplateIDsKey})
        kvStore_.removeKey(key);
    writeFileLocked("the reset");
    // Set after the write above, because writeFileLocked() refuses to write once this flag is
    // true.
    retired_ = true;
    // Made under the lock, so that whoever sees this store retired also
    // finds the one that replaces it.
    successor_ = std::make_shared<ORVOVantorUserStore>();
    return successor_;
}

bool ORVOVantorUserStore::isRetired() const {
    platform::RecursiveMutexLock lock(mutex_);
    return retired_;
}

std::shared_ptr<ORVOVantorUserStore> ORVOVantorUserStore::successor() const {
    platform::RecursiveMutexLock lock(mutex_);
    return successor_;
}

// Follows the chain of resets to its end: if A was replaced by B and B by C, passing A, B or C
// gives C. A null argument gives null. Each store's lock is held just while its successor is read,
// so two stores are never locked at once here.
std::shared_ptr<ORVOVantorUserStore> ORVOVantorUserStore::currentStore(std::shared_ptr<ORVOVantorUserStore> store) {
    while (store) {
        auto next = store->successor();
        if (!next) break;
        store = std::move(next);
    }
    return store;
}

// ---- server time ----

double ORVOVantorUserStore::serverTimeDifference() { return serverTimeDiff(); }

// Unlike the plain setter setServerTimeDiff(), this one also saves, in the same hold of the lock.
// The result of the save isn't passed on.
void ORVOVantorUserStore::setServerTimeDifference(double difference) {
    platform::RecursiveMutexLock lock(mutex_);
    serverTimeDiff_ = difference;
    save();
}

// The difference is in seconds, server minus local. With a difference of 5, a local date at second
// 100 becomes 105.
platform::Date ORVOVantorUserStore::serverAdjustedDateForDate(platform::Date date) {
    return platform::Date{date.secondsSince1970 + serverTimeDiff()};
}

// The date is taken as server time already and isn't adjusted. With a local clock at 1000 and a
// difference of 5, server time is 1005: a date at 1015 gives 10 (still ahead), one at 1000 gives
// -5 (past).
double ORVOVantorUserStore::timeIntervalSinceServerAdjustedDateForDate(platform::Date date) {
    return date.secondsSince1970 - serverAdjustedCurrentDate().secondsSince1970;
}

platform::Date ORVOVantorUserStore::serverAdjustedCurrentDate() {
    return serverAdjustedDateForDate(platform::Clock::shared()->date());
}

// ---- fields ----

#define ORVO_USER_STORE_FIELD(Type, getter, setter, member) \
    Type ORVOVantorUserStore::getter() const {              \
        platform::RecursiveMutexLock lock(mutex_);          \
        return member;                                      \
    }                                                       \
    void ORVOVantorUserStore::setter(Type value) {          \
        platform::RecursiveMutexLock lock(mutex_);          \
        member = std::move(value);                          \
    }

// The getters return by value under the lock, so callers never hold a reference into guarded
// state. The setters neither save nor notify the delegate. A getter followed by a setter takes the
// lock twice, so a change that depends on the old value belongs in a method that holds the lock
// throughout.
ORVO_USER_STORE_FIELD(double, serverTimeDiff, setServerTimeDiff, serverTimeDiff_)
ORVO_USER_STORE_FIELD(std::optional<std::string>, lastSeenAppVersion, setLastSeenAppVersion, lastSeenAppVersion_)
ORVO_USER_STORE_FIELD(Dictionary, isCollectionLoadedFromFilePerCollectionID,
                      setIsCollectionLoadedFromFilePerCollectionID, isCollectionLoadedFromFilePerCollectionID_)
ORVO_USER_STORE_FIELD(Dictionary, isCollectionSubscribedPerCollectionID, setIsCollectionSubscribedPerCollectionID,
                      isCollectionSubscribedPerCollectionID_)
ORVO_USER_STORE_FIELD(Dictionary, gatekeepers, setGatekeepers, gatekeepers_)
ORVO_USER_STORE_FIELD(Dictionary, inboxItemsHeight, setInboxItemsHeight, inboxItemsHeight_)
ORVO_USER_STORE_FIELD(ORVOSpotlightMessagePtr, lastReadSpotlightMessage, setLastReadSpotlightMessage,
                      lastReadSpotlightMessage_)
ORVO_USER_STORE_FIELD(Dictionary, userTriggersInjectedData, setUserTriggersInjectedData, userTriggersInjectedData_)
ORVO_USER_STORE_FIELD(std::optional<std::string>, pushToken, setPushToken, pushToken_)
ORVO_USER_STORE_FIELD(std::optional<platform::Date>, lastPushTokenSyncedTime, setLastPushTokenSyncedTime,
                      lastPushTokenSyncedTime_)
ORVO_USER_STORE_FIELD(bool, hasUserSkippedLoadingYourOrvoExperienceScreen,
                      setHasUserSkippedLoadingYourOrvoExperienceScreen, hasUserSkippedLoadingYourOrvoExperienceScreen_)
ORVO_USER_STORE_FIELD(bool, isCertPinningEnabled, setIsCertPinningEnabled, isCertPinningEnabled_)
ORVO_USER_STORE_FIELD(std::optional<platform::Date>, lastLaunch, setLastLaunch, lastLaunch_)
ORVO_USER_STORE_FIELD(Dictionary, collectionVersions, setCollectionVersions, collectionVersions_)
ORVO_USER_STORE_FIELD(Dictionary, collectionSyncInfoPerCollectionID, setCollectionSyncInfoPerCollectionID,
                      collectionSyncInfoPerCollectionID_)
ORVO_USER_STORE_FIELD(Dictionary, persistentKVStoreDictionary, setPersistentKVStoreDictionary,
                      persistentKVStoreDictionary_)
ORVO_USER_STORE_FIELD(Dictionary, templateIDsPerCollectionID, setTemplateIDsPerCollectionID,
                      templateIDsPerCollectionID_)

#undef ORVO_USER_STORE_FIELD

ORVOAppConfigPtr ORVOVantorUserStore::appConfig() const { return appConfig_.get(); }

// Goes through the observed holder without taking mutex_ here, and doesn't save. The config
// reaches the file with the next save().
void ORVOVantorUserStore::setAppConfig(ORVOAppConfigPtr config) { appConfig_.set(std::move(config)); }

platform::ObservationToken ORVOVantorUserStore::observeAppConfig(std::function<void(const ORVOAppConfigPtr&)> callback,
                                                                 bool initial) {
    return appConfig_.observe(std::move(callback), initial);
}

// The delegate is held weakly, so this gives null once its owner has let it go. Callers keep the
// returned pointer for the length of the call and test it first.
std::shared_ptr<VantorUserStoreDelegate> ORVOVantorUserStore::delegate() const { return delegate_.get().lock(); }

void ORVOVantorUserStore::setDelegate(const std::shared_ptr<VantorUserStoreDelegate>& delegate) {
    // Storing it doesn't keep the delegate alive; the caller must own it for as long as it wants
    // callbacks.
    delegate_.set(delegate);
}

// ---- sync records ----

ORVOCollectionSyncInfoPtr ORVOVantorUserStore::syncInfoForCollectionID(const std::string& collectionID) const {
    // Callers must be ready for null, which stands for a collection with no record. The readers
    // below turn it into nullopt or false.
    platform::RecursiveMutexLock lock(mutex_);
    return collectionSyncInfoPerCollectionID_.get(collectionID).objectAs<ORVOCollectionSyncInfo>();
}

ORVOCollectionSyncInfoPtr ORVOVantorUserStore::newSyncInfo() { return std::make_shared<ORVOCollectionSyncInfo>(); }

// Shared path for changes to one field of a sync record: find or create it, change it, store it,
// save, then notify. Reading and writing happen in one hold of the lock, so two threads changing
// different fields of the same record don't undo each other's work.
template <class F>
void ORVOVantorUserStore::changeSyncInfo(const std::string& collectionID, F&& change) {
    {
        platform::RecursiveMutexLock lock(mutex_);
        auto record = syncInfoForCollectionID(collectionID);
        if (!record) record = newSyncInfo();
        // Runs with the lock held, so the callback should stay short and must not wait for another
        // thread that needs this store.
        change(*record);
        // Puts the record back under its ID, which a newly made one needs in order to become part
        // of the map at all.
        collectionSyncInfoPerCollectionID_.set(collectionID, Value(record));
        saveCollectionSyncInfoPerCollectionID();
    }
    // Called after the inner scope has released the lock, so a delegate that waits on another
    // thread using this store doesn't deadlock. The call is made even if the save failed, because
    // the state in memory has changed.
    if (auto d = delegate()) d->vantorUserStoreDidUpdateCollectionSyncInfo(*this);
}

void ORVOVantorUserStore::updateLatestVersion(const std::optional<std::string>& version,
                                              const std::string& collectionID) {
    changeSyncInfo(collectionID, [&](ORVOCollectionSyncInfo& r) { r.setLatestVersion(version); });
}

void ORVOVantorUserStore::updateOldestVersion(const std::optional<std::string>& version,
                                              const std::string& collectionID) {
    changeSyncInfo(collectionID, [&](ORVOCollectionSyncInfo& r) { r.setOldestVersion(version); });
}

void ORVOVantorUserStore::setHasSyncedOnceForCollectionID(const std::string& collectionID) {
    // Goes one way: there is no setter here that takes the flag back to false. Replacing or
    // removing the whole record does that.
    changeSyncInfo(collectionID, [](ORVOCollectionSyncInfo& r) { r.setHasSyncedOnce(true); });
}

void ORVOVantorUserStore::setHasFetchedLatestItemsOnceForCollectionID(const std::string& collectionID) {
    changeSyncInfo(collectionID, [](ORVOCollectionSyncInfo& r) { r.setHasFetchedLatestItemsOnce(true); });
}

void ORVOVantorUserStore::setIsSubscribedForCollectionID(const std::string& collectionID, bool value) {
    // Changes the flag inside the sync record. markCollectionSubscribedForCollectionID() writes to
    // a separate map in the data record, and neither one updates the other.
    changeSyncInfo(collectionID, [value](ORVOCollectionSyncInfo& r) { r.setIsSubscribed(value); });
}

// Replaces the whole record instead of one field, so values that the new record lacks are lost.
// Passing null deletes the entry, and the delegate is told in that case too.
void ORVOVantorUserStore::updateCollectionSyncInfo(const ORVOCollectionSyncInfoPtr& syncInfo,
                                                   const std::string& collectionID) {
    {
        platform::RecursiveMutexLock lock(mutex_);
        collectionSyncInfoPerCollectionID_.set(collectionID, syncInfo ? Value(syncInfo) : Value());
        // Leaves no key behind for a null record, so iterating over the map doesn't meet an empty
        // entry.
        if (!syncInfo) collectionSyncInfoPerCollectionID_.remove(collectionID);
        saveCollectionSyncInfoPerCollectionID();
    }
    if (auto d = delegate()) d->vantorUserStoreDidUpdateCollectionSyncInfo(*this);
}

// The nullopt result covers two cases, no record and a record without a version;
// syncInfoForCollectionID() tells them apart.
std::optional<std::string> ORVOVantorUserStore::latestVersionForCollectionID(const std::string& collectionID) const {
    auto record = syncInfoForCollectionID(collectionID);
    return record ? record->latestVersion() : std::nullopt;
}

std::optional<std::string> ORVOVantorUserStore::oldestVersionForCollectionID(const std::string& collectionID) const {
    auto record = syncInfoForCollectionID(collectionID);
    return record ? record->oldestVersion() : std::nullopt;
}

bool ORVOVantorUserStore::hasSyncedOnceForCollectionID(const std::string& collectionID) const {
    auto record = syncInfoForCollectionID(collectionID);
    return record && record->hasSyncedOnce();
}

bool ORVOVantorUserStore::hasFetchedLatestItemsOnceForCollectionID(const std::string& collectionID) const {
    auto record = syncInfoForCollectionID(collectionID);
    return record && record->hasFetchedLatestItemsOnce();
}

bool ORVOVantorUserStore::isSubscribedForCollectionID(const std::string& collectionID) const {
    auto record = syncInfoForCollectionID(collectionID);
    return record && record->isSubscribed();
}

// Without an ID this does nothing. It saves the removal but doesn't notify the delegate, unlike
// updateCollectionSyncInfo() with a null record.
void ORVOVantorUserStore::removeCollectionSyncInfoForCollectionID(const std::optional<std::string>& collectionID) {
    if (!collectionID) return;
    WDXLogInfo("Deleting sync info for collectionID: %@", *collectionID);
    platform::RecursiveMutexLock lock(mutex_);
    collectionSyncInfoPerCollectionID_.remove(*collectionID);
    saveCollectionSyncInfoPerCollectionID();
}

// Builds a map from collection ID to a small JSON-style dictionary with the synced-once state.
// Entries that don't hold a sync record are skipped, so the result can have fewer keys than the
// stored map.
Dictionary ORVOVantorUserStore::collectionSyncStatusInfo() const {
    platform::RecursiveMutexLock lock(mutex_);
    Dictionary result;
    for (const auto& [collectionID, value] : collectionSyncInfoPerCollectionID_) {
        auto record = value.objectAs<ORVOCollectionSyncInfo>();
        if (!record) continue;
        result.set(collectionID, ORVOVantorCollectionHasSyncedOnceData(record->hasSyncedOnce()).orvo_JSONDictionary());
    }
    return result;
}

// ---- dump and subscription flags ----

bool ORVOVantorUserStore::isCollectionLoadedFromFileForCollectionID(const std::string& collectionID) const {
    // The getter hands over its own copy of the map, so the lookup and the transformer run without
    // the lock.
    return booleanFlag(isCollectionLoadedFromFilePerCollectionID(), collectionID);
}

bool ORVOVantorUserStore::isCollectionSubscribedForCollectionID(const std::string& collectionID) const {
    return booleanFlag(isCollectionSubscribedPerCollectionID(), collectionID);
}

void ORVOVantorUserStore::markCollectionLoadedFromFileForCollectionID(const std::string& collectionID) {
    // Held across both the change and the save, so no other thread can alter the fields between
    // them.
    platform::RecursiveMutexLock lock(mutex_);
    isCollectionLoadedFromFilePerCollectionID_.set(collectionID, Value(true));
    save();
}

void ORVOVantorUserStore::markCollectionSubscribedForCollectionID(const std::string& collectionID) {
    platform::RecursiveMutexLock lock(mutex_);
    isCollectionSubscribedPerCollectionID_.set(collectionID, Value(true));
    save();
}

// ---- persistent key-value scope ----

Value ORVOVantorUserStore::getValueFromKVStoreForKey(const std::optional<std::string>& key) const {
    // A missing key argument is logged as a caller mistake; it is kept apart from a key that
    // simply isn't in the map.
    if (!key) {
        WDXLogError("Invalid args in getValue action from persistant KVStore: [Key = %@]", Value());
        return Value();
    }
    platform::RecursiveMutexLock lock(mutex_);
    return persistentKVStoreDictionary_.get(*key);
}

// Arguments are checked before the lock is taken, and a refused value leaves the map as it was.
// The error is filled in for those refusals; if the save fails, the result is false, error isn't
// set and the value stays in memory.
bool ORVOVantorUserStore::setValueToKVStore(const Value& value, const std::optional<std::string>& key,
                                            ErrorPtr* error) {
    // The value itself never reaches the log: only its type.
    if (!key || !value.hasValue()) {
        WDXLogError("Invalid args in setValue action from persistant KVStore: [Key = %@] [Value = %@]",
                    key ? Value(*key) : Value(), value.hasValue() ? Value(value.typeName()) : Value());
        platform::setError(
            error, platform::Error::withDescription(kErrorDomain, kErrorInvalidValue, "A key and a value are needed"));
        return false;
    }
    // The map is archived as one piece, so a single value that can't be archived would block
    // saving for all the other keys as well.
    if (!isStorableValue(value)) {
        WDXLogError("Refusing a value of type %s for key %@ in the persistent KVStore: not a property-list object",
                    value.typeName(), *key);
        platform::setError(error, platform::Error::withDescription(kErrorDomain, kErrorInvalidValue,
                                                                   "The value is not a property-list object"));
        return false;
    }
    platform::RecursiveMutexLock lock(mutex_);
    persistentKVStoreDictionary_.set(*key, value);
    return savePersistentKVStore();
}

// Removing a key that isn't in the map is no error: the map is saved anyway and the result is that
// of the save.
bool ORVOVantorUserStore::removeKeyFromKVStore(const std::optional<std::string>& key) {
    if (!key) {
        WDXLogError("Invalid args in removeKey action from persistant KVStore: [Key = %@]", Value());
        return false;
    }
    platform::RecursiveMutexLock lock(mutex_);
    persistentKVStoreDictionary_.remove(*key);
    return savePersistentKVStore();
}

bool ORVOVantorUserStore::removeAllKeysFromKVStore() {
    platform::RecursiveMutexLock lock(mutex_);
    // Stores an archive of an empty map instead of removing the entry, so the next load decodes it
    // to an empty map.
    persistentKVStoreDictionary_ = {};
    return savePersistentKVStore();
}

// ---- cell heights ----

void ORVOVantorUserStore::updateVizletItemsHeight(const std::optional<Dictionary>& heights) {
    // Merges: given heights replace those with the same key, and the other stored ones stay. With
    // nullopt nothing is merged, but the record is still saved.
    platform::RecursiveMutexLock lock(mutex_);
    if (heights) {
        for (const auto& [key, value] : *heights) inboxItemsHeight_.set(key, value);
    }
    save();
}

// Merges like the overload above but also prunes, with keep deciding for old and new keys alike.
// From stored {a:10, b:20}, new {b:25, c:30} and a keep that rejects a, the result is {b:25,
// c:30}. An empty keep lets every key through. The predicate runs under the lock, so it must not
// wait on another thread that uses this store.
void ORVOVantorUserStore::updateVizletItemsHeight(const std::optional<Dictionary>& heights,
                                                  const std::function<bool(const std::string&)>& keep) {
    platform::RecursiveMutexLock lock(mutex_);
    Dictionary kept;
    // An upper bound, since a key present in both maps is counted twice: two stored and two new
    // heights reserve four slots even if they share a key.
    kept.reserve(inboxItemsHeight_.size() + (heights ? heights->size() : 0));
    for (const auto& [key, value] : inboxItemsHeight_)
        if (!keep || keep(key)) kept.set(key, value);
    // New heights come after the stored ones so that they win for a shared key.
    if (heights) {
        for (const auto& [key, value] : *heights)
            if (!keep || keep(key)) kept.set(key, value);
    }
    inboxItemsHeight_ = std::move(kept);
    save();
}

// ---- host updates ----

void ORVOVantorUserStore::setCollectionVersion(const std::string& version, const std::string& collectionID) {
    // Changes memory only. saveCollectionVersions() must follow to persist it, as save() doesn't
    // cover this map.
    platform::RecursiveMutexLock lock(mutex_);
    collectionVersions_.set(collectionID, Value(version));
}

void ORVOVantorUserStore::setIsGateOpen(bool open, const std::string& gatekeeper) {
    // Also memory only, but this map is part of the data record, so the next save() persists it.
    platform::RecursiveMutexLock lock(mutex_);
    gatekeepers_.set(gatekeeper, Value(open));
}
