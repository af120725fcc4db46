// ORVOJSONAdapter: reads and writes every wire model of the system.
//
// On top of the plain mapping of declared properties it handles top-level
// JSON keys that contain dots (read as "|" so they are not taken for key
// paths), models that keep the JSON they were read from, models with
// free-form attributes, raw-dictionary payloads, and a tolerant
// array-of-models transformer.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "foundation/ValueTransformer.h"

CARDSERVICES_API_BEGIN

namespace platform::json {
class Element;
}

// Name of the reverse-only transformer that writes any model.
extern const char* const ORVOReverseDefaultModelObjectTransformer;

class ORVOJSONAdapter {
public:
    // A model of the class from a JSON dictionary, or null with the error.
    static ORVOModelPtr modelOfClass(const ORVOModelSchema& schema, const platform::Value& json,
                                     platform::ErrorPtr* error);
    template <class M>
    static std::shared_ptr<M> modelOfClass(const platform::Value& json, platform::ErrorPtr* error) {
        return std::static_pointer_cast<M>(modelOfClass(M::schema(), json, error));
    }
    // Models of the class from a JSON array, or nullopt with the error.
    static std::optional<std::vector<ORVOModelPtr>> modelsOfClass(const ORVOModelSchema& schema,
                                                                  const platform::Value& jsonArray,
                                                                  platform::ErrorPtr* error);

    // The same from JSON text, read in place: classes whose properties read
    // top-level keys take their values straight from the text without a
    // Value tree. A text that is not JSON gives the reader's error.
    static ORVOModelPtr modelOfClassFromJSONText(const ORVOModelSchema& schema, std::string_view text,
                                                 platform::ErrorPtr* error);
    static std::optional<std::vector<ORVOModelPtr>> modelsOfClassFromJSONText(const ORVOModelSchema& schema,
                                                                              std::string_view text,
                                                                              platform::ErrorPtr* error);
    // The same from the top-level element of a text being read in place
    // (platform::json::read), for readers that checked the text themselves.
    static ORVOModelPtr modelOfClassFromJSONElement(const ORVOModelSchema& schema, const platform::json::Element& root,
                                                    platform::ErrorPtr* error);
    static std::optional<std::vector<ORVOModelPtr>> modelsOfClassFromJSONElement(const ORVOModelSchema& schema,
                                                                                 const platform::json::Element& root,
                                                                                 platform::ErrorPtr* error);

    // The model's JSON dictionary, or nil with the error.
    static platform::Value JSONDictionaryFromModel(const ORVOModel& model, platform::ErrorPtr* error);
    static platform::Value JSONArrayFromModels(const std::vector<ORVOModelPtr>& models, platform::ErrorPtr* error);

    // Between a JSON object and a nested model of the class.
    static ValueTransformerPtr dictionaryTransformerWithModelClass(const ORVOModelSchema& schema);
    // Between a JSON array (or JSON text holding one) and an array of models;
    // whatever cannot be converted gives nil without failing the model.
    static ValueTransformerPtr arrayTransformerWithModelClass(const ORVOModelSchema& schema);
    // Between JSON text holding an object and a model of the class.
    static ValueTransformerPtr stringTransformerWithModelClass(const ORVOModelSchema& schema);
    // Between a dictionary of JSON objects and a dictionary of models, same keys.
    static ValueTransformerPtr dictionaryValueTransformerWithModelClass(const ORVOModelSchema& schema);

    // The transformer registered as ORVOReverseDefaultModelObjectTransformer.
    static ValueTransformerPtr makeReverseDefaultModelObjectTransformer();
};

// Lazily made transformer factories for property declarations, so that model
// classes may refer to each other regardless of definition order:
//   property("items", &Cart::items).transformer(orvo_arrayOfModels<Item>())
template <class M>
std::function<ValueTransformerPtr()> orvo_nestedModel() {
    return [] { return ORVOJSONAdapter::dictionaryTransformerWithModelClass(M::schema()); };
}
template <class M>
std::function<ValueTransformerPtr()> orvo_arrayOfModels() {
    return [] { return ORVOJSONAdapter::arrayTransformerWithModelClass(M::schema()); };
}

CARDSERVICES_API_END
