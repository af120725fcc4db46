// ORVODefaultKVStore: the key-value store kept as one XML property-list file
// per store name, "<Library>/ORVOKVStore/<name>.plist".
//
// The whole content lives in memory as one dictionary, read once when the
// store is made and replaced (never edited in place) on every change, so a
// dictionary a caller obtained earlier stays as it was. save() writes it
// whole, atomically. A store has no lock: one thread at a time uses it.
//
// A store name must be a plain file name (no "/", no "..", no control
// characters); another name is refused with an ERROR line and gives a store
// that keeps nothing. A store file that cannot be read as a property-list
// dictionary is moved aside to "<name>.plist.corrupt" with an ERROR line and
// the store starts empty; when it cannot be moved, it is left untouched and
// the store keeps nothing (so it is never overwritten).
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOKVStore.h"
#include "foundation/WDXLog.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// The folder of the store files inside the user Library folder.
extern const char* const KVStoreDirectoryName;  // "ORVOKVStore"

class ORVODefaultKVStore : public ORVOKVStore {
public:
    explicit ORVODefaultKVStore(std::string storeName);

    bool setCodingCompliantData(const platform::Value& object, const std::string& key) override;
    bool setValue(const platform::Value& value, const std::string& key) override;
    platform::Value codingCompliantDataForKey(const std::string& key, const platform::KeyedClassList& classes) override;
    platform::Value getValueForKey(const std::string& key) const override;
    bool save() override;
    void removeKey(const std::string& key) override;
    bool deleteStore() override;

    const std::string& storeName() const { return storeName_; }
    void setStoreName(std::string storeName) { storeName_ = std::move(storeName); }
    // The full path of the store's file; nullopt when the store has none.
    const std::optional<std::string>& storePath() const { return storePath_; }
    void setStorePath(std::optional<std::string> storePath) { storePath_ = std::move(storePath); }
    // The whole content: a dictionary, or nil when the store keeps nothing.
    const platform::Value& storeData() const { return storeData_; }
    void setStoreData(platform::Value storeData) { storeData_ = std::move(storeData); }

private:
    void createStore();
    void checkIfStoreExists();
    void moveAsideUnreadableStore(const platform::ErrorPtr& readError);

    std::string storeName_;
    std::optional<std::string> storePath_;
    platform::Value storeData_;
};

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
// Where the stores' system-log lines go (syslog by default); tests replace
// it. Returns the previous writer; nullptr restores the default.
wdx::detail::SystemLogWriter setKVStoreSystemLogWriter(wdx::detail::SystemLogWriter writer);
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

CARDSERVICES_API_END
