// ORVOModel: the base of every wire model, and the declaration of a model's
// properties for the JSON model mapper.
//
// A model keeps its properties as public data members named after them and
// declares them once, in one block in its source file:
//
//   // header
//   class ORVOUserSession : public ORVOModel {
//   public:
//       ORVO_MODEL(ORVOUserSession)
//       std::optional<std::string> sessionJID;
//       std::optional<platform::Date> validTill;
//       bool active = false;
//   };
//   // source
//   ORVO_MODEL_PROPERTIES(ORVOUserSession,
//       property("sessionJID", &ORVOUserSession::sessionJID),
//       property("validTill", &ORVOUserSession::validTill).transformer(ORVOTimestampValueTransformerName),
//       property("active", &ORVOUserSession::active).key("is_active"))
//
// A property is mapped to the JSON key of its own name unless `.key()` names
// another key path ("a.b" walks into nested objects; "|" stands for a dot
// inside a top-level key), `.keys()` names several (the transformer then
// receives a dictionary of the paths present), or `.unmapped()` keeps it out
// of JSON. Member types: platform::Value (anything), std::optional<T> for
// properties that may be nil (strings, numbers, dates, data, URLs, arrays,
// dictionaries), plain arithmetic types, enums and bools for scalars,
// std::shared_ptr<M> for nested models and std::vector<...> of any of these
// (a plain vector reads nil as empty and writes empty as nil; wrap it in
// std::optional where an empty array must be told from nil).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ValueTransformer.h"
#include "platform/core/Error.h"
#include "platform/core/JSON.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOModel;
class ORVOModelSchema;

// Error domain of the mapper itself (unreadable key paths, values that do not
// fit a property, models that fail validation).
extern const char* const ORVOJSONMapperErrorDomain;
inline constexpr long ORVOJSONMapperErrorInvalidJSONDictionary = 1;
inline constexpr long ORVOJSONMapperErrorInvalidPropertyValue = 2;
inline constexpr long ORVOJSONMapperErrorNoClassFound = 3;

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {

// Moves values between a platform::Value and a typed member.
template <class T, class = void>
struct ValueCodec;

CARDSERVICES_EXPORT bool codecTypeError(const platform::Value& v, const char* expected, platform::ErrorPtr* error);

// The value of a member that holds something: as write(), except that a
// vector is always its array (a plain vector property writes nil when empty,
// see ValueCodec<std::vector<T>>).
template <class T>
platform::Value writePresent(const T& t) {
    if constexpr (requires { ValueCodec<T>::writeArray(t); })
        return ValueCodec<T>::writeArray(t);
    else
        return ValueCodec<T>::write(t);
}

template <>
struct ValueCodec<platform::Value> {
    static bool read(const platform::Value& v, platform::Value& out, platform::ErrorPtr*) {
        out = v.isNull() ? platform::Value() : v;
        return true;
    }
    static platform::Value write(const platform::Value& v) { return v; }
};

template <>
struct ValueCodec<bool> {
    static bool read(const platform::Value& v, bool& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out = false, true;
        if (!v.isNumber()) return codecTypeError(v, "number", error);
        out = v.boolValue();
        return true;
    }
    static platform::Value write(bool b) { return platform::Value(b); }
};

template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    static bool read(const platform::Value& v, T& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out = T{}, true;
        if (!v.isNumber()) return codecTypeError(v, "number", error);
        if constexpr (std::is_floating_point_v<T>) {
            out = static_cast<T>(v.doubleValue());
        } else if constexpr (std::is_unsigned_v<T>) {
            out = static_cast<T>(v.uint64Value());
        } else {
            out = static_cast<T>(v.int64Value());
        }
        return true;
    }
    static platform::Value write(T t) {
        if constexpr (std::is_floating_point_v<T>) {
            return platform::Value(static_cast<double>(t));
        } else if constexpr (std::is_unsigned_v<T>) {
            return platform::Value(static_cast<unsigned long long>(t));
        } else {
            return platform::Value(static_cast<long long>(t));
        }
    }
};

template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_enum_v<T>>> {
    static bool read(const platform::Value& v, T& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out = T{}, true;
        if (!v.isNumber()) return codecTypeError(v, "number", error);
        out = static_cast<T>(v.int64Value());
        return true;
    }
    static platform::Value write(T t) { return platform::Value(static_cast<long long>(t)); }
};

