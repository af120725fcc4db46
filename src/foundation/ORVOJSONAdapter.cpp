#include "foundation/ORVOJSONAdapter.h"

#include "foundation/CollectionHelpers.h"
#include "foundation/DictionaryAdditions.h"
#include "foundation/ORVOPayloads.h"
#include "foundation/WDXLog.h"
#include "platform/AssertionHandler.h"
#include "platform/Base64.h"
#include "platform/JSON.h"

const char* const ORVOReverseDefaultModelObjectTransformer = "ORVOReverseDefaultModelObjectTransformer";

using platform::Array;
using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

namespace {

// What conversion failure lines show of outside JSON and of errors: keys and
// value kinds, domain, code and description, never the values (payloads
// carry tokens and keys).
Value logShape(const Value& json) { return wdx::detail::shapeOf(json, 4); }
std::string logError(const ErrorPtr& error) {
    if (!error) return "(null)";
    return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code()) + " \"" +
           error->localizedDescription() + "\"";
}

ErrorPtr mapperError(long code, const std::string& description, const Value& value = Value()) {
    Dictionary info;
    info.set(platform::kLocalizedDescriptionKey, Value(description));
    if (!value.isNil()) info.set(ORVOValueTransformerInputValueKey, value);
    return platform::Error::make(ORVOJSONMapperErrorDomain, code, Value(std::move(info)));
}

std::string replaced(std::string s, char from, char to) {
    for (auto& c : s)
        if (c == from) c = to;
    return s;
}

// The dictionary with each `from` in its top-level keys replaced by `to`;
// the same value, uncopied, when no key holds `from`.
Value withTopLevelKeysReplaced(const Value& value, char from, char to) {
    const Dictionary& d = value.dictionaryRef();
    bool any = false;
    for (const auto& entry : d) {
        if (entry.first.find(from) != std::string::npos) {
            any = true;
            break;
        }
    }
    if (!any) return value;
    Dictionary out;
    out.reserve(d.size());
    for (const auto& [k, v] : d) out.set(k.find(from) == std::string::npos ? k : replaced(k, from, to), v);
    return Value(std::move(out));
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// The value at a key path; nil when a step is missing or null. A step into
// something that is not a dictionary is an error.
bool valueForKeyPath(const Dictionary& root, const std::string& path, Value* out, ErrorPtr* error) {
    const Dictionary* current = &root;
    auto parts = splitPath(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Value* v = current->find(parts[i]);
        if (!v || v->isNull()) {
            *out = Value();
            return true;
        }
        if (i + 1 == parts.size()) {
            *out = *v;
            return true;
        }
        current = v->asDictionary();
        if (!current) {
            if (error)
                *error = mapperError(ORVOJSONMapperErrorInvalidJSONDictionary,
                                     "JSON key path " + path + " does not lead through objects");
            return false;
        }
    }
    *out = Value();
    return true;
}

void setValueForKeyPath(Dictionary& root, const std::vector<std::string>& parts, std::size_t index, Value value) {
    if (index + 1 == parts.size()) {
        root.set(parts[index], std::move(value));
        return;
    }
    Dictionary child = root.get(parts[index]).dictionaryRef();
    setValueForKeyPath(child, parts, index + 1, std::move(value));
    root.set(parts[index], Value(std::move(child)));
}

// The mapper's own reading of declared properties.
ORVOModelPtr mapperRead(const ORVOModelSchema& schema, const Value& json, ErrorPtr* error) {
    const Dictionary* dict = json.asDictionary();
    if (!dict) {
        if (error) *error = mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Missing JSON dictionary", json);
        return nullptr;
    }
    auto model = schema.makeInstance();
    for (const auto& p : schema.properties()) {
        if (!p.isMapped()) continue;
        Value value;
        if (p.hasMultiplePaths()) {
            Dictionary present;
            for (const auto& path : p.keyPaths()) {
                Value v;
                if (!valueForKeyPath(*dict, path, &v, error)) return nullptr;
                if (!v.isNil()) present.set(path, std::move(v));
            }
            value = Value(std::move(present));
        } else {
            // A present JSON null is kept as the null marker; a missing key is skipped.
            const auto& path = p.keyPaths().front();
            if (path.find('.') == std::string::npos) {
                const Value* v = dict->find(path);
                if (!v) continue;
                value = *v;
            } else {
                if (!valueForKeyPath(*dict, path, &value, error)) return nullptr;
                if (value.isNil()) continue;
            }
        }
        if (auto t = p.valueTransformer()) {
            bool ok = true;
            ErrorPtr err;
            value = t->transformedValue(value.isNull() ? Value() : value, &ok, &err);
            if (!ok) {
                if (error) *error = err ? err : mapperError(ORVOValueTransformerErrorInvalidInput, "Transformer failed");
                return nullptr;
            }
        }
        if (!model->setPropertyValue(p, value.isNull() ? Value() : value, error)) return nullptr;
    }
    if (!model->validate(error)) return nullptr;
    return model;
}

// The mapper's own writing of declared properties that have a value entry.
Value mapperWrite(const ORVOModel& model, ErrorPtr* error) {
    const auto& schema = model.modelSchema();
    const Dictionary values = model.dictionaryValue();
    Dictionary json;
    for (const auto& p : schema.properties()) {
        if (!p.isMapped()) continue;
        const Value* entry = values.find(p.name());
        if (!entry) continue;
        Value value = *entry;
        if (auto t = p.valueTransformer()) {
            // A one-way transformer's property is not written back.
            if (!t->allowsReverseTransformation()) continue;
            bool ok = true;
            ErrorPtr err;
            value = t->reverseTransformedValue(value.isNull() ? Value() : value, &ok, &err);
            if (!ok) {
                if (error) *error = err ? err : mapperError(ORVOValueTransformerErrorInvalidInput, "Transformer failed");
                return Value();
            }
        }
        if (value.isNil()) value = Value::null();
        if (p.hasMultiplePaths()) {
            const Dictionary* byPath = value.asDictionary();
            if (!byPath) continue;
            for (const auto& path : p.keyPaths()) {
                if (const Value* v = byPath->find(path)) setValueForKeyPath(json, splitPath(path), 0, *v);
            }
        } else {
            setValueForKeyPath(json, splitPath(p.keyPaths().front()), 0, std::move(value));
        }
    }
    return Value(std::move(json));
}

// Each element of an array through `each` (nulls kept as they are); nil when
// the value is not an array or any element fails or gives nil.
template <class Each>
Value mapArrayElements(const Value& value, Each each) {
    const Array* a = value.asArray();
    if (!a) return Value();
    Array out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        if (e.isNull()) {
            out.push_back(e);
            continue;
        }
        bool ok = true;
        Value m = each(e, &ok);
        if (!ok || m.isNil()) return Value();
        out.push_back(std::move(m));
    }
    return Value(std::move(out));
}

}  // namespace

