// EntityDescription: one entity of an object-store model, declared by the
// host: its name (the table), its typed attributes (the columns), the
// attribute groups that must be unique, and the class of its objects.
//
// Names are plain identifiers (isValidObjectStoreIdentifier);
// the store builds SQL only from these names, so they are checked when the
// store opens (ManagedObjectModel::validate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ManagedObject;

enum class AttributeType : std::uint8_t {
    String,         // UTF-8 text
    Int64,          // signed 64-bit integer
    Double,         // double
    Bool,           // kept as 0/1
    Date,           // seconds since 1970 (a REAL column)
    Data,           // bytes (a BLOB column)
    Transformable,  // any Value, kept as JSON text (see AttributeTransformer)
};

// "string", "int64", ... for error texts.
const char* attributeTypeName(AttributeType type);

// Turns the value of a transformable attribute (for example a model object)
// into a plain Value the store can keep as JSON (null, booleans, numbers,
// strings, bytes, dates, URLs, arrays and dictionaries of these), and back.
// Called on the queue of the context that reads or saves the object.
class AttributeTransformer {
public:
    virtual ~AttributeTransformer() = default;
    // The plain value to store; nullopt when the value cannot be stored.
    virtual std::optional<Value> storedValue(const Value& value) const = 0;
    // The attribute's value for a stored plain value; nullopt when it cannot be read.
    virtual std::optional<Value> attributeValue(const Value& stored) const = 0;
};

struct AttributeDescription {
    AttributeDescription() = default;
    AttributeDescription(std::string name, AttributeType type, bool optional = true)
        : name(std::move(name)), type(type), optional(optional) {}

    std::string name;
    AttributeType type = AttributeType::String;
    // A non-optional attribute must have a value when its object is saved.
    bool optional = true;
    // The value a newly inserted object starts with (nil: none).
    Value defaultValue;
    // Transformable attributes only; none: the value itself must be plain.
    std::shared_ptr<const AttributeTransformer> transformer;
    // Keeps an index on the column (for attributes used in lookups).
    bool indexed = false;
};

class EntityDescription {
public:
    // Makes the object for each inserted or fetched row of the entity: a
    // ManagedObject or a subclass of it.
    using InstanceFactory = std::function<std::shared_ptr<ManagedObject>()>;

    explicit EntityDescription(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    EntityDescription& addAttribute(AttributeDescription attribute);
    EntityDescription& addAttribute(std::string name, AttributeType type, bool optional = true);
    // The named attributes together identify at most one stored object: a
    // save that would store a second one fails (see ManagedObjectContext::save).
    EntityDescription& addUniquenessConstraint(std::vector<std::string> attributeNames);
    EntityDescription& setInstanceFactory(InstanceFactory factory);

    const std::vector<AttributeDescription>& attributes() const { return attributes_; }
    const AttributeDescription* attribute(std::string_view name) const;
    std::optional<std::size_t> attributeIndex(std::string_view name) const;
    const std::vector<std::vector<std::string>>& uniquenessConstraints() const { return uniquenessConstraints_; }
    const InstanceFactory& instanceFactory() const { return instanceFactory_; }

    // Checks names, types, defaults and constraints (ObjectStoreError::CoreData).
    bool validate(ErrorPtr* error) const;

private:
    std::string name_;
    std::vector<AttributeDescription> attributes_;
    std::vector<std::vector<std::string>> uniquenessConstraints_;
    InstanceFactory instanceFactory_;
};

// True for [A-Za-z][A-Za-z0-9_]* of at most 64 bytes, not beginning with
// "sqlite_": the only names the store accepts for entities and attributes.
bool isValidObjectStoreIdentifier(std::string_view name);

}  // namespace platform

CARDSERVICES_API_END