template <>
struct ValueCodec<std::string> {
    static bool read(const platform::Value& v, std::string& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out.clear(), true;
        if (!v.isString()) return codecTypeError(v, "string", error);
        out = v.stringRef();
        return true;
    }
    static platform::Value write(const std::string& s) { return platform::Value(s); }
};

template <>
struct ValueCodec<platform::Date> {
    static bool read(const platform::Value& v, platform::Date& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out = platform::Date{}, true;
        if (!v.isDate()) return codecTypeError(v, "date", error);
        out = *v.asDate();
        return true;
    }
    static platform::Value write(const platform::Date& d) { return platform::Value(d); }
};

template <>
struct ValueCodec<platform::Bytes> {
    static bool read(const platform::Value& v, platform::Bytes& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out.clear(), true;
        if (!v.isData()) return codecTypeError(v, "data", error);
        out = v.dataRef();
        return true;
    }
    static platform::Value write(const platform::Bytes& b) { return platform::Value(b); }
};

template <>
struct ValueCodec<platform::Url> {
    static bool read(const platform::Value& v, platform::Url& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out = platform::Url{}, true;
        if (!v.isUrl()) return codecTypeError(v, "url", error);
        out = *v.asUrl();
        return true;
    }
    static platform::Value write(const platform::Url& u) { return platform::Value(u); }
};

template <>
struct ValueCodec<platform::Dictionary> {
    static bool read(const platform::Value& v, platform::Dictionary& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out = platform::Dictionary{}, true;
        if (!v.isDictionary()) return codecTypeError(v, "dictionary", error);
        out = v.dictionaryRef();
        return true;
    }
    static platform::Value write(const platform::Dictionary& d) { return platform::Value(d); }
};

template <class M>
struct ValueCodec<std::shared_ptr<M>, std::enable_if_t<std::is_base_of_v<platform::Object, M>>> {
    static bool read(const platform::Value& v, std::shared_ptr<M>& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out.reset(), true;
        auto m = v.objectAs<M>();
        if (!m) return codecTypeError(v, "model object", error);
        out = std::move(m);
        return true;
    }
    static platform::Value write(const std::shared_ptr<M>& m) { return m ? platform::Value(m) : platform::Value(); }
};

template <class T>
struct ValueCodec<std::optional<T>> {
    static bool read(const platform::Value& v, std::optional<T>& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out.reset(), true;
        T t{};
        if (!ValueCodec<T>::read(v, t, error)) return false;
        out = std::move(t);
        return true;
    }
    static platform::Value write(const std::optional<T>& o) { return o ? writePresent(*o) : platform::Value(); }
};

template <class T>
struct ValueCodec<std::vector<T>,
                  std::enable_if_t<!std::is_same_v<T, platform::Value> && !std::is_same_v<T, std::uint8_t>>> {
    static bool read(const platform::Value& v, std::vector<T>& out, platform::ErrorPtr* error) {
        out.clear();
        if (!v.hasValue()) return true;
        if (!v.isArray()) return codecTypeError(v, "array", error);
        out.reserve(v.count());
        for (const auto& e : v.arrayRef()) {
            T t{};
            if (!ValueCodec<T>::read(e, t, error)) return false;
            out.push_back(std::move(t));
        }
        return true;
    }
    // A plain vector has no nil of its own: reading nil gives the empty
    // vector, and the empty vector is an unset property, written as nil (JSON
    // null, or no key in a model without nil). A property that must tell an
    // empty array from nil is a std::optional<std::vector<T>>.
    static platform::Value write(const std::vector<T>& vec) {
        return vec.empty() ? platform::Value() : writeArray(vec);
    }
    static platform::Value writeArray(const std::vector<T>& vec) {
        platform::Array a;
        a.reserve(vec.size());
        for (const auto& e : vec) a.push_back(writePresent(e));
        return platform::Value(std::move(a));
    }
};

template <>
struct ValueCodec<platform::Array> {
    static bool read(const platform::Value& v, platform::Array& out, platform::ErrorPtr* error) {
        if (!v.hasValue()) return out.clear(), true;
        if (!v.isArray()) return codecTypeError(v, "array", error);
        out = v.arrayRef();
        return true;
    }
    static platform::Value write(const platform::Array& a) { return platform::Value(a); }
};

