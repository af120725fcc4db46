/*
 * Converts between JSON and models by walking the properties a model schema declares. Reading has
 * two paths: modelOfClass works on a parsed Value through mapperRead, while the text and element
 * entry points use readInPlace and go back to modelOfClass when a root is no object or a class
 * needs key paths. Both must give the same model, so a change to one belongs in the other too.
 * Writing goes through mapperWrite, after which JSONDictionaryFromModel adds a kept payload, a
 * wrapped dictionary or dynamic attributes. The transformers made here call back into the same
 * functions, which is how nested models are handled.
 */
#include "foundation/ORVOJSONAdapter.h"

#include <array>

#include "foundation/CollectionHelpers.h"
#include "foundation/DictionaryAdditions.h"
#include "foundation/ORVOPayloads.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Base64.h"
#include "platform/core/JSON.h"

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
// mapperError stores the refused value in the error's info, so a log line made from the whole
// error could carry payload data. Only domain, code and description are used here.
std::string logError(const ErrorPtr& error) {
    if (!error) return "(null)";
    return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code()) + " \"" +
           error->localizedDescription() + "\"";
}

// The refused input travels in the info only when there is one; the default, a nil value, adds no
// entry.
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
    // Only the outer names change: with '.' to '|', {"a.b": {"c.d": 1}} becomes {"a|b": {"c.d":
    // 1}}.
    for (const auto& [k, v] : d) out.set(k.find(from) == std::string::npos ? k : replaced(k, from, to), v);
    return Value(std::move(out));
}

// Cuts at each dot and keeps empty parts: "a.b" gives "a" and "b", "a." gives "a" and "", and ""
// gives one empty part. The list is thus never empty, which setValueForKeyPath needs in order to
// reach its last step.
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
    // For "a.b.c" the walk looks up a, then b, then c. A null at the last step also succeeds with
    // nil, so callers cannot tell a JSON null from a missing key here; only an existing non-object
    // before the last step fails.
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
            platform::setError(error, mapperError(ORVOJSONMapperErrorInvalidJSONDictionary,
                                                  "JSON key path " + path + " does not lead through objects"));
            return false;
        }
    }
    *out = Value();
    return true;
}

// Writes one value at a path, creating the levels between. Each child dictionary is copied out,
// changed by the recursive call and put back, so what an earlier property wrote there stays: after
// "a.b" = 1, writing "a.c" = 2 gives {"a": {"b": 1, "c": 2}}.
void setValueForKeyPath(Dictionary& root, const std::vector<std::string>& parts, std::size_t index, Value value) {
    if (index + 1 == parts.size()) {
        root.set(parts[index], std::move(value));
        return;
    }
    Dictionary child = root.get(parts[index]).dictionaryRef();
    setValueForKeyPath(child, parts, index + 1, std::move(value));
    root.set(parts[index], Value(std::move(child)));
}

// A property read through a transformer: the transformer's failure fails the
// read (with its error, or a generic one), its result goes into the property.
bool setThroughTransformer(ORVOModel& model, const ORVOPropertyDescriptor& p, const ValueTransformer& t,
                           const Value& input, ErrorPtr* error) {
    // Starts as true because a transformer may leave the flag alone on success;
    // ModelObjectTransformer, for one, writes nothing but false to it.
    bool ok = true;
    ErrorPtr err;
    Value value = t.transformedValue(input, &ok, &err);
    if (!ok) {
        platform::setError(error, err ? err : mapperError(ORVOValueTransformerErrorInvalidInput, "Transformer failed"));
        return false;
    }
    return model.setPropertyValue(p, value.isNull() ? Value() : value, error);
}

// Keeps the JSON a model was read from, merged with what the model writes.
void keepOriginalPayload(ORVOModel& model, const Value& json) {
    if (auto* keeper = dynamic_cast<ORVOOriginalPayloadModelProtocol*>(&model)) {
        // Needs a completely read model, as the model's own writing becomes part of what is kept.
        Value own = model.orvo_JSONDictionary();
        keeper->setOriginalPayload(orvo_dictionaryByDeepMergingDictionary(json, own));
    }
}