ORVOModelPtr ORVOJSONAdapter::modelOfClass(const ORVOModelSchema& schema, const Value& json, ErrorPtr* error) {
    if (!json.isNil() && !json.isDictionary()) {
        PLATFORM_ASSERT_FAILURE("JSON dictionary should be of class nsdictionary : %@", logShape(json));
        WDXLogError("JSON dictionary should be of class nsdictionary : %@", logShape(json));
        return nullptr;
    }
    Value input = json.isDictionary() ? withTopLevelKeysReplaced(json, '.', '|') : json;
    auto model = mapperRead(schema, input, error);
    if (!model) return nullptr;
    if (auto* keeper = dynamic_cast<ORVOOriginalPayloadModelProtocol*>(model.get())) {
        Value own = model->orvo_JSONDictionary();
        keeper->setOriginalPayload(orvo_dictionaryByDeepMergingDictionary(json, own));
    }
    return model;
}

std::optional<std::vector<ORVOModelPtr>> ORVOJSONAdapter::modelsOfClass(const ORVOModelSchema& schema,
                                                                      const Value& jsonArray, ErrorPtr* error) {
    const Array* a = jsonArray.asArray();
    if (!a) {
        if (error) *error = mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Missing JSON array", jsonArray);
        return std::nullopt;
    }
    std::vector<ORVOModelPtr> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        if (!e.isDictionary()) {
            if (error) *error = mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Array element is not a JSON object", e);
            return std::nullopt;
        }
        auto m = modelOfClass(schema, e, error);
        if (!m) return std::nullopt;
        out.push_back(std::move(m));
    }
    return out;
}

