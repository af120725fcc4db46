/*
 * Turns the property declarations of model classes into lookup tables and moves values in and out
 * of models through them. Descriptors are configured by chained calls while a schema is being
 * built, and the schema constructor then merges them with the base's and works out the facts the
 * JSON adapter uses for fast reading. Transformers are resolved later, on first use, and cached.
 * Reading, comparing, hashing and describing a model all walk its schema's property list and use
 * the descriptors' accessors.
 */
#include "foundation/ORVOModel.h"

#include "foundation/CollectionHelpers.h"
#include "platform/core/Format.h"

const char* const ORVOJSONMapperErrorDomain = "ORVOJSONMapperErrorDomain";

using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

namespace orvo::detail {

// The result is always false, so a codec can report the mismatch and fail in one return statement.
// The rejected value travels in the error's info.
bool codecTypeError(const Value& v, const char* expected, ErrorPtr* error) {
    if (error) {
        Dictionary info;
        info.set(platform::kLocalizedDescriptionKey,
                 platform::format("Expected a value of kind %s, got %s", expected, v.typeName()));
        info.set(ORVOValueTransformerInputValueKey, v);
        *error = platform::Error::make(ORVOJSONMapperErrorDomain, ORVOJSONMapperErrorInvalidPropertyValue,
                                       Value(std::move(info)));
    }
    return false;
}

}  // namespace orvo::detail

// ---- ORVOPropertyDescriptor ----

ORVOPropertyDescriptor::ORVOPropertyDescriptor(std::string name, Getter get, Setter set)
    : ORVOPropertyDescriptor(std::move(name), std::move(get), std::move(set), nullptr, nullptr, nullptr) {}

// keyPaths_ starts from name_, not from the parameter, which has been moved from by then. The
// resolved transformer and its once flag sit behind shared pointers because neither the flag nor
// the atomic can be copied; copies of a descriptor, such as those a derived schema takes from its
// base, therefore share one cache.
ORVOPropertyDescriptor::ORVOPropertyDescriptor(std::string name, Getter get, Setter set, ElementSetter setFromElement,
                                               ModelSetter setModel, ModelsSetter setModels)
    : name_(std::move(name)),
      keyPaths_{name_},
      get_(std::move(get)),
      set_(std::move(set)),
      setFromElement_(std::move(setFromElement)),
      setModel_(std::move(setModel)),
      setModels_(std::move(setModels)),
      resolved_(std::make_shared<Resolved>()),
      once_(std::make_shared<std::once_flag>()) {}

ORVOPropertyDescriptor& ORVOPropertyDescriptor::key(std::string keyPath) {
    keyPaths_ = {std::move(keyPath)};
    multiplePaths_ = false;
    return *this;
}

// Even a single path given here sets the flag, so it is the call used and not the number of paths
// that marks the property as having several.
ORVOPropertyDescriptor& ORVOPropertyDescriptor::keys(std::vector<std::string> keyPaths) {
    keyPaths_ = std::move(keyPaths);
    multiplePaths_ = true;
    return *this;
}

ORVOPropertyDescriptor& ORVOPropertyDescriptor::unmapped() {
    keyPaths_.clear();
    multiplePaths_ = false;
    return *this;
}

// Each form of transformer() clears what the other form set, so the last call wins. They must run
// before the first resolve, since the cache is filled only once.
ORVOPropertyDescriptor& ORVOPropertyDescriptor::transformer(std::string name) {
    transformerName_ = std::move(name);
    transformerFactory_ = nullptr;
    return *this;
}

ORVOPropertyDescriptor& ORVOPropertyDescriptor::transformer(ValueTransformerPtr t) {
    transformerName_.clear();
    transformerFactory_ = [t = std::move(t)] { return t; };
    return *this;
}

ORVOPropertyDescriptor& ORVOPropertyDescriptor::transformer(std::function<ValueTransformerPtr()> factory) {
    transformerName_.clear();
    transformerFactory_ = std::move(factory);
    return *this;
}

// The factory runs inside the once call, so it must not ask this descriptor, or a copy of it, for
// its transformer. With neither factory nor name the transformer stays null, and so does the cast
// pointer.
const ValueTransformerPtr& ORVOPropertyDescriptor::resolveTransformer() const {
    std::call_once(*once_, [this] {
        if (transformerFactory_) {
            resolved_->transformer = transformerFactory_();
        } else if (!transformerName_.empty()) {
            resolved_->transformer = ValueTransformer::valueTransformerForName(transformerName_);
        }
        resolved_->modelClassTransformer =
            dynamic_cast<const ORVOModelClassValueTransformer*>(resolved_->transformer.get());
        // Stored last and with release order, so that a thread that sees it in valueTransformer()
        // also sees both pointers and can skip the once flag.
        resolved_->done.store(true, std::memory_order_release);
    });
    return resolved_->transformer;
}

// ---- ORVOModelSchema ----