// The mapper's own reading of declared properties.
ORVOModelPtr mapperRead(const ORVOModelSchema& schema, const Value& json, ErrorPtr* error) {
    const Dictionary* dict = json.asDictionary();
    if (!dict) {
        platform::setError(error,
                           mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Missing JSON dictionary", json));
        return nullptr;
    }
    auto model = schema.makeInstance();
    // Declaration order decides which property is set first. The first failure drops the
    // half-filled model, so the caller gets a complete one or null.
    for (const auto& p : schema.properties()) {
        if (!p.isMapped()) continue;
        Value value;
        if (p.hasMultiplePaths()) {
            // The keys present, a JSON null among them: the transformer
            // picks the first in its order, so a null under a preferred key
            // is what it reads.
            Dictionary present;
            // The value handed on is a dictionary keyed by whole path, with "a.b" as one key, and
            // it is handed on even when it is empty. A property with several paths is therefore
            // set although none of its keys is there, while a single-path property is skipped.
            for (const auto& path : p.keyPaths()) {
                Value v;
                if (path.find('.') == std::string::npos) {
                    if (const Value* found = dict->find(path)) v = *found;
                } else if (!valueForKeyPath(*dict, path, &v, error)) {
                    return nullptr;
                }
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
                // valueForKeyPath gives nil for a JSON null too, so a null at a dotted path leaves
                // the property alone, while a null under a plain key is set as nil.
                if (value.isNil()) continue;
            }
        }
        // Past this point a nil value stands for a JSON null, since a missing key has already
        // moved on to the next property.
        if (value.isNull()) value = Value();
        const auto& t = p.valueTransformer();
        if (!(t ? setThroughTransformer(*model, p, *t, value, error) : model->setPropertyValue(p, value, error)))
            return nullptr;
    }
    // Runs after the last property is set, so validate sees the whole model and can compare
    // properties with each other.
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
        if (const auto& t = p.valueTransformer()) {
            // A one-way transformer's property is not written back.
            if (!t->allowsReverseTransformation()) continue;
            bool ok = true;
            ErrorPtr err;
            value = t->reverseTransformedValue(value.isNull() ? Value() : value, &ok, &err);
            if (!ok) {
                platform::setError(
                    error, err ? err : mapperError(ORVOValueTransformerErrorInvalidInput, "Transformer failed"));
                // Drops what was written so far. Nil tells JSONDictionaryFromModel that the write
                // failed, while a model with nothing to write gives an empty dictionary.
                return Value();
            }
        }
        // A nil entry, or a nil from the reverse transformer, becomes an explicit JSON null, so
        // the key still appears; a property without an entry leaves no key at all.
        if (value.isNil()) value = Value::null();
        if (p.hasMultiplePaths()) {
            // Expects the form that mapperRead hands over, a dictionary keyed by whole path; for
            // anything else nothing is written for this property.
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
        // One bad element gives up the whole array: with the model transformers, [{...}, null]
        // keeps its null as second element, but [{...}, 5] gives nil.
        if (!ok || m.isNil()) return Value();
        out.push_back(std::move(m));
    }
    return Value(std::move(out));
}

}  // namespace

ORVOModelPtr ORVOJSONAdapter::modelOfClass(const ORVOModelSchema& schema, const Value& json, ErrorPtr* error) {
    // A nil json passes on to mapperRead, which turns it into an error the caller can read.
    // Anything else that is no dictionary stops here, and "error" is left untouched.
    if (!json.isNil() && !json.isDictionary()) {
        PLATFORM_ASSERT_FAILURE("JSON dictionary should be of class nsdictionary : %@", logShape(json));
        WDXLogError("JSON dictionary should be of class nsdictionary : %@", logShape(json));
        return nullptr;
    }
    // A dot in a key path means a step down, so a key that itself holds a dot could not be
    // addressed. With '|' in its place, the path "a|b" reads the JSON key "a.b";
    // JSONDictionaryFromModel swaps it back.
    Value input = json.isDictionary() ? withTopLevelKeysReplaced(json, '.', '|') : json;
    auto model = mapperRead(schema, input, error);
    if (!model) return nullptr;
    // Passes the caller's json and not the changed input, so the kept payload has its dotted keys,
    // the form in which JSONDictionaryFromModel merges it again.
    if (schema.keepsOriginalPayload()) keepOriginalPayload(*model, json);
    return model;
}

