// ManagedObject: one object of an entity, living in one context. It holds
// the attribute values as last saved or fetched and the values changed
// since; the context saves the difference.
//
// Hosts may subclass it per entity (EntityDescription::setInstanceFactory)
// to add typed properties and to take part in saves through willSave().
// Like the context, an object is used only on its context's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/EntityDescription.h"
#include "platform/storage/ManagedObjectID.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ManagedObjectContext;

class ManagedObject : public Object {
public:
    ManagedObject() = default;
    ~ManagedObject() override = default;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const EntityDescription& entity() const { return *entity_; }
    const std::shared_ptr<const EntityDescription>& entityDescription() const { return entity_; }
    // Temporary while inserted and unsaved, permanent afterwards.
    const ManagedObjectIDPtr& objectID() const { return objectID_; }
    // Empty once the object was deleted and saved, or its context was reset.
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const { return context_.lock(); }

    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    // A stored object whose values differ from the stored ones.
    bool isUpdated() const { return !inserted_ && !deleted_ && hasChangedValues(); }
    bool hasChanges() const { return inserted_ || deleted_ || hasChangedValues(); }
    // The attributes whose values differ from the stored ones, with their new values.
    Dictionary changedValues() const;
    // The attribute values as last saved or fetched.
    Dictionary committedValues() const;

    // The attribute's value; nil for no value or an unknown key.
    Value value(std::string_view key) const;
    // Sets an attribute. The value must fit the attribute's type: a string
    // for String, an integer (or boolean) that fits for Int64, any number
    // for Double, a boolean or 0/1 for Bool, a date for Date, bytes for
    // Data, anything for Transformable; nil clears it. Otherwise false with
    // ObjectStoreError::ValidationValue and the object unchanged.
    bool setValue(std::string_view key, Value value, ErrorPtr* error = nullptr);

    // Typed reads: nullopt when the attribute has no value (or another type).
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<std::int64_t> int64Value(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<Date> dateValue(std::string_view key) const;
    std::optional<Bytes> dataValue(std::string_view key) const;

    // Called by the context before it saves this object (inserted, changed
    // or deleted), on the context's queue. Changes made here are saved too.
    virtual void willSave() {}

    // The entity's name: the class of the object as the platform names it.
    std::string className() const override;
    // "<Entity: x-coredata://...> { key = value; ... }"
    std::string description() const override;

private:
    friend class ManagedObjectContext;

    bool hasChangedValues() const;

    std::shared_ptr<const EntityDescription> entity_;
    std::weak_ptr<ManagedObjectContext> context_;
    ManagedObjectIDPtr objectID_;
    std::vector<Value> values_;     // current, one per attribute
    std::vector<Value> committed_;  // as stored; nil for an inserted object
    bool inserted_ = false;
    bool deleted_ = false;
    bool touched_ = false;  // the context keeps it while it may have changes
};

using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

}  // namespace platform

CARDSERVICES_API_END
