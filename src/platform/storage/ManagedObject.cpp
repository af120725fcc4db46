/*
 * Keeps an object's current values beside its committed ones and reads, writes and compares them
 * by attribute index. A name is turned into an index through the entity, and both vectors run
 * parallel to the entity's attribute list. setValue() coerces, stores and then tells the context,
 * which from then on holds the object until a save, rollback or reset. The typed getters all go
 * through value(), so an unknown key or an object without an entity ends as nullopt.
 */
#include "platform/storage/ManagedObject.h"

#include <cstdio>

#include "platform/storage/ManagedObjectContext.h"
#include "platform/storage/ObjectStoreError.h"
#include "platform/storage/ObjectStoreValues.h"

namespace platform {

bool ManagedObject::hasChangedValues() const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        // The type is compared as well, so replacing a value by one of another type counts as a
        // change even if the two compare equal.
        if (values_[i] != committed_[i] || values_[i].type() != committed_[i].type()) return true;
    }
    return false;
}

Dictionary ManagedObject::changedValues() const {
    Dictionary changes;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (values_[i] != committed_[i] || values_[i].type() != committed_[i].type()) {
            // A cleared attribute is reported as an explicit null, which sets it apart from one
            // that did not change.
            changes.set(entity_->attributes()[i].name, values_[i].isNil() ? Value::null() : values_[i]);
        }
    }
    return changes;
}

Dictionary ManagedObject::committedValues() const {
    Dictionary values;
    for (std::size_t i = 0; i < committed_.size(); ++i) {
        values.set(entity_->attributes()[i].name, committed_[i].isNil() ? Value::null() : committed_[i]);
    }
    return values;
}

Value ManagedObject::value(std::string_view key) const {
    if (!entity_) return Value();
    auto index = entity_->attributeIndex(key);
    return index ? values_[*index] : Value();
}

bool ManagedObject::setValue(std::string_view key, Value value, ErrorPtr* error) {
    auto fail = [&](const std::string& text) {
        setError(error, Error::withDescription(kCocoaErrorDomain, ObjectStoreError::ValidationValue, text));
        return false;
    };
    if (!entity_) return fail("The object was not made by a context");
    auto index = entity_->attributeIndex(key);
    if (!index) {
        return fail("Entity " + entity_->name() + " has no attribute '" + std::string(key.substr(0, 64)) + "'");
    }
    // Coercion writes to a local, so a value that does not fit leaves the attribute as it was.
    Value coerced;
    std::string reason;
    if (!objectstore::coerceAttributeValue(entity_->attributes()[*index], value, &coerced, &reason))
        return fail(reason);
    values_[*index] = std::move(coerced);
    // A detached object has no context to tell: the value is still set, but no save will pick it
    // up.
    if (auto context = context_.lock()) context->objectDidChange(*this);
    return true;
}

std::optional<std::string> ManagedObject::stringValue(std::string_view key) const {
    Value v = value(key);
    if (const auto* s = v.asString()) return *s;
    return std::nullopt;
}

std::optional<std::int64_t> ManagedObject::int64Value(std::string_view key) const {
    Value v = value(key);
    if (!v.isNumber()) return std::nullopt;
    return v.int64Value();
}

std::optional<double> ManagedObject::doubleValue(std::string_view key) const { return value(key).asNumber(); }

std::optional<bool> ManagedObject::boolValue(std::string_view key) const {
    Value v = value(key);
    if (!v.isNumber()) return std::nullopt;
    return v.boolValue();
}

std::optional<Date> ManagedObject::dateValue(std::string_view key) const { return value(key).asDate(); }

std::optional<Bytes> ManagedObject::dataValue(std::string_view key) const {
    Value v = value(key);
    if (const auto* d = v.asData()) return *d;
    return std::nullopt;
}

// The entity is filled in by the context after construction, so an object built directly has only
// the generic name.
std::string ManagedObject::className() const { return entity_ ? entity_->name() : "NSManagedObject"; }

std::string ManagedObject::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string out = "<" + className() + ": " + address + "> (entity: " + className() + "; id: ";
    out += objectID_ ? objectID_->description() : "<none>";
    out += ")";
    return out;
}

}  // namespace platform