std::optional<std::vector<ORVOModelPtr>> ORVOJSONAdapter::modelsOfClass(const ORVOModelSchema& schema,
                                                                        const Value& jsonArray, ErrorPtr* error) {
    const Array* a = jsonArray.asArray();
    if (!a) {
        platform::setError(error,
                           mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Missing JSON array", jsonArray));
        return std::nullopt;
    }
    std::vector<ORVOModelPtr> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        // A null element is refused here, while the array transformer keeps it. The result is
        // whole or nullopt, and an empty array gives an empty vector.
        if (!e.isDictionary()) {
            platform::setError(
                error, mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Array element is not a JSON object", e));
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
    // The dots are put back before the merge below, so that both sides use the same name for a
    // key.
    Dictionary r = withTopLevelKeysReplaced(written, '|', '.').dictionaryRef();
    if (auto* keeper = dynamic_cast<const ORVOOriginalPayloadModelProtocol*>(&model)) {
        Value payload = keeper->originalPayload();
        if (payload.isDictionary() && payload.count() > 0) {
            r = orvo_dictionaryByDeepMergingDictionary(payload, Value(std::move(r))).dictionaryRef();
            // A model that writes its payload as a property would otherwise carry the whole
            // payload a second time under this key.
            r.remove("originalPayload");
        }
    }
    if (auto* wrapper = dynamic_cast<const ORVODictionaryPayload*>(&model)) {
        // Replaces all that was gathered so far, a merged payload included: the JSON of a wrapper
        // is the dictionary it holds.
        r = wrapper->dictionaryPayload.dictionaryRef();
    }
    if (dynamic_cast<const ORVOModelWithDynamicAttributes*>(&model)) {
        // Lifts the attributes to the top level: {"a": 1, "dynamicAttributes": {"b": 2}} becomes
        // {"a": 1, "b": 2}. The key goes away even when its value is no dictionary. This step
        // comes last because it works on what the steps above left in the result.
        Value attributes = r.get("dynamicAttributes");
        r.remove("dynamicAttributes");
        if (attributes.isDictionary())
            r = orvo_dictionaryByMergingDictionary(Value(std::move(r)), attributes).dictionaryRef();
    }
    return Value(std::move(r));
}

Value ORVOJSONAdapter::JSONArrayFromModels(const std::vector<ORVOModelPtr>& models, ErrorPtr* error) {
    Array out;
    out.reserve(models.size());
    // Positions are kept: a null model becomes a JSON null at its index, and one model that cannot
    // be written makes the whole result nil.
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

namespace {

// Between a JSON object and a model of one class.
class ModelObjectTransformer final : public ORVOModelClassValueTransformer {
public:
    // Keeps a reference and no copy, so the schema must outlive the transformer and whatever holds
    // it.
    explicit ModelObjectTransformer(const ORVOModelSchema& schema) : schema_(schema) {}
    const ORVOModelSchema& modelSchema() const override { return schema_; }
    Shape shape() const override { return Shape::Object; }
    bool allowsReverseTransformation() const override { return true; }

    Value transformedValue(const Value& v, bool* success, ErrorPtr* error) const override {
        // Nil in, nil out, and no failure: a nested object that is null in the JSON does not fail
        // the model around it.
        if (v.isNil()) return Value();
        if (!v.isDictionary()) {
            if (success) *success = false;
            platform::setError(error, notAnObjectError(schema_, v));
            return Value();
        }
        // "error" may be null, as it is for the elements of ModelArrayTransformer; the success
        // flag is then the only sign that the reading failed.
        auto m = ORVOJSONAdapter::modelOfClass(schema_, v, error);
        if (!m) {
            if (success) *success = false;
            return Value();
        }
        return Value(std::static_pointer_cast<platform::Object>(m));
    }

    Value reverseTransformedValue(const Value& v, bool* success, ErrorPtr* error) const override {
        if (v.isNil()) return Value();
        auto m = v.objectAs<ORVOModel>();
        // A model that passes this test is written by its own schema and not by schema_, since
        // JSONDictionaryFromModel asks the model for it.
        if (!m || !m->modelSchema().isKindOf(schema_)) {
            if (success) *success = false;
            platform::setError(error, mapperError(ORVOValueTransformerErrorInvalidInput,
                                                  "Expected a model of class " + schema_.className(), v));
            return Value();
        }
        Value d = ORVOJSONAdapter::JSONDictionaryFromModel(*m, error);
        if (d.isNil() && success) *success = false;
        return d;
    }

    // Static, so that setNestedModel can report the same error without having a transformer object
    // of this type.
    static ErrorPtr notAnObjectError(const ORVOModelSchema& schema, const Value& v) {
        return mapperError(ORVOValueTransformerErrorInvalidInput, "Expected a JSON object for " + schema.className(),
                           v);
    }

private:
    const ORVOModelSchema& schema_;
};

// Between a JSON array (or JSON text holding one) and an array of models of
// one class; whatever cannot be converted gives nil without failing.
class ModelArrayTransformer final : public ORVOModelClassValueTransformer {
public:
    explicit ModelArrayTransformer(const ORVOModelSchema& schema) : schema_(schema), element_(schema) {}
    const ORVOModelSchema& modelSchema() const override { return schema_; }
    Shape shape() const override { return Shape::ArrayOfObjects; }
    bool allowsReverseTransformation() const override { return true; }

    // The flag and the error are ignored on purpose of the contract above: a bad array reads as
    // nil, and the model holding it still reads.
    Value transformedValue(const Value& input, bool*, ErrorPtr*) const override {
        if (input.isNil()) return Value();
        Value v = input;
        // Text is parsed first. If it holds something other than an array, mapArrayElements turns
        // it into nil.
        if (const auto* text = input.asString()) v = platform::json::parse(*text);
        return mapArrayElements(v, [&](const Value& e, bool* ok) { return element_.transformedValue(e, ok, nullptr); });
    }

    Value reverseTransformedValue(const Value& input, bool*, ErrorPtr*) const override {
        return mapArrayElements(
            input, [&](const Value& m, bool* ok) { return element_.reverseTransformedValue(m, ok, nullptr); });
    }

private:
    const ORVOModelSchema& schema_;
    ModelObjectTransformer element_;
};

}  // namespace

ValueTransformerPtr ORVOJSONAdapter::dictionaryTransformerWithModelClass(const ORVOModelSchema& schema) {
    return std::make_shared<ModelObjectTransformer>(schema);
}

ValueTransformerPtr ORVOJSONAdapter::arrayTransformerWithModelClass(const ORVOModelSchema& schema) {
    return std::make_shared<ModelArrayTransformer>(schema);
}

// ---- reading straight from text ----
//
// The same reading as modelOfClass on the parsed Value, step for step (same
// properties in the same order, same transformer calls, same errors), but
// from the text read in place: typed members take their values straight
// from the text, and nested models and arrays of models are read the same
// way, so no Value tree is built for them. Classes whose properties walk key
// paths take the general way.

namespace {

using platform::json::Element;

// Declared ahead because the two nested setters call it and it calls them, going one level deeper
// into the JSON each time.
ORVOModelPtr readInPlace(const ORVOModelSchema& schema, const Element& object, ErrorPtr* error);

// Does the work of ModelObjectTransformer and setThroughTransformer in one step, without building
// a Value for the object. A change to the errors or the null handling there has to be made here as
// well.
bool setNestedModel(ORVOModel& model, const ORVOPropertyDescriptor& p, const ORVOModelSchema& nested, const Element& v,
                    ErrorPtr* error) {
    if (v.isNull()) return model.setPropertyValue(p, Value(), error);
    if (!v.isObject()) {
        platform::setError(error, ModelObjectTransformer::notAnObjectError(nested, v.toValue()));
        return false;
    }
    // A local error shows whether the nested read left one, so that the generic error can stand
    // in. The caller's pointer may be null and could not tell.
    ErrorPtr err;
    auto m = readInPlace(nested, v, &err);
    if (!m) {
        platform::setError(error, err ? err : mapperError(ORVOValueTransformerErrorInvalidInput, "Transformer failed"));
        return false;
    }
    // The model is passed without a move, because it is still needed when setModel returns false
    // and the general setter has to take it wrapped in a Value.
    if (p.setModel(model, m)) return true;
    return model.setPropertyValue(p, Value(std::static_pointer_cast<platform::Object>(std::move(m))), error);
}

bool setNestedModels(ORVOModel& model, const ORVOPropertyDescriptor& p, const ORVOModelClassValueTransformer& t,
                     const Element& v, ErrorPtr* error) {
    // JSON text holding an array is left to the transformer, which parses it. Any other non-array,
    // a null included, sets nil without failing, as the transformer would.
    if (v.isString()) return setThroughTransformer(model, p, t, v.toValue(), error);
    if (!v.isArray()) return model.setPropertyValue(p, Value(), error);
    // Any element that is not an object or does not read makes the whole array nil.
    std::vector<ORVOModelPtr> models;
    models.reserve(v.count());
    bool whole = true;
    v.forEachElement([&](const Element& e) {
        if (e.isNull()) {
            models.emplace_back();
            return true;
        }
        // Elements get no error pointer: their failure is not reported, it only turns the array
        // into nil.
        ORVOModelPtr m = e.isObject() ? readInPlace(t.modelSchema(), e, nullptr) : nullptr;
        // The assignment yields false, so one statement both records the failure and gives the
        // callback its return value.
        if (!m) return whole = false;
        models.push_back(std::move(m));
        return true;
    });
    if (!whole) return model.setPropertyValue(p, Value(), error);
    // The models are moved from only after setModels has declined them; until then the vector must
    // stay intact.
    if (p.setModels(model, models)) return true;
    Array values;
    values.reserve(models.size());
    for (auto& m : models)
        values.push_back(m ? Value(std::static_pointer_cast<platform::Object>(std::move(m))) : Value::null());
    return model.setPropertyValue(p, Value(std::move(values)), error);
}

// A model of the class from an object of the text; the same as
// ORVOJSONAdapter::modelOfClass(schema, object.toValue(), error).
ORVOModelPtr readInPlace(const ORVOModelSchema& schema, const Element& object, ErrorPtr* error) {
    // The choice is made per class, so a nested class with key paths goes through a Value while
    // the models around it are still read in place.
    if (!schema.readsTopLevelKeysOnly()) return ORVOJSONAdapter::modelOfClass(schema, object.toValue(), error);
    const auto& props = schema.properties();

    // Each mapped property's element; the last one when a key is given twice.
    // (Slots are written before they are read: only those marked present are.)
    constexpr std::size_t kOnStack = 32;
    union Slot {
        // Leaves the element unconstructed, so that setting up the slots costs nothing; the flags
        // beside them start as false.
        Slot() {}
        Element element;
    };
    std::array<Slot, kOnStack> foundOnStack;
    std::array<bool, kOnStack> presentOnStack{};
    std::unique_ptr<Slot[]> foundOnHeap;
    std::unique_ptr<bool[]> presentOnHeap;
    Slot* found = foundOnStack.data();
    bool* present = presentOnStack.data();
    // The arrays are sized by the properties but indexed by position in topLevelKeys, so the two
    // lists must run in parallel. Up to 32 properties need no heap allocation; make_unique also
    // starts the flags as false.
    if (props.size() > kOnStack) {
        foundOnHeap = std::make_unique<Slot[]>(props.size());
        presentOnHeap = std::make_unique<bool[]>(props.size());
        found = foundOnHeap.get();
        present = presentOnHeap.get();
    }
    // Keys mostly come in the order the properties are declared: look from
    // the property after the last one found, and stop at the first match
    // unless several properties read one key.
    const auto& keys = schema.topLevelKeys();
    const std::size_t n = keys.size();
    const bool sharedKeys = schema.propertiesShareKeys();
    // Where the next search starts. With keys a, b, c, finding a sets it to 1, so a following b
    // matches at the first comparison; finding c wraps it to 0. A key that no property has is
    // compared with all n and leaves it unchanged.
    std::size_t next = 0;
    object.forEachMember([&](std::string_view key, const Element& v) {
        for (std::size_t k = 0, i = next; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
            // An entry without data takes no part in the search. It has length zero and would
            // otherwise compare equal to an empty JSON key.
            if (!keys[i].data() || keys[i] != key) continue;
            // Only noted here and set later: setting in the order of the text would differ from
            // mapperRead, which goes by declaration, and a repeated key would run its setter
            // twice.
            found[i].element = v;
            present[i] = true;
            next = i + 1 == n ? 0 : i + 1;
            if (!sharedKeys) break;
        }
        return true;
    });

    auto model = schema.makeInstance();
    for (std::size_t i = 0; i < props.size(); ++i) {
        if (!present[i]) continue;  // a missing key leaves the property alone
        const auto& p = props[i];
        const Element& v = found[i].element;
        const auto& t = p.valueTransformer();
        bool ok;
        if (!t) {
            // A null goes to the property as a nil Value; any other element is passed as it is,
            // without a Value in between.
            ok = v.isNull() ? model->setPropertyValue(p, Value(), error) : model->setPropertyValue(p, v, error);
        } else if (const auto* mt = p.modelClassTransformer()) {
            // The transformer is not run for an object or an array of models; its shape and schema
            // tell which function here does the same work.
            ok = mt->shape() == ORVOModelClassValueTransformer::Shape::Object
                     ? setNestedModel(*model, p, mt->modelSchema(), v, error)
                     : setNestedModels(*model, p, *mt, v, error);
        } else {
            // Other transformers take a Value, so the element is converted for them alone, with a
            // null turned into nil as in mapperRead.
            ok = setThroughTransformer(*model, p, *t, v.isNull() ? Value() : v.toValue(), error);
        }
        if (!ok) return nullptr;
    }
    if (!model->validate(error)) return nullptr;
    // Builds the full Value after all, because the payload to keep is the whole object; only
    // classes that keep it pay for this.
    if (schema.keepsOriginalPayload()) keepOriginalPayload(*model, object.toValue());
    return model;
}

}  // namespace

ORVOModelPtr ORVOJSONAdapter::modelOfClassFromJSONText(const ORVOModelSchema& schema, std::string_view text,
                                                       ErrorPtr* error) {
    // Filled inside the callback, where the root element is at hand; it stays null when the text
    // yields no root.
    ORVOModelPtr model;
    platform::json::read(text, {}, error,
                         [&](const Element& root) { model = modelOfClassFromJSONElement(schema, root, error); });
    return model;
}

std::optional<std::vector<ORVOModelPtr>> ORVOJSONAdapter::modelsOfClassFromJSONText(const ORVOModelSchema& schema,
                                                                                    std::string_view text,
                                                                                    ErrorPtr* error) {
    // Nullopt covers both a text that yields no root and an array that cannot be read, while an
    // empty array gives an empty vector.
    std::optional<std::vector<ORVOModelPtr>> result;
    platform::json::read(text, {}, error,
                         [&](const Element& root) { result = modelsOfClassFromJSONElement(schema, root, error); });
    return result;
}

ORVOModelPtr ORVOJSONAdapter::modelOfClassFromJSONElement(const ORVOModelSchema& schema, const Element& root,
                                                          ErrorPtr* error) {
    // readInPlace expects an object. Any other root goes through modelOfClass and so meets the
    // same check there as a parsed Value.
    if (root.isObject()) return readInPlace(schema, root, error);
    return ORVOJSONAdapter::modelOfClass(schema, root.toValue(), error);
}

std::optional<std::vector<ORVOModelPtr>> ORVOJSONAdapter::modelsOfClassFromJSONElement(const ORVOModelSchema& schema,
                                                                                       const Element& root,
                                                                                       ErrorPtr* error) {
    if (!root.isArray()) {
        if (error) *error = mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Missing JSON array", root.toValue());
        return std::nullopt;
    }
    std::vector<ORVOModelPtr> models;
    models.reserve(root.count());
    bool ok = true;
    root.forEachElement([&](const Element& e) {
        // As strict as modelsOfClass: a null element fails too. The outer flag carries the failure
        // out of the callback, since the models read before it must not be returned as if they
        // were all.
        if (!e.isObject()) {
            if (error)
                *error = mapperError(ORVOJSONMapperErrorInvalidJSONDictionary, "Array element is not a JSON object",
                                     e.toValue());
            return ok = false;
        }
        auto m = readInPlace(schema, e, error);
        if (!m) return ok = false;
        models.push_back(std::move(m));
        return true;
    });
    if (!ok) return std::nullopt;
    return models;
}

ValueTransformerPtr ORVOJSONAdapter::stringTransformerWithModelClass(const ORVOModelSchema& schema) {
    // Chains two conversions, text to dictionary and dictionary to model. The closures share this
    // transformer and keep it alive, but the schema it refers to must outlive them.
    auto nested = dictionaryTransformerWithModelClass(schema);
    return ValueTransformer::make(
        [nested](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            Value parsed;
            // Looked up on each call. When the lookup gives nothing, the parsed value stays nil
            // and the input is handled as invalid.
            if (auto json = ValueTransformer::valueTransformerForName("ORVOEscapedJSONStringTransfomerName"))
                parsed = json->transformedValue(v);
            // Errors of the inner steps are not passed on: any failure shows as nil, and
            // orvo_handleInvalidValue answers for it with the original input.
            Value m = parsed.isNil() ? Value() : nested->transformedValue(parsed);
            if (m.isNil()) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return m;
        },
        [nested](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil()) return Value();
            // The same chain backwards, model to dictionary to text; a nil from either step is
            // again reported against the model that was given.
            Value d = nested->reverseTransformedValue(v);
            Value text;
            if (auto json = ValueTransformer::valueTransformerForName("ORVOEscapedJSONStringTransfomerName"))
                text = d.isNil() ? Value() : json->reverseTransformedValue(d);
            if (text.isNil()) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return text;
        });
}

ValueTransformerPtr ORVOJSONAdapter::dictionaryValueTransformerWithModelClass(const ORVOModelSchema& schema) {
    // The closures hold this pointer, so the schema must live as long as the transformer.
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
            // One comparison catches both ways an entry can fail. With three entries and a bad one
            // in second place, the break leaves 1 in the result, and an object that does not read
            // leaves 2; neither equals 3. An empty dictionary passes, as 0 equals 0.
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
                // Stopping early leaves the result short, and the size check below turns that into
                // an invalid value, so no partial dictionary is returned.
                if (!m || !m->modelSchema().isKindOf(*s)) break;
                Value json = m->orvo_JSONDictionary();
                if (!json.isNil()) out.set(k, json);
            }
            if (out.size() != d->size()) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
            return Value(std::move(out));
        });
}