Value ORVOJSONAdapter::JSONDictionaryFromModel(const ORVOModel& model, ErrorPtr* error) {
    Value written = mapperWrite(model, error);
    // A failed write gives nil, also for a model that keeps its original
    // payload: handing back the payload would pass stale values off as the model.
    if (written.isNil()) return Value();
    Dictionary r = withTopLevelKeysReplaced(written, '|', '.').dictionaryRef();
    if (auto* keeper = dynamic_cast<const ORVOOriginalPayloadModelProtocol*>(&model)) {
        Value payload = keeper->originalPayload();
        if (payload.isDictionary() && payload.count() > 0) {
            r = orvo_dictionaryByDeepMergingDictionary(payload, Value(std::move(r))).dictionaryRef();
            r.remove("originalPayload");
        }
    }
    if (auto* wrapper = dynamic_cast<const ORVODictionaryPayload*>(&model)) {
        r = wrapper->dictionaryPayload.dictionaryRef();
    }
    if (dynamic_cast<const ORVOModelWithDynamicAttributes*>(&model)) {
        Value attributes = r.get("dynamicAttributes");
        r.remove("dynamicAttributes");
        if (attributes.isDictionary()) r = orvo_dictionaryByMergingDictionary(Value(std::move(r)), attributes).dictionaryRef();
    }
    return Value(std::move(r));
}

Value ORVOJSONAdapter::JSONArrayFromModels(const std::vector<ORVOModelPtr>& models, ErrorPtr* error) {
    Array out;
    out.reserve(models.size());
    for (const auto& m : models) {
        if (!m) {
            out.push_back(Value::null());
            continue;
        }
        Value d = JSONDictionaryFromModel(*m, error);
        if (d.isNil()) return Value();
        out.push_back(std::move(d));
    }
    return Value(std::move(out));
}

ValueTransformerPtr ORVOJSONAdapter::dictionaryTransformerWithModelClass(const ORVOModelSchema& schema) {
    const ORVOModelSchema* s = &schema;
    return ValueTransformer::make(
        [s](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            if (!v.isDictionary()) {
                if (success) *success = false;
                if (error) *error = mapperError(ORVOValueTransformerErrorInvalidInput,
                                                "Expected a JSON object for " + s->className(), v);
                return Value();
            }
            auto m = modelOfClass(*s, v, error);
            if (!m) {
                if (success) *success = false;
                return Value();
            }
            return Value(std::static_pointer_cast<platform::Object>(m));
        },
        [s](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            auto m = v.objectAs<ORVOModel>();
            if (!m || !m->modelSchema().isKindOf(*s)) {
                if (success) *success = false;
                if (error) *error = mapperError(ORVOValueTransformerErrorInvalidInput,
                                                "Expected a model of class " + s->className(), v);
                return Value();
            }
            Value d = JSONDictionaryFromModel(*m, error);
            if (d.isNil() && success) *success = false;
            return d;
        });
}

ValueTransformerPtr ORVOJSONAdapter::arrayTransformerWithModelClass(const ORVOModelSchema& schema) {
    auto element = dictionaryTransformerWithModelClass(schema);
    return ValueTransformer::make(
        [element](const Value& input, bool*, ErrorPtr*) -> Value {
            if (input.isNil()) return Value();
            Value v = input;
            if (const auto* text = input.asString()) v = platform::json::parse(*text);
            return mapArrayElements(v, [&](const Value& e, bool* ok) {
                return element->transformedValue(e, ok, nullptr);
            });
        },
        [element](const Value& input, bool*, ErrorPtr*) -> Value {
            return mapArrayElements(input, [&](const Value& m, bool* ok) {
                return element->reverseTransformedValue(m, ok, nullptr);
            });
        });
}

ValueTransformerPtr ORVOJSONAdapter::stringTransformerWithModelClass(const ORVOModelSchema& schema) {
    auto nested = dictionaryTransformerWithModelClass(schema);
    return ValueTransformer::make(
        [nested](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            Value parsed;
            if (auto json = ValueTransformer::valueTransformerForName("ORVOEscapedJSONStringTransfomerName"))
                parsed = json->transformedValue(v);
            Value m = parsed.isNil() ? Value() : nested->transformedValue(parsed);
            if (m.isNil()) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return m;
        },
        [nested](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            Value d = nested->reverseTransformedValue(v);
            Value text;
            if (auto json = ValueTransformer::valueTransformerForName("ORVOEscapedJSONStringTransfomerName"))
                text = d.isNil() ? Value() : json->reverseTransformedValue(d);
            if (text.isNil()) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return text;
        });
}