// Moves a value of a text read in place into a typed member: the same result
// and errors as ValueCodec<T> on the element's Value, without building that
// Value where the member's type allows (scalars never allocate one).
template <class T, class = void>
struct ElementCodec {
    static bool read(const platform::json::Element& e, T& out, platform::ErrorPtr* error) {
        return ValueCodec<T>::read(e.toValue(), out, error);
    }
};

template <>
struct ElementCodec<std::string> {
    static bool read(const platform::json::Element& e, std::string& out, platform::ErrorPtr* error) {
        if (!e.isString()) return ValueCodec<std::string>::read(e.toValue(), out, error);
        out.assign(e.string());
        return true;
    }
};

template <class T>
struct ElementCodec<std::optional<T>> {
    static bool read(const platform::json::Element& e, std::optional<T>& out, platform::ErrorPtr* error) {
        if (e.isNull()) return out.reset(), true;
        T t{};
        if (!ElementCodec<T>::read(e, t, error)) return false;
        out = std::move(t);
        return true;
    }
};

template <class T>
struct ElementCodec<std::vector<T>,
                    std::enable_if_t<!std::is_same_v<T, platform::Value> && !std::is_same_v<T, std::uint8_t>>> {
    static bool read(const platform::json::Element& e, std::vector<T>& out, platform::ErrorPtr* error) {
        if (!e.isArray()) return ValueCodec<std::vector<T>>::read(e.toValue(), out, error);
        out.clear();
        out.reserve(e.count());
        bool ok = true;
        e.forEachElement([&](const platform::json::Element& x) {
            T t{};
            if (!ElementCodec<T>::read(x, t, error)) return ok = false;
            out.push_back(std::move(t));
            return true;
        });
        return ok;
    }
};

// Puts models read by the mapper straight into a member that holds models of
// their class; false (member untouched) when the member's type does not take
// them, and the mapper then goes the general way through Values.
template <class T>
struct ModelSlot {
    static constexpr bool takesModels = false;
    static bool set(T&, std::shared_ptr<ORVOModel>) { return false; }
    static bool setAll(T&, const std::vector<std::shared_ptr<ORVOModel>>&) { return false; }
};

template <class M, class = void>
struct HasModelSchema : std::false_type {};
template <class M>
struct HasModelSchema<M, std::void_t<decltype(M::schema())>> : std::true_type {};

// The model as an M, or null. A model made from M's own class description
// is an M (or derives from it), which spares the dynamic cast.
template <class M>
std::shared_ptr<M> modelAs(std::shared_ptr<ORVOModel>&& m);

template <class M>
struct ModelSlot<std::shared_ptr<M>> {
    static constexpr bool takesModels = std::is_base_of_v<platform::Object, M>;
    static bool set(std::shared_ptr<M>& out, std::shared_ptr<ORVOModel> m) {
        if constexpr (takesModels) {
            auto typed = modelAs<M>(std::move(m));
            if (!typed) return false;
            out = std::move(typed);
            return true;
        } else {
            return false;
        }
    }
    static bool setAll(std::shared_ptr<M>&, const std::vector<std::shared_ptr<ORVOModel>>&) { return false; }
};

template <class M>
struct ModelSlot<std::vector<std::shared_ptr<M>>> {
    static constexpr bool takesModels = std::is_base_of_v<platform::Object, M>;
    static bool set(std::vector<std::shared_ptr<M>>&, std::shared_ptr<ORVOModel>) { return false; }
    // Null entries stand for JSON nulls in the array.
    static bool setAll(std::vector<std::shared_ptr<M>>& out, const std::vector<std::shared_ptr<ORVOModel>>& models) {
        if constexpr (takesModels) {
            std::vector<std::shared_ptr<M>> typed;
            typed.reserve(models.size());
            for (const auto& m : models) {
                if (!m) {
                    typed.emplace_back();
                    continue;
                }
                auto t = modelAs<M>(std::shared_ptr<ORVOModel>(m));
                if (!t) return false;
                typed.push_back(std::move(t));
            }
            out = std::move(typed);
            return true;
        } else {
            return false;
        }
    }
};

}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

