/*
 * Builds up an entity's declaration and checks it as a whole. The add and set methods only store
 * what they are given and return the entity so that calls can be chained; a bad name or default
 * goes unnoticed until validate runs. validate stops at the first problem, reports it through
 * modelError and relies on the same identifier check and attribute look-up that callers can use.
 */
#include "platform/storage/EntityDescription.h"

#include <cctype>

#include "platform/storage/ObjectStoreError.h"
#include "platform/storage/ObjectStoreValues.h"

namespace platform {

const char* attributeTypeName(AttributeType type) {
    switch (type) {
        case AttributeType::String:
            return "string";
        case AttributeType::Int64:
            return "int64";
        case AttributeType::Double:
            return "double";
        case AttributeType::Bool:
            return "bool";
        case AttributeType::Date:
            return "date";
        case AttributeType::Data:
            return "data";
        case AttributeType::Transformable:
            return "transformable";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

bool isValidObjectStoreIdentifier(std::string_view name) {
    // The size test comes before name[0] is read. The casts to unsigned char matter because the
    // character functions are undefined for negative values, which bytes above 127 can be.
    if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    // SQLite keeps names beginning with "sqlite_" for itself.
    if (name.size() >= 7) {
        std::string prefix(name.substr(0, 7));
        // Lower-cased first, so "SQLite_x" is refused as well as "sqlite_x".
        for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (prefix == "sqlite_") return false;
    }
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

EntityDescription& EntityDescription::addAttribute(AttributeDescription attribute) {
    attributes_.push_back(std::move(attribute));
    return *this;
}

EntityDescription& EntityDescription::addAttribute(std::string name, AttributeType type, bool optional) {
    return addAttribute(AttributeDescription(std::move(name), type, optional));
}

EntityDescription& EntityDescription::addUniquenessConstraint(std::vector<std::string> attributeNames) {
    uniquenessConstraints_.push_back(std::move(attributeNames));
    return *this;
}

EntityDescription& EntityDescription::setInstanceFactory(InstanceFactory factory) {
    instanceFactory_ = std::move(factory);
    return *this;
}

// The pointer leads into the attribute vector, so a later addAttribute may leave it dangling.
const AttributeDescription* EntityDescription::attribute(std::string_view name) const {
    auto index = attributeIndex(name);
    return index ? &attributes_[*index] : nullptr;
}

// A linear, case-sensitive search; the index is the attribute's position in the order of
// declaration.
std::optional<std::size_t> EntityDescription::attributeIndex(std::string_view name) const {
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
        if (attributes_[i].name == name) return i;
    }
    return std::nullopt;
}

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Model names are the host's own, so they may appear in full.
bool modelError(ErrorPtr* error, const std::string& text) {
    setError(error, Error::withDescription(kCocoaErrorDomain, ObjectStoreError::CoreData, text));
    return false;
}

}  // namespace

bool EntityDescription::validate(ErrorPtr* error) const {
    if (!isValidObjectStoreIdentifier(name_)) {
        // The name has failed the length check too, so it may be of any size; the cut keeps the
        // message short.
        return modelError(error, "Invalid entity name '" + name_.substr(0, 80) + "'");
    }
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
        const auto& a = attributes_[i];
        if (!isValidObjectStoreIdentifier(a.name)) {
            return modelError(error, "Invalid attribute name '" + a.name.substr(0, 80) + "' in entity " + name_);
        }
        // Compares with the earlier attributes only, so each pair is tested once. Case is ignored
        // because SQLite treats column names "Total" and "total" as the same.
        for (std::size_t j = 0; j < i; ++j) {
            if (sameIgnoringCase(attributes_[j].name, a.name)) {
                return modelError(error, "Entity " + name_ + " declares the attribute " + a.name + " twice");
            }
        }
        if (a.transformer && a.type != AttributeType::Transformable) {
            return modelError(error, "Only transformable attributes take a transformer (" + name_ + "." + a.name + ")");
        }
        if (!a.defaultValue.isNil()) {
            Value coerced;
            std::string reason;
            // A trial conversion: the coerced value is dropped and the declared default stays as
            // it was.
            if (!objectstore::coerceAttributeValue(a, a.defaultValue, &coerced, &reason)) {
                return modelError(error, "Invalid default value: " + reason);
            }
        }
    }
    for (const auto& constraint : uniquenessConstraints_) {
        if (constraint.empty()) return modelError(error, "Entity " + name_ + " has an empty uniqueness constraint");
        for (const auto& name : constraint) {
            // This look-up is case-sensitive, unlike the duplicate test: a constraint on "Email"
            // does not find the attribute "email".
            if (!attribute(name)) {
                return modelError(error, "The uniqueness constraint of entity " + name_ +
                                             " names an unknown attribute '" + name.substr(0, 80) + "'");
            }
        }
    }
    return true;
}

}  // namespace platform