ValueTransformerPtr ORVOJSONAdapter::makeReverseDefaultModelObjectTransformer() {
    // Bound to no class: the reverse direction takes any model that supports JSON serializing and
    // writes it by its own schema.
    return ValueTransformer::make(
        [](const Value& v, bool*, ErrorPtr*) -> Value {
            auto text = platform::format(
                "ORVOReverseDefaultModelObjectTransformer serves only the reverse "
                "direction; it was given %@",
                v);
            // The finished text goes in as an argument, because a percent sign in it would be read
            // as a placeholder if it were the format.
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
                    *error = platform::Error::make(ORVOValueTransformerErrorDomain,
                                                   ORVOValueTransformerErrorInvalidInput, Value(std::move(info)));
                }
                return Value();
            }
            Value d = JSONDictionaryFromModel(*m, error);
            // JSONDictionaryFromModel reports failure by nil alone, so the flag has to be set here
            // for the calling mapper to notice.
            if (d.isNil() && success) *success = false;
            return d;
        });
}

// ---- conversions every model offers ----

Value ORVOModel::orvo_JSONDictionary() const {
    // A class without JSON support gives nil with no log line, which sets it apart from a
    // conversion that fails.
    if (!supportsJSONSerializing()) return Value();
    ErrorPtr error;
    Value d = ORVOJSONAdapter::JSONDictionaryFromModel(*this, &error);
    if (d.isNil())
        WDXLogError("Could not convert model %@ into a JSON dictionary. Error = %@", className(), logError(error));
    return d;
}