class ORVOModelClassValueTransformer;

// One declared property of a model class.
class ORVOPropertyDescriptor {
public:
    using Getter = std::function<platform::Value(const ORVOModel&)>;
    using Setter = std::function<bool(ORVOModel&, const platform::Value&, platform::ErrorPtr*)>;
    // Typed ways into the member for the JSON adapter's reading in place: from
    // an element of the text, and from models it has read (false: the member
    // does not take them, use Setter).
    using ElementSetter = std::function<bool(ORVOModel&, const platform::json::Element&, platform::ErrorPtr*)>;
    using ModelSetter = std::function<bool(ORVOModel&, std::shared_ptr<ORVOModel>)>;
    using ModelsSetter = std::function<bool(ORVOModel&, const std::vector<std::shared_ptr<ORVOModel>>&)>;

    ORVOPropertyDescriptor(std::string name, Getter get, Setter set);
    ORVOPropertyDescriptor(std::string name, Getter get, Setter set, ElementSetter setFromElement, ModelSetter setModel,
                           ModelsSetter setModels);

    // JSON key path of the property (default: its name).
    ORVOPropertyDescriptor& key(std::string keyPath);
    // Several JSON key paths: the transformer receives a dictionary from each
    // path present in the JSON to its value.
    ORVOPropertyDescriptor& keys(std::vector<std::string> keyPaths);
    // Not read from or written to JSON.
    ORVOPropertyDescriptor& unmapped();
    // A named transformer, looked up in the registry when first needed.
    ORVOPropertyDescriptor& transformer(std::string name);
    ORVOPropertyDescriptor& transformer(ValueTransformerPtr transformer);
    // A transformer made on first use (nested-model transformers are made
    // lazily so that model classes may refer to each other).
    ORVOPropertyDescriptor& transformer(std::function<ValueTransformerPtr()> factory);

    const std::string& name() const { return name_; }
    const std::vector<std::string>& keyPaths() const { return keyPaths_; }
    bool isMapped() const { return !keyPaths_.empty(); }
    bool hasMultiplePaths() const { return multiplePaths_; }
    const ValueTransformerPtr& valueTransformer() const {
        if (resolved_->done.load(std::memory_order_acquire)) return resolved_->transformer;
        return resolveTransformer();
    }
    // The transformer when it is one of the adapter's model-class transformers.
    const ORVOModelClassValueTransformer* modelClassTransformer() const {
        valueTransformer();
        return resolved_->modelClassTransformer;
    }

    platform::Value get(const ORVOModel& m) const { return get_(m); }
    bool set(ORVOModel& m, const platform::Value& v, platform::ErrorPtr* error) const { return set_(m, v, error); }
    // The element's value into the member: the same as set(m, e.toValue(), error).
    bool setFromElement(ORVOModel& m, const platform::json::Element& e, platform::ErrorPtr* error) const {
        return setFromElement_ ? setFromElement_(m, e, error) : set_(m, e.toValue(), error);
    }
    bool setModel(ORVOModel& m, std::shared_ptr<ORVOModel> model) const {
        return setModel_ && setModel_(m, std::move(model));
    }
    bool setModels(ORVOModel& m, const std::vector<std::shared_ptr<ORVOModel>>& models) const {
        return setModels_ && setModels_(m, models);
    }

private:
    std::string name_;
    std::vector<std::string> keyPaths_;
    bool multiplePaths_ = false;
    Getter get_;
    Setter set_;
    ElementSetter setFromElement_;
    ModelSetter setModel_;
    ModelsSetter setModels_;
    std::string transformerName_;
    std::function<ValueTransformerPtr()> transformerFactory_;
    struct Resolved {
        ValueTransformerPtr transformer;
        const ORVOModelClassValueTransformer* modelClassTransformer = nullptr;
        std::atomic<bool> done{false};  // set once the fields above are final
    };
    const ValueTransformerPtr& resolveTransformer() const;
    mutable std::shared_ptr<Resolved> resolved_;  // cache, filled once
    mutable std::shared_ptr<std::once_flag> once_;
};

// The class description of a model: its name, how to make one, its properties.
class ORVOModelSchema {
public:
    using Factory = std::function<std::shared_ptr<ORVOModel>()>;