ValueTransformerPtr ORVOJSONAdapter::dictionaryValueTransformerWithModelClass(const ORVOModelSchema& schema) {
    const ORVOModelSchema* s = &schema;
    return ValueTransformer::make(
        [s](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            const Dictionary* d = v.asDictionary();
            if (!d) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            Dictionary out;
            for (const auto& [k, e] : *d) {
                if (!e.isDictionary()) break;
                if (auto m = ORVOModel::orvo_modelFromJSONDictionary(*s, e))
                    out.set(k, Value(std::static_pointer_cast<platform::Object>(m)));
            }
            if (out.size() != d->size()) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return Value(std::move(out));
        },
        [s](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            const Dictionary* d = v.asDictionary();
            if (!d) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            Dictionary out;
            for (const auto& [k, e] : *d) {
                auto m = e.objectAs<ORVOModel>();
                if (!m || !m->modelSchema().isKindOf(*s)) break;
                Value json = m->orvo_JSONDictionary();
                if (!json.isNil()) out.set(k, json);
            }
            if (out.size() != d->size()) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return Value(std::move(out));
        });
}

ValueTransformerPtr ORVOJSONAdapter::makeReverseDefaultModelObjectTransformer() {
    return ValueTransformer::make(
        [](const Value& v, bool*, ErrorPtr*) -> Value {
            auto text = platform::format("ORVOReverseDefaultModelObjectTransformer serves only the reverse "
                                         "direction; it was given %@",
                                         v);
            PLATFORM_ASSERT_FAILURE("%@", text);
            WDXLogError("%@", text);
            return Value();
        },
        [](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            auto m = v.objectAs<ORVOModel>();
            if (!m || !m->supportsJSONSerializing()) {
                if (success) *success = false;
                if (error) {
                    Dictionary info;
                    info.set("NSLocalizedFailureReason",
                             Value(platform::format("%@ does not support JSON serializing", v)));
                    *error = platform::Error::make(ORVOValueTransformerErrorDomain, ORVOValueTransformerErrorInvalidInput,
                                                   Value(std::move(info)));
                }
                return Value();
            }
            Value d = JSONDictionaryFromModel(*m, error);
            if (d.isNil() && success) *success = false;
            return d;
        });
}

// ---- conversions every model offers ----

Value ORVOModel::orvo_JSONDictionary() const {
    if (!supportsJSONSerializing()) return Value();
    ErrorPtr error;
    Value d = ORVOJSONAdapter::JSONDictionaryFromModel(*this, &error);
    if (d.isNil()) WDXLogError("Could not convert model %@ into a JSON dictionary. Error = %@", className(), logError(error));
    return d;
}

std::optional<std::string> ORVOModel::base64Representation() const {
    Value d = orvo_JSONDictionary();
    if (d.isNil()) return std::nullopt;
    auto text = platform::json::write(d);
    if (!text) return std::nullopt;
    return platform::base64Encode(platform::Bytes(text->begin(), text->end()));
}

ORVOModelPtr ORVOModel::orvo_modelFromJSONDictionary(const ORVOModelSchema& schema, const Value& json, bool) {
    if (!json.isDictionary()) {
        WDXLogError("Received JSON is not valid type - %@", logShape(json));
        return nullptr;
    }
    ErrorPtr error;
    auto m = ORVOJSONAdapter::modelOfClass(schema, json, &error);
    if (!m) {
        WDXLogError("Could not convert JSON dictionary into %@. JSON = %@, Error = %@", schema.className(), logShape(json),
                    logError(error));
    }
    return m;
}

ORVOModelPtr ORVOModel::orvo_modelFromJSONString(const ORVOModelSchema& schema, const std::optional<std::string>& text) {
    ErrorPtr error;
    Value parsed = text ? platform::json::parse(*text, {}, &error) : Value();
    if (parsed.isNil()) {
        WDXLogError("JSON serializaion of JSON string: %@ failed with error: %@",
                    text ? "<" + std::to_string(text->size()) + " bytes>" : std::string("(null)"), logError(error));
        return nullptr;
    }
    return orvo_modelFromJSONDictionary(schema, parsed);
}