std::optional<std::string> ORVOModel::base64Representation() const {
    // Goes from model to JSON text to base64, and gives nullopt when either of the first two steps
    // has no result.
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
    // The error stays local and ends in the log line; the caller sees only null.
    ErrorPtr error;
    auto m = ORVOJSONAdapter::modelOfClass(schema, json, &error);
    if (!m) {
        WDXLogError("Could not convert JSON dictionary into %@. JSON = %@, Error = %@", schema.className(),
                    logShape(json), logError(error));
    }
    return m;
}

ORVOModelPtr ORVOModel::orvo_modelFromJSONString(const ORVOModelSchema& schema,
                                                 const std::optional<std::string>& text) {
    ErrorPtr error;
    ORVOModelPtr model;
    // The text is read in place; the lines logged are those of orvo_modelFromJSONDictionary.
    const bool parsed = text && platform::json::read(*text, {}, &error, [&](const Element& root) {
                            // Needed because a text such as [1] parses but has no object to read.
                            // The result is then null with this line alone, since the text itself
                            // did parse.
                            if (!root.isObject()) {
                                WDXLogError("Received JSON is not valid type - %@", logShape(root.toValue()));
                                return;
                            }
                            model = readInPlace(schema, root, &error);
                            if (!model) {
                                WDXLogError("Could not convert JSON dictionary into %@. JSON = %@, Error = %@",
                                            schema.className(), logShape(root.toValue()), logError(error));
                            }
                        });
    // Separates a missing or unparsable text from one whose model failed, which the callback has
    // already logged. The text is given by its size only, as it may hold payload data.
    if (!parsed) {
        WDXLogError("JSON serializaion of JSON string: %@ failed with error: %@",
                    text ? "<" + std::to_string(text->size()) + " bytes>" : std::string("(null)"), logError(error));
        return nullptr;
    }
    return model;
}