    ORVOModelSchema(std::string className, Factory factory, std::vector<ORVOPropertyDescriptor> properties,
                    const ORVOModelSchema* base = nullptr);

    const std::string& className() const { return className_; }
    std::shared_ptr<ORVOModel> makeInstance() const { return factory_(); }
    const std::vector<ORVOPropertyDescriptor>& properties() const { return properties_; }
    const ORVOPropertyDescriptor* property(std::string_view name) const;
    // True when this class is, or derives from, `other`.
    bool isKindOf(const ORVOModelSchema& other) const;
    // True when every mapped property reads one top-level JSON key (no key
    // paths, no several keys, no dotted keys), so that the JSON adapter can
    // read the class straight from text read in place.
    bool readsTopLevelKeysOnly() const { return topLevelKeysOnly_; }
    // When readsTopLevelKeysOnly(): each property's JSON key, in property
    // order (a view with no data for an unmapped property), and whether two
    // properties share a key.
    const std::vector<std::string_view>& topLevelKeys() const { return topLevelKeys_; }
    bool propertiesShareKeys() const { return propertiesShareKeys_; }
    // True when the class's models keep the JSON they were read from
    // (ORVOOriginalPayloadModelProtocol); found out once, from one instance.
    bool keepsOriginalPayload() const {
        const int keeps = keepsOriginalPayload_.load(std::memory_order_relaxed);
        return keeps < 0 ? findOutKeepsOriginalPayload() : keeps == 1;
    }

private:
    std::string className_;
    Factory factory_;
    std::vector<ORVOPropertyDescriptor> properties_;
    const ORVOModelSchema* base_;
    bool topLevelKeysOnly_ = true;
    std::vector<std::string_view> topLevelKeys_;
    bool propertiesShareKeys_ = false;
    bool findOutKeepsOriginalPayload() const;
    // -1 until found out, then 0 or 1.
    mutable std::atomic<int> keepsOriginalPayload_{-1};
};

// The JSON adapter's transformers between JSON objects (or arrays of them)
// and models of one class. They say which class and shape, so that the
// adapter can read such properties straight from text read in place.
class ORVOModelClassValueTransformer : public ValueTransformer {
public:
    enum class Shape { Object, ArrayOfObjects };
    virtual const ORVOModelSchema& modelSchema() const = 0;
    virtual Shape shape() const = 0;
};

// The mapper's model base class.
class ORVOModel : public platform::Object {
public:
    virtual const ORVOModelSchema& modelSchema() const = 0;

    // Every property's value, the null marker for one without value.
    virtual platform::Dictionary dictionaryValue() const;
    // Sets properties from a property-value dictionary (null marker = nil).
    bool setValuesFromDictionary(const platform::Dictionary& values, platform::ErrorPtr* error);
    // Sets one declared property (nil = unset); the error names the property.
    bool setPropertyValue(const ORVOPropertyDescriptor& property, const platform::Value& value,
                          platform::ErrorPtr* error);
    // The same for an element of a text read in place (not null).
    bool setPropertyValue(const ORVOPropertyDescriptor& property, const platform::json::Element& element,
                          platform::ErrorPtr* error);
    // Checks a freshly read model; the default accepts it.
    virtual bool validate(platform::ErrorPtr*) { return true; }
    // Models that the JSON adapter may write. All declared models may.
    virtual bool supportsJSONSerializing() const { return true; }

    std::string className() const override { return modelSchema().className(); }
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

    // Conversion through ORVOJSONAdapter that logs and yields nil on failure.
    platform::Value orvo_JSONDictionary() const;
    std::optional<std::string> base64Representation() const;
    static std::shared_ptr<ORVOModel> orvo_modelFromJSONDictionary(const ORVOModelSchema& schema,
                                                                   const platform::Value& json,
                                                                   bool assertOnDebug = false);
    static std::shared_ptr<ORVOModel> orvo_modelFromJSONString(const ORVOModelSchema& schema,
                                                               const std::optional<std::string>& text);
};

using ORVOModelPtr = std::shared_ptr<ORVOModel>;