ORVOModelSchema::ORVOModelSchema(std::string className, Factory factory, std::vector<ORVOPropertyDescriptor> properties,
                                 const ORVOModelSchema* base)
    : className_(std::move(className)), factory_(std::move(factory)), base_(base) {
    if (base_) {
        // Base properties a, b with own properties b, c give a, the new b, c: a redeclared
        // property keeps its base position.
        properties_ = base_->properties();
        for (auto& p : properties) {
            // A redeclared property replaces the base's declaration in place.
            auto it = std::find_if(properties_.begin(), properties_.end(),
                                   [&](const ORVOPropertyDescriptor& q) { return q.name() == p.name(); });
            if (it != properties_.end()) {
                *it = std::move(p);
            } else {
                properties_.push_back(std::move(p));
            }
        }
    } else {
        properties_ = std::move(properties);
    }
    // The key views point into strings owned by properties_, so this pass has to wait until the
    // list is final; a later insertion could move the strings.
    for (const auto& p : properties_) {
        if (!p.isMapped()) {
            // The placeholder keeps index i of topLevelKeys_ in step with index i of properties_.
            topLevelKeys_.emplace_back();
            continue;
        }
        const std::string& key = p.keyPaths().front();
        // Either "a.b" or "a|b" in one property turns off direct reading for the whole class.
        if (p.hasMultiplePaths() || key.find_first_of(".|") != std::string::npos) topLevelKeysOnly_ = false;
        for (const auto& earlier : topLevelKeys_)
            if (earlier.data() && earlier == key) propertiesShareKeys_ = true;
        topLevelKeys_.emplace_back(key);
    }
}

const ORVOPropertyDescriptor* ORVOModelSchema::property(std::string_view name) const {
    for (const auto& p : properties_)
        if (p.name() == name) return &p;
    return nullptr;
}

// Adoption of the protocol shows only in the C++ type, so an instance is needed to test for it.
// Threads may race here, but they store the same answer, so relaxed order is enough.
bool ORVOModelSchema::findOutKeepsOriginalPayload() const {
    auto instance = makeInstance();
    const bool keeps = dynamic_cast<const ORVOOriginalPayloadModelProtocol*>(instance.get()) != nullptr;
    keepsOriginalPayload_.store(keeps ? 1 : 0, std::memory_order_relaxed);
    return keeps;
}

// Compares addresses, which works because schema() hands out one static object for each class.
bool ORVOModelSchema::isKindOf(const ORVOModelSchema& other) const {
    for (const ORVOModelSchema* s = this; s; s = s->base_)
        if (s == &other) return true;
    return false;
}

// ---- ORVOModel ----

Dictionary ORVOModel::dictionaryValue() const {
    const auto& props = modelSchema().properties();
    Dictionary d;
    d.reserve(props.size());
    for (const auto& p : props) {
        Value v = p.get(*this);
        d.set(p.name(), v.isNil() ? Value::null() : std::move(v));
    }
    return d;
}

// Keys are property names, not JSON keys, and undeclared ones are ignored. The first failure stops
// the loop, and properties set before it keep their new values.
bool ORVOModel::setValuesFromDictionary(const Dictionary& values, ErrorPtr* error) {
    const auto& schema = modelSchema();
    for (const auto& [key, value] : values) {
        const auto* p = schema.property(key);
        if (p && !setPropertyValue(*p, value.isNull() ? Value() : value, error)) return false;
    }
    return true;
}

namespace {

// Names the property in the error so a failed read says where.
void nameProperty(const ORVOModel& model, const ORVOPropertyDescriptor& property, ErrorPtr* error) {
    if (!error || !*error) return;
    // Works on a copy of the info so that earlier entries survive; a failure in active of
    // ORVOUserSession adds "ORVOUserSession.active".
    Dictionary info = (*error)->userInfo().dictionaryRef();
    info.set("property", Value(model.modelSchema().className() + "." + property.name()));
    *error = platform::Error::make((*error)->domain(), (*error)->code(), Value(std::move(info)));
}

}  // namespace

bool ORVOModel::setPropertyValue(const ORVOPropertyDescriptor& property, const Value& value, ErrorPtr* error) {
    if (property.set(*this, value, error)) return true;
    nameProperty(*this, property, error);
    return false;
}

bool ORVOModel::setPropertyValue(const ORVOPropertyDescriptor& property, const platform::json::Element& element,
                                 ErrorPtr* error) {
    if (property.setFromElement(*this, element, error)) return true;
    nameProperty(*this, property, error);
    return false;
}

// Both models must have the very same schema, so a derived model does not equal one of its base
// class even when the shared properties match.
bool ORVOModel::isEqual(const platform::Object& other) const {
    if (this == &other) return true;
    auto* m = dynamic_cast<const ORVOModel*>(&other);
    if (!m || &m->modelSchema() != &modelSchema()) return false;
    for (const auto& p : modelSchema().properties())
        if (p.get(*this) != p.get(*m)) return false;
    return true;
}

// Follows the same property list as isEqual. Changing a property can change the hash, so a model
// should stay unaltered while it is a key in a hashed container.
std::size_t ORVOModel::hash() const {
    std::size_t h = std::hash<std::string>{}(className());
    for (const auto& p : modelSchema().properties()) h = h * 31 + p.get(*this).hash();
    return h;
}

std::string ORVOModel::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + buf + "> " + Value(dictionaryValue()).description();
}

// description() picks this form up through the virtual call, while isEqual() and hash() read the
// properties directly and are unaffected.
Dictionary ORVOModelWithoutNil::dictionaryValue() const {
    return wdx_dictionaryByRemovingNulls(ORVOModel::dictionaryValue());
}
