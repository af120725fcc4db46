// ORVOCollectionSyncInfo: what the sync engine knows of one collection (the
// newest and oldest version applied, whether it synced once, fetched its
// latest items once, and is subscribed). The user state store keeps one per
// collection ID as a keyed archive and hands out the stored record itself,
// so a change made through the store shows in a record obtained earlier;
// each field is read and written under the record's own lock.
//
// ORVOVantorCollectionHasSyncedOnceData: the export form of one record's
// sync state, JSON {"hasSyncedOnce": boolean}.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

class ORVOCollectionSyncInfo : public platform::Object, public platform::KeyedCoding {
public:
    ORVOCollectionSyncInfo() = default;
    ORVOCollectionSyncInfo(const ORVOCollectionSyncInfo& other);

    std::optional<std::string> latestVersion() const;
    void setLatestVersion(std::optional<std::string> version);
    std::optional<std::string> oldestVersion() const;
    void setOldestVersion(std::optional<std::string> version);
    bool hasSyncedOnce() const;
    void setHasSyncedOnce(bool value);
    bool hasFetchedLatestItemsOnce() const;
    void setHasFetchedLatestItemsOnce(bool value);
    bool isSubscribed() const;
    void setIsSubscribed(bool value);

    std::string className() const override { return "ORVOCollectionSyncInfo"; }
    bool isEqual(const platform::Object& other) const override;
    std::string description() const override;

    // Keys "LatestVersion", "OldestVersion" (objects), "HasSyncedOnce",
    // "HasFetchedLatestItemsOnce", "IsSubscribed" (booleans).
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    struct Fields {
        std::optional<std::string> latestVersion;
        std::optional<std::string> oldestVersion;
        bool hasSyncedOnce = false;
        bool hasFetchedLatestItemsOnce = false;
        bool isSubscribed = false;
        bool operator==(const Fields&) const = default;
    };
    platform::Synchronized<Fields> fields_;
};

using ORVOCollectionSyncInfoPtr = std::shared_ptr<ORVOCollectionSyncInfo>;

class ORVOVantorCollectionHasSyncedOnceData : public ORVOModel {
public:
    ORVO_MODEL(ORVOVantorCollectionHasSyncedOnceData)

    ORVOVantorCollectionHasSyncedOnceData() = default;
    explicit ORVOVantorCollectionHasSyncedOnceData(bool hasSyncedOnce) : hasSyncedOnce(hasSyncedOnce) {}

    bool hasSyncedOnce = false;
};

CARDSERVICES_API_END