template <class M>
std::shared_ptr<M> orvo::detail::modelAs(std::shared_ptr<ORVOModel>&& m) {
    if constexpr (std::is_base_of_v<ORVOModel, M> && HasModelSchema<M>::value) {
        if (m && &m->modelSchema() == &M::schema()) return std::static_pointer_cast<M>(std::move(m));
    }
    return std::dynamic_pointer_cast<M>(std::move(m));
}

// Typed forms of the conversions: ORVOUserSession::fromJSON... without casts.
template <class M>
std::shared_ptr<M> orvo_modelFromJSONDictionary(const platform::Value& json) {
    return std::static_pointer_cast<M>(ORVOModel::orvo_modelFromJSONDictionary(M::schema(), json));
}
template <class M>
std::shared_ptr<M> orvo_modelFromJSONString(const std::optional<std::string>& text) {
    return std::static_pointer_cast<M>(ORVOModel::orvo_modelFromJSONString(M::schema(), text));
}

// Builds the descriptor of a member property.
template <class M, class T>
ORVOPropertyDescriptor property(std::string name, T M::*member) {
    ORVOPropertyDescriptor::ModelSetter setModel;
    ORVOPropertyDescriptor::ModelsSetter setModels;
    if constexpr (orvo::detail::ModelSlot<T>::takesModels) {
        setModel = [member](ORVOModel& m, std::shared_ptr<ORVOModel> model) {
            return orvo::detail::ModelSlot<T>::set(static_cast<M&>(m).*member, std::move(model));
        };
        setModels = [member](ORVOModel& m, const std::vector<std::shared_ptr<ORVOModel>>& models) {
            return orvo::detail::ModelSlot<T>::setAll(static_cast<M&>(m).*member, models);
        };
    }
    return ORVOPropertyDescriptor(
        std::move(name),
        [member](const ORVOModel& m) { return orvo::detail::ValueCodec<T>::write(static_cast<const M&>(m).*member); },
        [member](ORVOModel& m, const platform::Value& v, platform::ErrorPtr* error) {
            return orvo::detail::ValueCodec<T>::read(v, static_cast<M&>(m).*member, error);
        },
        [member](ORVOModel& m, const platform::json::Element& e, platform::ErrorPtr* error) {
            return orvo::detail::ElementCodec<T>::read(e, static_cast<M&>(m).*member, error);
        },
        std::move(setModel), std::move(setModels));
}

#define ORVO_MODEL(ClassName)               \
    static const ORVOModelSchema& schema(); \
    const ORVOModelSchema& modelSchema() const override { return schema(); }

#define ORVO_MODEL_PROPERTIES(ClassName, ...)                         \
    const ORVOModelSchema& ClassName::schema() {                      \
        static const ORVOModelSchema s(                               \
            #ClassName, [] { return std::make_shared<ClassName>(); }, \
            std::vector<ORVOPropertyDescriptor>{__VA_ARGS__});        \
        return s;                                                     \
    }

// For a model that derives from another declared model: the base's properties come first.
#define ORVO_MODEL_PROPERTIES_DERIVED(ClassName, BaseName, ...)                     \
    const ORVOModelSchema& ClassName::schema() {                                    \
        static const ORVOModelSchema s(                                             \
            #ClassName, [] { return std::make_shared<ClassName>(); },               \
            std::vector<ORVOPropertyDescriptor>{__VA_ARGS__}, &BaseName::schema()); \
        return s;                                                                   \
    }

// Protocols a model may adopt.

// Keeps the JSON dictionary it was read from; keys it does not declare are
// written back with the values received.
class ORVOOriginalPayloadModelProtocol {
public:
    virtual ~ORVOOriginalPayloadModelProtocol() = default;
    virtual platform::Value originalPayload() const = 0;
    virtual void setOriginalPayload(platform::Value payload) = 0;
};

// Carries free-form attributes, written at the top level of its JSON. The
// model maps its property "dynamicAttributes" to the key "dynamicAttributes".
class ORVOModelWithDynamicAttributes {
public:
    virtual ~ORVOModelWithDynamicAttributes() = default;
    virtual platform::Value dynamicAttributes() const = 0;
};

// A model base whose unset properties are left out of its JSON.
class ORVOModelWithoutNil : public ORVOModel {
public:
    platform::Dictionary dictionaryValue() const override;
};

CARDSERVICES_API_END
